#!/bin/bash
# Uploads through the lossy-network bed (tests/netbed/) with vennic-cli's two retransmission
# timers, curl and atftp, and prints their times, the client's DATA packets per block and the
# packets a bottleneck's full buffer dropped (lossy_relay's --rate and --buffer):
#
#   [PEERS_TABLE=FILE] [PEERS_CLIENTS="CLIENT[:WINDOW] ..."] [NETBED_SERVER=atftpd] \
#       bench/lossy_peers.sh BUILD_DIR [ROUNDS] [SCENARIO...]
#
# The scenarios are the rows of PEERS_TABLE, lossy_scenarios.txt unless set (all rows by
# default). The clients are those of run_scenario.sh, "adaptive fixed curl atftp" unless
# PEERS_CLIENTS names others; ":64" after one asks for a window of 64 (the server is then atftpd,
# see run_scenario.sh), and "stream" is the link's own yardstick, a TCP stream. Each scenario runs
# in its own pair of namespaces, the scenarios side by side; within one, the clients take turns,
# round by round, so that a change of the machine's load falls on all of them alike. Needs root,
# /dev/net/tun, in.tftpd (or atftpd), and the peers named. Every run's log stays in the folder
# printed at the end. PEERS_CLI names another vennic-cli than BUILD_DIR's.
set -uo pipefail
if [ $# -lt 1 ]; then
    echo "usage: [PEERS_TABLE=FILE] [PEERS_CLIENTS=\"CLIENT[:WINDOW] ...\"] $0 BUILD_DIR [ROUNDS] [SCENARIO...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd) rounds=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
here="$(cd "$(dirname "$0")" && pwd)"
table=${PEERS_TABLE:-$here/lossy_scenarios.txt}
[ -f "$table" ] || { echo "no table $table" >&2; exit 2; }
table=$(cd "$(dirname "$table")" && pwd)/$(basename "$table")
if [ $# -gt 0 ]; then
    scenarios=("$@")
else
    mapfile -t scenarios < <(grep -oE "^[a-z][a-z0-9_]*" "$table")
fi
read -r -a clients <<<"${PEERS_CLIENTS:-adaptive fixed curl atftp}"
logs=$(mktemp -d /tmp/lossy-peers.XXXXXX)
results=$logs/results.tsv
: >"$results"

# A client as the list names it, "atftp" or "vennic:64": sets client and window (1 when none).
split_client() {
    client=${1%%:*} window=1
    [ "$1" = "$client" ] || window=${1#*:}
}

for scenario in "${scenarios[@]}"; do
    (
        for round in $(seq "$rounds"); do
            for entry in "${clients[@]}"; do
                split_client "$entry"
                NETBED_SCENARIOS=$table NETBED_RESULTS=$results \
                    "$here/../tests/netbed/run_scenario.sh" "$scenario" put \
                    "${PEERS_CLI:-$build/cli/vennic-cli}" "$build/tests/netbed/lossy_relay" \
                    "$client" "$window" >"$logs/$scenario.$client.$window.$round.log" 2>&1
            done
        done
    ) &
done
wait

# results.tsv: scenario direction seed exit identical elapsed_ms per_block verdict message note
# client window server overflowed
echo "| link | client | window | runs | time (median) | time (range) | DATA per block (median) | all arrived whole | overflowed (median) |"
echo "|---|---|---|---|---|---|---|---|---|"
for scenario in "${scenarios[@]}"; do
    for entry in "${clients[@]}"; do
        split_client "$entry"
        awk -F'\t' -v s="$scenario" -v c="$client" -v w="$window" '
            function median(a, n,    i, j, t) {
                for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
                    t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
                }
                return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
            }
            $1 == s && $11 == c && $12 == w {
                n++; t[n] = $6 / 1000; p[n] = $7; o[n] = $14 + 0
                if (n == 1 || t[n] < lo) lo = t[n]
                if (n == 1 || t[n] > hi) hi = t[n]
                if ($4 != 0 || $5 != "yes") whole = "no"
            }
            END {
                if (n == 0) exit
                printf "| %s | %s | %s | %d | %.2f s | %.2f-%.2f s | %.3f | %s | %d |\n", s, c, w, n,
                    median(t, n), lo, hi, median(p, n), whole == "" ? "yes" : whole, median(o, n)
            }' "$results"
    done
done
echo "logs: $logs" >&2
