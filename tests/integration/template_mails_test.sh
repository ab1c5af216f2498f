#!/usr/bin/env bash
# The mails the exchange composes from its templates, each triggered the
# quickest way its feature allows and delivered to python3-aiosmtpd, from a
# tolvard started under libfaketime at 2026-12-14 23:58:40 UTC in a network
# namespace with loopback only (extensions 40 to 43 on "localhost", whose
# web language is German; 40 reads English):
#   - page actions, as 40 and 41 logged in with curl: "welcome" (40's
#     login details), "addconf" (41 invites guest@example.com: a calendar
#     REQUEST, German);
#   - SIP, with sipp: 40 registers twice (log_register "email_user": the
#     extension status with its registration row); 42 calls 41, who has 42
#     on its black list (486, German mail to 41); 43 calls queue 800, 43 is
#     on the domain's black list (mail to the domain's report address);
#     40 dials *63 (trace: 40's newest call record as text); 40 calls
#     41's full mailbox (mb_size 1, one new message) and hangs up: the
#     mailbox-full and the missed-call mail to 41;
#   - the quarter-hour job at midnight: the domain's call records, 41's own
#     records, the IVR account's records, queue 800's report with its call
#     and agent tables (German), and the domain status with its text
#     attachment (hosted_email_address).
# Each mail is checked by email/check_template_mail.py (one table below):
# the subject, every line ended by CR LF, the HTML part passes tidy -q -e
# and has the subject as its title and the reader's language, no template
# brace left, and the values the sender filled are there.
#   - the performance report, from a second start whose clocks run 40
#     times as fast, so that the CPU statistics close the day in seconds.
# Left to other scripts: voicemail (account_emails_test.sh), the agent's
# connect mail (acd_notify_test.sh), the list of callers a moderator's key
# in a conference sends (conference_room_test.sh).
# Usage: tests/integration/template_mails_test.sh BUILD_DIR
# (TEMPLATE_MAILS_KEEP=DIR keeps a copy of the working directory.)
# (needs faketime, python3-aiosmtpd, sip-tester, curl, tidy, iproute2; a
# missing tool or a mail that does not come fails the test). Every wait is
# bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
. "$HERE/sip_helpers.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require ip faketime sipp curl tidy
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
[ -n "$(tv_faketime_lib)" ] || { tv_log "FAIL: libfaketime is not installed (package faketime)"; exit 1; }
SIP_PORT=5060
tv_netns_setup
tv_default_dir 40 4 || exit 1
PEER=""
cleanup_template_mails() {
    [ -n "$PEER" ] && { kill "$PEER" 2>/dev/null; wait "$PEER" 2>/dev/null; }
    [ -n "${TEMPLATE_MAILS_KEEP:-}" ] && cp -r "$TV_DIR" "$TEMPLATE_MAILS_KEEP"
    tv_cleanup
}
trap cleanup_template_mails EXIT

