#!/bin/bash
# Takes docs/screenshot.png: the window in a virtual display, with remembered values filled in.
# Needs xvfb and ImageMagick. Usage: docs/take-screenshot.sh [path to the Vennic executable]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe="${1:-$here/../build/app/Vennic}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
cat >"$home/.Vennic" <<'SETTINGS'
File=/srv/firmware/kel-varuna-nx-2.4.1.bin
IP-address=192.168.0.50
Device=Kel Varuna NX
SETTINGS
export HOME="$home" VENNIC_EXE="$exe" VENNIC_SHOT="$here/screenshot.png"
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    "$VENNIC_EXE" & pid=$!
    for _ in $(seq 50); do
        xwininfo -name "Halvorn Firmware Updater" >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 1  # let it paint
    import -window "Halvorn Firmware Updater" +repage -strip PNG8:"$VENNIC_SHOT"
    kill "$pid"'
ls -l "$VENNIC_SHOT"
