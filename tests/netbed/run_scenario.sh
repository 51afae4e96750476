#!/bin/bash
# Runs one scenario of scenarios.txt in one direction, in its own pair of network namespaces:
#
#   run_scenario.sh NAME put|get VENNIC_CLI LOSSY_RELAY
#
# The server namespace holds in.tftpd at 10.231.0.1, the client namespace runs vennic-cli against
# it from 10.231.0.2, and lossy_relay carries the packets between them. Every pair has its own
# namespaces, so the same two addresses serve all scenarios running side by side, and nothing
# leaves the pair. NETBED_SEED replays a run (the seed is printed either way); NETBED_RESULTS
# names a file that gets one line of figures per run.
#
# Exit status: 0 the transfer ended as the scenario expects, 1 it did not, 77 skipped because
# the machine cannot make namespaces or TUN devices, or lacks in.tftpd.
set -uo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 NAME put|get VENNIC_CLI LOSSY_RELAY" >&2
    exit 2
fi
scenario=$1 direction=$2 cli=$3 relay=$4
here="$(cd "$(dirname "$0")" && pwd)"
server_ip=10.231.0.1
client_ip=10.231.0.2
tftpd=/usr/sbin/in.tftpd

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $scenario $direction (seed $seed): $*"
    exit 1
}

[ "$direction" = put ] || [ "$direction" = get ] || { echo "direction must be put or get" >&2; exit 2; }
line=$(grep -E "^$scenario[[:space:]]" "$here/scenarios.txt") || { echo "no scenario $scenario" >&2; exit 2; }
read -r _ bytes timeout_ms retries expect limit relay_options <<<"$line"
# "timeout/ok" holds one expectation for the upload and one for the download.
if [ "$direction" = put ]; then expect=${expect%/*}; else expect=${expect#*/}; fi