# Users rows 1-4 are 40-43; 5 is queue 800, 6 the IVR account 870, 7 the
# conference room 850.
ext() {   # row columns...
    local r="$1" cols=""
    shift
    while [ $# -gt 1 ]; do cols+="$(column "$1" "$2")"; shift 2; done
    sed -i "s|<SetEntry table=\"extensions\" row=\"$r\">|&$cols|" "$TV_DIR/default.xml"
}
ext 1 email_address e40@example.com lang_web en log_register email_user
ext 2 email_address e41@example.com mb_size 1
account() {   # row name type id [columns...]
    local r="$1" name="$2" type="$3" id="$4" cols=""
    shift 4
    while [ $# -gt 1 ]; do cols+="$(column "$1" "$2")"; shift 2; done
    printf '<SetEntry table="user_alias" row="%s">%s</SetEntry><SetEntry table="users" row="%s">%s</SetEntry>' \
        "$r" "$(column user "$r")$(column domain 1)$(column name "$name")$(column display "$name")" \
        "$r" "$(column alias "$r")$(column domain 1)$(column type "$type")$(column id "$id")$cols"
}
sed -i "s|$(column type extensions)$(column id 2)|&$(column email_cdr r41@example.com)|" "$TV_DIR/default.xml"
rows="<SetEntry table=\"acds\" row=\"1\">$(column all_agents '41 42')$(column display Sales)</SetEntry>"
rows+="$(account 5 800 acds 1 email_cdr q@example.com)$(account 6 870 attendants 1 email_cdr ivr@example.com)"
rows+="<SetEntry table=\"conferences\" row=\"1\">$(column name Board)$(column type open)$(column length 4)</SetEntry>"
rows+="$(account 7 850 conferences 1)"
rows+="<SetEntry table=\"adrbook\" row=\"1\">$(column user 2)$(column domain 1)$(column number 42)$(column display_number 42)$(column type black)</SetEntry>"
rows+="<SetEntry table=\"adrbook\" row=\"2\">$(column domain 1)$(column number 43)$(column display_number 43)$(column type black)</SetEntry>"
sed -i -e "s|<SetEntry table=\"domains\" row=\"1\">|&$(column lang_web de)$(column display 'Beispiel GmbH')$(column email_cdr dom@example.com)$(column mb_prefix 8)$(column code_trace '*63')$(column camp_enabled false)|" \
    -e "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
grep -q 'table="adrbook" row="2"' "$TV_DIR/default.xml" && grep -q 'e41@example.com' "$TV_DIR/default.xml" &&
    grep -q 'r41@example.com' "$TV_DIR/default.xml" ||
    { tv_fail "default.xml could not be prepared"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_from>pbx@localhost</email_from><email_global>true</email_global><email_smtp>127.0.0.1:2525</email_smtp><timezone>GMT</timezone><hosted_email_address>ops@example.com</hosted_email_address><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# Row files: the calls of 2026-12-14 and 41's one new message.
record() {   # table row columns...
    local t="$1" r="$2" cells=""
    shift 2
    mkdir -p "$TV_DIR/$t"
    while [ $# -gt 1 ]; do cells+="<$1>$2</$1>"; shift 2; done
    printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row>%s</row>' "$cells" >"$TV_DIR/$t/$r.xml"
    printf '%d' $((r + 1)) >"$TV_DIR/$t/index.txt"
}
day=1797206400   # 2026-12-14 00:00:00 UTC
sip() { printf '&lt;sip:%s@localhost&gt;' "$1"; }
record cdre 1 u 2 o O d 1 s "$((day + 36000)).0" c "$((day + 36005)).0" e "$((day + 36070)).0" f "$(sip 42)" t "$(sip 41)"
record cdre 2 u 1 o I d 1 s "$((day + 37000)).0" c "$((day + 37002)).0" e "$((day + 37032)).0" f "$(sip 40)" t "$(sip 43)"
record cdrt 1 s "$((day + 38000)).0" c "$((day + 38004)).0" e "$((day + 38094)).0" o O f "$(sip 40)" \
    t "$(sip 0891234567)" r "" l "" u 1 i 1 d 1
record cdri 1 u 6 s "$((day + 40000)).0" di 5000 dr 3000 dt 20000 f "$(sip 42)" t "$(sip 870)"
record cdri 2 u 5 e 2 s "$((day + 41000)).0" di 20000 dr 5000 dt 65000 dh 0 f "$(sip 43)" t "$(sip 800)"
record messages 1 user 2 new true type vmail

MAILS="$TV_DIR/mails"
mkdir -p "$MAILS"
ip netns exec "$TV_NS" $PY "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$TV_DIR/smtp.out" 2>&1 &
PEER=$!
tv_wait_for 20 grep -q ready "$TV_DIR/smtp.out" || { tv_fail "the SMTP peer did not start"; exit 1; }
tv_start_faked "2026-12-14 23:58:40" "$SIP_PORT" || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }

# --- page actions --------------------------------------------------------
URL="http://127.0.0.1"
login() {   # jar account password
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/" || true
    local out
    out=$(tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -w '%{redirect_url}' --data-urlencode "login_account=$2" \
        --data-urlencode "login_password=$3" -d "login=1&login_type=user" "$URL/login.htm" || true)
    [ "$out" = "$URL/usr_index.htm" ] || { tv_fail "login $2: $out"; return 1; }
}
post() {   # jar page curl-args...
    local jar="$1" page="$2" token
    shift 2
    token=$(tv_ns timeout 30 curl -s -b "$jar" "$URL/usr_im.htm" | sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' | head -1)
    [ -n "$token" ] || { tv_fail "no form token for $page"; return 1; }
    tv_ns timeout 30 curl -s -b "$jar" --data-urlencode "form_token=$token" "$@" "$URL/$page" >/dev/null || true
}
W40=$(tv_web_password 40)
login "$TV_DIR/40.jar" 40@localhost "$W40" && post "$TV_DIR/40.jar" usr_settings.htm -d "welcome=1"
login "$TV_DIR/41.jar" 41@localhost "$(tv_web_password 41)" &&
    post "$TV_DIR/41.jar" usr_conf.htm -d "addconf=1&room=850&start=10:00&end=11:00&record=false" \
        --data-urlencode "date=12/20/2026" --data-urlencode "name=Planung" --data-urlencode "emails=guest@example.com"

# --- SIP ---------------------------------------------------------------------
# The status mail goes out as a new contact registers, before it is
# stored: the second registration's mail lists the first.
sip_register_port 40 "$P40" 5090 "$SIP_PORT"
sip_register_port 40 "$P40" 5091 "$SIP_PORT"
call() {   # name from scenario service
    local pass="P$2"
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$3" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p 5070 \
        -mp 6400 -s "$4" -set from "$2" -set host localhost -au "$2" -ap "${!pass}" -m 1 -nostdin -timeout 30s \
        -timeout_error -trace_msg -message_file "$TV_DIR/call-$1.msg" >"$TV_DIR/call-$1.out" 2>&1 </dev/null) ||
        tv_log "note: $1: sipp ended with $? (the mail decides)"
}
call black 42 "$HERE/answer/uac_fail.xml" 41
call domblack 43 "$HERE/answer/uac_fail.xml" 800
# The trace names 40's newest call record: the one of the row files (read
# a few seconds after the start), before 40 places a call of its own.
tv_wait_for 30 grep -aq "Table cdre: Finished reading" "$TV_DIR"/log-*.txt || tv_fail "the call records were not read"
sed "s/@KEYS@//" "$HERE/starcode/code_call.xml" >"$TV_DIR/code_call.xml"
call trace 40 "$TV_DIR/code_call.xml" '*63'
sed -e "s/GREETING_MS/500/" -e "s/TALK_MS/0/" -e "/rtp_stream/d" "$HERE/voicemail/uac_message.xml.in" >"$TV_DIR/uac_hangup.xml"
call full 40 "$TV_DIR/uac_hangup.xml" 841

# --- the mails ---------------------------------------------------------------
# One line a mail: its name, its subject and what check_template_mail.py
# checks besides the common checks; each waits up to 30 s for its mail.
check() {   # name subject options...
    local name="$1" out
    shift
    out=$($PY "$HERE/email/check_template_mail.py" "$MAILS" "$1" --wait 30 "${@:2}" 2>&1) &&
        tv_log "ok: $name: $out" || tv_fail "$name: $(tr '\n' '|' <<<"$out")"
}
check welcome "Welcome to your telephone account 40" --lang en --has "$W40" --has "40@localhost" \
    --has "<td style=\"padding: 4px 0\">http://" --has "/docs/getting_started.pdf" --has "/docs/user_guide.pdf"
tv_wait_for 30 sh -c "[ \$(grep -l e40@example.com '$MAILS'/*.json | wc -l) -ge 3 ]" || tv_fail "40 did not get three mails"
check status "Status of extension 40" --last --lang en --has "127.0.0.1:5090" --has "<td style=\"padding: 4px 0\">1</td>"
check invitation "Einladung zur Konferenz: Planung" --text --part text/calendar --has "BEGIN:VCALENDAR" \
    --has "METHOD:REQUEST" --has "SUMMARY:Planung" --has "Board" --has "Teilnehmer"
check black "Anruf von gesperrter Nummer abgewiesen: 42" --lang de --has "42"
check domain-black "Anruf von gesperrter Nummer abgewiesen: 43" --lang de --has "Beispiel GmbH"
check mailbox-full "Ihre Mailbox ist voll: 41" --lang de --has "Extension 41"
check missed "Verpasster Anruf von Extension 40 (40)" --lang de --has "2026 12 14 23:5"
check trace "CDR for call with *" --text --has "From: <sip:40@localhost>" --has "DurationSec: 30"
tv_wait_for 120 sh -c "ls '$MAILS' | grep -q eml && grep -lq 'q@example.com' '$MAILS'/*.json" ||
    tv_fail "midnight: no queue report within 120 s"
check domain-records "Beispiel GmbH (localhost): Anrufliste vom 2026/12/14" --lang de --has "<td>01:30</td>" --has "0891234567"
check own-records "41@localhost: Anrufe vom 2026/12/14" --lang de --has "<td>01:05</td>"
check ivr-records "870@localhost: Anrufe vom 2026/12/14" --lang de --has "<td>00:20</td>"
check queue "Beispiel GmbH: Warteschlange Sales am 2026/12/14" --lang de --has '<td class="cText">Extension 41</td>' \
    --has "<td>43</td>" --has "Agenten"
check domain-status "Status of Beispiel GmbH (localhost)" --text --part text/plain --has "Extensions: 4" --has "ACDs: 1"

# --- the performance report ------------------------------------------------------
# It comes when the CPU statistics close the day: 120 samples 3 s apart
# after the last bucket began. tolvard starts again with its clocks, the
# monotonic one too, running 40 times as fast (libfaketime "x40"), so the
# six minutes pass in nine seconds; the system's web language is German.
tv_stop_tolvard
sed -i "s|</pbx-config>|<email_list_performance>perf@example.com</email_list_performance><language_web>de</language_web>&|" \
    "$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" env TZ=UTC LD_PRELOAD="$(tv_faketime_lib)" FAKETIME="@2026-12-14 23:58:00 x40" \
    FAKETIME_NO_CACHE=1 ASAN_OPTIONS="$(tv_faked_asan_options)" \
    "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || tv_fail "tolvard did not start again"
PERF=(--lang de --has "Laufzeit" --has "Tx: " --has "WAV cache: ")
for image in performance calls registrations mos; do PERF+=(--has "cid:$image.bmp"); done
check performance "Leistungsbericht 2026/12/14" --wait 60 --part image/bmp "${PERF[@]}"

tv_finish
