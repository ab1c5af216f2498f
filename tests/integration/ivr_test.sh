#!/usr/bin/env bash
# IVR nodes and wake-up calls end to end, in a network namespace with
# loopback only, against tolvard on a fresh working directory with the
# default configuration for the extensions 40 to 42 on "localhost" (40
# renamed 100) and two IVR nodes: 700 (key 1 goes to 100) and 701 (keys 1
# to 3 are posted as IvrInput to a Python http.server). The caller is sipp
# as 41, which plays its keys as RFC 4733 events (sipp's dtmf_2833_*.pcap
# captures); 100 is a sipp device that answers.
#   1. 41 calls 700 and keys 1: 100's device gets the INVITE and answers,
#      41 hangs up;
#   2. 41 calls 701 and keys 1: the service gets IvrInput (SOAPAction and
#      Content-Type, <Output>1</Output>) and answers Destination 100: 100's
#      device gets the INVITE;
#   3. 41 calls 701 and keys 2: the service answers 500, "IVR Node:
#      Received http code 500" and the exchange ends the call (BYE);
#   4. 41 calls 701 and keys 3: the service answers after 3 s while the call
#      stays in the node; then 100's device gets the INVITE.
# Then the exchange runs under faketime with 42 in zone Europe/Berlin (the
# zone file of the provisioning tests) and a sipp device registered as 42:
#   5. wakeup "7:00" with the clock at 06:59 CET: the device gets an INVITE
#      from user "wakeup" within 15 s after 07:00, and 42's row file holds
#      no wake-up time any more;
#   6. wakeup "3:00" with the clock at 01:59 CET on the night the clocks go
#      forward (2026-03-29): the INVITE comes at 03:00 CEST, one minute
#      later, not an hour late.
# Usage: tests/integration/ivr_test.sh BUILD_DIR
# (IVR_KEEP=DIR keeps a copy of the working directory; IVR_ONLY_WAKE=1 runs
# only the wake-up calls.)
# (needs sip-tester, faketime, python3, espeak-ng, sox, iproute2; a missing
# tool or a peer that does not answer fails the test). Every wait is
# bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp espeak-ng sox ip timeout faketime
[ -x "$PY" ] || { tv_fail "$PY is missing"; exit 1; }
sip_require_dtmf_pcaps "123" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
[ -n "$(tv_faketime_lib)" ] || { tv_fail "libfaketime is not installed (package faketime)"; exit 1; }
SIP_PORT=5060
IVR_PORT=8098
tv_netns_setup
tv_default_dir 40 3 || exit 1
P100=$P40

# 40 becomes 100; the two nodes; 42 lives in Berlin.
"$PY" - "$TV_DIR/default.xml" "$IVR_PORT" <<'PY' || { tv_fail "could not write the nodes into default.xml"; exit 1; }
import sys
path, port = sys.argv[1], sys.argv[2]
text = open(path).read()
old = '<Column name="name">40</Column>'
assert text.count(old) == 1
text = text.replace(old, '<Column name="name">100</Column>')
def entry(table, row, **cols):
    from xml.sax.saxutils import escape
    return '<SetEntry table="%s" row="%s">%s</SetEntry>' % (
        table, row, "".join('<Column name="%s">%s</Column>' % (k, escape(v)) for k, v in cols.items()))
rows = ""
nodes = [("700", dict(wavfile="$a/ivr_menu.wav", match="!^1$!100!", timeout="30")),
         ("701", dict(wavfile="$a/ivr_menu.wav", match="!^([123])$!\\1!", timeout="30",
                      soap_uri="http://127.0.0.1:%s/ivr" % port))]
for i, (name, cols) in enumerate(nodes):
    row = str(4 + i)
    rows += entry("user_alias", row, user=row, domain="1", name=name)
    rows += entry("users", row, alias=row, domain="1", type="ivrnodes", id=str(1 + i))
    rows += entry("ivrnodes", str(1 + i), **cols)
text = text.replace("</Config>", rows + "</Config>")
old = '<SetEntry table="extensions" row="3">'
assert text.count(old) == 1
text = text.replace(old, old + '<Column name="tz">Europe/Berlin</Column>')
open(path, "w").write(text)
PY
mkdir -p "$TV_DIR/html" && cp "$ROOT/tests/provisioning/timezones.xml" "$TV_DIR/html/timezones.xml" ||
    { tv_fail "no zone file"; exit 1; }
tv_make_prompts "$TV_DIR/audio_en" ivr_menu="press one" || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><camp_enabled>false</camp_enabled><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

tv_ns timeout 400 "$PY" "$HERE/ivr/ivr_server.py" "$IVR_PORT" "$TV_DIR/ivr_requests.json" \
    >"$TV_DIR/ivr_server.out" 2>&1 &
