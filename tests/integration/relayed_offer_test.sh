#!/usr/bin/env bash
# A video offer inside a connected call that the other phone refuses or
# never answers ends that offer, not the call. In a network namespace with
# loopback only, against tolvard on a fresh working directory with the
# default configuration for 201 and 202: sipp as 201 (relayed_offer/
# uac_offer.xml, a PCMU tone all along) calls sipp as 202 (echoing RTP);
# a second after the answer 201 offers video in a re-INVITE, which the
# exchange relays to 202:
#   1. 202 refuses it with 488 (relayed_offer/uas_refuse.xml);
#   2. 202 never answers it (relayed_offer/uas_silent.xml): the relayed
#      re-INVITE's transaction ends after 32 s;
# each time 201 gets 488 for its re-INVITE, talks on for three seconds and
# hangs up with a BYE answered 200; in the capture (tshark) 202 received
# 201's stream and 201 its own tone back after the 488, and 202's BYE came
# only after 201's.
# Usage: tests/integration/relayed_offer_test.sh BUILD_DIR
# (needs sip-tester, tshark, sox, python3, iproute2; a missing tool or a
# server that does not answer fails the test).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark sox python3 ip
SIP_PORT=5060
CALLER_PORT=5070
CALLER_MEDIA=6000
CALLEE_PORT=5082
CALLEE_MEDIA=6100
tv_netns_setup

tv_default_dir 201 2 || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 10 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1
sip_register_port 202 "$P202" "$CALLEE_PORT" || exit 1

offer() {   # refuse|silent
    local cap="$TV_DIR/$1.pcap"
    tv_ns timeout 120 tshark -q -i lo -f "udp" -w "$cap" >"$TV_DIR/tshark-$1.out" 2>&1 &
    local tshark=$!
    tv_wait_capture "$TV_DIR/tshark-$1.out" || { tv_fail "$1: tshark does not capture"; return; }
    (cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$HERE/relayed_offer/uas_$1.xml" \
        -i 127.0.0.1 -p "$CALLEE_PORT" -mp "$CALLEE_MEDIA" -rtp_echo -m 1 -nostdin -timeout 90s -timeout_error \
        -trace_msg -message_file "$TV_DIR/callee-$1.msg" >"$TV_DIR/callee-$1.out" 2>&1 </dev/null) &
    local callee=$!
    tv_wait_port udp "$CALLEE_PORT" || tv_fail "$1: the callee does not listen"
    (cd "$TV_DIR" && timeout 100 ip netns exec "$TV_NS" sipp -sf "$HERE/relayed_offer/uac_offer.xml" \
        "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p "$CALLER_PORT" -mp "$CALLER_MEDIA" -s 202 -au 201 -ap "$P201" -m 1 \
        -nostdin -timeout 90s -timeout_error -trace_msg -message_file "$TV_DIR/caller-$1.msg" \
        >"$TV_DIR/caller-$1.out" 2>&1 </dev/null)
    local caller_status=$?
    wait "$callee"
    local callee_status=$?
    if [ "$caller_status" = 0 ]; then
        tv_log "ok: $1: the re-INVITE got 488 and the BYE after it 200"
    else
        tv_fail "$1: the caller's scenario failed ($caller_status)"
        grep -aE "^(SIP/2.0|INVITE|ACK|BYE)" "$TV_DIR/caller-$1.msg" | head -30; tail -20 "$TV_DIR/caller-$1.out"
    fi
    [ "$callee_status" = 0 ] && tv_log "ok: $1: the callee got the video offer and the BYE" ||
        { tv_fail "$1: the callee's scenario failed ($callee_status)"; tail -20 "$TV_DIR/callee-$1.out"; }
    tv_stop_capture "$tshark" "$cap" 9 || tv_fail "$1: the capture did not catch up"
    if python3 "$HERE/relayed_offer/media_check.py" "$cap" "$TV_DIR/tone.ul" "$CALLER_PORT" "$CALLEE_PORT" \
        "$CALLER_MEDIA" "$CALLEE_MEDIA"; then
        tv_log "ok: $1: both phones stayed connected with media both ways"
    else
        tv_fail "$1: the call did not go on after the refused offer"
    fi
}
offer refuse
offer silent

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
