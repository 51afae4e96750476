#!/bin/bash
# The Windows build: cross-compiled with mingw-w64 against wxMSW (built from Debian's sources
# into a cache on first use), its tests run under Wine on loopback, the window's in a virtual
# display; then the zip and the MSI, and the MSI installed, started and removed under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

# A prefix of this run's own, removed at the end. Creating it takes about ten seconds, once.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/vennic-wine.XXXXXX")"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko: Wine would offer to install them in a dialog box that nobody answers.
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$WINEPREFIX" "$WINEPREFIX.lock" "${display_file:-}"
}
trap cleanup EXIT

# A virtual display of the stage's own for Wine's windows; it ends with the stage.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.05
done
export DISPLAY=":$(cat "$display_file")"

wxmsw="$(scripts/build-wxmsw)"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENNIC_BUILD_GUI=ON -DVENNIC_WXMSW_DIR="$wxmsw"
cmake --build build-win -j2

# Left to the native stage:
# - the block-number roll-over tests, windowed or not, and the downloads across it that cannot be
#   trusted: more than 65535 blocks each, every socket
#   call a trip through wineserver, minutes under Wine for logic that is the same on every
#   platform.
# The tests of a stray peer on 127.0.0.2 skip themselves: Wine sends every loopback datagram
# from 127.0.0.1, so the stray cannot be told from the server there.
ctest --test-dir build-win --output-on-failure -j2 \
    -E 'BlockNumbersRollOver|RollOverInsideAWindow|LikelyRolloverMismatch|CannotBeTrusted'

# What a Windows user downloads, and the installer as an administrator runs it.
mapfile -t packages < <(scripts/package-windows)
zip="${packages[0]}"
msi="${packages[1]}"
tests/windows/msi_install_test.sh "$msi" "$zip" build-win-release/packaging/windows/vennic.wxs \
    res/vennic.ico build-win/tests/windows/window_probe.exe
