#!/bin/bash
# The unit and transfer tests built and run under the address and undefined-behaviour
# sanitizers. The window's tests need a display and the network bed has its own stage, so both
# stay out; the window is not built at all.
set -euo pipefail
cd "$(dirname "$0")/../.."
# -O1 with line tables only: quicker to build than a release, still fast to run, and reports
# name file and line.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DVENNIC_BUILD_GUI=OFF -DVENNIC_SANITIZE=address,undefined
cmake --build build-asan -j2
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j2 -LE 'gui|netbed'
