#!/usr/bin/env bash
# A leg's RTCP against outside peers, inside a private network namespace:
# rtcp_probe runs one leg's report schedule and receive path on
# 127.0.0.1:40000 (every 500 ms a compound report with all XR blocks the
# peer asked for, an RTCP BYE at the end); tests/integration/rtcp/peer.py
# (python3-scapy) is its peer on 40002 and sends the peer's side, while
# tshark captures loopback.
#   1. tshark dissects every report of the leg as SR + SDES + XR with the
#      loss RLE, duplicate RLE, receipt-times, statistics-summary and VoIP
#      metrics blocks (DLRR once, after the peer's receiver reference time),
#      and the BYE with its reason; none of them is malformed, while the
#      peer's deliberately broken compounds are.
#   2. scapy reads the leg's SRs with one report block about the peer.
#   3. The leg kept only what it should: the jitter of the SR about itself
#      (not of the SR about another source, nor of the one from the second
#      address), one round trip of about 500 ms, the peer's VoIP metrics
#      block, the first source; its quality report carries the peer's
#      jitter-buffer values.
# Calls with SIP peers (sipp, baresip) are rtcp_call_test.sh; SRTCP with
# baresip over TLS is not driven here; SRTCP is checked against libsrtp2 in
# the unit tests.
# Usage: rtcp_test.sh BUILD_DIR (needs BUILD_DIR/rtcp_probe and the
# packages tshark, python3-scapy, iproute2).
. "$(dirname "$0")/lib.sh"

PROBE="$TV_BUILD/rtcp_probe"
PEER="$(cd "$(dirname "$0")" && pwd)/rtcp/peer.py"
PY=/usr/bin/python3
[ -x "$PROBE" ] || { tv_log "FAIL: $PROBE is not built"; exit 1; }
command -v tshark >/dev/null || { tv_log "FAIL: tshark is not installed"; exit 1; }
"$PY" -c 'from scapy.contrib.rtcp import RTCP' 2>/dev/null || { tv_log "FAIL: python3-scapy is not installed"; exit 1; }

tv_netns_setup
WORK=$(mktemp -d "${TMPDIR:-/tmp}"/rtcp-test.XXXXXX)
TSHARK_PID=""
PROBE_PID=""
PEER_PID=""
cleanup_rtcp() {
    set +e   # every step runs; the script's own status stands
    [ -n "$PROBE_PID" ] && kill "$PROBE_PID" 2>/dev/null
    [ -n "$PEER_PID" ] && kill "$PEER_PID" 2>/dev/null
    [ -n "$TSHARK_PID" ] && kill "$TSHARK_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
    tv_cleanup
}
trap cleanup_rtcp EXIT

LEG=40000
FAR=40002
WISHES="pkt-loss-rle pkt-dup-rle pkt-rcpt-times=1000 stat-summary=loss,dup,jitt voip-metrics"

ip netns exec "$TV_NS" tshark -i lo -f "udp portrange $LEG-$FAR" -w "$WORK/rtcp.pcap" >"$WORK/tshark.txt" 2>&1 &
TSHARK_PID=$!
tv_wait_capture "$WORK/tshark.txt" || { tv_log "FAIL: tshark did not start capturing"; cat "$WORK/tshark.txt"; exit 1; }

# The peer first: the leg's schedule starts at once, and the peer must
# hear every report.
ip netns exec "$TV_NS" timeout 30 "$PY" "$PEER" $LEG $FAR 8 >"$WORK/peer.txt" 2>&1 &
PEER_PID=$!
tv_wait_for "$TV_WAIT" grep -qx ready "$WORK/peer.txt" || tv_fail "the peer did not start: $(cat "$WORK/peer.txt")"
ip netns exec "$TV_NS" timeout 20 "$PROBE" $LEG $FAR 4 "$WISHES" >"$WORK/probe.txt" 2>&1 &
PROBE_PID=$!
wait "$PEER_PID" || tv_fail "peer script failed: $(cat "$WORK/peer.txt")"
PEER_PID=""
wait "$PROBE_PID" || tv_fail "rtcp_probe ended with status $?"
PROBE_PID=""
# The mark comes from a port in the capture's range that neither end uses.
tv_capture_flushed "$WORK/rtcp.pcap" 9 40001 || tv_fail "the capture is incomplete"
kill -INT "$TSHARK_PID" 2>/dev/null
wait "$TSHARK_PID" 2>/dev/null
TSHARK_PID=""

