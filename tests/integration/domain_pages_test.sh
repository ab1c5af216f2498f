#!/bin/bash
# The domain administrator's pages, driven as extension 41 (made a domain
# administrator of "localhost", tools/make_default_config.sh) in headless
# Chromium (web_login/browser.py) and with curl:
#   1. each page (settings, status, star codes, help, log, account search,
#      account list, MAC addresses, address-book entry, new dial plan,
#      paging) answers 200 with its menu tab, no console error, dialog or
#      failed load, no "{ssi"/"Unknown" text, tidy -q -e clean; the user 40
#      gets 403 for each;
#   2. the settings and star-code pages saved unchanged leave the domain's
#      row file byte for byte as it was; so does a paging group's editor;
#   3. a star code changed on its page is stored and dialled: sipp as 40
#      dials the new do-not-disturb code and 40's extension is then in
#      do-not-disturb;
#   4. the account list exports as CSV; 50 extensions imported from a CSV
#      file on the page export back with their names and display names; a
#      file naming 40 (taken) and one name twice is refused with the page's
#      message for the taken names, the free ones are created, and no
#      extension row is left without its account; a MAC address set by a
#      CSV update is listed on the MAC page and removed there;
#   5. hostile text in the domain's display name, an address-book entry and
#      an imported name shows as text on the settings page, the entry's
#      editor, the status page and the search: no element made of it, no
#      dialog;
#   6. the log page shows this domain's lines only; a dial plan made on
#      its page is listed with its editor's link.
# Usage: domain_pages_test.sh [build-dir]
# (DOMAIN_PAGES_KEEP=DIR keeps the pages as served there, with screenshots.)
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip tidy sipp cmp sox
DEVTOOLS=19511

tv_netns_setup
tv_default_dir 40 2 || exit 1
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
S40="$(sed -n "s/^Extension 40@localhost: SIP password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")"
[ -n "$W40" ] && [ -n "$W41" ] && [ -n "$S40" ] || { tv_fail "no passwords in passwords.txt: $(cat "$TV_DIR/passwords.txt")"; exit 1; }
sed -i 's|<SetEntry table="extensions" row="2">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="2"><Column name="admin">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 41 a domain administrator"; exit 1; }

# The confirmation the do-not-disturb code plays, as a short tone.
mkdir -p "$TV_DIR/audio_en"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/code_dnde.wav" synth 0.3 sine 600 vol 0.3 || { tv_fail "sox could not make a prompt"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_chromium_start 300 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }
fields() {   # name value ... -> a JSON object
    "$PY" -c 'import json,sys; a=sys.argv[1:]; print(json.dumps(dict(zip(a[0::2], a[1::2]))))' "$@"
}
check_json() {   # json python-code: v is the value, the code sets ok
    "$PY" -c 'import json,re,sys; v=json.loads(json.loads(sys.argv[1])); ok=False; exec(sys.argv[2]); sys.exit(0 if ok else 1)' "$1" "$2"
}
out=$(B login "$URL/login.htm" 41 "$W41" domain false)
grep -q "^url $URL/dom_index.htm" <<<"$out" || { tv_fail "domain administrator login: $out"; exit 1; }

login_jar() {   # jar account password type -> the redirect
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/" || true
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -w '%{redirect_url}' \
        --data-urlencode "login_account=$2" --data-urlencode "login_password=$3" -d "login=1&login_type=$4" \
        "$URL/login.htm" || true
}
get() {   # jar page -> code; body in $TV_DIR/page.html
    tv_ns timeout 30 curl -s -b "$1" -o "$TV_DIR/page.html" -w '%{http_code}' "$URL/$2" || true
}
DOM_JAR="$TV_DIR/dom.jar"
USR_JAR="$TV_DIR/usr.jar"
out=$(login_jar "$DOM_JAR" 41 "$W41" domain)
[ "$out" = "$URL/dom_index.htm" ] || tv_fail "curl domain administrator login: $out"
out=$(login_jar "$USR_JAR" 40 "$W40" auto)
[ "$out" = "$URL/usr_index.htm" ] || tv_fail "curl user login: $out"