[ "$(id -u)" = 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "needs iproute2's ip"
[ -c /dev/net/tun ] || skip "needs /dev/net/tun"
[ -x "$tftpd" ] || skip "needs tftpd-hpa's $tftpd"

seed=${NETBED_SEED:-$(( (RANDOM << 15 | RANDOM) ))}
blocks=$(( bytes / 1024 + 1 ))
relay_options=${relay_options//@half/$blocks}
# The opcodes of the direction's request and of the server's answer to each block.
if [ "$direction" = put ]; then request_op=2 reply_op=4; else request_op=1 reply_op=3; fi
relay_options=${relay_options//@request/$request_op}
relay_options=${relay_options//@reply/$reply_op}
relay_options=${relay_options//@last/$(( blocks % 65536 ))}

# Namespaces are named after the runner's process id, so a runner that was killed before it could
# clean up is recognised by the next one and its leftovers removed.
prefix=vnb
for ns in $(ip netns list 2>/dev/null | grep -oE "^$prefix-[0-9]+-[sc]\b"); do
    owner=${ns#"$prefix"-}
    owner=${owner%-*}
    kill -0 "$owner" 2>/dev/null || ip netns delete "$ns" 2>/dev/null
done
ns_server=$prefix-$$-s
ns_client=$prefix-$$-c
work=$(mktemp -d /tmp/netbed.XXXXXX)
relay_pid=""
tftpd_pid=""

cleanup() {
    [ -n "$relay_pid" ] && kill -TERM "$relay_pid" 2>/dev/null
    # in.tftpd forks one child per request: its whole process group goes.
    [ -n "$tftpd_pid" ] && kill -TERM -- "-$tftpd_pid" 2>/dev/null
    [ -n "$relay_pid" ] && wait "$relay_pid" 2>/dev/null
    [ -n "$tftpd_pid" ] && wait "$tftpd_pid" 2>/dev/null
    ip netns delete "$ns_server" 2>/dev/null
    ip netns delete "$ns_client" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$ns_server" 2>/dev/null || skip "cannot make network namespaces here"
ip netns add "$ns_client" || fail "cannot make the client's namespace"
ip -n "$ns_server" link set lo up
ip -n "$ns_client" link set lo up

mkdir -p "$work/server" "$work/client"
original="$work/original.bin"
head -c "$bytes" /dev/urandom >"$original"
if [ "$direction" = put ]; then
    local_file="$work/client/firmware.bin"
    cp "$original" "$local_file"
else
    cp "$original" "$work/server/firmware.bin"
    local_file="$work/client/received.bin"
fi
remote_file="$work/server/firmware.bin"

# The relay and the server outlive the client's limit only by a little, so even a runner killed
# outright leaves nothing running for long.
lifetime=$(( limit + 30 ))
# shellcheck disable=SC2086  # the options are words
"$relay" --ns-a "$ns_server" --addr-a "$server_ip" --ns-b "$ns_client" --addr-b "$client_ip" \
    --seed "$seed" --lifetime-s "$lifetime" $relay_options >"$work/relay.log" 2>&1 &
relay_pid=$!
for _ in $(seq 50); do
    grep -q "lossy_relay: ready" "$work/relay.log" && break
    kill -0 "$relay_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q "lossy_relay: ready" "$work/relay.log" || { cat "$work/relay.log"; fail "the relay did not start"; }

setsid ip netns exec "$ns_server" timeout "$lifetime" \
    "$tftpd" -L -a "$server_ip:69" -s "$work/server" -c -p -u root -B 1468 \
    -T "$(( timeout_ms * 1000 ))" >"$work/tftpd.log" 2>&1 &
tftpd_pid=$!
for _ in $(seq 50); do
    ip netns exec "$ns_server" ss -Hlun "sport = :69" 2>/dev/null | grep -q . && break
    sleep 0.1
done

started=$(date +%s%N)
ip netns exec "$ns_client" timeout -k 5 "$limit" "$cli" "$direction" \
    --address "$server_ip" --file "$local_file" --remote firmware.bin \
    --timeout-ms "$timeout_ms" --retries "$retries" >"$work/cli.out" 2>"$work/cli.err"
rc=$?
ended=$(date +%s%N)
elapsed_ms=$(( (ended - started) / 1000000 ))

# The server writes the last block as it acknowledges it, and may still be closing the file.
identical=no
for _ in $(seq 30); do
    if [ "$direction" = put ]; then got="$remote_file"; else got="$local_file"; fi
    cmp -s "$original" "$got" && { identical=yes; break; }
    [ "$rc" = 0 ] && [ "$direction" = put ] || break
    sleep 0.1
done

kill -TERM "$relay_pid" 2>/dev/null
wait "$relay_pid" 2>/dev/null
relay_pid=""

census() {  # census DIRECTION FIELD
    grep "lossy_relay: $1 census" "$work/relay.log" | grep -oE "\b$2=[0-9]+" | cut -d= -f2
}
if [ "$direction" = put ]; then per_block_kind=data; else per_block_kind=ack; fi
client_sent=$(census "b->a" "$per_block_kind")
per_block=$(awk -v n="${client_sent:-0}" -v b="$blocks" 'BEGIN { printf "%.3f", n / b }')
link=$(grep "lossy_relay: b->a link" "$work/relay.log" | sed 's/.*link //')
back=$(grep "lossy_relay: a->b link" "$work/relay.log" | sed 's/.*link //')
message=$(tr '\n' ' ' <"$work/cli.err" | sed 's/ *$//')

echo "scenario $scenario $direction: seed $seed, exit $rc after $elapsed_ms ms, identical: $identical"
echo "  client sent $client_sent ${per_block_kind^^} for $blocks blocks: $per_block per block"
echo "  client census: $(grep 'b->a census' "$work/relay.log" | sed 's/.*census //')"
echo "  server census: $(grep 'a->b census' "$work/relay.log" | sed 's/.*census //')"
echo "  link client->server: $link"
echo "  link server->client: $back"
[ -n "$message" ] && echo "  client said: $message"
dead_at=$(grep -m1 -oE "at [0-9]+ ms since the epoch" "$work/relay.log" | grep -oE "[0-9]+")
if [ -n "$dead_at" ] && [ "$rc" != 0 ]; then
    gave_up_ms=$(( ended / 1000000 - dead_at ))
    # Every wait after the link died is one time-out; the rest is slack for a loaded machine,
    # generous on purpose: this proves that the client ends, not how fast.
    bound_ms=$(( (retries + 1) * timeout_ms + 3000 ))
    sent_into_void=$(grep "lossy_relay: b->a link" "$work/relay.log" | grep -oE "blackholed=[0-9]+" |
        cut -d= -f2)
    note="gave up $gave_up_ms ms after the link failed for good (bound $bound_ms ms)"
    if grep -q "lossy_relay: blackhole from" "$work/relay.log"; then
        note+="; sent $sent_into_void datagrams into the dead link"
    fi
    echo "  $note"
fi

# An upload whose file reached the server whole, that reports a time-out, and whose link last
# lost the server's ACK of the last block: the client cannot tell that from a lost last block,
# and in.tftpd waits only one of its time-outs for a repeated last block before it leaves. A
# reported failure, never a false success, and the one failure a survivable link may cause.
last_ack_lost=no
last_spoiled=$(grep "lossy_relay: a->b link" "$work/relay.log" | grep -oE "last_spoiled=[0-9/-]+")
if [ "$direction" = put ] && [ "$rc" = 1 ] && [ "$identical" = yes ] &&
    [ "$last_spoiled" = "last_spoiled=4/$(( blocks % 65536 ))" ]; then
    last_ack_lost=yes
    echo "  the server has the whole file but lost its last ACK"
    note="${note:+$note; }the server has the whole file but lost its last ACK"
fi

# Prints what broke the scenario's promise, or nothing when the run kept it.
judge() {
    if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
        echo "vennic-cli still ran after $limit s: hung"
    elif [ "$rc" = 0 ] && [ "$identical" != yes ]; then
        echo "vennic-cli reported success but the file differs"
    elif [ "$rc" = 0 ]; then
        [ "$expect" != timeout ] || echo "vennic-cli reported success through a dead link"
    elif [ "$rc" != 1 ]; then
        echo "expected exit 1 with the time-out line, got exit $rc"
    elif [ "$(wc -l <"$work/cli.err")" != 1 ] || ! grep -q "timed out" "$work/cli.err"; then
        echo "expected the one time-out line on stderr, got: $message"
    elif [ "$expect" = ok ] && ! [ "$last_ack_lost" = yes ]; then
        echo "the transfer failed on a link it must survive: $message"
    elif [ "$expect" = timeout ] && [ -z "$dead_at" ]; then
        echo "the link never failed for good; the scenario's file is too small for it"
    elif [ -n "$dead_at" ] && [ "$gave_up_ms" -gt "$bound_ms" ]; then
        echo "vennic-cli gave up only $gave_up_ms ms after the link failed for good"
    elif [ -n "$dead_at" ] && [ "$sent_into_void" -gt $(( retries + 1 )) ]; then
        # The packet that met the dead link, then one per retry; anything more is a retry too many.
        echo "vennic-cli sent $sent_into_void datagrams into the dead link with $retries retries"
    fi
}
problem=$(judge)

if [ -n "${NETBED_RESULTS:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$direction" "$seed" "$rc" \
        "$identical" "$elapsed_ms" "$per_block" "${problem:-kept}" "$message" "${note:-}" \
        >>"$NETBED_RESULTS"
fi
[ -z "$problem" ] || fail "$problem"
echo "PASSED: $scenario $direction"