# Status 0 when the text has the whole line.
has_line() { printf '%s\n' "$1" | sip_has -Fx -- "$2"; }
probe_value() { sed -n "s/^$1=//p" "$WORK/probe.txt" | head -1; }
expect_probe() {   # name value
    local got
    got=$(probe_value "$1")
    [ "$got" = "$2" ] || tv_fail "leg kept $1=$got, expected $2"
}

# --- 3. what the leg kept ---------------------------------------------------
expect_probe remote_jitter 1234
expect_probe rtt_samples 1
rtt=$(probe_value rtt_ms)
{ [ -n "$rtt" ] && [ "$rtt" -ge 400 ] && [ "$rtt" -le 700 ]; } || tv_fail "round trip $rtt ms, expected about 500"
expect_probe remote_voip_metrics 07000008aabbccdd0d00000d00000208001e00007f7f7f1000002a272000002800500078
expect_probe rtcp_source "127.0.0.1:$FAR"
expect_probe last_sr_ntp 7e811234
report=$(tr -d '\r' <"$WORK/probe.txt")
for line in "RemoteMetrics:" "JitterBuffer:JBA=2 JBR=0 JBN=40 JBM=80 JBX=120" "Delay:RTD=30 ESD=0 IAJ=1234" \
    "QualityEst:MOSLQ=4.2 MOSCQ=3.9" "PacketLoss:NLR=5.1 JDR=0.0"; do
    has_line "$report" "$line" || tv_fail "quality report lacks \"$line\""
done

# --- 2. scapy's reading of the leg's reports ----------------------------------
peer=$(cat "$WORK/peer.txt")
blocks=$(printf '%s\n' "$peer" | grep -c '^sr_block_about_peer=1$' || true)
[ "$blocks" -ge 5 ] || tv_fail "scapy found $blocks SRs with a block about the peer: $peer"
has_line "$peer" "compound=200,202,207" || tv_fail "no SR+SDES+XR compound reached the peer: $peer"
has_line "$peer" "compound=203" || tv_fail "no BYE reached the peer: $peer"
printf '%s\n' "$peer" | sip_has '^bad_sr=' && tv_fail "scapy read a bad SR: $peer"

# --- 1. tshark's dissection ------------------------------------------------------
dissect() {   # source port, fields...
    local port="$1"
    shift
    local fields=()
    for f in "$@"; do fields+=(-e "$f"); done
    tshark -r "$WORK/rtcp.pcap" -d "udp.port==$LEG,rtcp" -d "udp.port==$FAR,rtcp" -Y "udp.srcport==$port" \
        -T fields -E separator=';' "${fields[@]}" 2>/dev/null
}
ours=$(dissect $LEG rtcp.pt rtcp.xr.bt rtcp.sdes.text _ws.malformed _ws.expert.severity)
reports=$(printf '%s\n' "$ours" | grep -c '^200,202,207;1,2,3,\(5,\)\?6,7;probe@127.0.0.1;;$' || true)
[ "$reports" -ge 6 ] || tv_fail "tshark found $reports well-formed reports of the leg: $ours"
dlrr=$(printf '%s\n' "$ours" | grep -c '^200,202,207;1,2,3,5,6,7;' || true)
[ "$dlrr" = 1 ] || tv_fail "tshark found $dlrr reports with a DLRR block, expected 1: $ours"
has_line "$ours" "203;;Call Disconnected;;" || tv_fail "tshark did not find the BYE: $ours"
bad=$(printf '%s\n' "$ours" | grep -v '^200,202,207;1,2,3,\(5,\)\?6,7;probe@127.0.0.1;;$' | grep -v '^203;;Call Disconnected;;$' || true)
[ -z "$bad" ] && [ -n "$ours" ] || tv_fail "tshark found other packets of the leg: $bad"
rtd=$(dissect $LEG rtcp.xr.voipmetrics.rtdelay | tail -2 | head -1)
{ [ -n "$rtd" ] && [ "$rtd" -ge 400 ] && [ "$rtd" -le 700 ]; } || tv_fail "VoIP metrics round trip $rtd ms, expected about 500"
theirs=$(dissect $FAR _ws.malformed | grep -c 'Malformed' || true)
[ "$theirs" -ge 3 ] || tv_fail "tshark found $theirs malformed peer packets, expected the 3 broken ones at least"

tv_finish
