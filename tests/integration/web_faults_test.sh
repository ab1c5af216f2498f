#!/bin/bash
# Faults of the administration pages found in a browser, driven through the
# stored pages in headless Chromium (web_login/browser.py over DevTools)
# against tolvard on a fresh working directory (extensions 40 and 41 on
# "localhost", tools/make_default_config.sh; an SMTP password in pbx.xml):
#   1. the settings page saved unchanged keeps the administrator password
#      (curl logs in with it, not with an empty one) and the e-mail
#      password; its "remove" box does not clear it while empty passwords
#      are not allowed;
#   2. "Create a domain" after visiting "localhost" (gotodomain) creates
#      "new.example" and leaves "localhost" with its name and accounts;
#   3. "Add extensions" creates 100 with a SIP and a web password (sipp
#      registers with the one, curl logs in with the other) and refuses 101
#      with a weak password; the extension editor shows the stored names and
#      e-mail, saved unchanged leaves the extension's and the account's row
#      files byte for byte as they were, and sets a new web password;
#   4. the user's start page greets 100 by its number and name, not its row id;
#   5. an agent group's page "dom_acd.htm?id=N" keeps its head, menus and
#      tables;
#   6. a refused trunk save shows its error on that page only, not on the
#      next trunk's page;
#   7. "login.htm" opened while logged in says who is logged in, links on to
#      the start page and keeps the session; logout ends it.
# Usage: web_faults_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy
DEVTOOLS=19281

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
[ -n "$ADMIN_PASS" ] || { tv_fail "no administrator password in passwords.txt"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_pass>mail-Secret-7</email_pass></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_chromium_start 300 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }
# curl's own login: prints where the login form sends it.
curl_login() {   # account password type
    local jar="$TV_DIR/curl.jar"
    rm -f "$jar"
    tv_ns timeout 30 curl -s -c "$jar" -b "$jar" -o /dev/null "$URL/" || true
    tv_ns timeout 30 curl -s -c "$jar" -b "$jar" -o /dev/null -w '%{http_code} %{redirect_url}' \
        --data-urlencode "login_account=$1" --data-urlencode "login_password=$2" -d "login=1&login_type=$3" \
        "$URL/login.htm" || true
}

out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
grep -q "^url $URL/reg_index.htm" <<<"$out" || { tv_fail "administrator login: $out"; exit 1; }

# 1. The settings page saved as it is shown.
out=$(B submit "$URL/reg_settings.htm" "$(click '#settings_form input[name=save]')")
grep -q "^url $URL/reg_settings.htm" <<<"$out" || tv_fail "settings save: $out"
[ "$(curl_login admin "$ADMIN_PASS" system)" = "302 $URL/reg_index.htm" ] &&
    tv_log "ok: after an unchanged settings save the old administrator password logs in" ||
    tv_fail "the old administrator password no longer logs in"
[ "$(curl_login admin "" system)" != "302 $URL/reg_index.htm" ] &&
    tv_log "ok: an empty administrator password is refused" || tv_fail "an empty administrator password logs in"
grep -q "mail-Secret-7" "$TV_DIR/pbx.xml" && tv_log "ok: the e-mail password is kept" ||
    tv_fail "the e-mail password is gone: $(cat "$TV_DIR/pbx.xml" | head -c 400)"
CLEAR="(function () { var f = document.getElementById('settings_form'); if (!f || !f.pw_clear) return false;
  f.pw_clear.checked = true; f.save.click(); return true; })()"
B submit "$URL/reg_settings.htm" "$CLEAR" >/dev/null
[ "$(curl_login admin "" system)" != "302 $URL/reg_index.htm" ] &&
    [ "$(curl_login admin "$ADMIN_PASS" system)" = "302 $URL/reg_index.htm" ] &&
    tv_log "ok: the remove box does not clear it while empty passwords are not allowed" ||
    tv_fail "the remove box cleared the administrator password"

