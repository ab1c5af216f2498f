#!/usr/bin/env bash
# Call progress and answer through the call objects, in a network namespace
# with loopback only, against tolvard on a fresh working directory with the
# default configuration of tools/make_default_config.sh for the extensions
# 201 to 203 on "localhost". sipp devices register as 202 (register.xml)
# and then answer on the same port; a sipp UAC as 201 (digest
# authentication) dials 202:
#   1. setting ring180 "true": a device ringing 180 then answering 200, and
#      one sending 183 with a session description then 200: the caller
#      hears 180 both times, gets one 200, hangs up with BYE, and the
#      device gets the BYE;
#   2. a device refusing 486 "Busy Here" and one refusing 480 "Temporarily
#      Unavailable": the caller gets that code and phrase;
#   3. two devices of 202 answering 10 ms apart: the caller gets one answer
#      (one To tag); the later device gets CANCEL with Reason
#      SIP;cause=200;text="Call completed elsewhere", or, when its 200
#      crossed the winner's, ACK and BYE (tshark);
#   4. two devices refusing, 486 at once and 480 after 1.5 s (when the
#      first leg is gone): the caller gets 480;
#   5. after a restart with ring180 "false": the caller hears 183, then 200;
#      a second device still ringing gets CANCEL with that Reason.
# Usage: tests/integration/answer_test.sh BUILD_DIR
# (needs sip-tester, tshark, iproute2; a missing tool or a server that does
# not answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark ip
SCEN="$HERE/answer"
SIP_PORT=5060
DEV_A=5072
DEV_B=5074
tv_netns_setup

tv_default_dir 201 3 || exit 1
# 202 has no mailbox, so that a refusal reaches the caller.
sed -i "s|<SetEntry table=\"extensions\" row=\"2\">|&<Column name=\"mb_enable\">false</Column>|" "$TV_DIR/default.xml"

start_exchange() {   # ring180
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><camp_enabled>false</camp_enabled><ring180>%s</ring180><log_event_app>true</log_event_app></pbx-config>\n' \
        "$1" >"$TV_DIR/pbx.xml"
    tv_start_default "$SIP_PORT"
}

# Registers 202 from the port (its own Call-ID per port).
register_202() {   # port
    printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg.csv"
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" \
        "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p "$1" -inf "$TV_DIR/reg.csv" -cid_str "reg-$1-%u@sipp" -m 1 \
        -nostdin -timeout 20s -timeout_error >"$TV_DIR/reg-$1.out" 2>&1 </dev/null) ||
        { tv_fail "202 did not register from port $1"; tail -20 "$TV_DIR/reg-$1.out"; return 1; }
}

# A device of 202 on the port, in the background: scenario, pause before
# its answer in ms, further sipp options. Its pid lands in DEVPID_<port>.
device() {   # name port scenario pause options...
    local name="$1" port="$2" scen="$3" pause="$4"
    case "$scen" in /*) ;; *) scen="$SCEN/$scen" ;; esac
    shift 4
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$scen" -i 127.0.0.1 -p "$port" \
        -d "$pause" -m 1 -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/dev-$name.msg" \
        -trace_logs -log_file "$TV_DIR/dev-$name.log" -trace_err -error_file "$TV_DIR/dev-$name.err" "$@" >"$TV_DIR/dev-$name.out" 2>&1 </dev/null) &
    eval "DEVPID_$port=\$!"
    tv_wait_port udp "$port" || tv_fail "device $name: sipp does not listen on $port"
}
device_done() {   # port name
    local pid="DEVPID_$1"
    if [ -n "${!pid}" ] && wait "${!pid}"; then return 0; fi
    tv_fail "device $2 did not end its scenario"; tail -5 "$TV_DIR/dev-$2.err"; tail -40 "$TV_DIR/dev-$2.msg"
    return 1
}

# The answering device's scenario: "ring" (180) or "early" (183 with a
# session description), its wait before the answer, and "late-cancel" for a
# device whose 200 may cross the exchange's CANCEL (its scenario then waits
# for a repeated CANCEL after the BYE and answers it, see uas_answer.xml.in).
answering() {   # ring|early pause-ms [late-cancel]
    local out="$TV_DIR/uas_$1_$2${3:+_$3}.xml" late='/<!-- late cancel -->/,/<!-- \/late cancel -->/d'
    [ "${3:-}" = late-cancel ] && late='/<!-- \/\{0,1\}late cancel -->/d'
    if [ "$1" = ring ]; then
        sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/$2/" -e "s/^RING_BODY$/      Content-Length: 0/" -e "$late" \
            "$SCEN/uas_answer.xml.in" >"$out"
    else
        sed -e "$late" "$SCEN/uas_answer.xml.in" | awk -v pause="$2" '/^RING_BODY$/ {
                print "      Content-Type: application/sdp"; print "      Content-Length: [len]"; print ""
                print "      v=0"; print "      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]"
                print "      s=-"; print "      c=IN IP[media_ip_type] [media_ip]"; print "      t=0 0"
                print "      m=audio [media_port] RTP/AVP 0 101"; print "      a=rtpmap:0 PCMU/8000"
                print "      a=rtpmap:101 telephone-event/8000"; next }
            { sub(/RING_LINE/, "183 Session Progress"); sub(/PAUSE_MS/, pause); print }' >"$out"
    fi
    echo "$out"
}

# The refusing device's scenario with its code and phrase.
refusal() {   # code phrase
    sed -e "s/CODE PHRASE/$1 $2/" "$SCEN/uas_refuse.xml.in" >"$TV_DIR/uas_refuse_$1.xml"
    echo "$TV_DIR/uas_refuse_$1.xml"
}

# The caller 201 dialling 202 with the scenario; its trace in call-NAME.msg.
caller() {   # name scenario
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/$2" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -s 202 -set from 201 -set host localhost -au 201 -ap "$P201" -m 1 -nostdin \
        -timeout 25s -timeout_error -trace_msg -message_file "$TV_DIR/call-$1.msg" >"$TV_DIR/call-$1.out" 2>&1 \
        </dev/null)
}
# The start lines of the messages a sipp trace received.
received() {   # msg-file
    awk '/message received/ { getline; while ($0 ~ /^[ \t\r]*$/) getline; print }' "$1" | tr -d '\r'
}
# The To tags of the 200 answers of the INVITE that the caller received.
answer_tags() {   # msg-file
    awk 'BEGIN { RS = "-----------------------------------------------" }
         /message received/ && /SIP\/2.0 200/ && /CSeq: *2 INVITE/ {
             if (match($0, /\nTo:[^\n]*tag=[^;\r\n]*/)) { t = substr($0, RSTART, RLENGTH); sub(/.*tag=/, "", t); print t }
         }' "$1" | sort -u
}

