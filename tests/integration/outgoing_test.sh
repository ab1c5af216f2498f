#!/usr/bin/env bash
# Outgoing legs from outside, in a network namespace with loopback only.
# The exchange runs inside link_driver (tests/frame/tools), which stands in
# for the call-control half: the script places calls with StartDialog on
# the driver's script port and reads the events it writes as JSON lines.
# Each call goes to a sipp UAS scenario of tests/integration/outgoing:
#   1. uas_answer: 180 and 200 reach the driver as DialogResponse; the leg
#      ACKs; SetDialogState 487 ends it with a BYE, whose 200 gives
#      DialogHangup and DialogEND; tshark sees the INVITE's headers in their
#      order (Supported, Allow-Events, Allow, Accept, User-Agent);
#   2. uas_100rel: a reliable 183 gets its PRACK (RAck "1 <cseq> INVITE");
#   3. uas_busy: 486 is acknowledged, reported, and the leg ends;
#   4. uas_redirect with AcceptRedirect: the 302 is followed (no
#      DialogResponse 302), the new INVITE reaches uas_answer on 5092;
#      without AcceptRedirect the 302 is reported with its Contact;
#   5. uas_silent with max_ring_duration 10: the ring time runs out, the
#      leg CANCELs, the 487 is acknowledged, DialogHangup says "timeout";
#   6. uas_rr_lr / uas_rr_strict: the ACK and BYE follow a Record-Route
#      with lr (Route header) and without lr (request URI the hop);
#   7. SetDialogTimeout twice with one Arg1 gives one DialogTimoutReport
#      with the second Arg2; ClearDialogTimeout drops a pending one;
#   8. baresip (registered, auto-answer) called by a sipp UAC through the driver's
#      B2BUA mode is hung up by the caller; every leg posts its DialogEND.
# The driver's order checks must count no violation.
# Usage: tests/integration/outgoing_test.sh BUILD_DIR
# (needs sip-tester, baresip, tshark, python3, iproute2; a missing tool or
# link_driver, or a peer that does not answer, fails the test). Every wait
# is bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp baresip tshark python3 ip ss
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
SCEN="$HERE/outgoing"
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end><max_ring_duration>10</max_ring_duration>' trusted || exit 1

tv_start_driver --b2bua "sip:{user}@127.0.0.1:5080" || { TV_FAILED=1; exit 1; }
drv() { tv_drv "$@"; }
ev() { python3 "$SCEN/events.py" "$EVENTS" "$@"; }

drv ping | sip_has '"pong"' || { tv_fail "the driver does not answer on its script port"; exit 1; }

# Packets on the namespace's loopback, read back by tshark at the end.
CAP="$TV_DIR/sip.pcap"
tv_ns timeout 300 tshark -q -i lo -f "udp port $SIP_PORT" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
TSHARK_PID=$!
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"

# A sipp UAS of a scenario on a port, in the background; its pid in UAS_PID.
start_uas() {   # scenario port name
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/$1" -i 127.0.0.1 -p "$2" -m 1 \
        -nostdin -timeout 30s -timeout_error -trace_err -trace_msg -message_file "$TV_DIR/$3.msg" \
        -error_file "$TV_DIR/$3.err" >"$TV_DIR/$3.out" 2>&1 </dev/null) &
    UAS_PID=$!
    sip_wait_udp ip netns exec "$TV_NS" "$2" || tv_fail "$3: the sipp UAS does not listen on $2"
}

# StartDialog for a call NAME to the UAS on PORT; extra elements follow.
start_dialog() {   # name port [elements]
    drv "<sns:StartDialog><CallID>$1</CallID><URI>&lt;sip:200@127.0.0.1:$2&gt;</URI><From>&lt;sip:41@localhost&gt;</From><To>&lt;sip:200@127.0.0.1:$2&gt;</To>${3:-}</sns:StartDialog>" >/dev/null
}

