#!/bin/bash
# Runs scenarios many times with fresh seeds, several side by side, and prints the figures as a
# Markdown table (the one in tests/README.md):
#
#   [NETBED_CLIENT=adaptive] [NETBED_WINDOW=16] soak.sh RUNS VENNIC_CLI LOSSY_RELAY [JOBS] [SCENARIO...]
#
# NETBED_CLIENT picks vennic-cli's retransmission timer (fixed unless set) and NETBED_WINDOW its
# window (1 unless set), as run_scenario.sh's last two arguments do.
#
# Every run's output stays in the folder printed at the end, named after scenario, direction
# and seed, so a failure can be read and replayed with NETBED_SEED.
set -uo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 RUNS VENNIC_CLI LOSSY_RELAY [JOBS] [SCENARIO...]" >&2
    exit 2
fi
runs=$1 cli=$2 relay=$3 jobs=${4:-6}
shift $(( $# < 4 ? $# : 4 ))
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -gt 0 ]; then
    scenarios=("$@")
else
    mapfile -t scenarios < <(grep -oE "^[a-z][a-z0-9_]*" "$here/scenarios.txt")
fi
logs=$(mktemp -d /tmp/netbed-soak.XXXXXX)
results="$logs/results.tsv"
: >"$results"

for scenario in "${scenarios[@]}"; do
    for direction in put get; do
        for _ in $(seq "$runs"); do
            echo "$scenario $direction $(( (RANDOM << 15 | RANDOM) ))"
        done
    done
done | xargs -P "$jobs" -L 1 bash -c '
    logs=$1 here=$2 cli=$3 relay=$4 client=$5 window=$6 scenario=$7 direction=$8 seed=$9
    NETBED_SEED=$seed NETBED_RESULTS="$logs/results.tsv" \
        "$here/run_scenario.sh" "$scenario" "$direction" "$cli" "$relay" "$client" "$window" \
        >"$logs/$scenario.$direction.$seed.log" 2>&1
    true' run "$logs" "$here" "$cli" "$relay" "${NETBED_CLIENT:-fixed}" "${NETBED_WINDOW:-1}"

# results.tsv: scenario direction seed exit identical elapsed_ms per_block verdict message note
# (then client window server overflowed)
echo "| scenario | dir | runs | kept its promise | successes | identical | reported failures | worst time | datagrams per block (mean / max) | what a failure looked like |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for scenario in "${scenarios[@]}"; do
    for direction in put get; do
        awk -F'\t' -v s="$scenario" -v d="$direction" '
            $1 == s && $2 == d {
                runs++
                if ($8 == "kept") kept++
                if ($4 == 0) ok++
                if ($5 == "yes") same++
                if ($4 != 0) {
                    failed++
                    if (message == "" || $8 != "kept") {
                        message = $9 (($10 != "") ? "; " $10 : "") " (seed " $3 ")"
                    }
                }
                if ($6 > worst) worst = $6
                sum += $7
                if ($7 > most) most = $7
            }
            END {
                if (runs == 0) { printf "| %s | %s | 0 | | | | | | | no result |\n", s, d; exit }
                printf "| %s | %s | %d | %d | %d | %d | %d | %.1f s | %.3f / %.3f | %s |\n",
                       s, d, runs, kept, ok, same, failed, worst / 1000, sum / runs, most,
                       message == "" ? "-" : message
            }' "$results"
    done
done
echo
echo "logs: $logs"
grep -l "^FAILED" "$logs"/*.log 2>/dev/null | sed 's/^/failed: /'
