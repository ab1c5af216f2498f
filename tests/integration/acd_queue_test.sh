#!/usr/bin/env bash
# Callers queued in an agent group reach its agents, end to end: tolvard
# with its call objects, in a network namespace with loopback only, on a
# fresh working directory with the default configuration for the
# extensions 201 to 206 on "localhost" and the agent group 300 (agents 202
# and 203 logged in through acds.agents and free to log out; algorithm
# "idle", one agent a stage, stages every 5 s, ring time-out 3 s without
# redirect, position announcements, key 1 to 205, shown as "Support").
#   1. 201 (sipp UAC) calls 300: 203 (sipp, never answers) rings first with
#      the From display "Support"; its ring time-out logs it out (acds row
#      file: agents "202"); the next stage rings 202 (sipp UAS echoing RTP),
#      which answers; the caller's 1 kHz tone reaches 202 (sox's rough
#      frequency of the RTP that reaches 202's media port);
#   2. 204 calls 300 while 201 talks: it hears its position (the prompt
#      pb_one_caller_ahead.wav played, a 700 Hz fixture, is the strongest
#      prompt tone reaching 204's media port) and is offered to 202 after
#      201 hangs up;
#   3. 206 calls 300 while 204 waits and presses 1 (sipp's
#      dtmf_2833_1.pcap): the call goes to 205 (sipp UAS);
#   4. 201, administrator of the domain, opens the agent group's page
#      (curl): its history table holds the finished calls of 201 and 204,
#      the caller's address escaped.
# Prompts are sox tones, one frequency each.
# Usage: tests/integration/acd_queue_test.sh BUILD_DIR
# (ACD_QUEUE_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, sox, tshark, iproute2, python3; a missing tool or a
# peer that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp sox tshark ip timeout curl
[ -x "$PY" ] || { tv_fail "$PY is missing"; exit 1; }
sip_require_dtmf_pcaps "1" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
SCEN="$HERE/acd_queue"
SIP_PORT=5060
A202=5074; M202=6010
A203=5076; M203=6020
A205=5078; M205=6030
tv_netns_setup
tv_default_dir 201 6 || exit 1

q="$(column agents '202 203')$(column jump '202 203')$(column algorithm idle)$(column speed_limit 1)$(column timeout 3)"
q+="$(column recover_time 1)$(column readpos true)$(column gap_time '3 1')$(column display Support)"
q+="$(column from_header name)$(column key1 205)$(column contyp always)"
rows="<SetEntry table=\"acds\" row=\"1\">$q</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"7\">$(column user 7)$(column domain 1)$(column name 300)$(column display Queue)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"7\">$(column alias 7)$(column domain 1)$(column type acds)$(column id 1)</SetEntry>"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
# 201 administers the domain (its web login opens the agent group's page).
sed -i 's|<Column name="display_name">Extension 201</Column>|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
W201=$(tv_web_password 201)
[ -n "$W201" ] || { tv_fail "no web password for 201"; exit 1; }
grep -q 'table="acds" row="1"' "$TV_DIR/default.xml" || { tv_fail "the agent group was not added to default.xml"; exit 1; }
grep -q '<SetEntry table="users" row="6">' "$TV_DIR/default.xml" ||
    { tv_fail "default.xml has not the six extensions in users rows 1 to 6"; exit 1; }

# Prompts: one frequency each, so that what a caller hears can be told.
mkdir -p "$TV_DIR/audio_en"
tone() { sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/$1.wav" synth "$3" sine "$2" vol 0.5 ||
    { tv_fail "sox could not make prompt $1"; exit 1; }; }
tone pb_one_caller_ahead 700 1.5
tone pb_there_are 400 0.5
tone pb_callers_ahead 400 0.5
tone pb_hold_wait 300 0.5
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

