#!/bin/bash
# The user's mailbox page doing its job with real peers: headless Chromium
# (web_login/browser.py over DevTools) logged in as extension 41 of the
# default configuration (tools/make_default_config.sh, extensions 40 to 42
# on "localhost", mailbox prefix "8"), against tolvard in a network
# namespace with loopback only:
#   1. 41 registers (sipp) and subscribes to its own "message-summary"
#      (sipp, every NOTIFY answered and kept); 42 dials 841 and leaves a
#      message of 3 s (espeak-ng speech, the caller of voicemail_test.sh);
#      41 hears "Messages-Waiting: yes";
#   2. 41 logs in, the mailbox page lists the message from 42, and the WAV
#      its link names is served with status 200 as "audio/wav" and plays in
#      Chromium's media element: an <audio> with that source reaches
#      readyState 2 or more and a duration of about 3 s without an error
#      (the mailbox records GSM, served as 16-bit PCM);
#      the page has no console error and tidy finds no error;
#   3. 41 deletes the message on the page (its delete link, confirmed):
#      the row, the message's row file and its WAV are gone, and 41's
#      subscription gets a NOTIFY with "Messages-Waiting: no" that counts
#      no message;
#   4. greeting uploads on the same page: a file that is not a WAV is
#      refused with the page's message and nothing is stored; a WAV of
#      8000 Hz mono is stored as the personal greeting; a 50 MB upload is
#      refused by the page in Chromium with its message before anything is
#      sent, and sent by curl, the exchange ends the connection at the
#      input limit ("Received too long packet" in the log); nothing is
#      stored either way and the exchange goes on serving the page.
# Usage: tests/integration/user_mailbox_job_test.sh BUILD_DIR
# (needs chromium, python3-websocket, curl, tidy, sipp, sox, soxi,
# espeak-ng, iproute2; a missing tool fails the test). Every wait is
# bounded.
. "$(dirname "$0")/lib.sh"
set +e
trap "" PIPE

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy sox soxi espeak-ng
DEVTOOLS=19527
SIP_PORT=5060

tv_netns_setup
trap tv_cleanup EXIT
tv_default_dir 40 3 || exit 1
sed -i -e 's|<SetEntry table="domains" row="1">|&<Column name="mb_prefix">8</Column>|' "$TV_DIR/default.xml"
grep -q 'name="mb_prefix"' "$TV_DIR/default.xml" || { tv_fail "default.xml could not be prepared"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
W41="$(tv_web_password 41)"
[ -n "$W41" ] || { tv_fail "no web password of 41 in passwords.txt"; exit 1; }

# The mailbox's prompts, its beep and 3 s of speech for the message.
a="$TV_DIR/audio_en"
tv_make_prompts "$a" mb_this_is_the_mailbox_of="this is the mailbox of" bi_1=one bi_4=four \
    mb_leave_msg_after_tone="please leave a message after the tone" mb_thank_you_for_message="thank you" || exit 1
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/mb_beep.wav" synth 0.3 sine 1000 vol 0.5 &&
    espeak-ng -w "$TV_DIR/speech.tmp.wav" "the quick brown fox jumps over the lazy dog again and again" &&
    sox "$TV_DIR/speech.tmp.wav" -r 8000 -c 1 -t ul "$TV_DIR/speech3.ul" trim 0 3 ||
    { tv_fail "sox or espeak-ng could not make the beep or the speech"; exit 1; }
greeting_ms=$(for f in mb_this_is_the_mailbox_of bi_4 bi_1 mb_leave_msg_after_tone; do soxi -D "$a/$f.wav"; done |
    awk '{ t += $1 } END { printf "%d", (t + 0.3 + 1.7) * 1000 }')

tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
tv_chromium_start 400 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }

# The exchange blocks an address that makes several unauthenticated
# requests within a second, and each registration, subscription and call
# here is challenged once from 127.0.0.1: a step starts no sooner than
# 1.2 s after the one before (a rule of time, so a spacing in time is right).
STEP_AT=0
paced() {
    local left=$(( STEP_AT + 1200 - $(date +%s%3N) ))
    [ "$left" -gt 0 ] && sleep "$(awk -v m="$left" 'BEGIN { printf "%.3f", m / 1000 }')"
    STEP_AT=$(date +%s%3N)
}

