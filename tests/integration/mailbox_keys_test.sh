#!/usr/bin/env bash
# The mailbox owner's keys end to end, in a network namespace with loopback
# only, against tolvard on a fresh working directory with the default
# configuration for the extensions 40 to 42 on "localhost" (mailbox prefix
# "8", so 40 dialling 840 reaches its own mailbox as its owner). Every
# prompt the test listens for is a sox tone of its own frequency; the
# mailbox of 40 holds three new messages (tones as well), each shared with
# 41 as a copy filed by mailbox_access (same Call-ID, same file). A sipp UAC as 40 plays its keys as RFC 4733 events (sip-tester's
# dtmf_2833_*.pcap captures) and tshark captures what the exchange plays to
# it; the tones found in the capture, in order, show:
#   the PIN prompt; the PIN typed (4725) -> the first message; "9" -> it
#   and its copy of 41 are heard (both rows new "false") and the second
#   message plays; "7" -> it and its copy of 41 are deleted (both row
#   files gone), "message deleted", the third message; "6" (long form:
#   the language has mb_to_move2), "1", "41#" -> the message moves to 41
#   (its row's user is 41, new); the main menu; "2", "3692", "1" -> 40's
#   PIN is 3692 in its extensions row file.
# Left out here (unit-tested): the short forwarding form, copies to groups,
# the caller's keys, playback speed.
# Usage: tests/integration/mailbox_keys_test.sh BUILD_DIR
# (MAILBOX_KEYS_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, tshark, sox, iproute2, python3; a missing tool or a
# peer that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp tshark sox ip timeout
[ -x "$PY" ] || { tv_fail "$PY is missing"; exit 1; }
sip_require_dtmf_pcaps "0123456789*#" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
SCEN="$HERE/mailbox_keys"
SIP_PORT=5060
UAC_MEDIA=6420
tv_netns_setup
tv_default_dir 40 3 || exit 1

# Keys replayed from the same capture carry the same RTP timestamp, so two
# equal keys in a row count as one: no key below follows itself.
PIN40=4725
NEWPIN=3692
sed -i "0,/<Column name=\"mb_pin\">[0-9]*</s//<Column name=\"mb_pin\">$PIN40</" "$TV_DIR/default.xml"
grep -q "name=\"mb_pin\">$PIN40<" "$TV_DIR/default.xml" || { tv_fail "40's PIN not set"; exit 1; }
# Messages 1 to 3 of 40 (users row 1), each shared with 41 (users row 2)
# by the copies 4 to 6 (same Call-ID, same file), as row files of the
# messages table. The order in which they are played comes from the
# capture: the first gets "9", the second "7", the third is forwarded.
mkdir -p "$TV_DIR/messages"
msg() {   # row user file
    printf '<?xml version="1.0" encoding="utf-8"?>\n<row><callid>shared-%s@test</callid><duration>1</duration><filename>recordings/msg%s.wav</filename><from>&lt;sip:42@localhost&gt;</from><new>true</new><to>&lt;sip:40@localhost&gt;</to><type>vmail</type><user>%s</user></row>' \
        "$3" "$3" "$2" >"$TV_DIR/messages/$1.xml"
}
for n in 1 2 3; do
    msg "$n" 1 "$n"
    msg $((n + 3)) 2 "$n"
done
echo 7 >"$TV_DIR/messages/index.txt"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column mb_prefix 8)|" "$TV_DIR/default.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# One frequency per prompt the test listens for.
declare -A HZ=([bi_1]=300 [ex_enter_access_code]=400 [mb_number]=600 [msg1]=1100 [msg2]=1300 [msg3]=1500
    [mb_message_deleted]=800 [mb_move]=900 [code_speeda]=1000 [mb_moving]=1200 [mb_main_menu]=1400
    [mb_pin_greet]=1600 [mb_pin_verify1]=1800 [mb_to_move2]=2000)
mkdir -p "$TV_DIR/audio_en" "$TV_DIR/recordings"
for name in "${!HZ[@]}"; do
    case "$name" in
    msg*) f="$TV_DIR/recordings/$name.wav" ;;
    *) f="$TV_DIR/audio_en/$name.wav" ;;
    esac
    sox -n -r 8000 -c 1 -b 16 "$f" synth 0.6 sine "${HZ[$name]}" vol 0.5 || { tv_fail "sox could not make $name"; exit 1; }
done

