#!/bin/bash
# CSTA requests seen by real phones, in the test's own network namespace
# (extensions 51 to 53 on "localhost"); sipp UAS phones registered as 51
# and 52, baresip as 53 answering every call by itself, the python3 client
# (csta/csta_phone.py) on the web port, every answer through xmllint:
#   1. AnswerCall: a sipp UAC (as 53) calls 51, whose phone rings and waits;
#      the client of 51 answers it: the phone gets the in-dialog NOTIFY
#      "talk", answers, and the client sees the EstablishedEvent;
#   2. MakeCall "doNotPrompt" from 51 to 52: 51's INVITE carries the
#      auto-answer Call-Info, 51 answers, then 52 gets the call;
#      ClearConnection ends both;
#   3. MakeCall "doNotPrompt" from 53: baresip answers by itself and 52
#      gets the call;
#   4. SetForwarding immediate to 52: a call to 51 reaches 52, 51 is not
#      rung; forwarding off again;
#   5. SetDoNotDisturb on: 51's feature-event subscription gets the
#      NOTIFY with doNotDisturbOn true, and a call to 51 no longer rings it:
#      the attendant takes it to 51's mailbox as unavailable.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
tv_require baresip sipp sox xmllint python3
SIP_PORT=5060
PORT=18097
S="$HERE/csta_control"

