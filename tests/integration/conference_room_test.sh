#!/usr/bin/env bash
# A conference room end to end, in a network namespace with loopback only,
# against tolvard on a fresh working directory with the default
# configuration for the extensions 40 to 43 on "localhost" and the room
# 800 added (moderator PIN 4725, participant PIN 3618, welcome prompt).
# The caller is sipp registered as 40, which plays its keys as RFC 4733
# events (sipp's dtmf_2833_*.pcap captures):
#   1. the welcome and the PIN prompt are played;
#   2. the wrong PIN 1212 plays the wrong-PIN prompt;
#   3. the moderator PIN 4725 gives the confirmation for one caller, and
#      the leg joins the mixer as moderator (ConfDest "-<room>");
#   4. "*7" mutes the conference (ConfMute true, its log line); "*0" mails
#      the moderator (40, German) the list of callers in the room: aiosmtpd
#      takes it, email/check_template_mail.py checks it (title as subject,
#      tidy -q -e, no brace left, German, the caller's row);
#   5. the caller's BYE is answered;
#   6. three members (baresip as 41, 42, 43) type the participant PIN 3618
#      as RFC 4733 events and join the mixer; each plays a sox tone (1000,
#      700, 1300 Hz) and records what it hears: the others' tones are in
#      its recording, its own is not (Goertzel powers, conference/tones.py).
# Prompts are short sox tones.
# Usage: tests/integration/conference_room_test.sh BUILD_DIR
# (CONFERENCE_ROOM_KEEP=DIR keeps a copy of the working directory.)
# (needs sip-tester, baresip, sox, python3-aiosmtpd, tidy, iproute2; a missing tool or a peer that does not
# answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE
keep_scratch() {
    if [ "$TV_FAILED" != 0 ] && [ -n "${CONFERENCE_ROOM_KEEP:-}" ] && [ -n "$TV_DIR" ]; then
        rm -rf "$CONFERENCE_ROOM_KEEP"; cp -r "$TV_DIR" "$CONFERENCE_ROOM_KEEP" 2>/dev/null
    fi
    tv_cleanup
}
trap keep_scratch EXIT

tv_require sipp sox soxi baresip ip timeout tidy
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
sip_require_dtmf_pcaps "0123456789*#" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
SIP_PORT=5060
PHONE_PORT=5072
tv_netns_setup
tv_default_dir 40 4 || exit 1
rows="<SetEntry table=\"conferences\" row=\"1\">$(column name Board)$(column type open)$(column pin 4725)"
rows+="$(column upin 3618)</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"10\">$(column user 10)$(column domain 1)$(column name 800)$(column display 800)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"10\">$(column alias 10)$(column domain 1)$(column type conferences)$(column id 1)</SetEntry>"
sed -i -e "s|</Config>|$rows</Config>|" \
    -e "s|$(column display_name 'Extension 40')|&$(column email_address 'mod40@example.com')$(column lang_web de)|" \
    "$TV_DIR/default.xml"
grep -q 'table="conferences" row="1"' "$TV_DIR/default.xml" && grep -q 'mod40@example.com' "$TV_DIR/default.xml" ||
    { tv_fail "room not added to default.xml"; exit 1; }

mkdir -p "$TV_DIR/audio_en" "$TV_DIR/audio_moh"
for p in co_welcome_conference co_enter_pin co_wrong_pin co_right_pin co_only_one co_there_is co_there_are \
    co_more_participants co_say_name co_record; do
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/$p.wav" synth 0.3 sine 600 vol 0.3 ||
        { tv_fail "sox could not make prompt $p"; exit 1; }
done
for p in dingdong dongding mb_beep; do
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/$p.wav" synth 0.2 sine 1600 vol 0.3 ||
        { tv_fail "sox could not make tone $p"; exit 1; }
done
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><email_from>pbx@localhost</email_from><email_global>true</email_global><email_smtp>127.0.0.1:2525</email_smtp></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
MAILS="$TV_DIR/mails"
mkdir -p "$MAILS"
ip netns exec "$TV_NS" timeout 300 /usr/bin/python3 "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$MAILS.out" 2>&1 &
tv_wait_for 20 grep -q ready "$MAILS.out" || { tv_fail "the SMTP peer did not start"; cat "$MAILS.out"; exit 1; }

tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
sip_register_port 40 "$P40" "$PHONE_PORT" "$SIP_PORT" || exit 1

# The keys: a pause before each, longer ones between the PINs so that each
# prompt has begun; equal keys never follow each other (one capture's
# events carry the same timestamp and would count once).
KEYS="$(sip_keys_xml ",1212,4725,,*7,*0" 600 2500 first)"
/usr/bin/python3 - "$HERE/conference_room/room_call.xml" "$TV_DIR/room.xml" "$KEYS" <<'PY'
import sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(text.replace("@KEYS@", sys.argv[3]))
PY
(cd "$TV_DIR" && timeout 90 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/room.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$PHONE_PORT" -mp 6100 -s 800 -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 \
    -nostdin -timeout 60s -timeout_error -trace_msg -message_file "$TV_DIR/room.msg" \
    >"$TV_DIR/room.out" 2>&1 </dev/null)
rc=$?
[ "$rc" = 0 ] || { tv_fail "the caller's call ($rc)"; tail -15 "$TV_DIR/room.out";
    grep -aE "^(SIP/2.0|[A-Z]+ sip)" "$TV_DIR/room.msg" | head -20; }

check() {   # label pattern
    if LOG | sip_has -E -- "$2"; then tv_log "ok: $1"; else tv_fail "$1: no '$2' in the log"; fi
}
check "1: welcome played" "Play audio_en/co_welcome_conference.wav"
check "1: PIN prompt played" "Play audio_en/co_enter_pin.wav"
check "2: wrong PIN prompt" "Play audio_en/co_wrong_pin.wav"
check "3: confirmation for one caller" "Play audio_en/co_only_one.wav"
check "3: joined the mixer as moderator" "<ConfDest>-10</ConfDest>.*<Moderator>true</Moderator>"
check "4: *7 mutes the conference" "Conference: \\*7 is pressed, mute the conf -10 users"
check "4: ConfMute sent" "<Conference>-10</Conference><Mute>true</Mute>"
out=$(/usr/bin/python3 "$HERE/email/check_template_mail.py" "$MAILS" "Teilnehmer der Konferenz 800" --wait 20 --lang de \
    --has "<td>40</td>") && tv_log "ok: 4: *0 mails the list of callers: $out" || tv_fail "4: *0: $(tr '\n' '|' <<<"$out")"
if [ "$rc" = 0 ]; then
    awk '/^BYE /{b=1} b && /^SIP\/2.0 200 /{f=1} END{exit !f}' "$TV_DIR/room.msg" &&
        tv_log "ok: 5: the BYE was answered" ||
        tv_fail "5: no 200 for the BYE"
fi
# 6. Three members (baresip as 41, 42 and 43) enter with the participant
# PIN typed as RFC 4733 events; each plays its own sox tone and records
# what it hears (sndfile): the others' tones are in it, its own is not.
FREQS=(1000 700 1300)
for i in 1 2 3; do
    ext=$((40 + i))
    home="$TV_DIR/member$i"
    mkdir -p "$home/dump"
    sox -n -r 8000 -c 1 -b 16 "$home/tone.wav" synth 60 sine "${FREQS[$((i - 1))]}" vol 0.25 ||
        tv_fail "sox could not make the tone of member $i"
    cat >"$home/config" <<CFG
poll_method		poll
sip_listen		127.0.0.1:161${i}0
module_path		/usr/lib/baresip/modules
module			stdio.so
module			g711.so
module			aufile.so
module			sndfile.so
module_app		account.so
module_app		menu.so
audio_source		aufile,$home/tone.wav
snd_path		$home/dump
net_interface		lo
CFG
    printf '<sip:%s@localhost>;auth_pass=%s;outbound="sip:127.0.0.1:%s";regint=0;audio_codecs=pcmu\n' \
        "$ext" "$(eval echo "\$P$ext")" "$SIP_PORT" >"$home/accounts"
    mkfifo "$home/in"
    (cd "$home" && HOME="$home" exec timeout 120 ip netns exec "$TV_NS" baresip -f "$home" <"$home/in" \
        >"$home/out.txt" 2>&1) &
    MPIDS[$i]=$!
    eval "exec $((6 + i))>\"$home/in\""
done
bare() { printf '%s' "$2" >&$((6 + $1)); }
for i in 1 2 3; do tv_wait_port udp "161${i}0" || tv_fail "6: member $i's baresip does not listen"; done
count_log() { LOG | grep -cF -- "$1"; }
joined() { [ "$(LOG | grep -c "<ConfDest>-10</ConfDest>.*<Moderator>false</Moderator>")" -ge "$1" ]; }
for i in 1 2 3; do
    prompts=$(count_log "Play audio_en/co_enter_pin.wav")
    bare $i "/dial sip:800@localhost"$'\n'
    tv_wait_for 15 grep -qs 'established' "$TV_DIR/member$i/out.txt" ||
        { tv_fail "6: member $i was not answered"; tail -5 "$TV_DIR/member$i/out.txt"; }
    # The PIN is typed once its prompt plays, each key once the exchange
    # has the one before.
    tv_wait_for 15 eval '[ "$(count_log "Play audio_en/co_enter_pin.wav")" -gt "$prompts" ]' ||
        tv_fail "6: member $i was not asked for the PIN"
    for k in 3 6 1 8; do
        keys=$(count_log "Received DTMF $k")
        bare $i "$k"
        tv_wait_for 10 eval '[ "$(count_log "Received DTMF $k")" -gt "$keys" ]' || tv_fail "6: member $i's key $k did not arrive"
    done
    tv_wait_for 15 joined "$i" || tv_fail "6: member $i did not join the mixer"
done
sleep 4   # the recordings' last four seconds, which are analysed, hold all three members
for i in 1 2 3; do bare $i "/hangup"$'\n'; done
for i in 1 2 3; do
    tv_wait_for 10 grep -qaiE "terminated|closed" "$TV_DIR/member$i/out.txt" || tv_fail "6: member $i's call did not end"
done
for i in 1 2 3; do bare $i "/quit"$'\n'; done
for i in 1 2 3; do eval "exec $((6 + i))>&-"; done
# Each baresip has written its recording once it has ended.
for i in 1 2 3; do tv_wait_for 10 tv_gone "${MPIDS[$i]}" || tv_fail "6: member $i's baresip did not end"; done
for i in 1 2 3; do
    f=$(ls "$TV_DIR/member$i/dump/"*dec*.wav 2>/dev/null | head -1)
    own=${FREQS[$((i - 1))]}
    [ -n "$f" ] && [ -s "$f" ] || { tv_fail "6: member $i wrote no audio"; continue; }
    sox "$f" -r 8000 -c 1 -b 16 "$TV_DIR/heard$i.wav" 2>/dev/null
    secs=$(soxi -D "$TV_DIR/heard$i.wav" 2>/dev/null)
    skip=$(/usr/bin/python3 -c "print(max(0.0, float('${secs:-0}') - 4.0))" 2>/dev/null)
    powers=$(/usr/bin/python3 "$HERE/conference/tones.py" "$TV_DIR/heard$i.wav" "${skip:-0}" 2.5 "${FREQS[@]}")
    verdict=$(/usr/bin/python3 - "$own" "$powers" <<'PY'
import sys
own = sys.argv[1]
p = dict(l.split() for l in sys.argv[2].splitlines() if len(l.split()) == 2)
others = [float(v) for f, v in p.items() if f != own]
print("ok" if len(others) == 2 and all(v > 0.2 for v in others) and float(p.get(own, 1)) < 0.02 else "bad")
PY
)
    if [ "$verdict" = ok ]; then
        tv_log "ok: 6: member $i (own $own Hz) hears $(echo $powers | tr '\n' ' ')"
    else
        tv_fail "6: member $i (own $own Hz) hears: $(echo $powers | tr '\n' ' ')"
    fi
done
tv_finish