CAP="$TV_DIR/sip.pcap"
tv_ns timeout 300 tshark -q -i lo -f "udp port $SIP_PORT" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"

start_exchange true || { tv_fail "the exchange does not listen"; exit 1; }
register_202 "$DEV_A" || exit 1

# 1. Ringing and answer, with ring180 "true".
for kind in ring early; do
    name="answer-$kind"
    device "$name" "$DEV_A" "$(answering "$kind" 300)" 0
    caller "$name" uac_call.xml
    rc=$?
    lines=$(received "$TV_DIR/call-$name.msg")
    tags=$(answer_tags "$TV_DIR/call-$name.msg" | wc -l)
    if [ "$rc" = 0 ] && printf '%s\n' "$lines" | sip_has '^SIP/2.0 180 Ringing' &&
        ! printf '%s\n' "$lines" | sip_has '^SIP/2.0 183' && [ "$tags" = 1 ]; then
        tv_log "ok: $name: the caller heard 180 Ringing and got one answer"
    else
        tv_fail "$name: caller rc $rc, $tags answers, received: $(printf '%s' "$lines" | tr '\n' '|')"
        tail -15 "$TV_DIR/call-$name.out"
    fi
    device_done "$DEV_A" "$name" && grep -q "path: answered then ended with BYE" "$TV_DIR/dev-$name.log" &&
        tv_log "ok: $name: the device was ended with BYE after the caller's BYE"
done

# 2. Refusals reach the caller with their code and phrase.
for final in "486 Busy Here" "480 Temporarily Unavailable"; do
    code="${final%% *}"
    phrase="${final#* }"
    name="refuse$code"
    device "$name" "$DEV_A" "$(refusal "$code" "$phrase")" 200
    caller "$name" uac_fail.xml
    rc=$?
    if [ "$rc" = 0 ] && received "$TV_DIR/call-$name.msg" | sip_has -x "SIP/2.0 $final"; then
        tv_log "ok: a device refusing $final: the caller got $final"
    else
        tv_fail "refusal $final: caller rc $rc, received: $(received "$TV_DIR/call-$name.msg" | tr '\n' '|')"
    fi
    device_done "$DEV_A" "$name"
done

# 3. Two devices answering 10 ms apart.
register_202 "$DEV_B" || exit 1
t0=$(date +%s.%N)
# The exchange's CANCEL may reach a device just as its wait ends (B's 11 ms,
# or A's 1 ms on a loaded machine where B's answer came first); sipp then
# holds it against the 200 it is about to send and would abort the call on
# it. The device goes on instead: its 200 crosses the CANCEL, which the
# exchange meets with ACK and BYE, and the checks below see which way it
# went.
device fork-a "$DEV_A" "$(answering ring 1 late-cancel)" 0 -default_behaviors all,-abortunexp
device fork-b "$DEV_B" "$(answering ring 11 late-cancel)" 0 -default_behaviors all,-abortunexp
caller fork uac_call.xml
rc=$?
tags=$(answer_tags "$TV_DIR/call-fork.msg" | wc -l)
device_done "$DEV_A" fork-a
device_done "$DEV_B" fork-b
# Each device got three requests from the exchange (INVITE, then CANCEL and
# the ACK of its 487, or ACK and BYE); the capture, read while it runs,
# holds them all before it is read.
for port in "$DEV_A" "$DEV_B"; do
    tv_wait_for 10 tv_capture_has "$CAP" "udp.srcport == $SIP_PORT && udp.dstport == $port && sip.Method && frame.time_epoch >= $t0" 3 ||
        tv_fail "two devices answering: the capture holds less than three requests to port $port"
