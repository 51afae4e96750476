#!/bin/bash
# One window at a time, in the X display of the caller: a second start of the program ends at
# once with 0, opens no window of its own, and brings the first one's window in front of a
# window that covered it. (Restoring a minimised window needs a window manager, which the
# virtual display lacks; the Windows test under Wine covers it.)
#   single_window_test.sh PATH/TO/Vennic
set -uo pipefail
vennic="$1"
: "${DISPLAY:?the window needs an X display (run under xvfb-run)}"
title="Halvorn Firmware Updater"

# A home of the test's own: the settings file and the lock lie there, not in the user's.
home="$(mktemp -d "${TMPDIR:-/tmp}/vennic-single.XXXXXX")"
first=""
cover=""
cleanup() {
    [ -n "$cover" ] && kill "$cover" 2>/dev/null
    [ -n "$first" ] && kill "$first" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home" XDG_CONFIG_HOME="$home/.config"

failures=0
check() {
    local what="$1"
    shift
    if "$@"; then
        echo "ok   - $what"
    else
        echo "FAIL - $what"
        failures=$((failures + 1))
    fi
}
windows() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null; }
wait_for() {
    for _ in $(seq 300); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
# Top-level windows from the top of the stack down, as "id name" lines.
stacking() { xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "\([^"]*\)".*/\1 \2/p'; }
topmost_of_the_two() { stacking | grep -E " ($title|cover)\$" | head -n 1 | cut -d' ' -f2-; }
window_shown() { [ -n "$(windows)" ]; }
on_top() { [ "$(topmost_of_the_two)" = "$1" ]; }

"$vennic" &
first=$!
check "the first start shows its window" wait_for window_shown
xmessage -name cover -title cover -geometry 800x600+0+0 "a window on top" &
cover=$!
check "another window covers it" wait_for on_top cover

timeout 30 "$vennic"
check "the second start ends by itself, with 0" test $? -eq 0
check "the first window is in front again" wait_for on_top "$title"
check "one window, the first one's" test "$(windows | wc -l)" -eq 1
check "the first program still runs" kill -0 "$first"

kill -TERM "$first"
wait "$first"
status=$?
first=""
# 143: ended by the signal it was sent.
check "the first program ends on SIGTERM" test "$status" -eq 143

if [ "$failures" -gt 0 ]; then
    echo "single_window_test: $failures check(s) failed"
    exit 1
fi
echo "single_window_test: all checks passed"
