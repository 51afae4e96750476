#!/bin/bash
# Builds the libFuzzer targets with clang under the address and undefined-behaviour sanitizers
# and runs each for a bounded time, both at once (one per core). New inputs go to a scratch
# folder in the build tree; the kept corpus in tests/fuzz/corpus only seeds the run. A crash
# leaves its reproducer in build-fuzz/artifacts/ and fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${VENNIC_FUZZ_SECONDS:-45}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVENNIC_BUILD_GUI=OFF -DVENNIC_BUILD_FUZZERS=ON -DVENNIC_SANITIZE=address,undefined
cmake --build build-fuzz -j2 --target fuzz_options fuzz_session

mkdir -p build-fuzz/artifacts
pids=()
for target in options session; do
    mkdir -p "build-fuzz/corpus-$target"
    # -rss_limit_mb stays below what two runs side by side may take on a small machine.
    "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=1536 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" \
        "build-fuzz/corpus-$target" "tests/fuzz/corpus/$target" \
        >"build-fuzz/fuzz-$target.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    target=$([ "$i" = 0 ] && echo options || echo session)
    if wait "${pids[$i]}"; then
        echo "fuzz_$target: no failure in ${seconds} s"
        grep -E 'stat::number_of_executed_units|cov:' "build-fuzz/fuzz-$target.log" | tail -2 || true
    else
        echo "fuzz_$target FAILED; its log:"
        tail -60 "build-fuzz/fuzz-$target.log"
        status=1
    fi
done
exit $status
