#!/bin/bash
# Runs one scenario of scenarios.txt in one direction, in its own pair of network namespaces:
#
#   run_scenario.sh NAME put|get VENNIC_CLI LOSSY_RELAY [CLIENT [WINDOW]]
#
# The server namespace holds the server at 10.231.0.1, the client namespace runs the client against
# it from 10.231.0.2, and lossy_relay carries the packets between them. Every pair has its own
# namespaces, so the same two addresses serve all scenarios running side by side, and nothing
# leaves the pair. NETBED_SEED replays a run (the seed is printed either way); NETBED_RESULTS
# names a file that gets one line of figures per run (its columns: scenario direction seed exit
# identical elapsed_ms per_block verdict message note client window server overflowed, the last
# the packets a full bottleneck buffer dropped in both directions); NETBED_SCENARIOS names another
# table of scenarios than scenarios.txt (the benchmark's, or bottleneck_scenarios.txt).
#
# CLIENT: fixed (the default) or adaptive, vennic-cli with that --retransmit; curl or atftp, the
# peers the benchmark compares with, judged only on success with the exact bytes; stream, the
# link's own yardstick for the benchmark: the file as one TCP stream from the client to the
# server's side (put only), which takes what the link carries.
#
# WINDOW: the RFC 7440 window the client asks for (1, the default, asks for none). The server is
# in.tftpd, which knows no windows, unless the client asks for one: then it is atftpd (the path
# in NETBED_ATFTPD, or what scripts/unpack-atftpd prints). NETBED_SERVER=atftpd picks atftpd for a
# window of 1 as well (the benchmark's one-block-at-a-time runs against the same server).
#
# Exit status: 0 the transfer ended as the scenario expects, 1 it did not, 77 skipped because
# the machine cannot make namespaces or TUN devices, or lacks in.tftpd.
set -uo pipefail

if [ $# -lt 4 ] || [ $# -gt 6 ]; then
    echo "usage: $0 NAME put|get VENNIC_CLI LOSSY_RELAY [fixed|adaptive|curl|atftp|stream [WINDOW]]" >&2
    exit 2
fi
scenario=$1 direction=$2 cli=$3 relay=$4 client=${5:-fixed} window=${6:-1}
here="$(cd "$(dirname "$0")" && pwd)"
server_ip=10.231.0.1
client_ip=10.231.0.2
tftpd=/usr/sbin/in.tftpd

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $scenario $direction $client, window ${window:-1} (seed $seed): $*"
    exit 1
}

[ "$direction" = put ] || [ "$direction" = get ] || { echo "direction must be put or get" >&2; exit 2; }
case $client in
    fixed | adaptive | curl | atftp) ;;
    stream) [ "$direction" = put ] || { echo "a stream goes from the client only" >&2; exit 2; } ;;
    *) echo "the client must be fixed, adaptive, curl, atftp or stream" >&2; exit 2 ;;
esac
[[ "$window" =~ ^[1-9][0-9]*$ ]] || { echo "the window must be a number from 1" >&2; exit 2; }
[ "$client" != curl ] || [ "$window" = 1 ] || { echo "curl asks for no window" >&2; exit 2; }
if [ "$window" != 1 ]; then server=${NETBED_SERVER:-atftpd}; else server=${NETBED_SERVER:-in.tftpd}; fi
case $server in
    in.tftpd) [ "$window" = 1 ] || { echo "in.tftpd knows no windows" >&2; exit 2; } ;;
    atftpd) ;;
    *) echo "NETBED_SERVER must be in.tftpd or atftpd" >&2; exit 2 ;;