# 1. 41 registers and watches its own mailbox; 42 leaves a message.
paced
sip_register_port 41 "$P41" 5080 "$SIP_PORT" || exit 1
paced
printf 'SEQUENTIAL\n41;41;[authentication username=41 password=%s]\n' "$P41" >"$TV_DIR/mwi.csv"
sed -e 's/EVENT_NAME/message-summary/' -e 's|ACCEPT_LINE|Accept: application/simple-message-summary|' \
    -e 's/SUPPORTED_LINE/Accept-Language: en/' -e 's/^SUBSCRIBE_BODY$/      Content-Length: 0/' \
    -e 's/QUIET_MS/200000/' "$HERE/presence/subscriber.xml.in" >"$TV_DIR/mwi.xml"
(cd "$TV_DIR" && exec timeout 300 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/mwi.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5081 -inf "$TV_DIR/mwi.csv" -cid_str "mwi-%u@sipp" -m 1 -nostdin -timeout 280s \
    -trace_msg -message_file "$TV_DIR/mwi.msg" >"$TV_DIR/mwi.out" 2>&1 </dev/null) &
MWI=$!
tv_wait_for 10 grep -qais "^ *Messages-Waiting: *no" "$TV_DIR/mwi.msg" &&
    tv_log "ok: 41's subscription to message-summary starts with Messages-Waiting: no" ||
    tv_fail "no first message-summary NOTIFY for 41: $(tail -20 "$TV_DIR/mwi.msg" 2>&1)"
paced
sed -e "s/GREETING_MS/$greeting_ms/" -e "s/TALK_MS/3000/" -e "s/speech.ul/speech3.ul/" \
    "$HERE/voicemail/uac_message.xml.in" >"$TV_DIR/uac_message.xml"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac_message.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5095 -mp 6400 -s 841 -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 -nostdin \
    -timeout 45s -timeout_error -trace_msg -message_file "$TV_DIR/call42.msg" >"$TV_DIR/call42.out" 2>&1 \
    </dev/null) || tv_fail "42 could not leave a message for 41: $(tail -5 "$TV_DIR/call42.out")"
tv_wait_for 10 grep -qais "^ *Messages-Waiting: *yes" "$TV_DIR/mwi.msg" &&
    tv_log "ok: 42 left a message and 41 hears Messages-Waiting: yes" ||
    tv_fail "no Messages-Waiting: yes for 41: $(grep -ai 'Messages-Waiting\|Voice-Message' "$TV_DIR/mwi.msg")"
MSGFILE=$(grep -l "<user>[0-9]*</user>" "$TV_DIR"/messages/*.xml 2>/dev/null | head -1)
WAV=$(sed -n 's|.*<filename>\([^<]*\)</filename>.*|\1|p' "$MSGFILE" 2>/dev/null | head -1)
[ -n "$MSGFILE" ] && [ -s "$TV_DIR/$WAV" ] &&
    tv_log "note: the message is stored as $WAV, WAV format tag $(od -An -tu2 -j20 -N2 "$TV_DIR/$WAV" | tr -d ' ')" || tv_fail "no message row with its WAV: $(ls -R "$TV_DIR/messages" "$TV_DIR/recordings" 2>&1 | head)"

# 2. The mailbox page lists it; its WAV plays in Chromium's media element.
out=$(B login "$URL/login.htm" 41 "$W41" user false)
grep -q "^url $URL/usr_index.htm" <<<"$out" || { tv_fail "41's login: $out"; exit 1; }
COOKIE=$(B cookies | sed -n 's/^cookie \([^=]*=[^;]*\);.*/\1/p' | head -1)
ROWS="JSON.stringify(Array.from(document.querySelectorAll('#messages tr')).slice(1).map(r => r.textContent.trim()))"
out=$(B inspect "$URL/usr_mailbox.htm" "$ROWS")
grep -q '^value "\[\\"[^,]*42[^,]*\\"\]"' <<<"$out" && ! grep -q "^console" <<<"$out" &&
    tv_log "ok: the mailbox page lists the one message, from 42, without a console error" ||
    tv_fail "the mailbox page's messages: $out"
code=$(tv_ns timeout 30 curl -s -b "$COOKIE" -o "$TV_DIR/page.htm" -w '%{http_code}' "$URL/usr_mailbox.htm" || true)
tidy -q -e "$TV_DIR/page.htm" >"$TV_DIR/tidy.txt" 2>&1
[ "$code" = 200 ] && ! grep -q "Error:" "$TV_DIR/tidy.txt" && ! grep -q "{ssi\|Unknown" "$TV_DIR/page.htm" &&
    tv_log "ok: usr_mailbox.htm with a message is 200 and tidy finds no error" ||
    tv_fail "usr_mailbox.htm: $code $(grep Error: "$TV_DIR/tidy.txt" | head -3)"
PLAY="(function () {
  var link = document.querySelector('#messages a[href^=\"message.wav\"]');
  if (!link) return ['no link'];
  var src = link.href;
  return fetch(src).then(function (r) { return [r.status, r.headers.get('content-type')]; }).then(function (head) {
    return new Promise(function (resolve) {
      var a = document.createElement('audio');
      var done = function (what) {
        resolve([what, head[0], head[1], a.readyState, a.duration, a.error ? a.error.code : 0, link.getAttribute('href')]);
      };
      a.addEventListener('loadeddata', function () { done('loaded'); });
      a.addEventListener('error', function () { done('error'); });
      setTimeout(function () { done('timeout'); }, 20000);
      a.controls = true;
      a.preload = 'auto';
      a.src = src;
      document.body.appendChild(a);
    });
  });
})()"
out=$(B inspect "$URL/usr_mailbox.htm" "$PLAY")
if grep '^value ' <<<"$out" | sed 's/^value //' | "$PY" -c '
import json, sys
v = json.load(sys.stdin)
ok = (v[0] == "loaded" and v[1] == 200 and (v[2] or "").split(";")[0].strip() == "audio/wav" and v[3] >= 2
      and 2.0 < v[4] < 30 and v[5] == 0 and v[6].startswith("message.wav?msg="))