done
[ "$rc" = 0 ] && [ "$tags" = 1 ] && tv_log "ok: two devices answering: the caller got one answer" ||
    { tv_fail "two devices answering: caller rc $rc, $tags answers"; tail -15 "$TV_DIR/call-fork.out"; }
# What the exchange sent to each device: CANCELs with their Reason, ACKs, BYEs.
to_device() {   # port
    tshark -r "$CAP" -Y "udp.srcport == $SIP_PORT && udp.dstport == $1 && sip.Method && frame.time_epoch >= $t0" \
        -T fields -e sip.Method -e sip.Reason 2>/dev/null
}
lost=""
for port in "$DEV_A" "$DEV_B"; do
    if to_device "$port" | sip_has '^CANCEL'; then lost="$port"; fi
done
if [ -n "$lost" ]; then
    reason=$(to_device "$lost" | awk -F'\t' '$1 == "CANCEL" { print $2; exit }')
    if printf '%s' "$reason" | sip_has -F 'SIP;cause=200;text="Call completed elsewhere"'; then
        tv_log "ok: the later device got CANCEL with $reason"
    else
        tv_fail "the CANCEL to port $lost carried Reason [$reason]"
    fi
else
    a=$(to_device "$DEV_A" | cut -f1 | tr '\n' ' ')
    b=$(to_device "$DEV_B" | cut -f1 | tr '\n' ' ')
    if [ "$a" = "INVITE ACK BYE " ] && [ "$b" = "INVITE ACK BYE " ]; then
        tv_log "ok: both answers crossed: each device got ACK and BYE, the caller one answer"
    else
        tv_fail "two devices answering: sent to A [$a], to B [$b]"
    fi
fi

# 4. A forked call failing 486, then 480 after that leg is gone.
device fork-busy "$DEV_A" "$(refusal 486 "Busy Here")" 1
device fork-away "$DEV_B" "$(refusal 480 "Temporarily Unavailable")" 1500
caller forkfail uac_fail.xml
rc=$?
finals=$(received "$TV_DIR/call-forkfail.msg" | grep -E '^SIP/2.0 [3-6][0-9][0-9]' | grep -v '^SIP/2.0 401' | sort -u)
if [ "$rc" = 0 ] && [ "$finals" = "SIP/2.0 480 Temporarily Unavailable" ]; then
    tv_log "ok: a forked call failing 486 then 480: the caller got 480 Temporarily Unavailable"
else
    tv_fail "forked failure: caller rc $rc, finals [$finals]"
fi
device_done "$DEV_A" fork-busy
device_done "$DEV_B" fork-away

# 5. ring180 "false": the caller hears 183.
tv_stop_tolvard
start_exchange false || { tv_fail "the exchange does not listen after the restart"; exit 1; }
register_202 "$DEV_A" || exit 1
register_202 "$DEV_B" || exit 1
t0=$(date +%s.%N)
device ring183-a "$DEV_A" "$(answering ring 300)" 0
device ring183-b "$DEV_B" "$(answering ring 3000)" 0
caller ring183 uac_call.xml
rc=$?
lines=$(received "$TV_DIR/call-ring183.msg")
if [ "$rc" = 0 ] && printf '%s\n' "$lines" | sip_has '^SIP/2.0 183 Session Progress' &&
    ! printf '%s\n' "$lines" | sip_has '^SIP/2.0 180' && [ "$(answer_tags "$TV_DIR/call-ring183.msg" | wc -l)" = 1 ]; then
    tv_log "ok: ring180 false: the caller heard 183 Session Progress, then one answer"
else
    tv_fail "ring180 false: caller rc $rc, received: $(printf '%s' "$lines" | tr '\n' '|')"
fi
device_done "$DEV_A" ring183-a
device_done "$DEV_B" ring183-b
reason=$(to_device "$DEV_B" | awk -F'\t' '$1 == "CANCEL" { print $2; exit }')
if grep -q "path: cancelled" "$TV_DIR/dev-ring183-b.log" &&
    printf '%s' "$reason" | sip_has -F 'SIP;cause=200;text="Call completed elsewhere"'; then
    tv_log "ok: the device still ringing got CANCEL with $reason"
else
    tv_fail "the device still ringing: CANCEL Reason [$reason]"; tail -5 "$TV_DIR/dev-ring183-b.log"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