# 2. A domain created after visiting another one.
DOMAINS="JSON.stringify(Array.from(document.querySelectorAll('#domains tr')).filter(r => r.querySelector('a[href*=\"gotodomain=\"]')).map(r => {
  const td = r.querySelectorAll('td'); return [td[0].textContent, td[1].textContent, td[2].textContent,
  r.querySelector('a[href*=\"gotodomain=\"]').getAttribute('href')]; }))"
list=$(B inspect "$URL/reg_domains.htm" "$DOMAINS" | value)
GOTO=$("$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); print([r[3] for r in v if r[0]=="localhost"][0])' "$list" 2>/dev/null || true)
[ -n "$GOTO" ] || { tv_fail "no localhost in the domain list: $list"; exit 1; }
B open "$URL/$GOTO" >/dev/null
FILL="(function () { var f = document.getElementById('create_domain'); if (!f) return false;
  f.primary_name.value = 'new.example'; f.editdomainname.click(); return true; })()"
B submit "$URL/reg_create_domain.htm" "$FILL" >/dev/null
list=$(B inspect "$URL/reg_domains.htm" "$DOMAINS" | value)
rows=$("$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); print(sorted(r[:3] for r in v))' "$list" 2>/dev/null || true)
[ "$rows" = "[['localhost', 'localhost', '2'], ['new.example', 'new.example', '0']]" ] &&
    tv_log "ok: creating a domain after visiting localhost creates it and leaves localhost with its accounts" ||
    tv_fail "domains after the creation: $rows $list"
B open "$URL/$GOTO" >/dev/null

# 3. Extensions with passwords from "Add extensions", and the editor.
ADD="(function () { var f = document.getElementById('add_extensions'); if (!f || !f.pass_sip1) return false;
  f.account1.value = '100'; f.first_name1.value = 'Ann'; f.last_name1.value = 'Lee'; f.email1.value = 'ann@example.com';
  f.pass_sip1.value = 'Sip-Pass-4711'; f.pass_web1.value = 'Web-Pass-0815';
  f.account2.value = '101'; f.pass_sip2.value = 'abc'; f.addacc.click(); return true; })()"
out=$(B submit "$URL/dom_accounts.htm" "$ADD")
grep -q "The password is too weak" <<<"$out" && tv_log "ok: a weak password on \"Add extensions\" is refused on the page" ||
    tv_fail "no refusal of the weak password: $out"
ACCOUNTS="JSON.stringify(Array.from(document.querySelectorAll('#accounts tr')).filter(r => r.querySelector('input[type=checkbox]')).map(r => {
  const a = r.querySelector('a'); return [r.querySelectorAll('td')[1].textContent, a ? a.getAttribute('href') : '']; }))"
