#!/bin/bash
# The user portal in a browser: headless Chromium (web_login/browser.py over
# DevTools) logged in as extension 40 of the default configuration
# (tools/make_default_config.sh, extensions 40 to 42 on "localhost"),
# against tolvard in a network namespace with loopback only:
#   1. every user page: status 200 for the user, 403 for a console login
#      (which starts on usr_monitor.htm and reaches only the monitor pages),
#      no console error, failed load or dialog in Chromium, no "{ssi",
#      "Unknown" or untranslated dictionary item ("dnd_on") in the text, `tidy -q -e` without errors; the page fragments
#      (usr_core_*, usr_footer, usr_monitor_header/footer) 200 and 403 too;
#      the phone book finds 40's entry by key-pad digits, never 41's;
#   2. the settings, redirection, e-mail, lists, mailbox, agent and
#      address-book entry forms saved unchanged leave the extension's row
#      and the entry's row byte for byte as they were;
#   3. redirection on no answer to 41 with a time-out of 3 s, set on the
#      page: a call from 42 to 40 (sipp ringing, never answering) is
#      cancelled there and answered by 41 (sipp); a screenshot of the page
#      (TV_SCREENSHOT names the file) and of the start page at 1280 x 800
#      (TV_INDEX_SCREENSHOT);
#   4. the web password changes only with the current one typed: a wrong
#      one is refused on the page and changes nothing; then the new one
#      logs in and the old one no longer does;
#   5. a PIN of letters is refused with the page's message and not stored;
#   6. a display name of "<script>" and an "onerror" image shows as text on
#      the pages that print it, and no dialog opens;
#   7. 40 cannot reach 41's account: an "id" in the address bar still shows
#      and saves 40, and 41's address-book entry is neither shown, changed
#      nor deleted; remove_email with 41's alias changes nothing;
#   8. an entry added on the address-book page in Chromium is found by
#      ldapsearch binding as 40 (as a phone searches), not as 41.
#   9. a fixed contact added on the status page is listed among 40's
#      phones; a hostile contact shows as text; one posted with 41's id in
#      the address bar and the form still goes to 40, never to 41; signing
#      off all phones removes them.
# Usage: tests/integration/user_pages_test.sh BUILD_DIR
# (needs chromium, python3-websocket, curl, tidy, sipp, iproute2; a missing
# tool fails the test). Every wait is bounded.
. "$(dirname "$0")/lib.sh"
set +e
trap "" PIPE

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy ldapsearch
DEVTOOLS=19517

tv_netns_setup
trap tv_cleanup EXIT
tv_default_dir 40 3 || exit 1
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
[ -n "$W40" ] && [ -n "$W41" ] || { tv_fail "no web passwords in passwords.txt"; exit 1; }
# The LDAP directory that phones search, on a port of its own.
LDAP_PORT=13892
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_ldap_port>127.0.0.1:%s</ip_ldap_port></pbx-config>\n' \
    "$LDAP_PORT" >"$TV_DIR/pbx.xml"
tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"

tv_chromium_start 600 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }

# curl with its own cookie jar: logs in (prints where the login sends it),
# fetches (prints the status, body in body.txt) and posts a page's form.
JAR="$TV_DIR/curl.jar"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
curl_login() {   # account password type
    rm -f "$JAR"
    tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/" || true
    tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{http_code} %{redirect_url}' \
        --data-urlencode "login_account=$1" --data-urlencode "login_password=$2" -d "login=1&login_type=$3" \
        "$URL/login.htm" || true
}
token() { sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/body.txt" | head -1; }

# The row files of an account: its users row and its extension's row.
account_of() { grep -l "<name>$1</name>" "$TV_DIR"/user_alias/*.xml 2>/dev/null | head -1 | xargs sed -n 's|.*<user>\([0-9]*\)</user>.*|\1|p' 2>/dev/null | head -1; }
ext_of() { sed -n 's|.*<id>\([0-9]*\)</id>.*|\1|p' "$TV_DIR/users/$1.xml" 2>/dev/null | head -1; }
ACC40=$(account_of 40)
ACC41=$(account_of 41)
EXT40="$TV_DIR/extensions/$(ext_of "$ACC40").xml"
EXT41="$TV_DIR/extensions/$(ext_of "$ACC41").xml"
[ -n "$ACC40" ] && [ -n "$ACC41" ] && [ -f "$EXT40" ] && [ -f "$EXT41" ] ||
    { tv_fail "no rows of 40 and 41: $ACC40 $ACC41 $EXT40 $EXT41"; exit 1; }
ROWS40="$TV_DIR/users/$ACC40.xml $EXT40"

out=$(B login "$URL/login.htm" 40 "$W40" user false)
grep -q "^url $URL/usr_index.htm" <<<"$out" || { tv_fail "40's login: $out"; exit 1; }
COOKIE=$(B cookies | sed -n 's/^cookie \([^=]*=[^;]*\);.*/\1/p' | head -1)
[ -n "$COOKIE" ] || tv_fail "no session cookie in chromium"

# A personal address-book entry of 40 and one of 41, made through their pages.
add_entry() {   # account password number name
    curl_login "$1" "$2" user >/dev/null
    c "$URL/usr_adrbook.htm" >/dev/null
    local t; t=$(token)
    [ ${#t} = 32 ] || tv_fail "no form token for $1: $(head -c 300 "$TV_DIR/body.txt")"
    c -d "form_token=$t&addadrbook=Add&mode=personal&number=$3&first=$4&last=Book" "$URL/usr_adrbook.htm" >/dev/null
}
add_entry 41 "$W41" 4141 Foreign
add_entry 40 "$W40" 4040 Mine
entry_of() { grep -la "$1" "$TV_DIR"/adrbook/* 2>/dev/null | head -1; }
E41=$(entry_of Foreign)
E40=$(entry_of Mine)
[ -n "$E41" ] && [ -n "$E40" ] || { tv_fail "the address-book entries were not made: $(cat "$TV_DIR"/adrbook/* 2>&1)"; }
ID41=$(basename "$E41" | sed 's/\..*//')
ID40=$(basename "$E40" | sed 's/\..*//')

# 1. Every page as the user and as a console login.
PAGES="usr_settings.htm usr_redirection.htm usr_email.htm usr_missed.htm usr_status.htm usr_lists.htm
usr_feature_codes.htm usr_acd.htm usr_adrbook2.htm usr_adrbook_edit.htm?adrbook=$ID40 usr_mailbox.htm usr_index.htm
usr_adrbook.htm usr_callog.htm usr_monitor_voicemail.htm usr_monitor_missed_calls.htm"
FRAGMENTS="usr_core_settings.htm usr_core_redirection.htm usr_core_email.htm usr_core_mailbox.htm usr_core_files.htm
usr_core_feature_codes.htm usr_footer.htm usr_monitor_header.htm usr_monitor_footer.htm"
PAGE_STATE="JSON.stringify([document.documentElement.outerHTML.indexOf('{ssi') < 0,
  document.body.innerText.indexOf('Unknown') < 0, !!document.querySelector('link[href=\"style.css\"]'),
  !!document.querySelector('.footer'), !/(^|\s)[a-z]+_[a-z_]+(\s|$)/.test(document.body.innerText)])"
for page in $PAGES; do
    out=$(B inspect "$URL/$page" "$PAGE_STATE")
    if grep -qF 'value "[true,true,true,true,true]"' <<<"$out" && ! grep -q "^console" <<<"$out"; then
        tv_log "ok: $page in chromium: no error, no template text or dictionary item, style and footer"
    else
        tv_fail "$page in chromium: $out"
    fi
    code=$(tv_ns timeout 30 curl -s -b "$COOKIE" -o "$TV_DIR/page.htm" -w '%{http_code}' "$URL/$page" || true)
    tidy -q -e "$TV_DIR/page.htm" >"$TV_DIR/tidy.txt" 2>&1
    if [ "$code" = 200 ] && ! grep -q "Error:" "$TV_DIR/tidy.txt" && ! grep -q "{ssi\|Unknown SSI\|Unknown loop" "$TV_DIR/page.htm"; then
        tv_log "ok: $page 200, tidy finds no error"
    else
        tv_fail "$page: status $code, tidy: $(grep Error: "$TV_DIR/tidy.txt" | head -3)"
    fi
done
for page in $FRAGMENTS; do
    code=$(tv_ns timeout 30 curl -s -b "$COOKIE" -o "$TV_DIR/page.htm" -w '%{http_code}' "$URL/$page" || true)
    [ "$code" = 200 ] && ! grep -q "{ssi\|Unknown" "$TV_DIR/page.htm" && tv_log "ok: fragment $page 200" ||
        tv_fail "fragment $page: $code $(head -c 300 "$TV_DIR/page.htm")"
done
tv_ns timeout 30 curl -s -b "$COOKIE" -o "$TV_DIR/page.htm" "$URL/usr_footer.htm" || true
grep -q 'id="footer_who">Logged in as 40@localhost</span>' "$TV_DIR/page.htm" &&
    tv_log "ok: the user's footer names the account logged in" ||
    tv_fail "usr_footer.htm does not name 40@localhost: $(head -c 400 "$TV_DIR/page.htm")"
[ "$(curl_login 41 "$W41" console | cut -c1-3)" = 302 ] || tv_fail "41's console login"
for page in $PAGES $FRAGMENTS usr_header.htm usr_buttons.htm usr_conf.htm usr_im.htm; do
    case "$page" in usr_monitor*) continue ;; esac
    [ "$(c "$URL/$page")" = 403 ] || tv_fail "$page is not 403 for a console login"
done
tv_log "ok: every other user page and fragment answers a console login with 403"
# The console's own pages: its start page and the monitor pages it links.
for page in usr_monitor.htm usr_monitor_voicemail.htm usr_monitor_missed_calls.htm usr_monitor_header.htm usr_monitor_footer.htm; do
    code=$(c "$URL/$page")
    [ "$code" = 200 ] && ! grep -q "{ssi\|Unknown" "$TV_DIR/body.txt" || tv_fail "$page for a console login: $code"
done
c "$URL/usr_monitor_footer.htm" >/dev/null
grep -q 'id="footer_who">Logged in as 41@localhost</span>' "$TV_DIR/body.txt" &&
    tv_log "ok: the console's footer names the account logged in" ||
    tv_fail "usr_monitor_footer.htm does not name 41@localhost: $(head -c 400 "$TV_DIR/body.txt")"
[ "$(curl_login 41 "$W41" console)" = "302 $URL/usr_monitor.htm" ] && [ "$(c "$URL/")" = 200 ] &&
    grep -q 'id="monitor_menu"' "$TV_DIR/body.txt" && tv_log "ok: a console login starts on usr_monitor.htm and reaches the monitor pages" ||
    tv_fail "the console's start page: $(head -c 300 "$TV_DIR/body.txt")"

# The phone book: the domain's extensions and 40's own entries, found by
# key-pad digits; 41's entries never.
BOOK="JSON.stringify(Array.from(document.querySelectorAll('#phonebook tr')).slice(1).map(r => r.textContent))"
out=$(B inspect "$URL/usr_adrbook2.htm" "$BOOK")
grep -q "Mine" <<<"$out" && grep -q "Extension 41" <<<"$out" && ! grep -q "Foreign" <<<"$out" || tv_fail "phone book: $out"
out=$(B inspect "$URL/usr_adrbook2.htm?match=6" "$BOOK")
grep -qF 'value "[\"MineBook4040\"]"' <<<"$out" && tv_log "ok: the phone book lists 40's entries and the extensions, by key-pad digits" ||
    tv_fail "phone book with match 6: $out"

# 2. The forms saved unchanged.
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }
unchanged() {   # page form-id files...
    local page="$1" form="$2" before
    shift 2
    before=$(cat "$@" | md5sum)
    out=$(B submit "$URL/$page" "$(click "#$form input[type=submit]")")
    grep -q "^url $URL/" <<<"$out" || tv_fail "$page: $out"
    [ "$(cat "$@" | md5sum)" = "$before" ] && tv_log "ok: $page saved unchanged leaves its rows byte for byte" ||
        tv_fail "$page saved unchanged changed its rows: $(cat "$@")"
}
unchanged usr_settings.htm settings_form $ROWS40
unchanged usr_redirection.htm redirection_form $ROWS40
unchanged usr_email.htm email_form $ROWS40
unchanged usr_lists.htm anonymous_form $ROWS40
unchanged usr_mailbox.htm mailbox_form $ROWS40
unchanged usr_acd.htm agent_form $ROWS40
unchanged "usr_adrbook_edit.htm?adrbook=$ID40" entry_form "$E40"
# Set values survive an unchanged save too.
B fill "$URL/usr_email.htm" editaccount '{"email_address": "forty@example.com", "email_missed": true, "email_vmail": "attach",
  "users:email_cdr:id": "report@example.com"}' >/dev/null
grep -q "report@example.com" "$TV_DIR/users/$ACC40.xml" || tv_fail "the report address is not in 40's account: $(cat "$TV_DIR/users/$ACC40.xml")"
B fill "$URL/usr_redirection.htm" editaccount '{"dnd": true, "cfb": "42"}' >/dev/null
grep -q "<email_missed>true</email_missed>" "$EXT40" && grep -q "<dnd>true</dnd>" "$EXT40" &&
    grep -q "<email_vmail>attach</email_vmail>" "$EXT40" || tv_fail "the e-mail and redirection forms did not store: $(cat "$EXT40")"
unchanged usr_email.htm email_form $ROWS40
unchanged usr_redirection.htm redirection_form $ROWS40
B fill "$URL/usr_redirection.htm" editaccount '{"dnd": false, "cfb": ""}' >/dev/null
grep -q "<dnd>false</dnd>" "$EXT40" && tv_log "ok: do-not-disturb unchecked on the page is stored off" || tv_fail "dnd: $(cat "$EXT40")"

# 3. Redirection on no answer to 41, set on the page.
out=$(B fill "$URL/usr_redirection.htm" editaccount '{"cfn": "41", "cfn_timeout": "3"}')
grep -q "<cfn>41</cfn>" "$EXT40" && grep -q "<cfn_timeout>3</cfn_timeout>" "$EXT40" &&
    tv_log "ok: the page stores the redirection on no answer to 41 after 3 s" || tv_fail "cfn: $out $(cat "$EXT40")"
out=$(B inspect "$URL/usr_redirection.htm" "document.getElementById('redirection_now').textContent")
grep -q "answer go to 41" <<<"$out" && ! grep -q "Nothing is redirected" <<<"$out" &&
    tv_log "ok: the page says that unanswered calls now go to 41" || tv_fail "redirection summary: $out"
sip_register_port 40 "$P40" 5072 || exit 1
sip_register_port 41 "$P41" 5082 || exit 1
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/attendant_flow/uas_ring.xml" -i 127.0.0.1 \
    -p 5072 -m 1 -nostdin -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/ring40.msg" \
    >"$TV_DIR/ring40.out" 2>&1 </dev/null) &
