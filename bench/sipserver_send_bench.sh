#!/usr/bin/env bash
# MESSAGE transactions per second through send_packet (destination
# resolution, pending packets, retransmission timers, message_repetition on
# the answers) to a sipp UAS, against sipp's own UAC to the same UAS, in one
# run on the loopback of a private network namespace. Prints both figures
# and their ratio.
#
#   bench/sipserver_send_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR needs sipsend_driver (a build with the tests, Release for real
# figures). Needs root, sip-tester, iproute2. Knobs: CALLS (default 20000),
# WINDOW (transactions in flight, default 50).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
CALLS="${CALLS:-20000}"
WINDOW="${WINDOW:-50}"
DRIVER="$BUILD/sipsend_driver"
[ -x "$DRIVER" ] || { echo "sipserver_send_bench: $DRIVER is missing"; exit 1; }
command -v sipp >/dev/null || { echo "sipserver_send_bench: sipp is not installed"; exit 1; }

NS="tvsend$$"
WORK="$(mktemp -d /tmp/tolvard-send-bench.XXXXXX)"
PIDS=()
cleanup() {
    sip_kill_pids
    ip netns del "$NS" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
sip_netns_create "$NS" || { echo "sipserver_send_bench: cannot create a network namespace (root needed)"; exit 1; }

sip_uas_answer_scenario "$WORK/uas.xml" uas MESSAGE
cat >"$WORK/uac.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uac">
  <send retrans="500"><![CDATA[
MESSAGE sip:bob@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
From: <sip:driver@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:bob@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: text/plain
Content-Length: [len]

hello from sipp
]]></send>
  <recv response="200"/>
</scenario>
XML

now() { date +%s.%N; }

(cd "$WORK" && exec ip netns exec "$NS" sipp -sf uas.xml -i 127.0.0.1 -p 5099 -nostdin >"$WORK/uas1.out" 2>&1 </dev/null) &
PIDS+=($!)
sleep 0.5
ours=$(ip netns exec "$NS" "$DRIVER" --window "$WINDOW" bench-message "$CALLS" sip:bob@127.0.0.1:5099)
echo "send_packet: $ours"

t0=$(now)
(cd "$WORK" && ip netns exec "$NS" sipp -sf uac.xml -i 127.0.0.1 -p 5098 127.0.0.1:5099 -m "$CALLS" -l "$WINDOW" \
    -r 1000000 -nostdin >"$WORK/uac.out" 2>&1 </dev/null)
t1=$(now)
theirs=$(awk -v a="$t0" -v b="$t1" -v n="$CALLS" 'BEGIN { printf "%.1f", n / (b - a) }')
echo "sipp UAC: transactions $CALLS seconds $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') rate $theirs"
ourrate=$(echo "$ours" | awk '{ for (i = 1; i < NF; i++) if ($i == "rate") print $(i + 1) }')
awk -v a="$ourrate" -v b="$theirs" 'BEGIN { printf "ratio (send_packet / sipp UAC): %.2f\n", a / b }'
