#!/bin/bash
# Uploads through the lossy-network bed (tests/netbed/) with vennic-cli's two retransmission
# timers, curl and atftp, and prints their times and the client's DATA packets per block:
#
#   bench/lossy_peers.sh BUILD_DIR [ROUNDS] [SCENARIO...]
#
# The scenarios are the rows of lossy_scenarios.txt (all of them by default). Each scenario runs
# in its own pair of namespaces, the scenarios side by side; within one, the clients take turns,
# round by round, so that a change of the machine's load falls on all of them alike. Needs root,
# /dev/net/tun, in.tftpd, curl and atftp. Every run's log stays in the folder printed at the end.
set -uo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [ROUNDS] [SCENARIO...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd) rounds=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
here="$(cd "$(dirname "$0")" && pwd)"
table=$here/lossy_scenarios.txt
if [ $# -gt 0 ]; then
    scenarios=("$@")
else
    mapfile -t scenarios < <(grep -oE "^[a-z][a-z0-9_]*" "$table")
fi
clients=(adaptive fixed curl atftp)
logs=$(mktemp -d /tmp/lossy-peers.XXXXXX)
results=$logs/results.tsv
: >"$results"

for scenario in "${scenarios[@]}"; do
    (
        for round in $(seq "$rounds"); do
            for client in "${clients[@]}"; do
                NETBED_SCENARIOS=$table NETBED_RESULTS=$results \
                    "$here/../tests/netbed/run_scenario.sh" "$scenario" put \
                    "$build/cli/vennic-cli" "$build/tests/netbed/lossy_relay" "$client" \
                    >"$logs/$scenario.$client.$round.log" 2>&1
            done
        done
    ) &
done
wait

# results.tsv: scenario direction seed exit identical elapsed_ms per_block verdict message note client
echo "| link | client | runs | time (median) | time (range) | DATA per block (median) | all arrived whole |"
echo "|---|---|---|---|---|---|---|"
for scenario in "${scenarios[@]}"; do
    for client in "${clients[@]}"; do
        awk -F'\t' -v s="$scenario" -v c="$client" '
            function median(a, n,    i, j, t) {
                for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
                    t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
                }
                return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
            }
            $1 == s && $11 == c {
                n++; t[n] = $6 / 1000; p[n] = $7
                if (n == 1 || t[n] < lo) lo = t[n]
                if (n == 1 || t[n] > hi) hi = t[n]
                if ($4 != 0 || $5 != "yes") whole = "no"
            }
            END {
                if (n == 0) exit
                printf "| %s | %s | %d | %.1f s | %.1f-%.1f s | %.3f | %s |\n", s, c, n,
                    median(t, n), lo, hi, median(p, n), whole == "" ? "yes" : whole
            }' "$results"
    done
done
echo "logs: $logs" >&2