RING=$!
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p 5082 -mp 6100 -m 1 -nostdin -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/answer41.msg" \
    >"$TV_DIR/answer41.out" 2>&1 </dev/null) &
ANSWER=$!
tv_wait_port udp 5072 && tv_wait_port udp 5082 || tv_fail "the devices of 40 and 41 do not listen"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/answer/uac_call.xml" "127.0.0.1:5060" \
    -i 127.0.0.1 -p 5070 -s 40 -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 -nostdin -timeout 40s \
    -timeout_error -trace_msg -message_file "$TV_DIR/call42.msg" >"$TV_DIR/call42.out" 2>&1 </dev/null)
caller=$?
wait "$RING"; ring=$?
wait "$ANSWER"; answer=$?
if [ "$caller" = 0 ] && [ "$ring" = 0 ] && [ "$answer" = 0 ] && grep -qa "^CANCEL " "$TV_DIR/ring40.msg" &&
    grep -qa "^INVITE sip:41@" "$TV_DIR/answer41.msg"; then
    tv_log "ok: the unanswered call to 40 was cancelled there and answered by 41"
else
    tv_fail "redirection on no answer: caller $caller, 40 $ring, 41 $answer; $(tail -5 "$TV_DIR/call42.out") $(grep -a '^[A-Z]* sip\|^SIP/2.0' "$TV_DIR/answer41.msg" | head -5)"
