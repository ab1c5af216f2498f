#!/bin/bash
# The message, conference and instant-message actions and lists against
# tolvard with the stored pages, on a fresh working directory (extensions
# 40 and 41 on "localhost"; mailbox prefix "8"; two scheduled conferences
# in default.xml: row 1 moderated by 41, row 2 by 40):
#   1. a sipp caller as 40 dials 841 and leaves a message (espeak-ng speech
#      as PCMU): curl as 41 sees it on "usr_mailbox.htm" with its "?msgdel="
#      and "message.wav?msg=" links, fetches the sound (`file` says WAVE),
#      and "msgdel" removes it; 40's "msgdel" of it had removed nothing;
#   2. "usr_conf.htm?sched_conf=1" answers "text/calendar;charset="utf-8""
#      (curl -D -) whose text python3-icalendar reads (one VEVENT, the
#      name); "sched_conf=2" (40's) and "delete_conf=2" serve the page and
#      leave the row, with "Cannot delete conference because ID does not
#      match moderator ID" logged; "delete_conf=1" removes row 1; "addconf"
#      for room 800 mails its invitation to python3-aiosmtpd
#      (`email/smtp_peer.py`) with a calendar REQUEST;
#   3. baresip registered as 40 receives 41's "sendim" text ("nobody" is
#      skipped), and the page shows one device reached; a 1 000-word "im_dest" reaches none;
#   4. tidy -q -e finds no error in the pages.
# Usage: profile_actions_test.sh [build-dir]
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
. "$HERE/sip_helpers.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require curl ip sipp sox espeak-ng baresip tidy file
"$PY" -c 'import icalendar' 2>/dev/null || { tv_log "FAIL: python3-icalendar is not installed"; exit 1; }
SIP_PORT=5060
tv_netns_setup
tv_default_dir 40 2 || exit 1
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
now=$(date +%s)
sched() {   # row moderator name
    printf '<SetEntry table="schedules" row="%d"><Column name="moderator">%d</Column><Column name="name">%s</Column><Column name="start">%d</Column><Column name="end">%d</Column><Column name="mpin">%d</Column><Column name="upin">%d</Column></SetEntry>' \
        "$1" "$2" "$3" $((now + 86400)) $((now + 90000)) $((4710 + $1)) $((3610 + $1))
}
rows="$(sched 1 2 'Weekly sync')$(sched 2 1 'Other meeting')"
# Room 800 for addconf.
rows+="<SetEntry table=\"conferences\" row=\"1\">$(column name Board)$(column type open)$(column length 4)</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"10\">$(column user 10)$(column domain 1)$(column name 800)$(column display 800)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"10\">$(column alias 10)$(column domain 1)$(column type conferences)$(column id 1)</SetEntry>"
sed -i -e "s|<SetEntry table=\"domains\" row=\"1\">|&$(column mb_prefix 8)$(column mb_timeout 3)$(column camp_enabled false)$(column email_from pbx@localhost)|" \
    -e "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
grep -q 'table="schedules" row="2"' "$TV_DIR/default.xml" || { tv_fail "default.xml could not be prepared"; exit 1; }
a="$TV_DIR/audio_en"
tv_make_prompts "$a" mb_this_is_the_mailbox_of="this is the mailbox of" bi_1=one bi_4=four \
    mb_leave_msg_after_tone="leave a message" mb_thank_you_for_message="thank you" || exit 1
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/mb_beep.wav" synth 0.3 sine 1000 vol 0.5 || { tv_fail "sox beep"; exit 1; }
espeak-ng -w "$TV_DIR/speech.wav" "the quick brown fox jumps over the lazy dog again and again and again" &&
    sox "$TV_DIR/speech.wav" -r 8000 -c 1 -t ul "$TV_DIR/speech.ul" trim 0 4 || { tv_fail "speech"; exit 1; }
greeting_ms=$(for f in mb_this_is_the_mailbox_of bi_4 bi_1 mb_leave_msg_after_tone; do soxi -D "$a/$f.wav"; done |
    awk '{ t += $1 } END { printf "%d", (t + 2) * 1000 }')

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_from>pbx@localhost</email_from><email_smtp>127.0.0.1:2525</email_smtp><timezone>GMT</timezone></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
MAILS="$TV_DIR/mails"
mkdir -p "$MAILS"
ip netns exec "$TV_NS" "$PY" "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$MAILS.out" 2>&1 &
tv_wait_for 20 grep -q ready "$MAILS.out" || { tv_fail "the SMTP peer did not start: $(cat "$MAILS.out")"; exit 1; }
tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

