#!/bin/bash
# Domains and accounts changed in a real browser, against tolvard with the
# stored pages (tools/make_default_config.sh: extensions 40 and 41 on
# "localhost", 41 made a domain administrator here):
#   1. headless Chromium (web_login/browser.py over DevTools) logged in as the
#      administrator creates the domain "acme.example" on
#      "reg_create_domain.htm" and finds it in the domain list;
#   2. switches to it, adds three extensions on "dom_accounts.htm" (one with
#      two names), edits one on "dom_ext.htm" with a greeting uploaded
#      (DOM.setFileInputFiles, a WAV made with python3 "wave"), disables two,
#      imports a CSV file and deletes one account: each change seen in the
#      account list of "dom_accounts.htm" or in the row files;
#   3. curl -F: a CSV update through the multipart form, and a non-WAV
#      greeting that changes nothing;
#   4. the domain administrator of "localhost" selects an alias of
#      "acme.example" for deletion and disabling: nothing changes there;
#   5. acme.example's archive (domain.tar) uploaded in Chromium on the second
#      form of "reg_create_domain.htm" makes "copy.example" with the same
#      accounts; random bytes instead of an archive make "plain.example"
#      without accounts, and the exchange keeps answering; the page has no
#      console error and tidy finds no error in it.
# Usage: accounts_forms_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip tidy tar
DEVTOOLS=19263

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W41="$(tv_web_password 41)"
[ -n "$ADMIN_PASS" ] && [ -n "$W41" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
sed -i 's|<SetEntry table="extensions" row="2">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="2"><Column name="admin">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 41 a domain administrator"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"

tv_chromium_start 200 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
grep -q "^url $URL/reg_index.htm" <<<"$out" || { tv_fail "administrator login: $out"; exit 1; }

# The account list as JSON: name cell, check box name, link, struck through.
LIST="JSON.stringify(Array.from(document.querySelectorAll('#accounts tr')).filter(r => r.querySelector('input[type=checkbox]')).map(r => {
  const td = r.querySelectorAll('td'); const box = r.querySelector('input[type=checkbox]'); const a = r.querySelector('a');
  return {name: td[1].textContent, box: box ? box.name : '', link: a ? a.getAttribute('href') : '', off: !!r.querySelector('strike')}; }))"
list() {   # -> JSON of the account list of the session's domain
    B inspect "$URL/dom_accounts.htm" "$LIST" | sed -n 's/^value //p'
}
q() {   # json python-expression: prints the expression over v (the list)
    "$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"
}
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }

# 1. A new domain.
FILL="(function () { var f = document.getElementById('create_domain'); if (!f) return false;
  f.primary_name.value = 'acme.example'; f.alias_name.value = 'acme.test'; f.max_extensions.value = '20';
  f.max_regs.value = '2'; f.editdomainname.click(); return true; })()"
B submit "$URL/reg_create_domain.htm" "$FILL" >"$TV_DIR/create.out"
out=$(B inspect "$URL/reg_domains.htm" "JSON.stringify(Array.from(document.querySelectorAll('#domains a[href*=\"gotodomain=\"]')).filter(a => a.closest('tr').textContent.includes('acme.example')).map(a => a.getAttribute('href')))")
GOTO=$(q "$(sed -n 's/^value //p' <<<"$out")" "v[0] if v else ''" 2>/dev/null)
[ -n "$GOTO" ] && tv_log "ok: acme.example created and listed ($GOTO)" || { tv_fail "no acme.example in the list: $out $(cat "$TV_DIR/create.out")"; exit 1; }
DOM_ID=${GOTO##*=}
grep -qs '<Column name="max_extensions">20</Column>\|max_extensions' "$TV_DIR"/domains/"$DOM_ID".* &&
    grep -qs 'code_park' "$TV_DIR"/domains/"$DOM_ID".* && tv_log "ok: the domain row holds its limit and star codes" ||
    tv_fail "domain row: $(ls "$TV_DIR"/domains 2>&1 | head -5)"

# 2. Extensions added, one edited, two disabled, a CSV imported, one deleted.
B open "$URL/$GOTO" >/dev/null
ADD="(function () { var f = document.getElementById('add_extensions'); if (!f) return false;
  f.account1.value = '100/1000'; f.first_name1.value = 'Ann'; f.account2.value = '101'; f.account3.value = '102';
  f.pnp.value = 'temp'; f.addacc.click(); return true; })()"
B submit "$URL/dom_accounts.htm" "$ADD" >"$TV_DIR/add.out"
v=$(list)
[ "$(q "$v" "sorted(r['name'] for r in v)")" = "['100', '1000 <100>', '101', '102']" ] &&
    tv_log "ok: three extensions in the list, one with two names" || { tv_fail "after adding: $v $(cat "$TV_DIR/add.out")"; exit 1; }