fi

# A screenshot of the redirection page as set (TV_SCREENSHOT names the
# file, else it stays in the scratch directory).
SHOT="${TV_SCREENSHOT:-$TV_DIR/usr_redirection.png}"
out=$(B screenshot "$URL/usr_redirection.htm" "$SHOT")
[ -s "$SHOT" ] && tv_log "ok: screenshot of usr_redirection.htm in $SHOT" || tv_fail "screenshot: $out"
# The start page at 1280 x 800 (TV_INDEX_SCREENSHOT names the file).
SHOT="${TV_INDEX_SCREENSHOT:-$TV_DIR/usr_index.png}"
out=$(B screenshot "$URL/usr_index.htm" "$SHOT" 1280 800)
[ -s "$SHOT" ] && tv_log "ok: screenshot of usr_index.htm in $SHOT" || tv_fail "screenshot: $out"

# 4. The web password: the current one asked.
fill_settings() {   # JSON fields -> page text
    B fill "$URL/usr_settings.htm" editaccount "$1"
}
stored_pass() { grep -o "<web_pass>[^<]*</web_pass>" "$EXT40" || true; }
before=$(stored_pass)
out=$(fill_settings '{"old_web_pass": "not-the-password", "web_pass": "Fresh-Web-4711"}')
grep -q "The current password is wrong" <<<"$out" && [ "$(stored_pass)" = "$before" ] && [ -n "$before" ] &&
    tv_log "ok: a new password with a wrong current one is refused on the page, nothing stored" ||
    tv_fail "wrong current password: $out"