# The leg number of a call, from its UpdateCID.
leg_of() {   # name
    local leg="" deadline=$(( $(date +%s) + TV_WAIT ))
    while [ "$(date +%s)" -le "$deadline" ]; do leg=$(ev leg "$1") && break; sleep 0.1; done
    echo "$leg"
}

# Waits for the leg's DialogEND and compares its events with the expected
# lines; then waits for the UAS and checks its status.
expect_trail() {   # name leg expected-lines
    local trail
    tv_wait_for 30 ev trail "$2" >/dev/null
    trail=$(ev trail "$2")
    if [ "$trail" = "$3" ]; then tv_log "ok: $1: $(echo "$trail" | tr '\n' ',')"
    else tv_fail "$1: events were [$(echo "$trail" | tr '\n' ',')], expected [$(echo "$3" | tr '\n' ',')]"; fi
}

wait_uas() {   # name
    wait "$UAS_PID"
    local rc=$?
    if [ $rc -eq 0 ]; then tv_log "ok: $1: the sipp UAS completed its scenario"
    else tv_fail "$1: sipp UAS status $rc"; tail -5 "$TV_DIR/$1.out"; head -20 "$TV_DIR/$1.err" 2>/dev/null; fi
}

end_leg() {   # leg
    drv "<sns:SetDialogState><CallID>$1</CallID><StateCode>487</StateCode><StateReason>Request Terminated</StateReason></sns:SetDialogState>" >/dev/null
}

answered() {   # leg
    local trail
    trail=$(ev trail "$1")
    grep -q "^DialogResponse 200 INVITE" <<<"$trail"
}

# 1. Ringing and answer, ended by the call-control half.
start_uas uas_answer.xml 5090 answer
start_dialog answer-1 5090
LEG=$(leg_of answer-1)
[ -n "$LEG" ] || tv_fail "answer: no UpdateCID"
tv_wait_for 10 answered "$LEG" || tv_fail "answer: no DialogResponse 200"
end_leg "$LEG"
expect_trail answer "$LEG" "DialogResponse 180 INVITE redirect
DialogResponse 200 INVITE redirect
DialogHangup bye
DialogEND"
wait_uas answer

# 2. A reliable provisional response.
start_uas uas_100rel.xml 5090 rel
start_dialog rel-1 5090
LEG=$(leg_of rel-1)
tv_wait_for 10 answered "$LEG" || tv_fail "100rel: no DialogResponse 200"
end_leg "$LEG"
expect_trail 100rel "$LEG" "DialogResponse 183 INVITE redirect
DialogResponse 200 INVITE redirect
DialogHangup bye
DialogEND"
wait_uas rel
grep -q "^PRACK " "$TV_DIR/rel.msg" 2>/dev/null && tv_log "ok: 100rel: PRACK sent" || tv_fail "100rel: no PRACK"

# 3. Busy.
start_uas uas_busy.xml 5090 busy
start_dialog busy-1 5090
LEG=$(leg_of busy-1)
expect_trail busy "$LEG" "DialogResponse 486 INVITE
DialogHangup 
DialogEND"
wait_uas busy

# 4. Redirection, followed and not followed.
start_uas uas_redirect.xml 5090 redirect
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/uas_answer.xml" -i 127.0.0.1 -p 5092 -m 1 \
    -nostdin -timeout 30s -timeout_error >"$TV_DIR/redirected.out" 2>&1 </dev/null) &
REDIRECTED_PID=$!
sip_wait_udp ip netns exec "$TV_NS" 5092 || tv_fail "redirect: the second UAS does not listen"
start_dialog redirect-1 5090 "<AcceptRedirect>true</AcceptRedirect>"
LEG=$(leg_of redirect-1)
tv_wait_for 10 answered "$LEG" || tv_fail "redirect: no answer from the redirected target"
end_leg "$LEG"
expect_trail redirect "$LEG" "DialogResponse 180 INVITE redirect
DialogResponse 200 INVITE redirect
DialogHangup bye
DialogEND"
wait_uas redirect
wait "$REDIRECTED_PID" || tv_fail "redirect: the redirected UAS failed"
start_uas uas_redirect.xml 5090 noredirect
start_dialog redirect-2 5090
LEG=$(leg_of redirect-2)
expect_trail no-redirect "$LEG" "DialogResponse 302 INVITE redirect
DialogHangup 
DialogEND"
wait_uas noredirect