DOMAIN_ROW=$(grep -l "<name>localhost</name>" "$TV_DIR"/domains/*.xml 2>/dev/null | head -1)
[ -f "$DOMAIN_ROW" ] || { tv_fail "no row file of localhost: $(ls "$TV_DIR"/domains 2>&1)"; exit 1; }

# 1. Every page for its role.
MENU="JSON.stringify({tab: Array.from(document.querySelectorAll('.mainmenu a')).filter(a => a.querySelector('.menuText2')).map(a => a.getAttribute('href')),
  sub: Array.from(document.querySelectorAll('.submenu a')).map(a => a.getAttribute('href')),
  h1: (document.querySelector('h1') || {}).textContent, footer: !!document.querySelector('.footer')})"
check_page() {   # page expected-tab
    local page="$1" tab="$2" out code rc=0
    out=$(B inspect "$URL/$page" "$MENU")
    grep -q "^console" <<<"$out" && tv_fail "console errors on $page: $(grep '^console' <<<"$out")"
    check_json "$(value <<<"$out")" "ok = v['tab'] == ['$tab'] and v['h1'] and v['footer']" ||
        tv_fail "$page: menu or heading: $out"
    code=$(get "$DOM_JAR" "$page")
    [ "$code" = 200 ] || { tv_fail "$page: status $code"; return; }
    if [ -n "${DOMAIN_PAGES_KEEP:-}" ]; then
        mkdir -p "$DOMAIN_PAGES_KEEP" && cp "$TV_DIR/page.html" "$DOMAIN_PAGES_KEEP/${page%%\?*}"
        B screenshot "$URL/$page" "$DOMAIN_PAGES_KEEP/${page%%\?*}.png" >/dev/null
    fi
    grep -qE '\{ssi|Unknown SSI|Unknown loop' "$TV_DIR/page.html" && tv_fail "$page: template text left: $(grep -oE '.{40}(\{ssi|Unknown).{40}' "$TV_DIR/page.html" | head -3)"
    tidy -q -e "$TV_DIR/page.html" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt"; then
        tv_fail "tidy finds errors in $page: $(cat "$TV_DIR/tidy.txt")"
    fi
    code=$(get "$USR_JAR" "$page")
    [ "$code" = 403 ] || tv_fail "$page for the user 40: status $code"
    tv_log "ok: $page: 200 with its tab $tab, no console error, tidy clean ($(grep -c Warning "$TV_DIR/tidy.txt") warnings), 403 for a user"
}
for p in dom_settings.htm:dom_settings.htm dom_feature_codes.htm:dom_settings.htm dom_macadr_list.htm:dom_settings.htm \
    dom_status.htm:dom_status.htm dom_logfile.htm:dom_status.htm dom_help.htm:dom_help.htm \
    dom_account_search.htm:dom_accounts.htm dom_acclist.htm:dom_accounts.htm dom_ptt.htm:dom_accounts.htm \
    dom_create_dialplan.htm:dom_dialplans.htm; do
    check_page "${p%%:*}" "${p##*:}"
done
[ "$(get "$DOM_JAR" dom_footer.htm)" = 200 ] && grep -q 'id="footer_who">Domain localhost</span>' "$TV_DIR/page.html" &&
    tv_log "ok: the domain footer names the domain" ||
    tv_fail "dom_footer.htm does not name localhost: $(head -c 400 "$TV_DIR/page.html")"
# Linked where a person finds them.
out=$(B inspect "$URL/dom_settings.htm" "JSON.stringify(Array.from(document.querySelectorAll('.submenu a, .content a')).map(a => a.getAttribute('href')))")
check_json "$(value <<<"$out")" "ok = all(p in v for p in ['dom_settings.htm', 'dom_feature_codes.htm', 'dom_macadr_list.htm'])" &&
    tv_log "ok: the settings tab leads to the settings, star codes and MAC addresses" || tv_fail "settings sub-menu: $out"
out=$(B inspect "$URL/dom_accounts.htm" "JSON.stringify(Array.from(document.querySelectorAll('.submenu a')).map(a => a.getAttribute('href')))")
check_json "$(value <<<"$out")" "ok = all(p in v for p in ['dom_account_search.htm', 'dom_acclist.htm', 'dom_ptt.htm'])" &&
    tv_log "ok: the accounts tab leads to the search, the account list and paging" || tv_fail "accounts sub-menu: $out"
out=$(B inspect "$URL/dom_dialplans.htm" "!!document.querySelector('a[href=\"dom_create_dialplan.htm\"]')")
grep -q "^value true" <<<"$out" && tv_log "ok: the dial plans page links the new dial plan page" || tv_fail "dom_dialplans.htm: $out"
out=$(B fill "$URL/dom_create_dialplan.htm" adddialplan '{"name": "Office"}')
out=$(B inspect "$URL/dom_create_dialplan.htm" "JSON.stringify(Array.from(document.querySelectorAll('#plans a')).map(a => [a.textContent, a.getAttribute('href')]))")
check_json "$(value <<<"$out")" "ok = any(n == 'Office' and re.fullmatch(r'dom_dialplan_edit\.htm\?dialplan=[0-9]+', h) for n, h in v)" &&
    tv_log "ok: a dial plan made on dom_create_dialplan.htm is listed there with its editor's link" || tv_fail "new dial plan: $out"

# 2. Saved unchanged: the domain row byte for byte.
for p in dom_settings.htm:domain_settings dom_feature_codes.htm:feature_codes; do
    cp "$DOMAIN_ROW" "$TV_DIR/before.xml"
    out=$(B submit "$URL/${p%%:*}" "$(click "#${p##*:} input[name=editdomain]")")
    grep -q "^url $URL/${p%%:*}" <<<"$out" || tv_fail "${p%%:*} save: $out"
    cmp -s "$TV_DIR/before.xml" "$DOMAIN_ROW" && tv_log "ok: ${p%%:*} saved unchanged leaves the domain row byte for byte" ||
        tv_fail "${p%%:*} saved unchanged changed the domain row: $(diff "$TV_DIR/before.xml" "$DOMAIN_ROW" | head -20)"
done

# 3. A star code changed on its page, then dialled.
out=$(B fill "$URL/dom_feature_codes.htm" editdomain '{"code_dnde": "*55"}')
grep -q "^url $URL/dom_feature_codes.htm" <<<"$out" || tv_fail "star code save: $out"
grep -q '<code_dnde>\*55</code_dnde>' "$DOMAIN_ROW" && grep -q '<code_dndd>\*79</code_dndd>' "$DOMAIN_ROW" &&
    tv_log "ok: the do-not-disturb code changed to *55 on the page is stored, the others kept" ||
    tv_fail "stored codes: $(grep -o '<code_dnd[ed]>[^<]*' "$DOMAIN_ROW")"
ROW40=$(grep -l "<password>$S40</password>" "$TV_DIR"/extensions/*.xml 2>/dev/null | head -1)
[ -n "$ROW40" ] || { tv_fail "no extensions row file of 40"; ROW40=/nonexistent; }
grep -q '<dnd>true</dnd>' "$ROW40" && tv_fail "40 is in do-not-disturb before the call"
if sip_register_port 40 "$S40" 5072; then
    sed 's/@KEYS@//' "$HERE/starcode/code_call.xml" >"$TV_DIR/dnd_call.xml"
    (cd "$TV_DIR" && timeout 90 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/dnd_call.xml" 127.0.0.1:5060 \
        -i 127.0.0.1 -p 5072 -mp 6100 -s '*55' -set from 40 -set host localhost -au 40 -ap "$S40" -m 1 \
        -nostdin -timeout 60s -timeout_error -trace_msg -message_file "$TV_DIR/dnd.msg" >"$TV_DIR/dnd.out" 2>&1 </dev/null) ||
        tv_fail "the call to *55: $(tail -5 "$TV_DIR/dnd.out"; grep -aE '^(SIP/2.0|[A-Z]+ sip)' "$TV_DIR/dnd.msg" | head)"
    tv_wait_for 10 grep -q '<dnd>true</dnd>' "$ROW40" &&
        tv_log "ok: 40 dials *55 and is in do-not-disturb" || tv_fail "after *55 40's row: $(grep -o '<dnd>[^<]*' "$ROW40")"
fi

# A MAC address given by a CSV update, listed, then removed on the MAC page.
printf 'type;alias;mac\r\nextensions;40;0004F2AABBCC\r\n' >"$TV_DIR/mac.csv"
B submit "$URL/dom_acclist.htm" "$(click '#csv_update input[name=addacc]')" '#csv1' "$TV_DIR/mac.csv" >/dev/null
MACS="JSON.stringify(Array.from(document.querySelectorAll('#macs tr')).slice(1).map(r => Array.from(r.cells).map(c => c.textContent)))"
out=$(B inspect "$URL/dom_macadr_list.htm" "$MACS")
grep -qF 'value "[[\"40\",\"0004F2AABBCC\"]]"' <<<"$out" && tv_log "ok: dom_macadr_list.htm lists 40's phone by its MAC address" ||
    tv_fail "MAC list: $out"
REMOVE="(function () { var f = document.getElementById('phones'); if (!f) return false;
  var row = Array.from(f.querySelectorAll('#extensions tr')).find(r => r.cells[1] && r.cells[1].textContent == '40');
  if (!row) return false; row.querySelector('input[type=checkbox]').checked = true;
  f.acc_action.value = 'remove_mac'; f.run_action.click(); return true; })()"
B submit "$URL/dom_macadr_list.htm" "$REMOVE" >/dev/null
out=$(B inspect "$URL/dom_macadr_list.htm" "$MACS")
grep -qF 'value "[]"' <<<"$out" && ! grep -q '<mac>0004F2AABBCC</mac>' "$ROW40" &&
    tv_log "ok: removing the MAC address of the checked 40 on that page clears it" || tv_fail "remove_mac: $out $(grep -o '<mac>[^<]*' "$ROW40")"

# 4. The account list: export, import of 50, refusals.
csv() { tv_ns timeout 30 curl -s -b "$DOM_JAR" -o "$TV_DIR/$1" -w '%{http_code} %{content_type}' "$URL/dom_userlist.csv" || true; }
out=$(csv export0.csv)
grep -q '^200 application/csv' <<<"$out" && grep -q '^40;.*;Extension;"[^"]*";"[0-9]*"' "$TV_DIR/export0.csv" &&
    grep -q '^41;.*;Extension;' "$TV_DIR/export0.csv" && ! grep -q '{ssi' "$TV_DIR/export0.csv" &&
    tv_log "ok: the account list exports as CSV with 40 and 41" || tv_fail "export: $out $(head -c 400 "$TV_DIR/export0.csv")"
B inspect "$URL/dom_acclist.htm" "document.querySelector('a#export').getAttribute('href')" | grep -q '^value "dom_userlist.csv"' ||
    tv_fail "dom_acclist.htm does not link the export"
{ echo "type;alias;first_name;display_name"; for i in $(seq 300 349); do echo "extensions;$i;First$i;Last $i"; done; } >"$TV_DIR/import50.csv"
out=$(B submit "$URL/dom_acclist.htm" "$(click '#csv_import input[name=addacc]')" '#csv' "$TV_DIR/import50.csv")
grep -q "^url $URL/dom_acclist.htm" <<<"$out" || tv_fail "import: $out"
csv export1.csv >/dev/null
grep -E '^3[0-4][0-9];' "$TV_DIR/export1.csv" | cut -d';' -f1-3 >"$TV_DIR/got.txt"
for i in $(seq 300 349); do echo "$i;First$i Last $i;Extension"; done >"$TV_DIR/want.txt"
cmp -s "$TV_DIR/got.txt" "$TV_DIR/want.txt" && tv_log "ok: 50 extensions imported from a CSV file export back with their names" ||
    tv_fail "export after the import: $(diff "$TV_DIR/want.txt" "$TV_DIR/got.txt" | head -8)"
users_of() { grep -l "<type>$1</type>" "$TV_DIR"/users/*.xml 2>/dev/null | wc -l; }
rows_of() { ls "$TV_DIR/$1"/*.xml 2>/dev/null | wc -l; }
before_users=$(ls "$TV_DIR"/users/*.xml | wc -l)
printf 'type;alias;display_name\r\nextensions;40;Taken\r\nextensions;360;Dup A\r\nextensions;360;Dup B\r\nextensions;361;Fresh\r\n' >"$TV_DIR/dup.csv"
out=$(B submit "$URL/dom_acclist.htm" "$(click '#csv_import input[name=addacc]')" '#csv' "$TV_DIR/dup.csv")
after_users=$(ls "$TV_DIR"/users/*.xml | wc -l)
csv export2.csv >/dev/null
grep -q "An account name of the file is already in use" <<<"$out" && [ $((after_users - before_users)) = 2 ] &&
    [ "$(users_of extensions)" = "$(rows_of extensions)" ] && ! grep -q "Taken" "$TV_DIR"/extensions/*.xml &&
    ! grep -q "Dup B" "$TV_DIR"/extensions/*.xml && grep -q '^360;' "$TV_DIR/export2.csv" && grep -q '^361;' "$TV_DIR/export2.csv" &&
    tv_log "ok: taken names in the CSV are refused with the page's message, nothing of them saved, the free ones created" ||
    tv_fail "duplicate import: $(grep -o 'An account[^.]*' <<<"$out") users $before_users -> $after_users, extensions $(users_of extensions)/$(rows_of extensions)"

# 5. Hostile text shows as text.
H1='<script>alert(1)</script>'
H2='"><img src=x onerror=alert(1)>'
NOIMG="document.querySelectorAll('img[src=x], img[src=\"x\"]').length"
out=$(B fill "$URL/dom_settings.htm" editdomain "$(fields display "$H2$H1")")
out=$(B inspect "$URL/dom_settings.htm" "JSON.stringify([document.getElementById('display').value, $NOIMG])")
grep -qF 'value "[\"\\\"><img src=x onerror=alert(1)><script>alert(1)</script>\",0]"' <<<"$out" && ! grep -q '^console' <<<"$out" &&
    tv_log "ok: hostile text in the display name shows as the field's text, no element, no dialog" || tv_fail "hostile display name: $out"
cp "$DOMAIN_ROW" "$TV_DIR/before.xml"
B submit "$URL/dom_settings.htm" "$(click '#domain_settings input[name=editdomain]')" >/dev/null
cmp -s "$TV_DIR/before.xml" "$DOMAIN_ROW" && tv_log "ok: saved again unchanged, the hostile display name stays byte for byte" ||
    tv_fail "the hostile display name changed on saving: $(diff "$TV_DIR/before.xml" "$DOMAIN_ROW")"
out=$(B fill "$URL/dom_adrbook.htm" addadrbook "$(fields number 5551234 first "$H2" last "$H1" comment "$H2")")
out=$(B inspect "$URL/dom_adrbook.htm" "(document.querySelector('a[href*=\"dom_adrbook_edit.htm?adrbook=\"]') || {}).getAttribute && document.querySelector('a[href*=\"dom_adrbook_edit.htm?adrbook=\"]').getAttribute('href')")
EDIT=$(value <<<"$out" | tr -d '"')
if [ -n "$EDIT" ] && [ "$EDIT" != null ]; then
    check_page "$EDIT" dom_accounts.htm
    out=$(B inspect "$URL/$EDIT" "JSON.stringify(['first', 'last', 'number', 'comment'].map(n => document.getElementById('edit_address').elements[n].value).concat([$NOIMG]))")
    grep -qF 'value "[\"\\\"><img src=x onerror=alert(1)>\",\"<script>alert(1)</script>\",\"5551234\",\"\\\"><img src=x onerror=alert(1)>\",0]"' <<<"$out" &&
        ! grep -q '^console' <<<"$out" && tv_log "ok: the address-book entry's editor shows hostile names as text, no dialog" ||
        tv_fail "address-book editor: $out"
    out=$(B fill "$URL/$EDIT" addadrbook '{"number": "5551235"}')
    out=$(B inspect "$URL/$EDIT" "JSON.stringify(['first', 'number'].map(n => document.getElementById('edit_address').elements[n].value))")
    grep -qF 'value "[\"\\\"><img src=x onerror=alert(1)>\",\"5551235\"]"' <<<"$out" &&
        tv_log "ok: the entry's editor changes the number and keeps the names" || tv_fail "address-book edit: $out"
else
    tv_fail "no edit link on dom_adrbook.htm: $out"
fi
printf 'type;alias;first_name;display_name\r\nextensions;380;"%s";"%s"\r\n' "${H2//\"/\"\"}" "$H1" >"$TV_DIR/hostile.csv"
B submit "$URL/dom_acclist.htm" "$(click '#csv_import input[name=addacc]')" '#csv' "$TV_DIR/hostile.csv" >/dev/null
SEARCH="new Promise(function (done) { var i = document.getElementById('search_text'); i.value = '38';
  i.dispatchEvent(new Event('input')); var n = 0; (function poll() {
  var rows = document.querySelectorAll('#found_rows tr');
  if (rows.length || ++n > 100) done(JSON.stringify(Array.from(rows).map(r => Array.from(r.cells).map(c => c.textContent)).concat([$NOIMG])));
  else setTimeout(poll, 100); })(); })"
out=$(B inspect "$URL/dom_account_search.htm" "$SEARCH")
grep -qF 'value "[[\"380\",\"\\\"><img src=x onerror=alert(1)>\",\"<script>alert(1)</script>\",\"extensions\"],0]"' <<<"$out" &&
    ! grep -q '^console' <<<"$out" && tv_log "ok: the search finds 380 and shows its hostile names as text, no dialog" ||
    tv_fail "search: $out"
for page in dom_status.htm dom_accounts.htm dom_acclist.htm; do
    out=$(B inspect "$URL/$page" "$NOIMG")
    grep -q '^value 0$' <<<"$out" && ! grep -q '^console' <<<"$out" || tv_fail "$page with hostile names: $out"
done
tv_log "ok: the status, accounts and account-list pages show the hostile names without an element or a dialog"

# The registered 40 on the status page; the log only the domain's lines.
out=$(B inspect "$URL/dom_status.htm" "JSON.stringify(Array.from(document.querySelectorAll('#registered tr')).map(r => Array.from(r.cells).map(c => c.textContent.trim())))")
check_json "$(value <<<"$out")" "ok = any(r[1] == '40' and '1 Regs' in r[3] for r in v)" &&
    tv_log "ok: dom_status.htm shows 40 with its registration" || tv_fail "status: $out"
# A line that names the domain: an update of an account it does not have.
printf 'type;alias;display_name\r\nextensions;999;Nobody\r\n' >"$TV_DIR/update.csv"
B submit "$URL/dom_acclist.htm" "$(click '#csv_update input[name=addacc]')" '#csv1' "$TV_DIR/update.csv" >/dev/null
out=$(B inspect "$URL/dom_logfile.htm" "JSON.stringify(Array.from(document.querySelectorAll('#log td.cText')).map(c => c.textContent))")
check_json "$(value <<<"$out")" "ok = any('Account 999 not found in domain localhost' in t for t in v) and all('localhost' in t for t in v)" &&
    tv_log "ok: dom_logfile.htm shows $(check_json "$(value <<<"$out")" "print(len(v)); ok=True") entries, each naming localhost" || tv_fail "log: $(head -c 600 <<<"$out")"

# A paging group created on its page; its editor saved unchanged.
out=$(B fill "$URL/dom_ptt.htm" addacc '{"account": "700"}')
out=$(B inspect "$URL/dom_ptt.htm" "(document.querySelector('#groups a[href*=\"dom_ptt.htm?id=\"]') || {getAttribute: () => ''}).getAttribute('href')")
PTT=$(value <<<"$out" | tr -d '"')
if [ -n "$PTT" ]; then
    HROW="$TV_DIR/hoots/$(sed -n 's|.*<id>\([0-9]*\)</id>.*|\1|p' "$TV_DIR/users/${PTT##*=}.xml" | head -1).xml"
    B fill "$URL/$PTT" editaccount '{"display": "Hall", "ext": "40 41"}' >/dev/null
    grep -q '<display>Hall</display>' "$HROW" || tv_fail "paging group save: $(cat "$HROW" 2>&1)"
    cp "$HROW" "$TV_DIR/before.xml"
    B submit "$URL/$PTT" "$(click '#edit_group input[name=editaccount]')" >/dev/null
    cmp -s "$TV_DIR/before.xml" "$HROW" && tv_log "ok: a paging group made on dom_ptt.htm, its editor saved unchanged leaves its row byte for byte" ||
        tv_fail "paging group row changed: $(diff "$TV_DIR/before.xml" "$HROW")"
else
    tv_fail "no paging group 700 on dom_ptt.htm: $out"
fi

tv_finish