[ "$(curl_login 40 Fresh-Web-4711 user)" != "302 $URL/usr_index.htm" ] || tv_fail "the refused password logs in"
out=$(fill_settings "{\"old_web_pass\": \"$W40\", \"web_pass\": \"Fresh-Web-4711\"}")
! grep -q "The current password is wrong\|too weak" <<<"$out" || tv_fail "the change was refused: $out"
[ "$(curl_login 40 Fresh-Web-4711 user)" = "302 $URL/usr_index.htm" ] &&
    [ "$(curl_login 40 "$W40" user)" != "302 $URL/usr_index.htm" ] &&
    tv_log "ok: the new web password logs in, the old one no longer" || tv_fail "after the change: $(cat "$EXT40")"
W40=Fresh-Web-4711

# 5. A PIN of letters.
grep -o "<mb_pin>[^<]*</mb_pin>" "$EXT40" >"$TV_DIR/pin.before" || true
out=$(fill_settings '{"mb_pin": "12ab"}')
grep -q "The PIN may hold digits only" <<<"$out" && ! grep -q "<mb_pin>12ab</mb_pin>" "$EXT40" &&
    [ "$(grep -o "<mb_pin>[^<]*</mb_pin>" "$EXT40" || true)" = "$(cat "$TV_DIR/pin.before")" ] &&
    tv_log "ok: a PIN of letters is refused with its message and not stored" || tv_fail "PIN of letters: $out"