tv_netns_setup
tv_default_dir 51 3 || exit 1
W51=$(tv_web_password 51); W53=$(tv_web_password 53)
[ -n "$W51" ] && [ -n "$W53" ] || { tv_fail "no web passwords"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><ip_http_port>%s</ip_http_port><ip_https_port></ip_https_port></pbx-config>\n' \
    "$PORT" >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp "$PORT" || { tv_fail "no web port"; exit 1; }
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || tv_fail "sox could not make the tone"
udp_bound() { tv_ns ss -lun "sport = :$1" | sip_has ":$1"; }

# The phones. A phone scenario runs in the background on its port: NAME
# (its output NAME.out, its trace NAME.msg), port, scenario, seconds.
phone() {
    (cd "$TV_DIR" && exec timeout "$4" ip netns exec "$TV_NS" sipp -sf "$3" -i 127.0.0.1 -p "$2" -mp $((6000 + $2 % 1000 * 4)) \
        -m 1 -nostdin -timeout "$(($4 - 5))s" -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null) &
    eval "PID_$1=\$!"
    tv_wait_for 10 udp_bound "$2" || tv_fail "$1 does not listen on $2"
}
phone_done() {   # name what
    local pid="PID_$1"
    if wait "${!pid}"; then tv_log "ok: $2"; else tv_fail "$2 (sipp $1)"; tail -5 "$TV_DIR/$1.out"; fi
}
# A client step in the background: NAME, user, web password, step, arg.
client() {
    tv_ns timeout 60 python3 "$HERE/csta/csta_phone.py" 127.0.0.1 "$PORT" "$2" "$3" localhost "$4" "${5:-}" \
        >"$TV_DIR/$1.client" 2>&1 &
    eval "CPID_$1=\$!"
    tv_wait_for 15 grep -q '^ready' "$TV_DIR/$1.client" || tv_fail "client $1 not ready: $(cat "$TV_DIR/$1.client")"
}
client_done() {
    local pid="CPID_$1"
    if wait "${!pid}"; then tv_log "ok: client $1: $(grep -c '^ok:' "$TV_DIR/$1.client") checks"
    else tv_fail "client $1: $(grep -a FAIL "$TV_DIR/$1.client" | tr '\n' ' ')"; fi
}
# A call from 53 (sipp UAC on 5073) to 51 that talks for 4 s.
call_51() {
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/calls_e2e/uac_talk.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5073 -mp 46000 -s 51 -set from 53 -set host localhost -au 53 -ap "$P53" -m 1 -nostdin \
        -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" >"$TV_DIR/$1.out" 2>&1 </dev/null)
}

sip_register_port 51 "$P51" 5051 "$SIP_PORT" || exit 1
sleep 1.2   # paced: the exchange blocks an address with several unauthenticated requests a second
sip_register_port 52 "$P52" 5052 "$SIP_PORT" || exit 1
sleep 1.2   # paced, as above: the rate the exchange counts is per second
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 53 "$P53" "$SIP_PORT" 5053 60 "$TV_DIR/baresip.out" ";answermode=auto"
exec 7>"$BHOME/in"
tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" || tv_fail "baresip did not register as 53"
sleep 1.2   # paced, as above: the rate the exchange counts is per second
printf 'SEQUENTIAL\n51;[authentication username=51 password=%s]\n' "$P51" >"$TV_DIR/sub.csv"
(cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$S/feature_subscriber.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5151 -inf "$TV_DIR/sub.csv" -m 1 -nostdin -timeout 90s -trace_msg -message_file "$TV_DIR/sub.msg" \
    >"$TV_DIR/sub.out" 2>&1 </dev/null) &
tv_wait_for 15 grep -sqa "doNotDisturbOn>false" "$TV_DIR/sub.msg" || tv_fail "51's subscription got no feature state"

# 1. AnswerCall.
phone talk 5051 "$S/answer_talk.xml" 45
client answer 51 "$W51" answer
call_51 call1 || { tv_fail "the call 53 -> 51 failed"; tail -5 "$TV_DIR/call1.out"; }
client_done answer
phone_done talk "51 rang, got the talk NOTIFY, answered and was ended"

# 2. MakeCall from 51: its phone is told to answer by itself.
phone auto 5051 "$S/auto_answer.xml" 40
phone dest1 5052 "$S/destination.xml" 40
client make51 51 "$W51" makecall 52
client_done make51
phone_done auto "51's INVITE carried Call-Info answer-after=0, 51 answered"
phone_done dest1 "52 got the call of 51's MakeCall"

# 3. MakeCall from 53: baresip answers by itself.
phone dest2 5052 "$S/destination.xml" 40
client make53 53 "$W53" makecall 52
client_done make53
phone_done dest2 "52 got the call of 53's MakeCall"
grep -qaE "Incoming call from|answering call|Call answered|call established" "$TV_DIR/baresip.out" &&
    tv_log "ok: baresip (53) answered the MakeCall by itself" || tv_fail "baresip (53) was not rung"

# 4. Forwarding to 52.
client fwd 51 "$W51" forward 52
client_done fwd
phone idle51 5051 "$S/destination.xml" 45
phone dest3 5052 "$S/destination.xml" 40
call_51 call2 || { tv_fail "the forwarded call failed"; tail -5 "$TV_DIR/call2.out"; }
phone_done dest3 "with forwarding to 52, the call to 51 reached 52"
grep -qa "INVITE sip" "$TV_DIR/idle51.msg" 2>/dev/null && tv_fail "51 was rung although forwarded" ||
    tv_log "ok: 51 was not rung"
client fwdoff 51 "$W51" forward -
client_done fwdoff

# 5. Do-not-disturb.
client dnd 51 "$W51" dnd on
client_done dnd
tv_wait_for 15 grep -qa "doNotDisturbOn>true" "$TV_DIR/sub.msg" &&
    tv_log "ok: 51's phone got the feature-event NOTIFY (doNotDisturbOn true)" ||
    tv_fail "no feature-event NOTIFY with doNotDisturbOn true"
call_51 call3 || { tv_fail "the call to 51 in do-not-disturb failed"; tail -5 "$TV_DIR/call3.out"; }
cat "$TV_DIR"/log-*.txt | sip_has "Call [0-9]* to the mailbox of 51 (unavailable)" &&
    tv_log "ok: the call went to 51's mailbox (unavailable)" || tv_fail "no mailbox line for the call to 51"
grep -qa "INVITE sip" "$TV_DIR/idle51.msg" 2>/dev/null && tv_fail "51 was rung in do-not-disturb" ||
    tv_log "ok: 51 was not rung in do-not-disturb"

printf '/quit\n' >&7 2>/dev/null
exec 7>&-
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