login() {   # jar account password
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/" || true
    local out
    out=$(tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -w '%{redirect_url}' --data-urlencode "login_account=$2" \
        --data-urlencode "login_password=$3" -d "login=1&login_type=user" "$URL/login.htm" || true)
    [ "$out" = "$URL/usr_index.htm" ] || { tv_fail "login $2: $out"; exit 1; }
}
J40="$TV_DIR/40.jar"
J41="$TV_DIR/41.jar"
login "$J40" 40@localhost "$W40"
login "$J41" 41@localhost "$W41"
get() { tv_ns timeout 30 curl -s -b "$1" "$URL/$2" || true; }   # jar page
token() { get "$1" usr_im.htm | sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' | head -1; }
T40=$(token "$J40")
T41=$(token "$J41")
[ -n "$T40" ] && [ -n "$T41" ] || { tv_fail "no form tokens"; exit 1; }
post() {   # jar token page curl-args...
    local jar="$1" tok="$2" page="$3"
    shift 3
    tv_ns timeout 30 curl -s -b "$jar" --data-urlencode "form_token=$tok" "$@" "$URL/$page" || true
}

# 1. A message for 41.
sed -e "s/GREETING_MS/$greeting_ms/" -e "s/TALK_MS/4000/" -e "s/speech.ul/speech.ul/" "$HERE/voicemail/uac_message.xml.in" \
    >"$TV_DIR/uac.xml"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac.xml" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p 5070 \
    -mp 6400 -s 841 -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 -nostdin -timeout 45s -timeout_error \
    >"$TV_DIR/uac.out" 2>&1 </dev/null) || tv_fail "the caller's scenario failed: $(tail -5 "$TV_DIR/uac.out")"
listed() { get "$J41" usr_mailbox.htm >"$TV_DIR/mailbox.html"; grep -q 'message.wav?msg=' "$TV_DIR/mailbox.html"; }
tv_wait_for 10 listed || tv_fail "usr_mailbox.htm lists no message: $(grep -o '<table.*' "$TV_DIR/mailbox.html" | head -c 600)"
MSG=$(grep -o 'message.wav?msg=[0-9]*' "$TV_DIR/mailbox.html" | head -1 | sed 's/.*=//')
grep -q "usr_mailbox.htm?msgdel=$MSG\"" "$TV_DIR/mailbox.html" && grep -q 'img/new.gif' "$TV_DIR/mailbox.html" &&
    tv_log "ok: usr_mailbox.htm lists the new message $MSG with its delete and play links" ||
    tv_fail "mailbox row: $(grep -o '<tr><td>.*' "$TV_DIR/mailbox.html" | head -c 600)"
wav_ok() {
    tv_ns timeout 30 curl -s -b "$J41" -o "$TV_DIR/message.wav" "$URL/message.wav?msg=$MSG" || true
    file "$TV_DIR/message.wav" | grep -q WAVE
}
tv_wait_for 10 wav_ok && tv_log "ok: message.wav?msg=$MSG: $(file -b "$TV_DIR/message.wav")" ||
    tv_fail "message.wav: $(file -b "$TV_DIR/message.wav")"
post "$J40" "$T40" usr_mailbox.htm -d "msgdel=$MSG" >/dev/null
[ -f "$TV_DIR/messages/$MSG.xml" ] && tv_log "ok: 40's msgdel left 41's message" || tv_fail "40 deleted 41's message"
post "$J41" "$T41" usr_mailbox.htm -d "msgdel=$MSG" >"$TV_DIR/mailbox2.html"
gone() { [ ! -f "$TV_DIR/messages/$MSG.xml" ]; }
tv_wait_for 5 gone && ! grep -q "msg=$MSG\"" "$TV_DIR/mailbox2.html" && tv_log "ok: 41's msgdel removed it" ||
    tv_fail "msgdel of 41 did not remove message $MSG"

# 2. Scheduled conferences.
tv_ns timeout 30 curl -s -b "$J41" -D "$TV_DIR/cal.head" -o "$TV_DIR/cal.ics" "$URL/usr_conf.htm?sched_conf=1" || true
grep -qi '^Content-Type: text/calendar;charset="utf-8"' "$TV_DIR/cal.head" || tv_fail "sched_conf header: $(cat "$TV_DIR/cal.head")"
"$PY" - "$TV_DIR/cal.ics" <<'PY' && tv_log "ok: sched_conf answers a calendar python3-icalendar reads" || tv_fail "calendar: $(head -c 600 "$TV_DIR/cal.ics")"
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], "rb").read())
events = [c for c in cal.walk() if c.name == "VEVENT"]
assert len(events) == 1, events
assert cal.get("method") == "PUBLISH", cal.get("method")
assert events[0].get("dtstart") is not None
PY
tv_ns timeout 30 curl -s -b "$J41" -D "$TV_DIR/cal2.head" -o /dev/null "$URL/usr_conf.htm?sched_conf=2" || true
grep -qi '^Content-Type: text/html' "$TV_DIR/cal2.head" && tv_log "ok: another moderator's sched_conf serves the page" ||
    tv_fail "sched_conf=2: $(cat "$TV_DIR/cal2.head")"
