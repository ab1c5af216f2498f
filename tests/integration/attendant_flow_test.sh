#!/usr/bin/env bash
# The attendant rings extensions for direct calls, in a network namespace
# with loopback only, against tolvard on a fresh working directory with the
# default configuration of tools/make_default_config.sh for the extensions
# 40 to 45 on "localhost" (camp_enabled "false"). sipp devices register as
# 41, 42, 43 and 45; a sipp UAC as 40 (digest authentication) calls:
#   1. 41 ringing and answering: the caller hangs up with BYE, then again
#      with the device hanging up with BYE;
#   2. 43 (mailbox off) refusing 486: the caller gets 486 "Busy Here";
#   3. 41 answering 302 with Contact 41: the call goes to 41's mailbox with
#      the reason "user-busy" (the mailbox answers, the caller hangs up);
#   4. 41 never answering (mb_timeout "3"): after 3 s the device gets
#      CANCEL and the call goes to the mailbox with "no-answer" (answered,
#      the caller hangs up);
#   5. 44, whose address book has 40 as "black": 486 "Black listed Number";
#   6. 45 (cfn "42", cfn_timeout "2", mailbox off) never answering: after
#      2 s the INVITE reaches the sipp device of 42, which answers;
#   7. baresip as a second registration of 41: both devices ring, the sipp
#      device answers first and baresip gets CANCEL.
# Usage: tests/integration/attendant_flow_test.sh BUILD_DIR
# (needs sip-tester, baresip, iproute2; a missing tool or a server that
# does not answer fails the test). Every wait is bounded; the namespace and
# the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp baresip ip
SCEN="$HERE/attendant_flow"
ANSWER="$HERE/answer"
SIP_PORT=5060
tv_netns_setup

tv_default_dir 40 6 || exit 1
# 41: mailbox after 3 s, no message-waiting NOTIFYs to its sipp devices
# (their scenarios expect calls only); 43: no mailbox; 45: forwarded to 42 after 2 s;
# 44 refuses 40 by its own address book (users row 5).
sed -i -e "s|<SetEntry table=\"extensions\" row=\"2\">|&$(column mb_timeout 3)$(column mwi false)|" \
    -e "s|<SetEntry table=\"extensions\" row=\"4\">|&$(column mb_enable false)|" \
    -e "s|<SetEntry table=\"extensions\" row=\"6\">|&$(column mb_enable false)$(column cfn 42)$(column cfn_timeout 2)|" \
    "$TV_DIR/default.xml"
book="<SetEntry table=\"adrbook\" row=\"1\">$(column user 5)$(column domain 1)$(column number 40)$(column display_number 40)$(column type black)</SetEntry>"
sed -i "s|</Config>|$book</Config>|" "$TV_DIR/default.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><camp_enabled>false</camp_enabled><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

register() {   # ext port
    local pass="P$1"
    sip_register_port "$1" "${!pass}" "$2" "$SIP_PORT"
}