EDIT=$(q "$v" "[r['link'] for r in v if r['name'] == '100'][0]")
"$PY" -c '
import wave, sys
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"\x00\x01" * 800); w.close()' "$TV_DIR/greeting.wav"
SAVE="(function () { var f = document.getElementById('edit_extension'); if (!f) return false;
  f.first_name.value = 'Zoe'; f.dnd.checked = false; f.editaccount.click(); return true; })()"
B submit "$URL/$EDIT" "$SAVE" "#edit_extension input[name=greeting]" "$TV_DIR/greeting.wav" >"$TV_DIR/edit.out"
ACC=${EDIT##*=}
if cmp -s "$TV_DIR/greeting.wav" "$TV_DIR/recordings/greeting$ACC.wav" &&
    grep -rqs "Zoe" "$TV_DIR"/extensions/; then
    tv_log "ok: the extension page saved the first name and the uploaded greeting"
else
    tv_fail "edit: $(cat "$TV_DIR/edit.out") $(ls "$TV_DIR/recordings" 2>&1)"
fi
B1=$(q "$v" "[r['box'] for r in v if r['name'] == '101'][0]")
B2=$(q "$v" "[r['box'] for r in v if r['name'] == '102'][0]")
DIS="(function () { var f = document.querySelector('#accounts').closest('form');
  f.querySelector('input[name=$B1]').checked = true; f.querySelector('input[name=$B2]').checked = true;
  f.querySelector('input[name=disable_selected]').click(); return true; })()"
B submit "$URL/dom_accounts.htm" "$DIS" >/dev/null
v=$(list)
[ "$(q "$v" "sorted(r['name'] for r in v if r['off'])")" = "['101', '102']" ] &&
    tv_log "ok: two extensions disabled, struck through in the list" || tv_fail "after disabling: $v"
printf 'type;alias;first_name;dial_plan\r\nextensions;200;Csv;none\r\nextensions;201;"Semi;colon";\r\nhunts;700;\r\n' >"$TV_DIR/import.csv"
B submit "$URL/dom_accounts.htm" "$(click '#csv_import input[name=addacc]')" "#csv_import input[name=csv]" "$TV_DIR/import.csv" >"$TV_DIR/import.out"
v=$(list)
[ "$(q "$v" "sorted(r['name'] for r in v if r['name'] in ('200', '201', '700'))")" = "['200', '201', '700']" ] &&
    tv_log "ok: the CSV import added two extensions and a hunt group" || tv_fail "after the import: $v $(cat "$TV_DIR/import.out")"
B3=$(q "$v" "[r['box'] for r in v if r['name'] == '200'][0]")
DEL="(function () { var f = document.querySelector('#accounts').closest('form');
  f.querySelector('input[name=$B3]').checked = true; f.querySelector('input[name=delete_selected]').click(); return true; })()"
B submit "$URL/dom_accounts.htm" "$DEL" >/dev/null
v=$(list)
[ "$(q "$v" "sorted(r['name'] for r in v)")" = "['100', '1000 <100>', '101', '102', '201', '700']" ] &&
    tv_log "ok: one account deleted from the list" || tv_fail "after deleting: $v"