fill_settings '{"mb_pin": "8642"}' >/dev/null
grep -q "<mb_pin>8642</mb_pin>" "$EXT40" && tv_log "ok: a PIN of digits is stored" || tv_fail "PIN of digits: $(cat "$EXT40")"
unchanged usr_settings.htm settings_form $ROWS40

# 6. Hostile text in the display name.
fill_settings '{"first_name": "<script>alert(1)</script>", "display_name": "\"><img src=x onerror=alert(1)>"}' >/dev/null
NAMES="JSON.stringify([document.querySelectorAll('img[src=\"x\"]').length, Array.from(document.scripts).filter(s => s.textContent.indexOf('alert(1)') >= 0).length,
  document.body.innerText.indexOf('<script>alert(1)</script>') >= 0 || (document.getElementById('first_name') || {}).value === '<script>alert(1)</script>',
  document.body.innerText.indexOf('\"><img src=x onerror=alert(1)>') >= 0 || (document.getElementById('display_name') || {}).value === '\"><img src=x onerror=alert(1)>'])"
for page in usr_index.htm usr_settings.htm; do
    out=$(B inspect "$URL/$page" "$NAMES")
    grep -qF 'value "[0,0,true,true]"' <<<"$out" && ! grep -q "^console" <<<"$out" &&
        tv_log "ok: $page shows the hostile name as text, no dialog" || tv_fail "$page with the hostile name: $out"
done
unchanged usr_settings.htm settings_form $ROWS40