# A device on the port, in the background: name, port, scenario file,
# further sipp options. Its pid lands in DEVPID_<port>.
device() {   # name port scenario options...
    local name="$1" port="$2" scen="$3"
    shift 3
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$scen" -i 127.0.0.1 -p "$port" -m 1 \
        -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/dev-$name.msg" -trace_logs \
        -log_file "$TV_DIR/dev-$name.log" -trace_err -error_file "$TV_DIR/dev-$name.err" "$@" \
        >"$TV_DIR/dev-$name.out" 2>&1 </dev/null) &
    eval "DEVPID_$port=\$!"
    tv_wait_port udp "$port" || tv_fail "device $name: sipp does not listen on $port"
}
device_done() {   # port name [path]
    local pid="DEVPID_$1"
    if [ -n "${!pid}" ] && wait "${!pid}"; then
        [ -z "${3:-}" ] && return 0
        grep -q "path: $3" "$TV_DIR/dev-$2.log" && return 0
        tv_fail "device $2 did not take the path \"$3\""; tail -40 "$TV_DIR/dev-$2.msg"
        return 1
    fi
    tv_fail "device $2 did not end its scenario"; tail -5 "$TV_DIR/dev-$2.err"; tail -40 "$TV_DIR/dev-$2.msg"
    return 1
}
# 40 calls the extension with the scenario; its trace in call-NAME.msg.
caller() {   # name scenario ext
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$2" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -s "$3" -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 -nostdin \
        -timeout 25s -timeout_error -trace_msg -message_file "$TV_DIR/call-$1.msg" -trace_logs \
        -log_file "$TV_DIR/call-$1.log" >"$TV_DIR/call-$1.out" 2>&1 </dev/null)
}
# The start lines of the messages a sipp trace received.
received() {   # msg-file
    awk '/message received/ { getline; while ($0 ~ /^[ \t\r]*$/) getline; print }' "$1" | tr -d '\r'
}
# The device scenario answering after 300 ms and taking the caller's BYE.
answering() {   # name
    sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/300/" -e "s/^RING_BODY$/      Content-Length: 0/" \
        "$ANSWER/uas_answer.xml.in" >"$TV_DIR/uas_answer_$1.xml"
    echo "$TV_DIR/uas_answer_$1.xml"
}
app_log() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
register 41 5072 && register 42 5078 && register 43 5074 && register 45 5076 || exit 1

# 1. Answered calls, ended by either side.
device answer 5072 "$(answering answer)"
caller answer "$ANSWER/uac_call.xml" 41
rc=$?
device_done 5072 answer "answered then ended with BYE" && [ "$rc" = 0 ] &&
    tv_log "ok: 40 called 41, 41 answered, 40 hung up with BYE" ||
    { tv_fail "40 to 41 answered: caller rc $rc"; tail -15 "$TV_DIR/call-answer.out"; }
device answer-bye 5072 "$SCEN/uas_answer_bye.xml"
caller answer-bye "$SCEN/uac_wait_bye.xml" 41
rc=$?
device_done 5072 answer-bye "answered then hung up with BYE" && [ "$rc" = 0 ] &&
    grep -q "path: ended by the callee" "$TV_DIR/call-answer-bye.log" &&
    tv_log "ok: 40 called 41, 41 answered and hung up with BYE, 40 got it" ||
    { tv_fail "40 to 41 ended by 41: caller rc $rc"; tail -15 "$TV_DIR/call-answer-bye.out"; }

# 2. Busy without a mailbox.
sed -e "s/CODE PHRASE/486 Busy Here/" "$ANSWER/uas_refuse.xml.in" >"$TV_DIR/uas_486.xml"
device busy 5074 "$TV_DIR/uas_486.xml" -d 200
caller busy "$ANSWER/uac_fail.xml" 43
rc=$?
device_done 5074 busy
if [ "$rc" = 0 ] && received "$TV_DIR/call-busy.msg" | sip_has -x "SIP/2.0 486 Busy Here"; then
    tv_log "ok: 43 refusing 486 without a mailbox: 40 got 486 Busy Here"
else
    tv_fail "43 busy: caller rc $rc, received: $(received "$TV_DIR/call-busy.msg" | tr '\n' '|')"
fi

# 3. A 302 to the extension itself hands the call to its mailbox.
sed -e "s/CONTACT_USER/41/" "$SCEN/uas_redirect.xml" >"$TV_DIR/uas_302.xml"
device redirect 5072 "$TV_DIR/uas_302.xml"
caller redirect "$ANSWER/uac_call.xml" 41
rc=$?
device_done 5072 redirect redirected
if [ "$rc" = 0 ] && tv_wait_for 5 sh -c "cat '$TV_DIR'/log-*.txt | grep -q 'to the mailbox of 41 (user-busy)'"; then
    tv_log "ok: 41 answering 302 to itself: the call went to 41's mailbox with user-busy"