# 3. curl with the browser's session cookie: a CSV update and a non-WAV greeting.
COOKIE=$(B cookies | sed -n 's/^cookie \([^=]*=[^;]*\);.*/\1/p' | head -1)
[ -n "$COOKIE" ] || { tv_fail "no session cookie in the browser"; exit 1; }
TOKEN=$(tv_ns timeout 30 curl -s -b "$COOKIE" "$URL/dom_accounts.htm" | sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' | head -1)
[ ${#TOKEN} = 32 ] || { tv_fail "no form token on dom_accounts.htm"; exit 1; }
printf 'type,alias,first_name,domain\nextensions,201 999,Updated,1\n' >"$TV_DIR/update.csv"
code=$(tv_ns timeout 30 curl -s -b "$COOKIE" -o /dev/null -w '%{http_code}' -F "form_token=$TOKEN" -F type=modify \
    -F addacc=1 -F "csv1=@$TV_DIR/update.csv" "$URL/dom_accounts.htm" || true)
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
[ "$code" = 200 ] && grep -rqs "Updated" "$TV_DIR"/extensions/ &&
    LOG | grep -qF "Account 999 not found in domain acme.example for the update" &&
    tv_log "ok: curl -F updated 201 and logged the unknown 999" || tv_fail "CSV update: $code"
head -c 2000 /dev/urandom >"$TV_DIR/noise.wav"
before=$(md5sum <"$TV_DIR/recordings/greeting$ACC.wav")
tv_ns timeout 30 curl -s -b "$COOKIE" -o /dev/null "$URL/dom_ext.htm?id=$ACC" || true
code=$(tv_ns timeout 30 curl -s -b "$COOKIE" -o /dev/null -w '%{http_code}' -F "form_token=$TOKEN" -F editaccount=1 \
    -F "wav_hint=greeting:personal:greeting" -F "greeting=@$TV_DIR/noise.wav" "$URL/dom_accounts.htm" || true)
[ "$code" = 200 ] && [ "$(md5sum <"$TV_DIR/recordings/greeting$ACC.wav")" = "$before" ] &&
    tv_log "ok: a non-WAV greeting changed nothing" || tv_fail "non-WAV greeting: $code"

# 4. The domain administrator of localhost and an alias of acme.example.
JAR="$TV_DIR/d41.jar"
tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/" || true
out=$(tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "login_account=41" --data-urlencode "login_password=$W41" -d "login=1&login_type=domain" \
    "$URL/login.htm" || true)
T41=$(tv_ns timeout 30 curl -s -b "$JAR" "$URL/dom_accounts.htm" | sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' | head -1)
[ ${#T41} = 32 ] || { tv_fail "domain administrator login: $out"; exit 1; }
B4=$(q "$v" "[r['box'] for r in v if r['name'] == '100'][0]")
tv_ns timeout 30 curl -s -b "$JAR" -o /dev/null -d "form_token=$T41&$B4=on&disable_selected=1&delete_selected=1" \
    "$URL/dom_accounts.htm" || true
v=$(list)
[ "$(q "$v" "[r['off'] for r in v if r['name'] == '100']")" = "[False]" ] &&
    tv_log "ok: a foreign domain administrator's selection changed nothing" || tv_fail "foreign selection: $v"

# 5. Domains made from an uploaded archive.
code=$(tv_ns timeout 30 curl -s -b "$COOKIE" -o "$TV_DIR/acme.tar" -w '%{http_code}' "$URL/domain.tar?domain=acme.example" || true)
[ "$code" = 200 ] && tar -tf "$TV_DIR/acme.tar" 2>/dev/null | grep -qx "domain.xml" ||
    { tv_fail "acme.example's archive: $code $(head -c 200 "$TV_DIR/acme.tar")"; exit 1; }
ACME=$(q "$v" "sorted(r['name'] for r in v)")
out=$(B inspect "$URL/reg_create_domain.htm" "document.querySelectorAll('form').length")
code=$(tv_ns timeout 30 curl -s -b "$COOKIE" -o "$TV_DIR/create.htm" -w '%{http_code}' "$URL/reg_create_domain.htm" || true)
tidy -q -e "$TV_DIR/create.htm" >"$TV_DIR/tidy.txt" 2>&1 || true
grep -qx 'value 2' <<<"$out" && ! grep -q "^console" <<<"$out" && [ "$code" = 200 ] && ! grep -q "Error:" "$TV_DIR/tidy.txt" &&
    ! grep -q "{ssi\|Unknown" "$TV_DIR/create.htm" && grep -q 'enctype="multipart/form-data"' "$TV_DIR/create.htm" &&
    tv_log "ok: reg_create_domain.htm has its two forms, no console error, tidy finds no error" ||
    tv_fail "reg_create_domain.htm: $code $out $(grep Error: "$TV_DIR/tidy.txt" | head -3)"
from_archive() {   # primary-name file
    B submit "$URL/reg_create_domain.htm" "(function () { var f = document.getElementById('domain_archive'); if (!f) return false;
      f.primary_name.value = '$1'; f.adddomain.click(); return true; })()" "#domain_archive input[name=file]" "$2"
}
goto_of() {   # domain name -> its gotodomain link on reg_domains.htm
    local out
    out=$(B inspect "$URL/reg_domains.htm" "JSON.stringify(Array.from(document.querySelectorAll('#domains a[href*=\"gotodomain=\"]')).filter(a => a.closest('tr').textContent.includes('$1')).map(a => a.getAttribute('href')))")
    q "$(sed -n 's/^value //p' <<<"$out")" "v[0] if v else ''" 2>/dev/null
}
from_archive copy.example "$TV_DIR/acme.tar" >"$TV_DIR/copy.out"
GOTO_COPY=$(goto_of copy.example)
[ -n "$GOTO_COPY" ] || { tv_fail "no copy.example in the list: $(cat "$TV_DIR/copy.out")"; exit 1; }
B open "$URL/$GOTO_COPY" >/dev/null
v=$(list)
[ "$(q "$v" "sorted(r['name'] for r in v)")" = "$ACME" ] &&
    tv_log "ok: copy.example made from acme.example's archive on the page has its accounts $ACME" ||
    tv_fail "copy.example's accounts: $v, acme.example's: $ACME"
from_archive plain.example "$TV_DIR/noise.wav" >"$TV_DIR/plain.out"
GOTO_PLAIN=$(goto_of plain.example)
[ -n "$GOTO_PLAIN" ] || tv_fail "no plain.example in the list: $(cat "$TV_DIR/plain.out")"
B open "$URL/$GOTO_PLAIN" >/dev/null
v=$(list)
[ -n "$GOTO_PLAIN" ] && [ "$(q "$v" "len(v)")" = 0 ] &&
    [ "$(tv_ns timeout 30 curl -s -b "$COOKIE" -o /dev/null -w '%{http_code}' "$URL/reg_domains.htm" || true)" = 200 ] &&
    tv_log "ok: random bytes as the archive make plain.example without accounts, the exchange answers" ||
    tv_fail "plain.example: $v"

tv_finish
