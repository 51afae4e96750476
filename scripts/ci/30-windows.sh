#!/bin/bash
# The Windows build: cross-compiled with mingw-w64, its tests run under Wine on loopback.
set -euo pipefail
cd "$(dirname "$0")/../.."

# A prefix of this run's own, removed at the end. Creating it takes about ten seconds, once.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/vennic-wine.XXXXXX")"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko: Wine would offer to install them in a dialog box that nobody answers.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
}
trap cleanup EXIT

cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-win -j2

# Left to the native stage:
# - the block-number roll-over tests: more than 65535 round trips each, every socket call a
#   trip through wineserver, minutes under Wine for logic that is the same on every platform.
# The tests of a stray peer on 127.0.0.2 skip themselves: Wine sends every loopback datagram
# from 127.0.0.1, so the stray cannot be told from the server there.
ctest --test-dir build-win --output-on-failure -j2 -E 'BlockNumbersRollOver'
