#!/usr/bin/env bash
# A direct call to an extension through the attendant handler, in a network
# namespace with loopback only, against tolvard on a fresh working directory
# with the default configuration for the extensions 40 and 41 on
# "localhost". A sipp device registers as 41 and answers 180; a sipp UAC as
# 40 (digest authentication) dials 41:
#   1. setting ring180 "true": the caller gets 180 Ringing (no 183), gets
#      one answer, hangs up with BYE, and the device gets the BYE;
#   2. the caller's CANCEL while 41 rings: the device gets CANCEL (its
#      INVITE ends 487), and the call record of the call says "missed";
#   3. after a restart with ring180 "false": the caller gets 183 Session
#      Progress, no 180, hears the ring-back as RTP while 41 rings
#      (tshark), and still gets one answer.
#   1b. 41 answers and hangs up first: its BYE is answered and the caller
#      gets BYE;
# Usage: tests/integration/attendant_test.sh BUILD_DIR
# (needs sip-tester, tshark, sox, iproute2; a missing tool or a server that
# does not answer fails the test). Every wait is bounded; the namespace and
# the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark sox ip
SIP_PORT=5060
DEV=5072
MEDIA=6000
tv_netns_setup

tv_default_dir 40 2 || exit 1
# The ring-back tone and the noise of the ringing call: 440 + 480 Hz, and a
# quiet hiss, 8 kHz mono 16 bit.
mkdir -p "$TV_DIR/audio_en" "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/ringback.wav" synth 2 sine 440 sine 480 remix - gain -6 ||
    { tv_fail "sox could not make the ring-back tone"; exit 1; }
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/noise.wav" synth 1 whitenoise gain -30 ||
    { tv_fail "sox could not make the noise"; exit 1; }

start_exchange() {   # ring180
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><ring180>%s</ring180><log_event_app>true</log_event_app></pbx-config>\n' \
        "$1" >"$TV_DIR/pbx.xml"
    tv_start_default "$SIP_PORT"
}

register_41() { sip_register_port 41 "$P41" "$DEV" "$SIP_PORT"; }

# The device of 41 in the background: 180, then the answer after the pause
# unless a CANCEL comes first.
device() {   # name pause-ms
    sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/$2/" -e "s/^RING_BODY$/      Content-Length: 0/" \
        -e "s/sip:202@/sip:41@/" "$HERE/answer/uas_answer.xml.in" >"$TV_DIR/uas-$1.xml"
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uas-$1.xml" -i 127.0.0.1 -p "$DEV" \
        -mp 6100 -m 1 -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/dev-$1.msg" \
        -trace_logs -log_file "$TV_DIR/dev-$1.log" >"$TV_DIR/dev-$1.out" 2>&1 </dev/null) &
    DEVPID=$!
    tv_wait_port udp "$DEV" || tv_fail "device $1: sipp does not listen on $DEV"
}
device_done() {   # name
    if wait "$DEVPID"; then return 0; fi
    tv_fail "device $1 did not end its scenario"; tail -30 "$TV_DIR/dev-$1.msg"
    return 1
}

caller() {   # name scenario
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$2" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -mp "$MEDIA" -s 41 -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 -nostdin \
        -timeout 25s -timeout_error -trace_msg -message_file "$TV_DIR/call-$1.msg" >"$TV_DIR/call-$1.out" 2>&1 \
        </dev/null)
}
received() {   # msg-file
    awk '/message received/ { getline; while ($0 ~ /^[ \t\r]*$/) getline; print }' "$1" | tr -d '\r'
}
answers() {   # msg-file: the To tags of the INVITE's 200 answers
    awk 'BEGIN { RS = "-----------------------------------------------" }
         /message received/ && /SIP\/2.0 200/ && /CSeq: *2 INVITE/ {
             if (match($0, /\nTo:[^\n]*tag=[^;\r\n]*/)) { t = substr($0, RSTART, RLENGTH); sub(/.*tag=/, "", t); print t }
         }' "$1" | sort -u | wc -l
}

CAP="$TV_DIR/calls.pcap"
tv_ns timeout 300 tshark -q -i lo -f "udp" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"

start_exchange true || { tv_fail "the exchange does not listen"; exit 1; }
register_41 || exit 1

# 1. ring180 "true": 180, ring-back RTP while ringing, one answer, BYE.
device ring 2500
caller ring "$HERE/answer/uac_call.xml"
rc=$?
lines=$(received "$TV_DIR/call-ring.msg")
if [ "$rc" = 0 ] && printf '%s\n' "$lines" | sip_has '^SIP/2.0 180 Ringing' &&
    ! printf '%s\n' "$lines" | sip_has '^SIP/2.0 183' && [ "$(answers "$TV_DIR/call-ring.msg")" = 1 ]; then
    tv_log "ok: ring180 true: the caller got 180 Ringing and one answer"