accounts=$(B inspect "$URL/dom_accounts.htm" "$ACCOUNTS" | value)
link_of() { "$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); print([r[1] for r in v if r[0]==sys.argv[2]][0])' "$accounts" "$1" 2>/dev/null || true; }
EDIT=$(link_of 100)
[ -n "$EDIT" ] && [ -z "$(link_of 101)" ] && tv_log "ok: 100 created, 101 not" || tv_fail "accounts: $accounts"
if [ -n "$EDIT" ]; then
    sip_register_port 100 Sip-Pass-4711 5071 && tv_log "ok: sipp registers as 100 with the SIP password set on the page"
    [ "$(curl_login 100 Web-Pass-0815 auto)" = "302 $URL/usr_index.htm" ] &&
        tv_log "ok: 100 logs in with the web password set on the page" || tv_fail "100's web login"
fi
# The editor of 40 (names from default.xml), then of 100.
EDIT40=$(link_of 40)
ACC40=${EDIT40##*=}
rows_of() {   # account id -> its users row file and its extension's row file
    local ext
    ext=$(sed -n 's|.*<id>\([0-9]*\)</id>.*|\1|p' "$TV_DIR/users/$1.xml" 2>/dev/null | head -1 || true)
    echo "$TV_DIR/users/$1.xml $TV_DIR/extensions/$ext.xml"
}
SHOWN="JSON.stringify(['first_name', 'display_name', 'email_address', 'password', 'web_pass'].map(n => document.getElementById('edit_extension').elements[n].value))"
for acc in "$ACC40" ${EDIT:+"${EDIT##*=}"}; do
    files=$(rows_of "$acc")
    [ -n "$acc" ] && cat $files >/dev/null 2>&1 || { tv_fail "no row files for account $acc: $files"; continue; }
    before=$(cat $files | md5sum)
    B submit "$URL/dom_ext.htm?id=$acc" "$(click '#edit_extension input[name=editaccount]')" >/dev/null
    [ "$(cat $files | md5sum)" = "$before" ] &&
        tv_log "ok: the editor of account $acc saved unchanged leaves its rows byte for byte" ||
        tv_fail "the editor changed the rows of account $acc: $(cat $files)"
done
if [ -n "$EDIT" ]; then
    EXT_ROW=$(rows_of "${EDIT##*=}" | cut -d' ' -f2)
    out=$(B inspect "$URL/$EDIT" "$SHOWN")
    grep -qF 'value "[\"Ann\",\"Lee\",\"ann@example.com\",\"\",\"\"]"' <<<"$out" &&
        tv_log "ok: the editor shows the stored names and e-mail, the passwords empty" || tv_fail "editor values: $out"
    NEWWEB="(function () { var f = document.getElementById('edit_extension'); if (!f) return false;
      f.web_pass.value = 'Web-Pass-0999'; f.editaccount.click(); return true; })()"
    B submit "$URL/$EDIT" "$NEWWEB" >/dev/null
    [ "$(curl_login 100 Web-Pass-0999 auto)" = "302 $URL/usr_index.htm" ] && grep -q "Ann" "$EXT_ROW" &&
        tv_log "ok: the editor sets a new web password and keeps the names" || tv_fail "new web password: $(cat "$EXT_ROW")"
    tv_ns timeout 30 curl -s -b "$TV_DIR/curl.jar" -o "$TV_DIR/usr_index.txt" "$URL/usr_index.htm" || true
    grep -q 'id="welcome">Welcome, extension 100 (Ann Lee)</h1>' "$TV_DIR/usr_index.txt" &&
        grep -q '<span class="product">Extension 100</span>' "$TV_DIR/usr_index.txt" &&
        tv_log "ok: the start page greets extension 100 by number and name" ||
        tv_fail "start page of 100: $(grep -i "welcome\|product" "$TV_DIR/usr_index.txt")"
fi

# 4. The user's start page names the extension, not its row id.
W40="$(tv_web_password 40)"
curl_login 40 "$W40" auto >/dev/null
tv_ns timeout 30 curl -s -b "$TV_DIR/curl.jar" -o "$TV_DIR/usr_index.txt" "$URL/usr_index.htm" || true
grep -q 'Welcome, extension 40' "$TV_DIR/usr_index.txt" && grep -q '<span class="product">Extension 40</span>' "$TV_DIR/usr_index.txt" &&
    tv_log "ok: the start page greets extension 40 by its number" ||
    tv_fail "start page of 40: $(grep -i "welcome\|product" "$TV_DIR/usr_index.txt")"

# 5. An agent group's page.
B submit "$URL/dom_accounts.htm" "(function () { var f = document.getElementById('add_extensions'); f.type.value = 'acds';
  var a = document.createElement('input'); a.name = 'account'; a.value = '300'; f.appendChild(a); f.addacc.click(); return true; })()" >/dev/null
