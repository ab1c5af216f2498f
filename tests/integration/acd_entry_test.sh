#!/usr/bin/env bash
# Agent groups end to end: entry into a queue and agent login, in a network
# namespace with loopback only, against tolvard on a fresh working directory
# with the default configuration of tools/make_default_config.sh for the
# extensions 201 to 205 on "localhost" and, added to it:
#   queue 300: jump "20*", ipos "false", welcome prompt (a 1 kHz sox tone),
#              music row 1 (a 440 Hz sox tone), night service by the flag
#              800 (off) to 204;
#   queue 310: night service by the flag 801 (on) to 204;
#   the domain's black list holding 205; the agent codes *64 and *65.
#   1. baresip (201) and linphonec (202) dial *64300: the saved acds row of
#      300 holds "201 202" (ipos "false": in login order) and each has an
#      open login row; linphonec dials *65300: "201" stays, 202's row is
#      closed with "logout";
#   2. sipp as 203 calls 300: answered with 200, the RTP it gets is first
#      the welcome tone (about 1000 Hz) and then the music (about 440 Hz),
#      the strongest frequency of sox's stat -freq on the payloads of the
#      tshark capture;
#   3. sipp registered as 204 answers; 203 calls 310: the flag is on, so the
#      call reaches 204 ("ACD: Night service is active. Send calls to 204");
#   4. sipp as 205 calls 300: refused with 486 "Black listed Number".
# Usage: tests/integration/acd_entry_test.sh BUILD_DIR
# (ACD_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, baresip, linphonec, tshark, sox, iproute2; a missing
# tool or a peer that does not answer fails the test). Every wait is
# bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp baresip linphonec tshark sox ip timeout
[ -x "$PY" ] || { tv_fail "$PY is missing"; exit 1; }
SCEN="$HERE/acd_entry"
SIP_PORT=5060
CALLER_PORT=5070
UAS_PORT=5074
BLACK_PORT=5076
CALLER_MEDIA=6200
tv_netns_setup
tv_default_dir 201 5 || exit 1

account() {   # users-row name type record
    printf '<SetEntry table="user_alias" row="%s">%s%s%s%s</SetEntry>' "$1" "$(column user "$1")" \
        "$(column domain 1)" "$(column name "$2")" "$(column display "$2")"
    printf '<SetEntry table="users" row="%s">%s%s%s%s</SetEntry>' "$1" "$(column alias "$1")" \
        "$(column domain 1)" "$(column type "$3")" "$(column id "$4")"
}
rows="$(account 6 300 acds 1)$(account 7 310 acds 2)$(account 8 800 srvflags 1)$(account 9 801 srvflags 2)"
rows+="<SetEntry table=\"acds\" row=\"1\">$(column jump '20*')$(column ipos false)$(column wavfile0 '$a/acd_welcome.wav')"
rows+="$(column moh 1)$(column flag 800)$(column night 204)</SetEntry>"
rows+="<SetEntry table=\"acds\" row=\"2\">$(column flag 801)$(column night 204)</SetEntry>"
rows+="<SetEntry table=\"srvflags\" row=\"1\">$(column state false)</SetEntry>"
rows+="<SetEntry table=\"srvflags\" row=\"2\">$(column state true)</SetEntry>"
rows+="<SetEntry table=\"mohs\" row=\"1\">$(column string 'file:queue_music.wav')</SetEntry>"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column code_agent_login '*64')$(column code_agent_logout '*65')|" \
    "$TV_DIR/default.xml"
grep -q 'table="acds" row="2"' "$TV_DIR/default.xml" && grep -q 'code_agent_logout">\*65<' "$TV_DIR/default.xml" ||
    { tv_fail "rows not added to default.xml"; exit 1; }