# 7. Another account's id and entries.
before41=$(cat "$TV_DIR/users/$ACC41.xml" "$EXT41" "$E41" | md5sum)
out=$(B inspect "$URL/usr_settings.htm?id=$ACC41" "document.querySelector('.product').textContent")
grep -qF 'value "Extension 40"' <<<"$out" && tv_log "ok: an id in the address bar still shows 40" || tv_fail "usr_settings?id=41: $out"
B fill "$URL/usr_settings.htm?id=$ACC41" editaccount '{"first_name": "Forty"}' >/dev/null
grep -q "<first_name>Forty</first_name>" "$EXT40" || tv_fail "the save with 41's id did not go to 40: $(cat "$EXT40")"
out=$(B inspect "$URL/usr_adrbook_edit.htm?adrbook=$ID41" "JSON.stringify([document.getElementById('number').value, document.getElementById('first').value])")
grep -qF 'value "[\"\",\"\"]"' <<<"$out" && tv_log "ok: 41's entry is not shown to 40" || tv_fail "41's entry on 40's page: $out"
B fill "$URL/usr_adrbook_edit.htm?adrbook=$ID41" addadrbook '{"number": "666", "first": "Hacked"}' >/dev/null
B open "$URL/usr_adrbook.htm?adrbookdel=$ID41" >/dev/null
curl_login 40 "$W40" user >/dev/null
c "$URL/usr_lists.htm" >/dev/null
ALIAS41=$(grep -l "<name>41</name>" "$TV_DIR"/user_alias/*.xml | head -1 | xargs basename | sed 's/\.xml$//')
c -d "form_token=$(token)&remove_email=1&x_$ALIAS41=on&white_list=1&address_$ID41=on&delete_address=1" "$URL/usr_lists.htm" >/dev/null
[ "$(cat "$TV_DIR/users/$ACC41.xml" "$EXT41" "$E41" | md5sum)" = "$before41" ] &&
    tv_log "ok: 41's rows and entry are unchanged by 40's forms" ||
    tv_fail "40 changed 41: $(cat "$TV_DIR/users/$ACC41.xml" "$EXT41" "$E41" 2>&1)"

# 8. An entry added on the address-book page, found as a phone searches.
out=$(B fill "$URL/usr_adrbook.htm" addadrbook '{"number": "0301234567", "first": "Ludmila", "last": "Directory"}')
grep -q "Ludmila" <<<"$out" || tv_fail "the entry added in chromium is not listed: $out"
out=$(tv_ns timeout 20 ldapsearch -LLL -o ldif-wrap=no -x -H "ldap://127.0.0.1:$LDAP_PORT" -D 'localhost\40' -w "$W40" \
    -b '' '(cn=ludm*)' 2>&1)
grep -q "^dn: CN=Ludmila Directory" <<<"$out" && grep -q "^telephoneNumber: 0301234567" <<<"$out" &&
    tv_log "ok: the entry added on the page is found by ldapsearch as 40" || tv_fail "ldapsearch (cn=ludm*) as 40: $out"
out=$(tv_ns timeout 20 ldapsearch -LLL -o ldif-wrap=no -x -H "ldap://127.0.0.1:$LDAP_PORT" -D 'localhost\41' -w "$W41" \
    -b '' '(cn=ludm*)' 2>&1)
[ $? = 0 ] && ! grep -q "Ludmila" <<<"$out" && tv_log "ok: 41's search does not find 40's own entry" ||
    tv_fail "ldapsearch (cn=ludm*) as 41: $out"

# 9. Fixed contacts on the status page.
REGS="JSON.stringify([Array.from(document.querySelectorAll('#registrations td')).map(c => c.textContent).join('|'),
  document.querySelectorAll('#registrations script, #registrations img').length])"
out=$(B fill "$URL/usr_status.htm" addreg '{"contact": "sip:41@127.0.0.1:5099"}')
out=$(B inspect "$URL/usr_status.htm" "$REGS")
grep -qF 'sip:41@127.0.0.1:5099' <<<"$out" && ! grep -q "^console" <<<"$out" &&
    tv_log "ok: the contact added on the status page is listed among 40's phones" || tv_fail "addreg: $out"
B fill "$URL/usr_status.htm" addreg '{"contact": "<script>alert(1)</script><img src=x onerror=alert(2)>"}' >/dev/null
out=$(B inspect "$URL/usr_status.htm" "$REGS")
grep -qF '<script>alert(1)</script><img src=x onerror=alert(2)>' <<<"$out" && grep -qF ',0]"' <<<"$out" &&
    ! grep -q "^console\|^dialog" <<<"$out" && tv_log "ok: a hostile contact shows as text, no script or image" ||
    tv_fail "hostile contact: $out"
curl_login 40 "$W40" user >/dev/null
c "$URL/usr_status.htm" >/dev/null
c -d "form_token=$(token)&addreg=Add&id=$ACC41&contact=sip:4242@127.0.0.1:5098" "$URL/usr_status.htm?id=$ACC41" >/dev/null
c "$URL/usr_status.htm" >/dev/null
grep -q "sip:4242@127.0.0.1:5098" "$TV_DIR/body.txt" || tv_fail "the contact posted with 41's id is not 40's: $(grep -o 'sip:[^<]*' "$TV_DIR/body.txt")"
curl_login 41 "$W41" user >/dev/null
c "$URL/usr_status.htm" >/dev/null
grep -q 'id="addreg_form"' "$TV_DIR/body.txt" && ! grep -q "sip:4242@\|sip:41@127.0.0.1:5099\|alert" "$TV_DIR/body.txt" &&
    tv_log "ok: 40's contacts, one posted with 41's id, are not 41's" ||
    tv_fail "41's status page: $(grep -o 'sip:[^<]*' "$TV_DIR/body.txt")"
curl_login 40 "$W40" user >/dev/null
c "$URL/usr_status.htm" >/dev/null
c -d "form_token=$(token)&clearreg=1" "$URL/usr_status.htm" >/dev/null
c "$URL/usr_status.htm" >/dev/null
! grep -q "sip:4242@\|sip:41@127.0.0.1:5099\|alert" "$TV_DIR/body.txt" &&
    tv_log "ok: signing off all phones removes the fixed contacts" || tv_fail "clearreg: $(grep -o 'sip:[^<]*' "$TV_DIR/body.txt")"

tv_finish
