#!/bin/bash
# Takes docs/screenshot-windows.png: the Windows program (wxMSW) under Wine in a virtual display,
# with remembered values filled in; with a DPI other than 96, docs/screenshot-windows-<DPI>dpi.png
# of the window on a screen scaled to it (144 is 150 %, 192 is 200 %). Needs the Windows build
# (scripts/ci/30-windows.sh or the README's cross build), xvfb, Wine and ImageMagick.
# Usage: docs/take-screenshot-windows.sh [path to Vennic.exe [DPI]]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe="${1:-$here/../build-win/app/Vennic.exe}"
dpi="${2:-96}"
shot="$here/screenshot-windows.png"
[ "$dpi" = 96 ] || shot="$here/screenshot-windows-${dpi}dpi.png"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/vennic-shot.XXXXXX")"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export VENNIC_EXE="$exe" VENNIC_SHOT="$shot" VENNIC_DPI="$dpi"
# The settings file doubles the backslashes of a path.
VENNIC_INI="$(printf '%s\r\n' 'File=C:\\Firmware\\kel-varuna-nx-2.4.1.bin' \
    'IP-address=192.168.0.50' 'Device=Kel Varuna NX')"
export VENNIC_INI
# Wine's desktop belongs to the display of the prefix's first program, so everything runs in it.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wine wineboot --init >/dev/null 2>&1
    # Wine takes the DPI of the screen from here, as each program starts.
    wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$VENNIC_DPI" /f \
        >/dev/null 2>&1
    roaming="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
    mkdir -p "$roaming"
    printf "%s\r\n" "$VENNIC_INI" >"$roaming/Vennic.ini"
    wine "$VENNIC_EXE" & pid=$!
    for _ in $(seq 300); do
        xwininfo -name "Halvorn Firmware Updater" >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 2  # let it paint
    import -window "Halvorn Firmware Updater" +repage -strip PNG8:"$VENNIC_SHOT"
    kill "$pid"'
ls -l "$VENNIC_SHOT"