accounts=$(B inspect "$URL/dom_accounts.htm" "$ACCOUNTS" | value)
ACD=$(link_of 300)
[ -n "$ACD" ] || tv_fail "no agent group 300: $accounts"
out=$(B inspect "$URL/$ACD" "JSON.stringify([document.title, !!document.querySelector('link[href=\"style.css\"]'), !!document.querySelector('table.mainmenu'), !!document.getElementById('calls'), !!document.getElementById('history')])")
grep -qF ',true,true,true,true]"' <<<"$out" && ! grep -q "^console" <<<"$out" &&
    tv_log "ok: the agent group's page keeps its head, menus and tables" || tv_fail "agent group page: $out"

# 6. A refused trunk save and the next trunk's page.
B fill "$URL/dom_create_trunk.htm" addtrunk '{"name": "Alpha", "type": "gateway"}' >/dev/null
B fill "$URL/dom_create_trunk.htm" addtrunk '{"name": "Beta", "type": "gateway"}' >/dev/null
[ -f "$TV_DIR/trunks/1.xml" ] && [ -f "$TV_DIR/trunks/2.xml" ] || tv_fail "trunks: $(ls "$TV_DIR/trunks")"
out=$(B fill "$URL/dom_trunk_edit.htm?trunk=1" addtrunk '{"name": "a@b"}')
grep -q "Names hold letters, digits, blanks and - _ + . only: a@b" <<<"$out" || tv_fail "the refusal is not shown: $out"
out=$(B inspect "$URL/dom_trunk_edit.htm?trunk=2" "JSON.stringify([document.getElementById('trunkname').textContent, !!document.getElementById('dom_name')])")
grep -qF 'value "[\"Beta\",false]"' <<<"$out" && tv_log "ok: the refusal does not follow onto the next trunk's page" ||
    tv_fail "next trunk's page: $out"

# 7. The login page while logged in.
out=$(B inspect "$URL/login.htm" "JSON.stringify([document.getElementById('logged_in') ? document.getElementById('logged_in').textContent.replace(/\s+/g, ' ') : '', document.getElementById('start_page') ? document.getElementById('start_page').getAttribute('href') : ''])")
grep -qF 'value "[\"You are logged in as admin. Go on to the start page' <<<"$out" && grep -qF 'reg_index.htm\"]"' <<<"$out" &&
    tv_log "ok: login.htm shows who is logged in with a link to the start page" || tv_fail "login.htm while logged in: $out"
out=$(B open "$URL/reg_index.htm")
grep -q "^url $URL/reg_index.htm" <<<"$out" && ! grep -q "Telephone system login" <<<"$out" &&
    tv_log "ok: the session goes on after login.htm" || tv_fail "the session ended: $out"
# The changed pages as served pass tidy (errors fail; warnings are the
# shared header's, counted as web_pages_test.sh does).
COOKIE=$(B cookies | sed -n 's/^cookie \([^=]*=[^;]*\);.*/\1/p' | head -1)
tidy_page() {   # cookie page
    local rc=0
    tv_ns timeout 30 curl -s -b "$1" -o "$TV_DIR/body.txt" "$URL/$2" || true
    tidy -q -e "$TV_DIR/body.txt" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt"; then
        tv_fail "tidy finds errors in $2: $(cat "$TV_DIR/tidy.txt")"
    else
        tv_log "ok: tidy -q -e finds no error in $2"
    fi
}
for page in login.htm reg_settings.htm dom_accounts.htm "dom_ext.htm?id=$ACC40" "$ACD"; do tidy_page "$COOKIE" "$page"; done
curl_login 40 "$W40" auto >/dev/null
tidy_page "$(sed -n 's/.*\tsession\t\(.*\)$/session=\1/p' "$TV_DIR/curl.jar" | tail -1)" usr_index.htm
grep -q "Welcome, extension 40" "$TV_DIR/body.txt" || tv_fail "usr_index.htm was not the user's start page: $(head -c 300 "$TV_DIR/body.txt")"

B open "$URL/logout.htm" >/dev/null
out=$(B open "$URL/reg_index.htm")
grep -q "Telephone system login" <<<"$out" && tv_log "ok: logout.htm ends it" || tv_fail "after logout: $out"

tv_finish