esac
table=${NETBED_SCENARIOS:-$here/scenarios.txt}
line=$(grep -E "^$scenario[[:space:]]" "$table") || { echo "no scenario $scenario" >&2; exit 2; }
read -r _ bytes timeout_ms retries expect limit relay_options <<<"$line"
# "timeout/ok" holds one expectation for the upload and one for the download, and a size may
# likewise be two, "put/get".
if [ "$direction" = put ]; then
    expect=${expect%/*} bytes=${bytes%/*}
else
    expect=${expect#*/} bytes=${bytes#*/}
fi

[ "$(id -u)" = 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "needs iproute2's ip"
[ -c /dev/net/tun ] || skip "needs /dev/net/tun"
if [ "$server" = atftpd ]; then
    atftpd=${NETBED_ATFTPD:-$("$here/../../scripts/unpack-atftpd" 2>/dev/null)}
    [ -n "$atftpd" ] && [ -x "$atftpd" ] || skip "needs atftpd (scripts/unpack-atftpd)"
else
    [ -x "$tftpd" ] || skip "needs tftpd-hpa's $tftpd"
fi
if [ "$window" != 1 ] && { [ "$client" = fixed ] || [ "$client" = adaptive ]; }; then
    "$cli" "$direction" --help 2>&1 | grep -q -- --windowsize ||
        skip "this vennic-cli $direction has no --windowsize"
fi
case $client in
    curl | atftp) command -v "$client" >/dev/null || skip "needs $client" ;;
    stream) command -v python3 >/dev/null || skip "needs python3" ;;
esac

seed=${NETBED_SEED:-$(( (RANDOM << 15 | RANDOM) ))}
blocks=$(( bytes / 1024 + 1 ))
# A window of n blocks takes one ACK (or one DATA) per n blocks where lock-step takes one per block.
relay_options=${relay_options//@half/$(( (blocks + (blocks + window - 1) / window) / 2 ))}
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
receiver_pid=""

cleanup() {
    [ -n "$relay_pid" ] && kill -TERM "$relay_pid" 2>/dev/null
    [ -n "$receiver_pid" ] && kill -TERM "$receiver_pid" 2>/dev/null
    # in.tftpd forks one child per request: the server's whole process group goes. atftpd waits
    # for the threads of its transfers, which may never end (one waiting on a dead peer): after
    # three seconds the group is killed.
    if [ -n "$tftpd_pid" ]; then
        kill -TERM -- "-$tftpd_pid" 2>/dev/null
        for _ in $(seq 30); do
            # Gone, or ended and not yet waited for.
            state=$(awk '{ print $3 }' "/proc/$tftpd_pid/stat" 2>/dev/null)
            [ -z "$state" ] || [ "$state" = Z ] && break
            sleep 0.1
        done
        kill -KILL -- "-$tftpd_pid" 2>/dev/null
    fi
    [ -n "$relay_pid" ] && wait "$relay_pid" 2>/dev/null
    [ -n "$tftpd_pid" ] && wait "$tftpd_pid" 2>/dev/null
    ip netns delete "$ns_server" 2>/dev/null
    ip netns delete "$ns_client" 2>/dev/null
    # NETBED_KEEP names a folder that gets a copy of the run's files (the logs, the traces).
    [ -n "${NETBED_KEEP:-}" ] && cp -r "$work" "$NETBED_KEEP"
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

if [ "$server" = atftpd ]; then
    # atftpd's retransmission time-out is in whole seconds. It writes files as the user it
    # switches to, into a folder everyone may write. Its trace names every ACK it sends.
    chmod 777 "$work/server"
    setsid ip netns exec "$ns_server" timeout -k 5 "$lifetime" \
        "$atftpd" --daemon --no-fork --port 69 --bind-address "$server_ip" \
        --user "$(id -un)" --group "$(id -gn)" --logfile - --trace --verbose=7 \
        --retry-timeout "$(( (timeout_ms + 999) / 1000 ))" "$work/server" >"$work/tftpd.log" 2>&1 &
else
    setsid ip netns exec "$ns_server" timeout "$lifetime" \
        "$tftpd" -L -a "$server_ip:69" -s "$work/server" -c -p -u root -B 1468 \
        -T "$(( timeout_ms * 1000 ))" >"$work/tftpd.log" 2>&1 &
fi
tftpd_pid=$!
for _ in $(seq 50); do
    ip netns exec "$ns_server" ss -Hlun "sport = :69" 2>/dev/null | grep -q . && break
    sleep 0.1
done

if [ "$client" = stream ]; then
    # The receiving end: one connection, its bytes into the server's file; it says when it has
    # them all, so that the client's time is the whole transfer.
    ip netns exec "$ns_server" timeout "$lifetime" python3 -c '
import socket, sys
listener = socket.create_server((sys.argv[1], 7000))
connection, _ = listener.accept()
with open(sys.argv[2], "wb") as out:
    while chunk := connection.recv(1 << 16):
        out.write(chunk)
connection.sendall(b"k")' "$server_ip" "$remote_file" >"$work/receiver.log" 2>&1 &
    receiver_pid=$!
    for _ in $(seq 50); do
        ip netns exec "$ns_server" ss -Hltn "sport = :7000" 2>/dev/null | grep -q . && break
        sleep 0.1
    done
fi

case $client in
    stream)
        client_command=(python3 -c '
import socket, sys
with socket.create_connection((sys.argv[1], 7000)) as connection, open(sys.argv[2], "rb") as f:
    connection.sendfile(f)
    connection.shutdown(socket.SHUT_WR)
    sys.exit(0 if connection.recv(1) == b"k" else 1)' "$server_ip" "$local_file") ;;
    fixed | adaptive)
        client_command=("$cli" "$direction" --address "$server_ip" --file "$local_file"
            --remote firmware.bin --timeout-ms "$timeout_ms" --retries "$retries"
            --retransmit "$client")
        [ "$window" = 1 ] || client_command+=(--windowsize "$window") ;;
    curl)
        if [ "$direction" = put ]; then to_or_from=-T; else to_or_from=-o; fi
        client_command=(curl -s --tftp-blksize 1024 "$to_or_from" "$local_file"
            "tftp://$server_ip/firmware.bin") ;;
    atftp)
        if [ "$direction" = put ]; then to_or_from=-p; else to_or_from=-g; fi
        client_command=(atftp --option "blksize 1024" "$to_or_from" -l "$local_file"
            -r firmware.bin "$server_ip")
        [ "$window" = 1 ] || client_command+=(--option "windowsize $window") ;;