sip_wait_listen 100 tcp tv_ns "$IVR_PORT" || { tv_fail "the IVR service did not start"; cat "$TV_DIR/ivr_server.out"; exit 1; }

LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
# Keys as RFC 4733 captures with a pause between them.
keys_xml() { sip_keys_xml "$1" 450 2500; }
ANSWERED='  <recv response="183" optional="true"/>
  <recv response="200" rrs="true"/>
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0
    ]]>
  </send>'
hangs_up() {   # milliseconds
    printf '  <pause milliseconds="%s"/>
  <send retrans="500">
    <![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: 3 BYE
      Max-Forwards: 70
      Content-Length: 0
    ]]>
  </send>
  <recv response="200"/>' "$1"
}
HUNG_UP='  <recv request="BYE"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
    ]]>
  </send>'
# 41 calls the node and keys; succeeds when its scenario ran through.
caller() {   # name node keys after
    "$PY" - "$HERE/extcall/card_call.xml" "$TV_DIR/$1.xml" "$ANSWERED" "$(keys_xml "$3")" "$4" <<'PY'
import sys
text = open(sys.argv[1]).read()
text = text.replace("@ANSWER@", sys.argv[3]).replace("@KEYS@", sys.argv[4]).replace("@AFTER@", sys.argv[5])
open(sys.argv[2], "w").write(text)
PY
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5071 -mp 6100 -s "$2" -set from 41 -set host localhost -au 41 -ap "$P41" -m 1 \
        -nostdin -timeout 45s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null)
}
# A sipp device on the port, in the background; its pid in DEVPID.
device() {   # name port scenario seconds
    (cd "$TV_DIR" && exec timeout "$(($4 + 10))" ip netns exec "$TV_NS" sipp -sf "$3" -i 127.0.0.1 -p "$2" -m 1 \
        -nostdin -timeout "$4s" -timeout_error -trace_msg -message_file "$TV_DIR/dev-$1.msg" \
        >"$TV_DIR/dev-$1.out" 2>&1 </dev/null) &
    DEVPID=$!
    tv_wait_port udp "$2" || tv_fail "device $1: sipp does not listen on $2"
}
device_ok() {   # name
    wait "$DEVPID" && return 0
    tv_fail "$1: the device did not end its scenario"; tail -5 "$TV_DIR/dev-$1.out"; tail -30 "$TV_DIR/dev-$1.msg"
    return 1
}
sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/300/" -e "s/^RING_BODY$/      Content-Length: 0/" \
    "$HERE/answer/uas_answer.xml.in" >"$TV_DIR/uas_answer.xml"

tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
sip_register_port 100 "$P100" 5072 "$SIP_PORT" || exit 1

if [ -z "${IVR_ONLY_WAKE:-}" ]; then
# 1. Key 1 in node 700 goes to 100.
device node 5072 "$TV_DIR/uas_answer.xml" 40
caller call1 700 1 "$(hangs_up 2000)" || { tv_fail "1: the caller's call"; tail -15 "$TV_DIR/call1.out"; }
device_ok node && grep -aq "^INVITE sip:100@" "$TV_DIR/dev-node.msg" &&
    tv_log "ok: 1: 41 keyed 1 in node 700, 100's device got the INVITE and answered"

# 2. Key 1 in node 701: IvrInput, Destination 100.
device service 5072 "$TV_DIR/uas_answer.xml" 40
caller call2 701 1 "$(hangs_up 2000)" || { tv_fail "2: the caller's call"; tail -15 "$TV_DIR/call2.out"; }
ok=1
device_ok service || ok=0
"$PY" - "$TV_DIR/ivr_requests.json" <<'PY' || { ok=0; tv_fail "2: the service's requests: $(cat "$TV_DIR/ivr_requests.json")"; }
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1])]
r = reqs[0]
sys.exit(0 if len(reqs) == 1 and r["path"] == "/ivr" and r["action"] == "IvrInput" and r["type"] == "text/xml" and
         "<sns:IVRInput><CallID>" in r["body"] and "<Output>1</Output>" in r["body"] and
         "<From>" in r["body"] and "<IpAdr>" in r["body"] else 1)
PY
[ "$ok" = 1 ] && tv_log "ok: 2: key 1 in node 701 posted IvrInput, Destination 100 reached 100's device"

# 3. Status 500 ends the call.
caller call3 701 2 "$HUNG_UP" || { tv_fail "3: the exchange did not end the call"; tail -15 "$TV_DIR/call3.out"; }
tv_wait_for 10 sh -c "cat '$TV_DIR'/log-*.txt | grep -qF 'IVR Node: Received http code 500'" &&
    tv_log "ok: 3: status 500 from the service: logged, the call ended with BYE" ||
    tv_fail "3: no 'IVR Node: Received http code 500'"