else
    tv_fail "302 to 41: caller rc $rc, mailbox lines: $(app_log | grep -c 'to the mailbox')"
fi

# 4. No answer: the mailbox after mb_timeout.
device noanswer 5072 "$SCEN/uas_ring.xml"
t0=$(date +%s.%N)
caller noanswer "$ANSWER/uac_call.xml" 41
rc=$?
t1=$(date +%s.%N)
device_done 5072 noanswer cancelled
took=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
if [ "$rc" = 0 ] && app_log | sip_has 'to the mailbox of 41 (no-answer)' && awk -v t="$took" 'BEGIN { exit !(t >= 3) }'; then
    tv_log "ok: 41 never answering: after ${took}s the call went to 41's mailbox with no-answer"
else
    tv_fail "41 no answer: caller rc $rc after ${took}s, mailbox lines: $(app_log | grep 'to the mailbox' | tail -2)"
fi

# 5. The callee's black list.
caller black "$ANSWER/uac_fail.xml" 44
rc=$?
if [ "$rc" = 0 ] && received "$TV_DIR/call-black.msg" | sip_has -x "SIP/2.0 486 Black listed Number" &&
    app_log | sip_has "Attendant: Caller 40 is on black list, dropping the call"; then
    tv_log "ok: 40 on 44's black list: 486 Black listed Number"
else
    tv_fail "black list: caller rc $rc, received: $(received "$TV_DIR/call-black.msg" | tr '\n' '|')"
fi

# 6. No-answer forwarding of 45 to 42 after cfn_timeout.
device fwd-45 5076 "$SCEN/uas_ring.xml"
device fwd-42 5078 "$(answering fwd)"
t0=$(date +%s.%N)
caller forward "$ANSWER/uac_call.xml" 45
rc=$?
device_done 5076 fwd-45 cancelled
device_done 5078 fwd-42 "answered then ended with BYE"
# The message trace stamps each message with its date and time of day.
invite_42=$(grep -m1 -B1 "message received" "$TV_DIR/dev-fwd-42.msg" | head -1 | awk '{ print $2 " " $3 }')
if [ "$rc" = 0 ] && [ -n "$invite_42" ]; then
    at=$(date -d "$invite_42" +%s.%N 2>/dev/null)
    waited=$(awk -v a="$t0" -v b="$at" 'BEGIN { printf "%.2f", b - a }')
    if awk -v t="$waited" 'BEGIN { exit !(t >= 1.9) }'; then
        tv_log "ok: 45 not answering: after ${waited}s the INVITE reached 42, which answered"
    else
        tv_fail "forwarding to 42 came after ${waited}s, before cfn_timeout"
    fi
else
    tv_fail "forwarding 45 to 42: caller rc $rc"; tail -15 "$TV_DIR/call-forward.out"
fi

# 7. Two registrations of 41: both ring, the first answer wins.
BS="$TV_DIR/baresip"
tv_baresip_start "$BS" 41 "$P41" "$SIP_PORT" 5090 60 "$TV_DIR/baresip.out"
exec 7>"$BS/in"
tv_wait_for 15 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" || tv_fail "baresip did not register as 41"
device fork 5072 "$(answering fork)" -d 1000
caller fork "$ANSWER/uac_call.xml" 41
rc=$?
device_done 5072 fork "answered then ended with BYE"
if [ "$rc" = 0 ] && tv_wait_for 5 grep -qai "incoming call" "$TV_DIR/baresip.out" &&
    tv_wait_for 5 grep -qaiE "terminated|closed|cancel" "$TV_DIR/baresip.out"; then
    tv_log "ok: 41 with two registrations: both rang, sipp answered, baresip's ringing was ended"
else
    tv_fail "two registrations: caller rc $rc; baresip: $(tail -5 "$TV_DIR/baresip.out" | tr '\n' '|')"
fi
echo "/quit" >&7
exec 7>&-

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
