#!/usr/bin/env bash
# T.38 on a real call, in a network namespace with loopback only. The
# exchange runs inside link_driver (tests/frame/tools); the scripted
# call-control half incoming/controller.py challenges and answers each call
# with 200. Then:
#   1. a sipp UAC, once answered, offers T.38 in a re-INVITE (one image line,
#      udptl t38 on port 47010): the leg answers with its own 200 "OK" (the
#      scenario checks the reason phrase) and an image line on
#      its own port and the driver sees DialogDTMF "F"; the UDPTL peer
#      t38/udptl_peer.py on port 47010 gets the leg's no-signal indicators,
#      has its calling tone answered and sends a TSI frame and hostile
#      datagrams; tshark decodes the leg's packets as T.38;
#   2. a second call, once answered, gets StartT38 on the driver's script
#      port: the leg sends a re-INVITE offering an image line with the four
#      T.38 attributes, sipp answers 200 (port 47012) and gets the ACK; the
#      leg's UDPTL then goes to port 47012.
# Usage: tests/integration/t38_call_test.sh BUILD_DIR
# (needs sip-tester, tshark, python3, iproute2; a missing tool, a missing
# link_driver or a server that does not answer fails the test).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp python3 ip ss tshark
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
PEER_PORT=47010
ANSWER_PORT=47012
NUMBER="+49 30 5550124"
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end>' trusted || exit 1

tv_start_driver || { TV_FAILED=1; exit 1; }
drv() { tv_drv "$@"; }
drv ping | sip_has '"pong"' || { tv_fail "the driver does not answer on its script port"; exit 1; }

ip netns exec "$TV_NS" python3 "$HERE/incoming/controller.py" "$DPORT" 120 200 localhost alice secret \
    >"$TV_DIR/controller.out" 2>&1 &
CTRL_PID=$!
controller_ready() { grep -q '"pong"' "$TV_DIR/controller.out" 2>/dev/null; }
tv_wait_for 10 controller_ready || tv_fail "the controller did not connect to the driver"

tv_ns tshark -i lo -w "$TV_DIR/udptl.pcap" -f udp -q >"$TV_DIR/tshark.txt" 2>&1 &
TSHARK_PID=$!
tv_wait_capture "$TV_DIR/tshark.txt" || tv_fail "tshark did not start capturing"

run_sipp() {   # name scenario port
    (cd "$TV_DIR" && timeout 90 ip netns exec "$TV_NS" sipp -sf "$HERE/t38/$2" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -s 40 -m 1 -au alice -ap secret -set udptl_port "$3" -nostdin \
        -timeout 60s -timeout_error -trace_msg -trace_err >"$TV_DIR/sipp-$1.out" 2>&1 </dev/null)
}

# 1. The caller's T.38 offer.
run_sipp reinvite reinvite_call.xml $PEER_PORT &
SIPP_PID=$!
msgs="$TV_DIR/reinvite_call_*_messages.log"
leg_port() { LEG_PORT=$(cat $msgs 2>/dev/null | sed -n 's/^m=image \([0-9]*\) udptl t38.*/\1/p' | grep -v "^$PEER_PORT\$" | head -1)
             [ -n "$LEG_PORT" ]; }
if tv_wait_for 30 leg_port; then
    tv_log "ok: the leg answered the T.38 offer with port $LEG_PORT"
    tv_ns timeout 30 python3 "$HERE/t38/udptl_peer.py" $PEER_PORT "$LEG_PORT" "$NUMBER" \
        >"$TV_DIR/peer.txt" 2>&1 || tv_fail "the UDPTL peer found faults"
    cat "$TV_DIR/peer.txt"
else
    tv_fail "no image line in an answer of the leg"
fi
if wait "$SIPP_PID"; then tv_log "ok: sipp's re-INVITE answered 200 \"OK\" with an image line, BYE answered"
else tv_fail "sipp: T.38 re-INVITE offer"; tail -20 "$TV_DIR/sipp-reinvite.out"; fi
dtmf_f() { grep '"event":"DialogDTMF"' "$EVENTS" | sip_has '"F"'; }
if tv_wait_for 5 dtmf_f; then tv_log "ok: DialogDTMF F posted"
else tv_fail "no DialogDTMF F: $(grep DialogDTMF "$EVENTS")"; fi

# 2. StartT38 from the call-control side.
calls_before=$(grep -c '"event":"GetDialogState"' "$EVENTS")
run_sipp start start_call.xml $ANSWER_PORT &
SIPP_PID=$!
new_call() { [ "$(grep -c '"event":"GetDialogState"' "$EVENTS")" -gt "$calls_before" ]; }
if tv_wait_for 30 new_call; then
    CALL=$(grep '"event":"GetDialogState"' "$EVENTS" | tail -1 | sed 's/.*"Call-ID":"\([^"]*\)".*/\1/')
    # The 200 and its ACK before the re-INVITE of StartT38.
    start_acked() { cat "$TV_DIR"/start_call_*_messages.log 2>/dev/null | sip_has '^ *ACK sip:'; }
    tv_wait_for 10 start_acked || tv_fail "sipp sent no ACK for the second call"
    drv "<sns:StartT38><CallID>$CALL</CallID></sns:StartT38>" ping >/dev/null
else
    tv_fail "the second call did not reach the call-control half"
fi
if wait "$SIPP_PID"; then tv_log "ok: StartT38 sent a re-INVITE with the T.38 image line, answered 200 and ACKed"
else tv_fail "sipp: StartT38 re-INVITE"; tail -20 "$TV_DIR/sipp-start.out"; fi

tv_capture_flushed "$TV_DIR/udptl.pcap" || tv_fail "the capture of the calls is incomplete"
kill $TSHARK_PID 2>/dev/null; wait $TSHARK_PID 2>/dev/null
kill $CTRL_PID 2>/dev/null; wait $CTRL_PID 2>/dev/null
if [ -n "$LEG_PORT" ]; then
    tshark -r "$TV_DIR/udptl.pcap" -d udp.port==$PEER_PORT,t38 -d udp.port==$LEG_PORT,t38 \
        -T fields -e udp.srcport -e udp.dstport -e t38.seq_number -e t38.t30_indicator \
        >"$TV_DIR/decoded.txt" 2>/dev/null
    if awk -v p=$LEG_PORT -v q=$PEER_PORT '$1 == p && $2 == q && $4 ~ /^0(,|$)/' "$TV_DIR/decoded.txt" | sip_has .; then
        tv_log "ok: tshark decodes the leg's no-signal indicators toward the offered port"
    else tv_fail "tshark decoded no no-signal indicator from the leg: $(head -5 "$TV_DIR/decoded.txt")"; fi
    n=$(tshark -r "$TV_DIR/udptl.pcap" -d udp.port==$LEG_PORT,t38 -Y "udp.srcport == $LEG_PORT && _ws.malformed" 2>/dev/null | wc -l)
    [ "$n" = 0 ] || tv_fail "$n packets of the leg decode as malformed"
fi
# The leg of StartT38 sends its UDPTL to the port of sipp's answer.
n=$(tshark -r "$TV_DIR/udptl.pcap" -d udp.port==$ANSWER_PORT,t38 -Y "udp.dstport == $ANSWER_PORT && t38" 2>/dev/null | wc -l)
if [ "$n" -gt 0 ]; then tv_log "ok: after StartT38 the leg sends $n UDPTL packets to the answered port"
else tv_fail "no UDPTL toward the port of sipp's answer"; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
