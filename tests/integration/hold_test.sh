#!/usr/bin/env bash
# Hold and resume inside a call through the call objects, in a network
# namespace with loopback only, against tolvard on a fresh working directory
# with the default configuration of tools/make_default_config.sh for the
# extensions 201 and 202 on "localhost":
#   1. sipp registered as 202 (register/register.xml, then hold/uas_answer.xml
#      on the same port, echoing RTP) answers a call from sipp as 201
#      (hold/uac_hold.xml, digest authentication, a PCMU tone);
#   2. 201 holds with a re-INVITE carrying "a=sendonly" and stops its
#      stream: the re-INVITE gets 200, and while held 202 receives RTP from
#      the exchange (its music on hold: a 400 Hz tone, audible, not 201's
#      tone) (tshark);
#   3. 201 resumes with "a=sendrecv" and streams again: 200, and 202
#      receives 201's tone relayed unchanged.
# Usage: tests/integration/hold_test.sh BUILD_DIR
# (needs sip-tester, tshark, sox, python3, iproute2; a missing tool or a
# server that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark sox python3 ip
SIP_PORT=5060
CALLEE_PORT=5082
CALLEE_MEDIA=6100
CALLER_MEDIA=6000
tv_netns_setup

tv_default_dir 201 2 || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 10 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
# The music on hold: a 400 Hz tone in the default source's place.
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 -e signed-integer "$TV_DIR/audio_moh/moh.wav" synth 10 sine 400 vol 0.3 ||
    { tv_fail "sox could not make the music"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><log_event_sip>true</log_event_sip></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

CAP="$TV_DIR/call.pcap"
tv_ns timeout 90 tshark -q -i lo -f "udp" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"

# 202 registers from its port, then answers there.
printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg202.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$CALLEE_PORT" -inf "$TV_DIR/reg202.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$TV_DIR/reg202.out" 2>&1 </dev/null) || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg202.out"; exit 1; }
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p "$CALLEE_PORT" -mp "$CALLEE_MEDIA" -rtp_echo -m 1 -nostdin -timeout 50s -timeout_error -trace_msg \
    -message_file "$TV_DIR/callee.msg" >"$TV_DIR/callee.out" 2>&1 </dev/null) &
CALLEE=$!
tv_wait_port udp "$CALLEE_PORT" || tv_fail "the callee does not listen"

(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uac_hold.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5070 -mp "$CALLER_MEDIA" -s 202 -au 201 -ap "$P201" -m 1 -nostdin -timeout 45s -timeout_error \
    -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 </dev/null)
caller_status=$?
wait "$CALLEE" 2>/dev/null
callee_status=$?
if [ "$caller_status" = 0 ]; then
    tv_log "ok: the call was answered, the sendonly and sendrecv re-INVITEs both got 200, BYE answered"
else
    tv_fail "the caller's scenario failed ($caller_status)"
    grep -aE "^(SIP/2.0|INVITE|ACK|BYE)" "$TV_DIR/caller.msg" | head -30; tail -20 "$TV_DIR/caller.out"
fi
[ "$callee_status" = 0 ] || { tv_fail "the callee's scenario failed ($callee_status)"; tail -20 "$TV_DIR/callee.out"; }
tv_capture_flushed "$CAP" 9 || tv_fail "the capture did not catch up"

# RTP toward 202's media port: while held (from the 200 to the sendonly
# re-INVITE to the sendrecv re-INVITE) and after the resume (from its 200
# to the BYE), told apart by whether the payload is 201's tone.
python3 "$HERE/hold/held_rtp_check.py" "$CAP" "$TV_DIR/tone.ul" "$CALLEE_MEDIA"
if [ $? = 0 ]; then
    tv_log "ok: 202 got RTP from the exchange while held, and the caller's tone relayed after the resume"
else
    tv_fail "RTP toward the held party"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
