#!/bin/bash
# Eight devices, one image: vennic-cli update with --jobs 1, 2 and 4, against eight separate
# vennic-cli update runs in a shell loop, all in one run, round by round interleaved.
# Eight in.tftpd on loopback stand in for the devices; every upload is checked byte-identical.
#
#   bench/many_devices_bench.sh [VENNIC_CLI] [SIZE_MIB] [ROUNDS]
#
# Prints each round's wall times and a table of medians with the speed-up over the loop.
set -euo pipefail

cli="${1:-build/cli/vennic-cli}"
size_mib="${2:-16}"
rounds="${3:-3}"
devices=8
tftpd=/usr/sbin/in.tftpd
[ -x "$cli" ] || { echo "no vennic-cli at $cli" >&2; exit 2; }
[ -x "$tftpd" ] || { echo "in.tftpd is not installed (tftpd-hpa)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vennic-many-bench.XXXXXX")"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

port_in_use() { ss -Huln "sport = :$1" 2>/dev/null | grep -q .; }

addresses=()
for i in $(seq "$devices"); do
    folder="$work/device$i"
    mkdir -p "$folder"
    chmod 777 "$folder"
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 40000))
        port_in_use "$port" && continue
        "$tftpd" -L -a "127.0.0.1:$port" -s "$folder" -c -p -u root -B 1468 \
            </dev/null >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 50); do
            port_in_use "$port" && break
            sleep 0.02
        done
        if port_in_use "$port"; then
            pids+=("$pid")
            addresses+=("127.0.0.1:$port")
            break
        fi
        kill "$pid" 2>/dev/null || true
    done
done
[ "${#addresses[@]}" -eq "$devices" ] || { echo "not every in.tftpd started" >&2; exit 1; }

image="$work/image.bin"
head -c $((size_mib * 1024 * 1024 - 10)) /dev/urandom >"$image"
printf 'KEL-ORA-NX' >>"$image"

clear_devices() { rm -f "$work"/device*/KEL-ORA-NX; }
check_devices() {
    for i in $(seq "$devices"); do
        cmp -s "$image" "$work/device$i/KEL-ORA-NX" || { echo "device $i: not byte-identical after $1" >&2; exit 1; }
    done
}

address_options=()
for a in "${addresses[@]}"; do
    address_options+=(--address "$a")
done

now() { date +%s.%N; }

run_jobs() {
    "$cli" update "${address_options[@]}" --file "$image" --device "Kel Ora NX" --jobs "$1" \
        >/dev/null 2>&1
}
run_loop() {
    for a in "${addresses[@]}"; do
        "$cli" update --address "$a" --file "$image" --device "Kel Ora NX" >/dev/null 2>&1
    done
}

declare -A times
kinds=("jobs 1" "jobs 2" "jobs 4" "loop")
echo "round  jobs1  jobs2  jobs4  loop  (seconds)"
for round in $(seq "$rounds"); do
    line="$round"
    for kind in "${kinds[@]}"; do
        clear_devices
        start=$(now)
        if [ "$kind" = loop ]; then run_loop; else run_jobs "${kind#jobs }"; fi
        end=$(now)
        check_devices "$kind"
        t=$(echo "$end - $start" | bc -l)
        times[$kind]+="$t "
        line+="  $(printf '%.3f' "$t")"
    done
    echo "$line"
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
loop_median=$(median "${times[loop]}")
echo
echo "| ${devices} devices, ${size_mib} MiB each | wall time (median of ${rounds}) | speed-up over the loop | share of the loop's time |"
echo "|---|---|---|---|"
for kind in "${kinds[@]}"; do
    m=$(median "${times[$kind]}")
    label="\`--jobs ${kind#jobs }\`"
    [ "$kind" = loop ] && label="shell loop of ${devices} runs"
    printf '| %s | %.2f s | %.2f | %.2f |\n' "$label" "$m" "$(echo "$loop_median / $m" | bc -l)" \
        "$(echo "$m / $loop_median" | bc -l)"
done