refused() { LOG | grep -q "Cannot delete conference because ID does not match moderator ID"; }
get "$J41" "usr_conf.htm?delete_conf=2" >/dev/null
tv_wait_for 5 refused && [ -f "$TV_DIR/schedules/2.xml" ] && tv_log "ok: delete_conf of 40's conference refused and logged" ||
    tv_fail "delete_conf=2 was not refused"
get "$J41" "usr_conf.htm?delete_conf=1" >/dev/null
conf_gone() { [ ! -f "$TV_DIR/schedules/1.xml" ]; }
tv_wait_for 5 conf_gone && tv_log "ok: delete_conf of 41's own conference removed it" || tv_fail "delete_conf=1 left the row"

# addconf: a conference in room 800 tomorrow, its invitation to python3-aiosmtpd.
day=$(date -u -d tomorrow +%m/%d/%Y)
post "$J41" "$T41" usr_conf.htm -d "addconf=1&room=800&start=10:00&end=11:00&record=false" \
    --data-urlencode "date=$day" --data-urlencode "name=Planning" --data-urlencode "emails=guest@example.com" >/dev/null
invited() { grep -lq "BEGIN:VCALENDAR" "$MAILS"/*.eml 2>/dev/null; }
tv_wait_for 20 invited && grep -q "METHOD:REQUEST" "$MAILS"/*.eml && grep -q "guest@example.com" "$MAILS"/*.json &&
    tv_log "ok: addconf mailed guest@example.com a calendar REQUEST" ||
    tv_fail "no invitation for addconf: $(ls "$MAILS"; LOG | grep -i conference | tail -3)"

# 3. An instant message to baresip registered as 40.
B="$TV_DIR/baresip"
tv_baresip_start "$B" 40 "$P40" "$SIP_PORT" 5074 60 "$B/out.txt"
exec 7>"$B/in"
# Until baresip's registration is in, a message reaches no device: the
# sender retries (bounded) until the page reports one.
sent() {
    post "$J41" "$T41" usr_im.htm -d "sendim=1" --data-urlencode "im_dest=40 nobody" \
        --data-urlencode "im_msg=hello-from-41" >"$TV_DIR/im.html"
    grep -q 'id="delivered">[^<]*: 1</p>' "$TV_DIR/im.html" || { sleep 0.5; return 1; }
}
tv_wait_for 15 sent || tv_fail "sendim page: $(grep -o 'id="delivered".*' "$TV_DIR/im.html")"
tv_wait_for 10 grep -q "hello-from-41" "$B/out.txt" && tv_log "ok: sendim reached baresip (one device)" ||
    tv_fail "baresip got no message: $(tail -5 "$B/out.txt")"
many=$(for i in $(seq 1000); do printf 'nobody%d ' "$i"; done)
out=$(post "$J41" "$T41" usr_im.htm -d "sendim=1" --data-urlencode "im_dest=$many" --data-urlencode "im_msg=x")
grep -q 'id="delivered">[^<]*: 0</p>' <<<"$out" && tv_log "ok: 1 000 unknown names reach no device" ||
    tv_fail "1000 words: $(grep -o 'id="delivered".*' <<<"$out")"
exec 7>&-

# 4. tidy.
for page in usr_mailbox.htm usr_conf.htm usr_im.htm pac_mailbox.htm; do
    get "$J41" "$page" >"$TV_DIR/page.html"
    rc=0
    tidy -q -e "$TV_DIR/page.html" >"$TV_DIR/tidy.out" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.out" || ! grep -q '<html' "$TV_DIR/page.html"; then
        tv_fail "tidy finds errors in $page: $(head -c 600 "$TV_DIR/tidy.out")"
    else
        tv_log "ok: tidy finds no error in $page"
    fi
done
tv_finish