sys.exit(0 if ok else 1)' && ! grep -q "^console" <<<"$out"; then
    tv_log "ok: the message's WAV is served as audio/wav and plays in Chromium's media element ($(grep '^value' <<<"$out"))"
else
    tv_fail "the message's WAV in chromium: $out"
fi

# 3. Deleted on the page: the row, the files and message waiting go.
before=$(grep -aci "^ *Messages-Waiting:" "$TV_DIR/mwi.msg")
out=$(B submit "$URL/usr_mailbox.htm" "$(click "#messages a[href*=msgdel]")")
grep -q "^url $URL/usr_mailbox.htm" <<<"$out" || tv_fail "the delete link: $out"
out=$(B inspect "$URL/usr_mailbox.htm" "$ROWS")
grep -qF 'value "[]"' <<<"$out" && [ ! -e "$MSGFILE" ] && [ ! -e "$TV_DIR/$WAV" ] &&
    tv_log "ok: the message deleted on the page is gone from the page, its row and its WAV" ||
    tv_fail "after the delete: $out; $(ls "$MSGFILE" "$TV_DIR/$WAV" 2>&1)"
last_mwi() { tr -d '\r' <"$TV_DIR/mwi.msg" | awk '/^ *Messages-Waiting:/ { n++; body = $0 } /^ *Voice-Message:/ { body = body " " $0 }
    END { print n " " body }'; }
mwi_off() { set -- $(last_mwi); [ "$1" -gt "$before" ] && [ "${3,,}" = no ] && ! grep -q "Voice-Message: *[1-9]\|Voice-Message: *[0-9]*/[1-9]" <<<"$*"; }
tv_wait_for 10 mwi_off && tv_log "ok: after the delete 41 gets a NOTIFY with Messages-Waiting: no ($(last_mwi))" ||
    tv_fail "no Messages-Waiting: no after the delete: $(last_mwi); $(grep -ai 'Messages-Waiting\|Voice-Message' "$TV_DIR/mwi.msg")"
kill "$MWI" 2>/dev/null
wait "$MWI" 2>/dev/null

# 4. Greeting uploads.
ACC41=$(grep -l "<name>41</name>" "$TV_DIR"/user_alias/*.xml | head -1 | xargs sed -n 's|.*<user>\([0-9]*\)</user>.*|\1|p' | head -1)
stored() { ls "$TV_DIR/recordings" 2>/dev/null | grep -c "^personal$ACC41-\|^name$ACC41\." ; }
printf 'This is a letter, not a greeting.\n' >"$TV_DIR/letter.wav"
UPLOAD="$(click "#files_form input[type=submit]")"
out=$(B submit "$URL/usr_mailbox.htm" "$UPLOAD" "#personal1" "$TV_DIR/letter.wav")
grep -q "The file is not a WAV file of 8000 Hz mono: it was not stored." <<<"$out" && [ "$(stored)" = 0 ] &&
    tv_log "ok: a greeting that is not a WAV is refused with the page's message, nothing stored" ||
    tv_fail "the letter as greeting: $out; $(ls "$TV_DIR/recordings" 2>&1)"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/greeting.wav" synth 1 sine 440 vol 0.3 || tv_fail "sox could not make a greeting"
out=$(B submit "$URL/usr_mailbox.htm" "$UPLOAD" "#personal1" "$TV_DIR/greeting.wav")
! grep -q "not a WAV" <<<"$out" && cmp -s "$TV_DIR/greeting.wav" "$TV_DIR/recordings/personal$ACC41-1.wav" &&
    tv_log "ok: a WAV of 8000 Hz mono is stored as the personal greeting" ||
    tv_fail "the WAV greeting: $out; $(ls -l "$TV_DIR/recordings" 2>&1)"
rm -f "$TV_DIR/recordings/personal$ACC41-1.wav"
# 50 MB: a WAV header and silence, so that only its size refuses it.
{ head -c 44 "$TV_DIR/greeting.wav"; head -c $((50 * 1024 * 1024)) /dev/zero; } >"$TV_DIR/huge.wav"
# In Chromium the page refuses it before sending (a file of 50 MB put into
# the form's file input, as a person picking it would).
HUGE="(function () {
  var t = new DataTransfer();
  t.items.add(new File([new Uint8Array(50 * 1024 * 1024)], 'huge.wav', {type: 'audio/wav'}));
  document.getElementById('name').files = t.files;
  var sent = false;
  window.addEventListener('beforeunload', function () { sent = true; });
  document.querySelector('#files_form input[type=submit]').click();
  var p = document.getElementById('too_big');
  return [sent, !p.hidden, p.textContent];
})()"
out=$(B inspect "$URL/usr_mailbox.htm" "$HUGE")
grep -qF 'value [false, true, "The files are larger than 1 MB: nothing was sent."]' <<<"$out" && [ "$(stored)" = 0 ] &&
    ! grep -q "^console" <<<"$out" && tv_log "ok: in chromium the page refuses a 50 MB upload with its message, nothing sent" ||
    tv_fail "chromium's 50 MB upload: $out"
# Sent all the same (curl), the exchange ends the connection at the input
# limit: no page, nothing stored, "Received too long packet" in the log.
log_has_too_long() { grep -qa "Received too long packet" "$TV_DIR"/log-*.txt 2>/dev/null; }
JAR="$TV_DIR/curl.jar"
tv_ns timeout 30 curl -s -c "$JAR" -o /dev/null "$URL/" || true
tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null --data-urlencode "login_account=41" \
    --data-urlencode "login_password=$W41" -d "login=1&login_type=user" "$URL/login.htm" || true
tv_ns timeout 30 curl -s -b "$JAR" -o "$TV_DIR/body.txt" "$URL/usr_mailbox.htm" || true
t=$(sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/body.txt" | head -1)
[ ${#t} = 32 ] || tv_fail "no form token for curl: $(head -c 300 "$TV_DIR/body.txt")"
code=$(tv_ns timeout 60 curl -s -b "$JAR" -o "$TV_DIR/huge.out" -w '%{http_code}' -F "form_token=$t" \
    -F "name=@$TV_DIR/huge.wav;type=audio/wav" -F "editfiles=Upload" "$URL/usr_mailbox.htm"; echo " $?")
after=$(tv_ns timeout 30 curl -s -b "$JAR" -o /dev/null -w '%{http_code}' "$URL/usr_mailbox.htm" || true)
case "$code" in 000*|413*) refused=1 ;; *) refused=0 ;; esac
[ "$refused" = 1 ] && [ "$(stored)" = 0 ] && [ "$after" = 200 ] && tv_wait_for 10 log_has_too_long &&
    tv_log "ok: curl's 50 MB upload gets no page ($code), nothing stored, the next page is 200" ||
    tv_fail "curl's 50 MB upload: $code, $(stored) stored, next page $after"
out=$(B inspect "$URL/usr_mailbox.htm" "document.querySelectorAll('#files_form').length")
grep -qF 'value 1' <<<"$out" && tv_log "ok: chromium still opens the mailbox page" || tv_fail "the mailbox page afterwards: $out"

tv_finish