# Keys as RFC 4733 captures; "," waits a second more.
keys_xml() { sip_keys_xml "$1" 450 1000 first; }
# PIN prompt; PIN -> "you have", message 1 with its menu; "9" while it is
# played -> message 2; "7" -> deleted, message 3; "6" -> forwarding menu;
# "1" -> the destination prompt; "41#" -> moved, then the menu; "2" -> the
# new PIN prompt; the new PIN -> read back; "1" -> the menu again.
KEYS=",,${PIN40},,,,9,,,7,,,,6,,1,,41#,,,,,,2,,${NEWPIN},,,1,,,"
"$PY" - "$SCEN/owner_call.xml.in" "$TV_DIR/owner.xml" "$(keys_xml "$KEYS")" <<'PY'
import sys
text = open(sys.argv[1]).read().replace("@KEYS@", sys.argv[3])
open(sys.argv[2], "w").write(text)
PY

tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }

(exec timeout 90 ip netns exec "$TV_NS" tshark -q -i lo -f "udp port $UAC_MEDIA" -w "$TV_DIR/owner.pcap" \
    >"$TV_DIR/tshark.out" 2>&1) &
CAP=$!
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"
(cd "$TV_DIR" && timeout 80 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/owner.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5074 -mp "$UAC_MEDIA" -s 840 -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 \
    -nostdin -timeout 70s -timeout_error -trace_msg -message_file "$TV_DIR/owner.msg" \
    >"$TV_DIR/owner.out" 2>&1 </dev/null)
rc=$?
tv_capture_flushed "$TV_DIR/owner.pcap" 9 "$UAC_MEDIA" || tv_fail "the capture of the owner's call is incomplete"
kill "$CAP" 2>/dev/null
wait "$CAP" 2>/dev/null
[ "$rc" = 0 ] && tv_log "ok: the owner's call ran through" ||
    { tv_fail "the owner's call ended with $rc"; tail -20 "$TV_DIR/owner.out"; }

# The tones the exchange played to the phone, in order.
tshark -r "$TV_DIR/owner.pcap" -d "udp.port==$UAC_MEDIA,rtp" -Y "rtp && udp.dstport == $UAC_MEDIA && rtp.p_type == 0" \
    -T fields -e frame.time_relative -e rtp.payload 2>/dev/null |
    "$PY" "$SCEN/tones.py" "${HZ[@]}" >"$TV_DIR/tones.txt"
heard=$(awk '{ printf "%s ", $1 }' "$TV_DIR/tones.txt")
tv_log "tones heard: $heard"
# The prompts in order, the three messages in the order played (A, B, C):
# PIN, A, B, deleted, C, forwarding menu, destination, moved, main menu,
# new PIN, read back, main menu.
order=$("$PY" - "$TV_DIR/tones.txt" <<'PY'
import sys
heard = [int(line.split()[0]) for line in open(sys.argv[1]) if line.strip()]
messages = {1100: 1, 1300: 2, 1500: 3}
played = []
for f in heard:
    if f in messages and messages[f] not in played:
        played.append(messages[f])
if len(played) != 3:
    print("messages played: %s" % played)
    sys.exit(1)
a, b, c = [f for n in played for f, m in messages.items() if m == n]
want = [400, a, b, 800, c, 900, 1000, 1200, 1400, 1600, 1800, 1400]
i = 0
for f in heard:
    if i < len(want) and f == want[i]:
        i += 1
if i < len(want):
    print("prompt %d Hz (number %d of %s) not heard in order" % (want[i], i + 1, want))
    sys.exit(1)
print(" ".join(str(n) for n in played))
PY
)
if [ $? = 0 ]; then
    read -r A B C <<<"$order"
    tv_log "ok: the prompts came in order (messages played $A, $B, $C)"
else
    tv_fail "$order"
    A=1 B=2 C=3
fi

cell() {   # table row column
    sed -n "s|.*<$3>\([^<]*\)</$3>.*|\1|p" "$TV_DIR/$1/$2.xml" 2>/dev/null | head -1
}
check() {   # what condition...
    local what="$1"; shift
    if tv_wait_for 10 "$@"; then tv_log "ok: $what"; else tv_fail "$what"; fi
}
is() { [ "$(cell "$1" "$2" "$3")" = "$4" ]; }   # table row column value
gone() { [ ! -e "$TV_DIR/$1/$2.xml" ]; }   # table row
heard_both() { is messages "$A" new false && is messages $((A + 3)) new false; }
deleted_both() { gone messages "$B" && gone messages $((B + 3)); }
moved() { is messages "$C" user 2 && is messages "$C" new true && is messages $((C + 3)) user 2; }
new_pin() { is extensions 1 mb_pin "$NEWPIN"; }
check "9 marked the first message and 41's copy heard" heard_both
check "7 deleted the second message and 41's copy" deleted_both
check "the third message moved to 41 as new" moved
check "40's new PIN is in its row file" new_pin
if [ -n "${MAILBOX_KEYS_KEEP:-}" ]; then rm -rf "$MAILBOX_KEYS_KEEP"; cp -r "$TV_DIR" "$MAILBOX_KEYS_KEEP"; fi

tv_finish