esac
started=$(date +%s%N)
ip netns exec "$ns_client" timeout -k 5 "$limit" "${client_command[@]}" \
    >"$work/cli.out" 2>"$work/cli.err"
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
# Packets the bottleneck's full buffer dropped, both directions together.
overflowed=$(grep -hoE "\boverflowed=[0-9]+" <<<"$link
$back" | cut -d= -f2 | awk '{ n += $1 } END { print n + 0 }')
message=$(tr '\n' ' ' <"$work/cli.err" | sed 's/ *$//')

echo "scenario $scenario $direction $client, window $window, $server: seed $seed, exit $rc after $elapsed_ms ms, identical: $identical"
echo "  client sent $client_sent ${per_block_kind^^} for $blocks blocks: $per_block per block"
echo "  client census: $(grep 'b->a census' "$work/relay.log" | sed 's/.*census //')"
echo "  server census: $(grep 'a->b census' "$work/relay.log" | sed 's/.*census //')"
echo "  link client->server: $link"
echo "  link server->client: $back"
[ -n "$message" ] && echo "  client said: $message"
blackholed=no
dead_at=$(grep -m1 -oE "at [0-9]+ ms since the epoch" "$work/relay.log" | grep -oE "[0-9]+")
if [ -n "$dead_at" ] && [ "$rc" != 0 ]; then
    gave_up_ms=$(( ended / 1000000 - dead_at ))
    # Every wait after the link died is one time-out; the rest is slack for a loaded machine,
    # generous on purpose: this proves that the client ends, not how fast.
    silence_ms=$(( (retries + 1) * timeout_ms ))
    bound_ms=$(( silence_ms + 3000 ))
    sent_into_void=$(grep "lossy_relay: b->a link" "$work/relay.log" | grep -oE "blackholed=[0-9]+" |
        cut -d= -f2)
    note="gave up $gave_up_ms ms after the link failed for good (bound $bound_ms ms)"
    if grep -q "lossy_relay: blackhole from" "$work/relay.log"; then
        blackholed=yes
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

# atftpd answers a block out of order with an ACK of the last block it has, once; it then ignores
# every block that is not the next, and each of them starts its own retransmission wait again.
# When the link loses that one ACK, the client's window ends at or before the block atftpd
# waits for, and neither side can go on until the client gives up. Accepted as a reported
# failure where atftpd's last ACK (from its trace) was the last packet the link lost from it.
server_stuck=no
if [ "$server" = atftpd ] && [ "$direction" = put ] && [ "$rc" = 1 ] && [ "$identical" = no ]; then
    last_server_ack=$(grep -oE "sent ACK <block: [0-9]+>" "$work/tftpd.log" | tail -1 |
        grep -oE "[0-9]+")
    if [ -n "$last_server_ack" ] &&
        [ "$last_spoiled" = "last_spoiled=4/$(( last_server_ack % 65536 ))" ] &&
        tail -1 "$work/tftpd.log" | grep -q "ignoring"; then
        server_stuck=yes
        echo "  atftpd's one ACK for a block out of order was lost; it ignores the blocks that follow"
        note="${note:+$note; }atftpd's one ACK for a block out of order (ACK $last_server_ack) was lost"
    fi
fi

# The fixed timer sends the packet that met the dead link, then one per retry. The adaptive one
# waits as long in all, but starts from its floor (TFTP_ADAPTIVE_FLOOR_MS, 50 ms) and doubles up
# to the time-out: at most one packet more for each doubling on the way. An upload with a window
# sends a whole window where it would send one block: the flight that met the dead link, then
# the window again from its first unacknowledged block on each time-out, and with each its last
# block once more a round trip later (the probe) and, once a probe went unanswered, at most two
# blocks after the window.
most_into_void=$(( retries + 1 ))
fewest_into_void=0
if [ "$client" = adaptive ]; then
    for (( wait = 50; wait < timeout_ms; wait *= 2 )); do
        most_into_void=$(( most_into_void + 1 ))
    done
    # No wait is longer than the time-out, so the silence of (retries + 1) time-outs takes at
    # least that many packets: the one that met the dead link, if it was the client's, and
    # one per wait that ran out but the last.
    fewest_into_void=$retries
fi
if [ "$direction" = put ] && [ "$window" != 1 ]; then
    most_into_void=$(( most_into_void * (window + 3) ))
fi

# Prints what broke the scenario's promise, or nothing when the run kept it.
judge() {
    if [ "$client" = curl ] || [ "$client" = atftp ] || [ "$client" = stream ]; then
        if [ "$rc" = 0 ] && [ "$identical" != yes ]; then
            echo "$client reported success but the file differs"
        elif [ "$expect" = ok ] && { [ "$rc" != 0 ] || [ "$identical" != yes ]; }; then
            echo "$client failed (exit $rc): $message"
        fi
        return
    fi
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
    elif [ "$expect" = ok ] && [ "$last_ack_lost" = no ] && [ "$server_stuck" = no ]; then
        echo "the transfer failed on a link it must survive: $message"
    elif [ "$expect" = timeout ] && [ -z "$dead_at" ]; then
        echo "the link never failed for good; the scenario's file is too small for it"
    elif [ -n "$dead_at" ] && [ "$gave_up_ms" -gt "$bound_ms" ]; then
        echo "vennic-cli gave up only $gave_up_ms ms after the link failed for good"
    elif [ -n "$dead_at" ] && [ "$sent_into_void" -gt "$most_into_void" ]; then
        echo "vennic-cli sent $sent_into_void datagrams into the dead link with $retries retries"
    elif [ "$blackholed" = yes ] && [ "$sent_into_void" -lt "$fewest_into_void" ]; then
        echo "vennic-cli gave up after only $sent_into_void datagrams into the dead link"
    elif [ -n "$dead_at" ] && [ "$client" = adaptive ] &&
        [ "$gave_up_ms" -lt $(( silence_ms - timeout_ms )) ]; then
        # Generous: the client's silence began with its last packet before the link died.
        echo "vennic-cli gave up $gave_up_ms ms after the link failed, sooner than the fixed timer"
    fi
}
problem=$(judge)

if [ -n "${NETBED_RESULTS:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$direction" \
        "$seed" "$rc" "$identical" "$elapsed_ms" "$per_block" "${problem:-kept}" "$message" \
        "${note:-}" "$client" "$window" "$server" "$overflowed" >>"$NETBED_RESULTS"
fi
[ -z "$problem" ] || fail "$problem"
echo "PASSED: $scenario $direction $client, window $window"
