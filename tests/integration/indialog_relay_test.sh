#!/usr/bin/env bash
# A video offer inside a connected call, relayed between the two legs, in
# a network namespace with loopback only. link_driver plays the call
# object in B2BUA mode: a sipp caller (user 41, challenged) reaches a sipp
# callee through the exchange, and the two legs are connected. The caller
# then offers video in a re-INVITE (indialog/uac_video_*.xml): its leg
# answers only 100 itself and sends the offer on in a re-INVITE to the
# callee (indialog/uas_video_*.xml checks the m=video line):
#   1. the callee accepts with a video line: the caller gets 200 with a
#      video line (the callee's answer relayed);
#   2. the callee refuses with 488 "Not Acceptable Here": the caller gets
#      the same code and reason ("Re-INVITE was rejected"), and the call
#      stays up until the caller's BYE.
# Usage: tests/integration/indialog_relay_test.sh BUILD_DIR
# (needs sip-tester, iproute2; a missing tool, a missing link_driver or a
# server that does not answer fails the test).
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp ip ss
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
UAS_PORT=5090
tv_netns_setup
tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end>' || exit 1
tv_start_driver --b2bua "sip:{user}@127.0.0.1:$UAS_PORT" --policy 41=secret41 --realm localhost || { TV_FAILED=1; exit 1; }

relay() {   # accept|refuse
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/indialog/uas_video_$1.xml" \
        -i 127.0.0.1 -p "$UAS_PORT" -mp 6200 -m 1 -nostdin -timeout 50s -timeout_error -trace_msg \
        >"$TV_DIR/uas-$1.out" 2>&1 </dev/null) &
    local uas=$!
    tv_wait_port udp "$UAS_PORT" || { tv_fail "$1: the sipp callee did not start"; return; }
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/indialog/uac_video_$1.xml" \
        "127.0.0.1:$SIP_PORT" -s 41 -au 41 -ap secret41 -i 127.0.0.1 -p 5070 -mp 6100 -m 1 -nostdin \
        -timeout 50s -timeout_error -trace_msg >"$TV_DIR/uac-$1.out" 2>&1 </dev/null)
    local rc=$?
    wait "$uas"
    local uas_rc=$?
    if [ $rc = 0 ]; then tv_log "ok: $1: the caller got the callee's answer to its video offer"
    else tv_fail "$1: the caller's scenario failed (sipp status $rc)"; tail -30 "$TV_DIR/uac-$1.out"; fi
    if [ $uas_rc = 0 ]; then tv_log "ok: $1: the callee got the video offer in a re-INVITE"
    else tv_fail "$1: the callee's scenario failed (sipp status $uas_rc)"; tail -30 "$TV_DIR/uas-$1.out"; fi
    # The caller's leg answered its re-INVITE with 100 only; the final answer is the callee's.
    local finals
    finals=$(grep -c '^SIP/2.0 \(200\|488\)' "$TV_DIR"/uac_video_"$1"_*_messages.log 2>/dev/null)
    [ "${finals:-0}" = 3 ] || tv_fail "$1: the caller got $finals final answers (expected 3: call, re-INVITE, BYE)"
}
relay accept
relay refuse

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