CAP="$TV_DIR/rtp.pcap"
(exec timeout 120 ip netns exec "$TV_NS" tshark -q -i lo -f "udp dst port $M202 or udp dst port 6100 or udp dst port 6110" \
    -w "$CAP" >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark did not start capturing"; exit 1; }

tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

# The phones of the agents and of 205 register, then wait for calls.
uas() {   # name port media scenario calls
    (cd "$TV_DIR" && exec timeout 90 ip netns exec "$TV_NS" sipp -sf "$SCEN/$4" -i 127.0.0.1 -p "$2" -mp "$3" \
        -rtp_echo -m "$5" -nostdin -trace_msg -message_file "$TV_DIR/$1.msg" >"$TV_DIR/$1.out" 2>&1 </dev/null) &
}
sip_register_port 202 "$P202" "$A202" "$SIP_PORT" || exit 1
sip_register_port 203 "$P203" "$A203" "$SIP_PORT" || exit 1
sip_register_port 205 "$P205" "$A205" "$SIP_PORT" || exit 1
uas agent202 "$A202" "$M202" agent_answer.xml 2
uas agent203 "$A203" "$M203" agent_silent.xml 1
uas phone205 "$A205" "$M205" agent_answer.xml 1
tv_wait_port udp "$A205" || { tv_fail "the phones' sipp did not start"; exit 1; }

# A queued caller: the scenario with what it does while queued.
caller() {   # name ext port media middle
    "$PY" - "$SCEN/uac.xml" "$TV_DIR/$1.xml" "$5" <<'PY'
import sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(text.replace("@MIDDLE@", sys.argv[3]))
PY
    local pass
    pass=$(eval echo "\$P$2")
    (cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$3" -mp "$4" -s 300 -set from "$2" -set host localhost -au "$2" -ap "$pass" -m 1 \
        -nostdin -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null)
    echo $? >"$TV_DIR/$1.rc"
}
stream='  <nop><action><exec rtp_stream="tone.ul,-1,0"/></action></nop>'
caller c201 201 5080 6100 "$stream
  <pause milliseconds=\"13000\"/>
  <nop><action><exec rtp_stream=\"pause\"/></action></nop>" &
C201=$!
# 204 comes while 201 talks with agent 202 (203 let its ring time-out run
# out first), and stays until 202 is free again after 201's hang-up.
log_count() { LOG | grep -cF -- "$1"; }
tv_wait_for 20 eval '[ "$(log_count "ACD: Connected agent 202")" -ge 1 ]' || tv_fail "201 was not connected to 202"
waiting=$(log_count "ACD: Next stage in 300 has no agents available")
caller c204 204 5082 6110 '  <pause milliseconds="18000"/>' &
C204=$!
# 206 comes once 204 waits in the queue, so that it is behind 204.
tv_wait_for 10 eval '[ "$(log_count "ACD: Next stage in 300 has no agents available")" -gt "$waiting" ]' ||
    tv_fail "204 did not wait in the queue"
caller c206 206 5084 6120 "$(sip_keys_xml 1 2500 1000 first)
  <pause milliseconds=\"4000\"/>" &
C206=$!
wait $C201 $C204 $C206
for c in c201 c204 c206; do
    [ "$(cat "$TV_DIR/$c.rc" 2>/dev/null)" = 0 ] || { tv_fail "$c: the caller's scenario failed"; tail -12 "$TV_DIR/$c.out"; }
done
tv_stop_capture "$TSHARK" "$CAP" 6100 || tv_fail "the capture did not catch up"

invites() { grep -ac "^INVITE sip" "$TV_DIR/$1.msg" 2>/dev/null; }
from_of() {   # trace n -> the From header of its n-th INVITE
    awk -v n="$2" '/^INVITE sip/ {k++} k == n && /^From:/ {print; exit}' "$TV_DIR/$1.msg" 2>/dev/null
}

# 1. The first agent that rings does not answer and is logged out; the
#    second answers and hears the caller.
f203=$(from_of agent203 1)
if [ "$(invites agent203)" = 1 ] && echo "$f203" | sip_has 'Support' && echo "$f203" | sip_has 'sip:201@'; then
    tv_log "ok: 1: 203 rang first, the caller shown as: $f203"
else
    tv_fail "1: 203 got $(invites agent203) INVITEs, From: $f203"
fi
if grep -q '<agents>202</agents>' "$TV_DIR/acds/1.xml" 2>/dev/null; then
    tv_log "ok: 1: 203 let the ring time-out run out and left acds.agents"
else
    tv_fail "1: the acds row file holds $(grep -o '<agents>[^<]*</agents>' "$TV_DIR/acds/1.xml" 2>/dev/null)"
fi
f202=$(from_of agent202 1)
echo "$f202" | sip_has 'sip:201@' || tv_fail "1: 202's first call is not 201's: $f202"
rtp_payload() {   # dst-port -> raw mu-law of the PCMU packets
    ip netns exec "$TV_NS" tshark -r "$CAP" -d "udp.port==$1,rtp" -Y "rtp && udp.dstport==$1 && rtp.p_type==0" \
        -T fields -e rtp.payload 2>>"$TV_DIR/tshark-read.err" | tr -d ':\n' |
        "$PY" -c 'import sys, binascii; sys.stdout.buffer.write(binascii.unhexlify(sys.stdin.read().strip()))'
}
rtp_payload "$M202" >"$TV_DIR/agent202.ul" 2>/dev/null
freq=$(sox -t ul -r 8000 -c 1 "$TV_DIR/agent202.ul" -n stat 2>&1 | sed -n 's/^Rough *frequency: *//p')
if [ -n "$freq" ] && [ "$freq" -ge 950 ] && [ "$freq" -le 1050 ]; then
    tv_log "ok: 1: the caller's 1 kHz tone reached agent 202 ($freq Hz)"
else
    tv_fail "1: what reached 202 is not the 1 kHz tone (rough frequency ${freq:-none}, $(stat -c %s "$TV_DIR/agent202.ul") bytes)"
fi

# 2. The second caller hears its position and is offered after the first.
# The log thread may write the line a moment after the calls ended.
announced() { LOG | sip_has "<PlayFile>[^<]*pb_one_caller_ahead.wav</PlayFile>"; }
if tv_wait_for 10 announced; then
    tv_log "ok: 2: 204 was told one caller is ahead"
else
    tv_fail "2: no position announcement played"; LOG | grep -E "ACD|Play" | tail -15
fi
rtp_payload 6110 >"$TV_DIR/c204.ul" 2>/dev/null
"$PY" - "$TV_DIR/c204.ul" <<'PY' >"$TV_DIR/c204.freq"
import sys, math
# The strongest of the prompt frequencies in the caller's audio (Goertzel
# over the whole recording, mu-law decoded).
data = open(sys.argv[1], "rb").read()
def ulaw(b):
    b = ~b & 0xFF
    t = ((b & 0x0F) << 3) + 0x84
    t <<= (b & 0x70) >> 4
    return (0x84 - t) if (b & 0x80) else (t - 0x84)
x = [ulaw(b) for b in data]
best = max((700, 400, 300, 1000), key=lambda f: abs(sum(v * complex(math.cos(2 * math.pi * f * i / 8000), -math.sin(2 * math.pi * f * i / 8000)) for i, v in enumerate(x))))
print(best if x else "none")
PY
heard=$(cat "$TV_DIR/c204.freq")
[ "$heard" = 700 ] && tv_log "ok: 2: the position prompt (700 Hz) reached 204" ||
    tv_fail "2: the strongest prompt tone at 204 is ${heard:-none} Hz"
f2=$(from_of agent202 2)
if echo "$f2" | sip_has 'sip:204@'; then
    tv_log "ok: 2: 204 was offered to 202 after 201 hung up"
else
    tv_fail "2: 202's second call is from: ${f2:-none}"
fi

# 3. The key redirects the third caller to 205.
f205=$(from_of phone205 1)
if echo "$f205" | sip_has 'sip:206@'; then
    tv_log "ok: 3: the key 1 sent 206 to 205"
else
    tv_fail "3: 205 got no call from 206 (${f205:-none})"; LOG | grep -E "DTMF|ACD" | tail -10
fi
[ "$(invites agent202)" = 2 ] || tv_fail "202 got $(invites agent202) calls, not 2"

# 4. The agent group's page (queue account 7) shows the finished calls.
JAR="$TV_DIR/jar.txt"
tv_ns timeout 10 curl -s -c "$JAR" -b "$JAR" -o /dev/null "http://127.0.0.1/"
tv_ns timeout 10 curl -s -c "$JAR" -b "$JAR" -o /dev/null --data-urlencode "login_account=201@localhost" \
    --data-urlencode "login_password=$W201" -d "login=1&login_type=domain" "http://127.0.0.1/login.htm"
tv_ns timeout 10 curl -s -b "$JAR" -o "$TV_DIR/dom_acd.htm" "http://127.0.0.1/dom_acd.htm?id=7"
history=$(sed -n '/<table class="list" id="history">/,/<\/table>/p' "$TV_DIR/dom_acd.htm")
if echo "$history" | grep -q '<td class="cText">[^<]*&#60;sip:201@localhost' &&
    echo "$history" | grep -q '<td class="cText">[^<]*&#60;sip:204@localhost'; then
    tv_log "ok: 4: the agent group's page lists the calls of 201 and 204"
else
    tv_fail "4: the history table of dom_acd.htm: $(echo "$history" | head -c 600)"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${ACD_QUEUE_KEEP:-}" ] && rm -rf "$ACD_QUEUE_KEEP" && cp -r "$TV_DIR" "$ACD_QUEUE_KEEP"
tv_finish