# 4. A slow answer: the call waits in the node, then goes to 100.
device slow 5072 "$TV_DIR/uas_answer.xml" 40
caller call4 701 3 "$(hangs_up 7000)" || { tv_fail "4: the caller's call"; tail -15 "$TV_DIR/call4.out"; }
device_ok slow && grep -aq "^INVITE sip:100@" "$TV_DIR/dev-slow.msg" &&
    tv_log "ok: 4: a service answering after 3 s: the caller waited in the node, then 100's device got the INVITE"
fi
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the IVR calls"
tv_stop_tolvard

# The exchange under faketime: the wall clock starts at the given UTC time;
# the monotonic clock and the timer queues' waits on it stay real.
start_faked() {   # "YYYY-MM-DD hh:mm:ss" (UTC)
    tv_start_faked "$1" "$SIP_PORT"
}
# 42's row file with the wake-up time (and nothing else changed).
set_wakeup() {   # time
    "$PY" - "$TV_DIR/extensions/3.xml" "$1" <<'PY'
import re, sys
path, value = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
text = re.sub(r"<wakeup>[^<]*</wakeup>|<wakeup/>", "", text)
text = text.replace("</row>", "<wakeup>%s</wakeup></row>" % value)
open(path, "w", encoding="utf-8").write(text)
PY
}
sip_uas_answer_scenario "$TV_DIR/uas_busy.xml" "woken device" INVITE "486 Busy Here" ACK
wake_case() {   # number faked-start wakeup due-utc what
    local n="$1" faked="$2" wakeup="$3" due="$4" what="$5"
    set_wakeup "$wakeup" || { tv_fail "$n: could not set 42's wake-up time"; return 1; }
    local due_s
    due_s=$(date -u -d "$due" +%s)
    start_faked "$faked" || return 1
    sip_register_port 42 "$P42" 5078 "$SIP_PORT" || { tv_stop_tolvard; return 1; }
    device "wake$n" 5078 "$TV_DIR/uas_busy.xml" 110
    if ! tv_wait_for 120 grep -aq "^INVITE " "$TV_DIR/dev-wake$n.msg"; then
        tv_fail "$n: no INVITE reached 42's device"; tail -20 "$TV_DIR/dev-wake$n.out"
        LOG | grep -E "Wakeup|Scheduled" | tail -5
        tv_stop_tolvard
        return 1
    fi
    # When the call started by the exchange's own (faked) clock: its log line.
    local stamp late
    stamp=$(LOG | sed -n 's/^\[5\] \([0-9]\{14\}\): Wakeup call for 42@localhost.*/\1/p' | tail -1)
    [ -n "$stamp" ] || { tv_fail "$n: no 'Wakeup call for 42@localhost' line"; tv_stop_tolvard; return 1; }
    late=$(( $(date -u -d "${stamp:0:8} ${stamp:8:2}:${stamp:10:2}:${stamp:12:2}" +%s) - due_s ))
    local ok=1
    device_ok "wake$n" || ok=0
    grep -aE "^From:.*<sip:wakeup@localhost>" "$TV_DIR/dev-wake$n.msg" >/dev/null ||
        { ok=0; tv_fail "$n: the INVITE is not from user wakeup: $(grep -a -m1 '^From:' "$TV_DIR/dev-wake$n.msg")"; }
    # The keep-alive job looks every 15 s; 2 s more for a loaded machine.
    [ "$late" -ge 0 ] && [ "$late" -le 17 ] ||
        { ok=0; tv_fail "$n: the call started ${late} s after $due UTC"; }
    tv_wait_for 5 sh -c "! grep -qE '<wakeup>[^<]+</wakeup>' '$TV_DIR/extensions/3.xml'" ||
        { ok=0; tv_fail "$n: 42's row file still holds a wake-up time: $(grep -o '<wakeup>[^<]*</wakeup>' "$TV_DIR/extensions/3.xml")"; }
    kill -0 "$TV_PID" 2>/dev/null || { ok=0; tv_fail "$n: the exchange died"; }
    tv_stop_tolvard
    [ "$ok" = 1 ] && tv_log "ok: $n: $what: INVITE from wakeup, started ${late} s after the time, the row's wake-up time emptied"
}
wake_case 5 "2026-01-15 05:59:00" "7:00" "2026-01-15 06:00:00" "wakeup 7:00 in Berlin"
wake_case 6 "2026-03-29 00:59:00" "3:00" "2026-03-29 01:00:00" "wakeup 3:00 in Berlin as the clocks go forward"
[ -n "${IVR_KEEP:-}" ] && rm -rf "$IVR_KEEP" && cp -r "$TV_DIR" "$IVR_KEEP"

tv_finish
