#!/bin/bash
# The native build and its tests; the window's tests run in a virtual X display. Then the Debian
# package of that build, checked by lintian, installed, run and removed again.
set -euo pipefail
# -noreset: without it the server resets each time its last client leaves, and a test whose
# window opens during that reset finds no display.
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENNIC_BUILD_GUI=ON -DVENNIC_BUILD_TESTS=ON
cmake --build build
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" ctest --test-dir build --output-on-failure -j2
deb="$(scripts/package-linux build)"
# Debian's own checks of the package: any error or warning fails the stage. An override is in
# packaging/linux/lintian-overrides, each with its reason.
lintian --fail-on error,warning "$deb"
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" tests/linux/deb_install_test.sh "$deb"