# 5. Nobody answers: the ring time (10 s; long enough for a slow peer to answer the other calls) runs out.
start_uas uas_silent.xml 5090 silent
start_dialog silent-1 5090
LEG=$(leg_of silent-1)
expect_trail silent "$LEG" "DialogResponse 487 INVITE
DialogHangup timeout
DialogEND"
wait_uas silent

# 6. Record-Route with and without lr.
for s in rr_lr rr_strict; do
    start_uas "uas_$s.xml" 5090 "$s"
    start_dialog "$s-1" 5090
    LEG=$(leg_of "$s-1")
    tv_wait_for 10 answered "$LEG" || tv_fail "$s: no answer"
    end_leg "$LEG"
    expect_trail "$s" "$LEG" "DialogResponse 200 INVITE redirect
DialogHangup bye
DialogEND"
    wait_uas "$s"
done

# 7. Dialog timers on an answered leg.
start_uas uas_answer.xml 5090 timers
start_dialog timers-1 5090
LEG=$(leg_of timers-1)
tv_wait_for 10 answered "$LEG" || tv_fail "timers: no answer"
drv "<sns:SetDialogTimeout><CallID>$LEG</CallID><Arg1>prompt</Arg1><Arg2>first</Arg2><Expires>1500</Expires></sns:SetDialogTimeout>" \
    "<sns:SetDialogTimeout><CallID>$LEG</CallID><Arg1>prompt</Arg1><Arg2>second</Arg2><Expires>500</Expires></sns:SetDialogTimeout>" \
    "<sns:SetDialogTimeout><CallID>$LEG</CallID><Arg1>gone</Arg1><Arg2>x</Arg2><Expires>800</Expires></sns:SetDialogTimeout>" \
    "<sns:ClearDialogTimeout><CallID>nobody@pbx</CallID></sns:ClearDialogTimeout>" >/dev/null
timers_reported() {
    grep -q "\"Arg1\":\"prompt\",\"Arg2\":\"second\"" "$EVENTS" && grep -q "\"Arg1\":\"gone\"" "$EVENTS"
}
tv_wait_for 10 timers_reported || true
# The replaced timer (due at 1.5 s) must not report: a fixed time past its due time.
sleep 1
reports=$(grep -c "\"event\":\"DialogTimoutReport\",\"Call-ID\":\"$LEG\",\"Arg1\":\"prompt\",\"Arg2\":\"second\"" "$EVENTS")
gone=$(grep -c "\"Arg1\":\"gone\"" "$EVENTS")
firsts=$(grep -c "\"Arg2\":\"first\"" "$EVENTS")
if [ "$reports" -eq 1 ] && [ "$gone" -eq 1 ] && [ "$firsts" -eq 0 ]; then
    tv_log "ok: timers: one report per name, with the second Arg2"
else
    tv_fail "timers: $reports reports of prompt/second, $firsts of prompt/first, $gone of gone"
fi
drv "<sns:SetDialogTimeout><CallID>$LEG</CallID><Arg1>late</Arg1><Arg2>y</Arg2><Expires>700</Expires></sns:SetDialogTimeout>" \
    "<sns:ClearDialogTimeout><CallID>$LEG</CallID></sns:ClearDialogTimeout>" >/dev/null
# The cleared timer (due at 0.7 s) must not report: a fixed time past its due time.
sleep 1
end_leg "$LEG"
wait_uas timers
if grep -q '"Arg1":"late"' "$EVENTS"; then tv_fail "timers: a cleared timer reported"
else tv_log "ok: timers: ClearDialogTimeout dropped the pending timer"; fi