else
    tv_fail "ring180 true: caller rc $rc, received: $(printf '%s' "$lines" | tr '\n' '|')"
    tail -15 "$TV_DIR/call-ring.out"
fi
device_done ring && grep -q "path: answered then ended with BYE" "$TV_DIR/dev-ring.log" &&
    tv_log "ok: the caller's BYE ended the called leg too" ||
    tv_fail "the device was not ended with BYE after the caller's BYE"

# 1b. The callee hangs up first: its BYE ends the caller's leg too.
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/attendant/uas_bye.xml" -i 127.0.0.1 -p "$DEV" \
    -mp 6100 -m 1 -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/dev-bye.msg" \
    -trace_logs -log_file "$TV_DIR/dev-bye.log" >"$TV_DIR/dev-bye.out" 2>&1 </dev/null) &
DEVPID=$!
tv_wait_port udp "$DEV" || tv_fail "device bye: sipp does not listen on $DEV"
caller bye "$HERE/transfer/uac_ended.xml"
rc=$?
[ "$rc" = 0 ] && tv_log "ok: the callee's BYE ended the caller's leg (the caller got BYE)" ||
    { tv_fail "callee BYE: caller rc $rc, received: $(received "$TV_DIR/call-bye.msg" | tr '\n' '|')"; }
[ "$rc" = 0 ] || { cat "$TV_DIR/dev-bye.out" | tail -20; tail -40 "$TV_DIR/dev-bye.msg"; }
device_done bye && grep -q "path: hung up with BYE, answered 200" "$TV_DIR/dev-bye.log" &&
    tv_log "ok: the callee's BYE was answered 200" || tv_fail "the callee's BYE was not answered"

# 2. The caller's CANCEL while 41 rings: the leg of 41 ends, the call is missed.
device cancel 15000
caller cancel "$HERE/attendant/uac_cancel.xml"
rc=$?
[ "$rc" = 0 ] && tv_log "ok: the caller cancelled: 200 for the CANCEL, 487 for the INVITE" ||
    { tv_fail "cancel: caller rc $rc, received: $(received "$TV_DIR/call-cancel.msg" | tr '\n' '|')"; }
device_done cancel && grep -q "path: cancelled" "$TV_DIR/dev-cancel.log" &&
    tv_log "ok: the ringing leg of 41 was cancelled" || tv_fail "the ringing leg of 41 was not cancelled"
# The IVR call records (cdri), one file per record in the table's own
# binary row format: the call's record holds the mark.
tv_wait_for 10 grep -rlqa "missed" "$TV_DIR/cdri" 2>/dev/null
missed=$(grep -rla "missed" "$TV_DIR/cdri" 2>/dev/null | head -1)
records=$(grep -rla "missed" "$TV_DIR/cdri" 2>/dev/null | wc -l)
if [ -n "$missed" ] && [ "$records" = 1 ]; then
    tv_log "ok: the cancelled call's record says missed (${missed#$TV_DIR/}), the answered ones do not"
else
    tv_fail "no call record with r missed after the caller's CANCEL"
    ls -l "$TV_DIR/cdri"
fi

# 3. ring180 "false": 183.
tv_stop_tolvard
start_exchange false || { tv_fail "the exchange does not listen after the restart"; exit 1; }
register_41 || exit 1
t0=$(date +%s.%N)
device ring183 2500
caller ring183 "$HERE/answer/uac_call.xml"
rc=$?
t1=$(date +%s.%N)
lines=$(received "$TV_DIR/call-ring183.msg")
if [ "$rc" = 0 ] && printf '%s\n' "$lines" | sip_has '^SIP/2.0 183 Session Progress' &&
    ! printf '%s\n' "$lines" | sip_has '^SIP/2.0 180' && [ "$(answers "$TV_DIR/call-ring183.msg")" = 1 ]; then
    tv_log "ok: ring180 false: the caller got 183 Session Progress, then one answer"
else
    tv_fail "ring180 false: caller rc $rc, received: $(printf '%s' "$lines" | tr '\n' '|')"
fi
device_done ring183
tv_capture_flushed "$CAP" 9 || tv_fail "ring-back: the capture did not catch up"
rtp=$(tshark -r "$CAP" -Y "udp.dstport == $MEDIA && udp.srcport != $SIP_PORT && frame.time_epoch >= $t0 && frame.time_epoch <= $t1" \
    -T fields -e frame.number 2>/dev/null | wc -l)
if [ "$rtp" -ge 25 ]; then
    tv_log "ok: with 183 the caller heard the ring-back: $rtp RTP packets"
else
    tv_fail "ring-back: only $rtp RTP packets reached the caller's media port"
fi


kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