# The black list entry as the address book's binary row file (the default
# configuration's import keeps no number in it): "TLVB", then per cell a
# 16-bit name length, the name, a 32-bit value length and the value.
mkdir -p "$TV_DIR/adrbook"
"$PY" -c '
import struct, sys
cells = [("domain", "1"), ("number", "205"), ("type", "black")]
data = b"TLVB" + b"".join(struct.pack(">H", len(k)) + k.encode() + struct.pack(">I", len(v)) + v.encode() for k, v in cells)
open(sys.argv[1] + "/1.xml", "wb").write(data)
open(sys.argv[1] + "/index.txt", "w").write("2")
' "$TV_DIR/adrbook" || { tv_fail "could not write the black list entry"; exit 1; }
mkdir -p "$TV_DIR/audio_en" "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/acd_welcome.wav" synth 1.5 sine 1000 vol 0.5 &&
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/queue_music.wav" synth 20 sine 440 vol 0.5 ||
    { tv_fail "sox could not make the welcome and the music"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
# The log writer has a thread of its own: a line may come a little later.
logged() { tv_wait_for 5 sh -c "cat '$TV_DIR'/log-*.txt 2>/dev/null | grep -qF '$1'"; }
cell() {   # table row column
    sed -n "s/.*<$3>\([^<]*\)<.*/\1/p" "$TV_DIR/$1/$2.xml" 2>/dev/null
}
agents_are() { [ "$(cell acds 1 agents)" = "$1" ]; }
# The login rows of an agent (users row) in queue 300 (users row 6) as
# "s n r" words, "-" for an empty cell, in row order.
journal() {
    local f out=""
    for f in $(ls "$TV_DIR"/login/*.xml 2>/dev/null | sort -V); do
        grep -q "<e>$1</e>" "$f" && grep -q "<g>6</g>" "$f" || continue
        local s n r
        s=$(sed -n 's/.*<s>\([^<]*\)<.*/\1/p' "$f"); n=$(sed -n 's/.*<n>\([^<]*\)<.*/\1/p' "$f")
        r=$(sed -n 's/.*<r>\([^<]*\)<.*/\1/p' "$f")
        out+="$([ -n "$s" ] && echo S || echo -) $([ -n "$n" ] && echo N || echo -) ${r:--};"
    done
    printf '%s' "$out"
}

# 1. The agents log in and out with the star codes.
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 201 "$P201" "$SIP_PORT" 5041 100 "$TV_DIR/baresip.out"
exec 7>"$BHOME/in"
bare() { printf '%s\n' "$1" >&7; }
LHOME="$TV_DIR/linphone"
tv_linphonec_start "$LHOME" 202 "$P202" "$SIP_PORT" 5042 100 "$TV_DIR/linphonec.out"
exec 8>"$LHOME/in"
lin() { printf '%s\n' "$1" >&8; }
# Asks linphonec for its state on each try that does not find it yet; the
# answer is read on the next try.
both_registered() {
    grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" &&
        grep -qaE "[Rr]egistration .*successful|registered=1|registered, " "$TV_DIR/linphonec.out" && return 0
    lin "status register"
    return 1
}
tv_wait_for 20 both_registered && tv_log "ok: 1: baresip (201) and linphonec (202) registered" ||
    { tv_fail "1: the phones did not register"; tail -5 "$TV_DIR/baresip.out"; tail -5 "$TV_DIR/linphonec.out"; }
bare "/dial sip:*64300@localhost"
if tv_wait_for 15 agents_are 201; then tv_log "ok: 1: baresip dialled *64300, 300's agents are \"201\""
else tv_fail "1: after 201's login 300's agents are '$(cell acds 1 agents)'"; fi
bare "/hangup"
L0=$(tv_file_size "$TV_DIR/linphonec.out")
lin "call sip:*64300@127.0.0.1:$SIP_PORT"
if tv_wait_for 15 agents_are "201 202"; then tv_log "ok: 1: linphonec dialled *64300, 300's agents are \"201 202\""
else tv_fail "1: after 202's login 300's agents are '$(cell acds 1 agents)'"; fi
lin "terminate"
[ "$(journal 1)" = "S - -;" ] && [ "$(journal 2)" = "S - -;" ] &&
    tv_log "ok: 1: an open login row for each agent" || tv_fail "1: login rows '$(journal 1)' and '$(journal 2)'"
# linphonec places its next call once this one has ended.
tv_wait_for 15 tv_output_has_since "$TV_DIR/linphonec.out" "$L0" "Call [0-9]+ with .* ended" ||
    tv_fail "1: linphonec's login call did not end"
lin "call sip:*65300@127.0.0.1:$SIP_PORT"
if tv_wait_for 15 agents_are 201; then tv_log "ok: 1: linphonec dialled *65300, 300's agents are \"201\""
else tv_fail "1: after 202's logout 300's agents are '$(cell acds 1 agents)'"; fi
lin "terminate"
tv_wait_for 5 sh -c "[ \"\$(ls '$TV_DIR'/login | wc -l)\" -ge 2 ]"
[ "$(journal 2)" = "S N logout;" ] && tv_log "ok: 1: 202's login row closed with \"logout\"" ||
    tv_fail "1: 202's login rows '$(journal 2)'"
logged "Agent 202 is logged out of 300" || tv_fail "1: no \"Agent 202 is logged out of 300\" in the log"
bare "/quit"
lin "quit"
exec 7>&- 8>&-

sipp_call() {   # name scenario from service port [sipp-arguments...]
    local name="$1" scenario="$2" from="$3" service="$4" port="$5" pass
    shift 5
    pass=$(eval echo "\$P$from")
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$scenario" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 \
        -p "$port" -s "$service" -set from "$from" -set host localhost -au "$from" -ap "$pass" -m 1 -nostdin \
        -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/$name.msg" "$@" \
        >"$TV_DIR/$name.out" 2>&1 </dev/null)
}
show_sipp() { tail -n 10 "$TV_DIR/$1.out"; grep -aE "^(SIP/2.0|[A-Z]+ sip)" "$TV_DIR/$1.msg" | head -20; }

# 2. A caller enters queue 300: welcome, then music.
CAP="$TV_DIR/queue.pcap"
(exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo -f "udp dst port $CALLER_MEDIA" -w "$CAP" \
    >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark did not start capturing"; exit 1; }
sed 's/@LISTEN@/6000/' "$SCEN/uac_call.xml" >"$TV_DIR/uac_6s.xml"
sed 's/@LISTEN@/1000/' "$SCEN/uac_call.xml" >"$TV_DIR/uac_1s.xml"
if sipp_call queue "$TV_DIR/uac_6s.xml" 203 300 "$CALLER_PORT" -mp "$CALLER_MEDIA"; then
    tv_log "ok: 2: 203's call to 300 answered, ended by the caller after 6 s"
else
    tv_fail "2: 203's call to 300"; show_sipp queue
fi
# The capture ends once it holds the music's last packet read below.
tv_wait_for 10 tv_capture_has "$CAP" "frame.time_relative >= 5.5" || tv_fail "2: the capture holds less than 5.5 s of media"
kill "$TSHARK" 2>/dev/null
wait "$TSHARK" 2>/dev/null
# The payloads to the caller's media port as mu-law, cut into the welcome's
# time and the music's. The exchange answers, sends the queue's music at an
# eighth of its level at once, and starts the welcome over it when the
# caller's first packet comes or after 50 packets of its own (this caller
# sends none); on a loaded machine the welcome's start moves further. So
# the welcome is found by its level: it starts at the first packet loud
# above the quiet music (a peak over 8000), its window is the second from
# there, the music's 2 to 4.5 s from there (the welcome lasts 1.5 s).
ip netns exec "$TV_NS" tshark -r "$CAP" -d "udp.port==$CALLER_MEDIA,rtp" -Y rtp -T fields \
    -e frame.time_relative -e rtp.payload 2>/dev/null | "$PY" -c '
import sys
def linear(u):
    u = ~u & 0xff
    m = (((u & 0x0f) << 3) + 0x84 << ((u >> 4) & 7)) - 0x84
    return -m if u & 0x80 else m
rows = [l.split("\t") for l in sys.stdin.read().splitlines() if "\t" in l]
rows = [(float(t), bytes.fromhex(p.replace(":", ""))) for t, p in rows if p]
t0 = rows[0][0] if rows else 0
loud = [t for t, p in rows if max(abs(linear(b)) for b in p) > 8000]
tw = loud[0] if loud else None
for name, a, b in (("welcome", 0.0, 1.0), ("music", 2.0, 4.5)):
    open(sys.argv[1] + "/" + name + ".ul", "wb").write(
        b"".join(p for t, p in rows if tw is not None and a <= t - tw < b))
print("%d RTP packets, the welcome from %s s" % (len(rows), "%.2f" % (tw - t0) if tw is not None else "nowhere"))
' "$TV_DIR" >"$TV_DIR/rtp-count.txt"
strongest() {   # mu-law file -> the strongest frequency of sox's spectrum
    [ -s "$1" ] || return 0
    sox -t ul -r 8000 -c 1 "$1" -n stat -freq 2>&1 |
        awk 'NF == 2 && $1 + 0 > 0 { p[$1] += $2 } END { for (k in p) if (p[k] > best) { best = p[k]; at = k }; if (best > 0) printf "%d\n", at + 0.5 }'
}
fw=$(strongest "$TV_DIR/welcome.ul")
fm=$(strongest "$TV_DIR/music.ul")
tv_log "2: $(cat "$TV_DIR/rtp-count.txt"); welcome ${fw:-none} Hz, then ${fm:-none} Hz"
if [ -n "$fw" ] && [ "$fw" -ge 950 ] && [ "$fw" -le 1050 ]; then tv_log "ok: 2: the caller hears the welcome tone"
else tv_fail "2: the loud start is not the 1 kHz welcome (${fw:-nothing})"; fi
if [ -n "$fm" ] && [ "$fm" -ge 420 ] && [ "$fm" -le 460 ]; then tv_log "ok: 2: then the queue's music"
else tv_fail "2: after the welcome the caller hears ${fm:-nothing}, not the 440 Hz music"; fi
logged "ACD: Set priority to 1" || tv_fail "2: no \"ACD: Set priority to 1\" in the log"

# 3. With the flag 801 on, queue 310 sends its callers to 204.
sip_register_port 204 "$P204" "$UAS_PORT" "$SIP_PORT" || exit 1
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/uas_answer.xml" -i 127.0.0.1 -p "$UAS_PORT" \
    -mp 6300 -m 1 -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/night.msg" \
    >"$TV_DIR/night.out" 2>&1 </dev/null) &
UAS=$!
tv_wait_port udp "$UAS_PORT" || tv_fail "3: the night destination's sipp does not listen"
if sipp_call night-caller "$TV_DIR/uac_1s.xml" 203 310 "$CALLER_PORT" -mp "$CALLER_MEDIA"; then
    tv_log "ok: 3: 203's call to 310 answered"
else
    tv_fail "3: 203's call to 310"; show_sipp night-caller
fi
wait "$UAS"
rc=$?
[ "$rc" = 0 ] && grep -aq "^INVITE sip:204@" "$TV_DIR/night.msg" &&
    tv_log "ok: 3: the night destination 204 got the call and its BYE" ||
    { tv_fail "3: the night destination's phone ($rc)"; show_sipp night; }
logged "ACD: Night service is active. Send calls to 204" ||
    tv_fail "3: no \"ACD: Night service is active. Send calls to 204\" in the log"

# 4. A black-listed caller.
# The address book is read in the background some seconds after the start;
# the steps above may end before it holds the black list entry.
logged "Table adrbook: Finished reading 1 rows" || tv_fail "4: the address book was never read"
# From a port of its own: the earlier calls' late retransmissions to the
# caller's port must not meet this scenario.
if sipp_call black "$SCEN/uac_refused.xml" 205 300 "$BLACK_PORT"; then
    grep -aq "^SIP/2.0 486 Black listed Number" "$TV_DIR/black.msg" &&
        tv_log "ok: 4: 205 refused with 486 Black listed Number" || tv_fail "4: 486 without its reason"
else
    tv_fail "4: 205's call to 300 was not refused with 486"; show_sipp black
fi
logged "ACD: Caller 205 is on black list, dropping the call" || tv_fail "4: the black list was not logged"

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${ACD_KEEP:-}" ] && rm -rf "$ACD_KEEP" && cp -r "$TV_DIR" "$ACD_KEEP"
tv_finish