# tshark: the INVITEs' extra headers in their order, and the Route of the
# BYE after a Record-Route with lr.
kill "$TSHARK_PID" 2>/dev/null
wait "$TSHARK_PID" 2>/dev/null
order=$(tshark -r "$CAP" -Y 'sip.Method == "INVITE" && udp.dstport == 5090' -O sip -V 2>/dev/null |
    awk '/Request-Line:/ { n++ } n == 1' | grep -oE '^ +(Supported|Allow-Events|Allow|Accept|User-Agent|Contact|Content-Type):' | tr -d ' ' | tr '\n' ' ')
case "$order" in
*"Supported: Allow-Events: Allow: Accept: User-Agent: "*) tv_log "ok: tshark: INVITE headers in order ($order)" ;;
*) tv_fail "tshark: INVITE header order was [$order]" ;;
esac
routes=$(tshark -r "$CAP" -Y 'sip.Method == "BYE" && sip.Route' -T fields -e sip.Route 2>/dev/null | grep -c ';lr')
if [ "${routes:-0}" -ge 1 ]; then tv_log "ok: tshark: a BYE carried the Record-Route as Route"
else tv_fail "tshark: no BYE with a loose Route"; fi

# 8. baresip as callee of a sipp caller through the B2BUA mode.
BHOME="$TV_DIR/baresip"
mkdir -p "$BHOME"
# Silence for its whole life: it sends nothing once the file ends.
tv_silence_wav "$BHOME/silence.wav" 60
P41=$(tv_password 41)
cat >"$BHOME/config" <<EOF
poll_method		poll
sip_listen		127.0.0.1:5080
module_path		/usr/lib/baresip/modules
module			g711.so
module			aufile.so
module_app		account.so
module_app		menu.so
audio_player		aufile,$BHOME/played.wav
audio_source		aufile,$BHOME/silence.wav
net_interface		lo
EOF
printf '<sip:41@localhost>;auth_pass=%s;outbound="sip:127.0.0.1:%d";regint=120;answermode=auto\n' \
    "$P41" "$SIP_PORT" >"$BHOME/accounts"
(cd "$BHOME" && HOME="$BHOME" exec timeout 60 ip netns exec "$TV_NS" baresip -f "$BHOME" -s >"$TV_DIR/baresip.out" 2>&1 </dev/null) &
BARESIP_PID=$!
sip_wait_udp ip netns exec "$TV_NS" 5080 || tv_fail "baresip does not listen on 5080"
registered() { grep -q '"event":"RegisterRequest"' "$EVENTS" && grep -q "^SIP/2.0 200" "$TV_DIR/baresip.out"; }
tv_wait_for 10 registered && tv_log "ok: baresip registered as 41" || tv_fail "baresip did not register"
(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sn uac -s 41 "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p 5094 \
    -m 1 -d 2000 -nostdin -timeout 30s -timeout_error >"$TV_DIR/caller.out" 2>&1 </dev/null)
rc=$?
[ $rc -eq 0 ] && tv_log "ok: baresip: the sipp caller got its answer and hung up" || {
    tv_fail "baresip: sipp caller status $rc"; tail -5 "$TV_DIR/caller.out"; tail -20 "$TV_DIR/baresip.out"; }
b2b_ended() { [ "$(grep -c '"event":"DialogEND"' "$EVENTS")" -ge 11 ]; }
tv_wait_for 15 b2b_ended || tv_fail "baresip: not every leg posted DialogEND"
kill "$BARESIP_PID" 2>/dev/null

check=$(drv check)
if echo "$check" | sip_has -F '"violations":0'; then tv_log "ok: no event before its UpdateCID, no command after DialogEND"
else tv_fail "driver order checks: $check"; grep '"violation"' "$EVENTS" | head -5; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
