#!/usr/bin/env bash
# Messages printed by the exchange go to a real SIP peer: two calls to a
# sipp UAS on the loopback interface (one with long, one with compact header
# names), captured with tshark. Passes when both calls complete and tshark
# finds no malformed packet in the capture.
#   tests/integration/sip_print_test.sh <build directory>
# Needs the Debian packages sip-tester and tshark (fails without them).
set -u
BUILD=${1:-build}
cd "$(dirname "$0")/../.."
for tool in sipp tshark; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "sip_print: FAILED ($tool is not installed)"
        exit 1
    fi
done
if [ ! -x "$BUILD/sipserver_tests" ]; then
    echo "sip_print: $BUILD/sipserver_tests is missing"
    exit 1
fi

WORK=$(mktemp -d)
SIPP_PID=""
TSHARK_PID=""
cleanup() {
    [ -n "$SIPP_PID" ] && kill "$SIPP_PID" 2>/dev/null
    [ -n "$TSHARK_PID" ] && kill "$TSHARK_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

free_udp_port() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
SIPP_PORT=$(free_udp_port)
LOCAL_PORT=$(free_udp_port)
while [ "$LOCAL_PORT" = "$SIPP_PORT" ]; do LOCAL_PORT=$(free_udp_port); done

fail() {
    echo "sip_print: FAILED: $*"
    for f in "$WORK"/*.log "$WORK"/*errors*; do [ -f "$f" ] && { echo "--- $f"; tail -40 "$f"; }; done
    exit 1
}

# Capture first, so that nothing of the calls is missed.
tshark -i lo -f "udp port $SIPP_PORT" -w "$WORK/calls.pcap" >"$WORK/tshark.log" 2>&1 &
TSHARK_PID=$!
# tshark's "Capture started." comes once its capture child has the
# interface open ("Capturing on" comes before that); the harness's common
# bound (45 s, scaled by TV_SLOW).
for _ in $(seq 1 $(( 450 * ${TV_SLOW:-1} ))); do
    grep -q "Capture started" "$WORK/tshark.log" 2>/dev/null && break
    sleep 0.1
done
grep -q "Capture started" "$WORK/tshark.log" || fail "tshark did not start capturing"

(cd "$WORK" && exec timeout 60 sipp -sn uas -i 127.0.0.1 -p "$SIPP_PORT" -m 2 -nostdin \
    -trace_err -error_file "$WORK/sipp_errors.log" >"$WORK/sipp.log" 2>&1) &
SIPP_PID=$!
# The calls start once sipp listens (the same bound as the capture's).
for _ in $(seq 1 $(( 450 * ${TV_SLOW:-1} ))); do
    ss -lun 2>/dev/null | awk '{print $4}' | grep -q ":$SIPP_PORT\$" && break
    kill -0 "$SIPP_PID" 2>/dev/null || break
    sleep 0.1
done
ss -lun 2>/dev/null | awk '{print $4}' | grep -q ":$SIPP_PORT\$" || fail "sipp does not listen on $SIPP_PORT"

TOLVARD_SIPP_PORT=$SIPP_PORT TOLVARD_SIP_LOCAL_PORT=$LOCAL_PORT timeout 60 \
    "$BUILD/sipserver_tests" --gtest_filter='SipPeer.CallsThroughSipp' >"$WORK/calls.log" 2>&1 \
    || fail "the calls did not complete"
grep -q "\[  PASSED  \] 1 test" "$WORK/calls.log" || fail "the call test did not run"

# sipp ends by itself after two calls; its status tells whether both passed.
wait "$SIPP_PID"
SIPP_RC=$?
SIPP_PID=""
[ "$SIPP_RC" -eq 0 ] || fail "sipp ended with status $SIPP_RC"

# A marked datagram from sipp's port, once in the capture file, shows that
# all the calls' packets before it are there too.
MARK="tv-mark-$$-$RANDOM$RANDOM"
python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[2])))
s.sendto(sys.argv[1].encode(), ("127.0.0.1", 9))' "$MARK" "$SIPP_PORT" || fail "the capture's mark could not be sent"
for _ in $(seq 1 $(( 450 * ${TV_SLOW:-1} ))); do
    grep -qaF "$MARK" "$WORK/calls.pcap" 2>/dev/null && break
    sleep 0.1
done
grep -qaF "$MARK" "$WORK/calls.pcap" || fail "the capture did not show its mark"
kill "$TSHARK_PID" 2>/dev/null
wait "$TSHARK_PID" 2>/dev/null
TSHARK_PID=""

SIP_COUNT=$(tshark -r "$WORK/calls.pcap" -Y sip 2>/dev/null | wc -l)
MALFORMED=$(tshark -r "$WORK/calls.pcap" -Y '_ws.malformed || _ws.expert.severity >= "Error"' 2>/dev/null | wc -l)
if tshark -r "$WORK/calls.pcap" -V 2>/dev/null | grep -q "Malformed Packet"; then MALFORMED=$((MALFORMED + 1)); fi
# Two calls: INVITE, 180, 200, ACK, BYE, 200 each.
[ "$SIP_COUNT" -ge 12 ] || fail "only $SIP_COUNT SIP packets captured"
[ "$MALFORMED" -eq 0 ] || { tshark -r "$WORK/calls.pcap" -Y '_ws.malformed' -V | head -60; fail "tshark found malformed packets"; }
echo "sip_print: ok ($SIP_COUNT SIP packets, none malformed)"
exit 0
