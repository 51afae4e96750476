#!/bin/bash
# The window's form on scaled screens: the form's tests of gui_test.exe at 96, 144 and 192 DPI
# under Wine (every control inside the window, no text cut, the logo at the scale's size).
# Wine takes the screen's DPI from LogPixels in its registry, read by each program as it
# starts, so the runs use a Wine prefix of their own, which no other test sees.
#   form_dpi_test.sh GUI_TEST.exe
# Runs in the DISPLAY of its caller.
set -uo pipefail
gui_test="$1"
: "${DISPLAY:?the form needs a display (run under xvfb-run)}"
wine=wine64
command -v "$wine" >/dev/null 2>&1 || wine=wine

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/vennic-dpi.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
"$wine" wineboot --init >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1

failures=0
for dpi in 96 144 192; do
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
        >/dev/null 2>&1
    echo "---- $dpi DPI"
    VENNIC_EXPECT_DPI="$dpi" "$wine" "$gui_test" \
        --gtest_filter='FormAtScreenScale.*:Form.TheLogo*' 2>&1 | tr -d '\r' |
        grep -v '^\[ \|^$'
    if [ "${PIPESTATUS[0]}" -ne 0 ]; then
        echo "FAIL - the form at $dpi DPI"
        failures=$((failures + 1))
    else
        echo "ok   - the form at $dpi DPI"
    fi
done
[ "$failures" -eq 0 ]
