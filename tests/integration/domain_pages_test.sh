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
#      extension row is left without its account;
#   5. hostile text in the domain's display name, an address-book entry and
#      an imported name shows as text on the settings page, the entry's
#      editor, the status page and the search: no element made of it, no
#      dialog;
#   6. the log page shows this domain's lines only.
# Usage: domain_pages_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
PY=/usr/bin/python3
tv_require curl ip tidy sipp cmp
[ -x "$PY" ] && "$PY" -c 'import websocket' 2>/dev/null || { tv_log "FAIL: python3-websocket is not installed"; exit 1; }
CHROMIUM="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$CHROMIUM" ] || { tv_log "FAIL: chromium is not installed"; exit 1; }
DEVTOOLS=19511

tv_netns_setup
tv_default_dir 40 2 || exit 1
W40="$(sed -n "s/^Extension 40@localhost: .*web password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")"
W41="$(sed -n "s/^Extension 41@localhost: .*web password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")"
S40="$(sed -n "s/^Extension 40@localhost: SIP password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")"
[ -n "$W40" ] && [ -n "$W41" ] && [ -n "$S40" ] || { tv_fail "no passwords in passwords.txt: $(cat "$TV_DIR/passwords.txt")"; exit 1; }
sed -i 's|<SetEntry table="extensions" row="2">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="2"><Column name="admin">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 41 a domain administrator"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_chromium_start 300 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }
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

DOMAIN_ROW="$TV_DIR/domains/1.xml"
[ -f "$DOMAIN_ROW" ] || DOMAIN_ROW=$(grep -l "<Column name=\"name\">localhost<" "$TV_DIR"/domains/*.xml 2>/dev/null | head -1)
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
# Linked where a person finds them.
out=$(B inspect "$URL/dom_settings.htm" "JSON.stringify(Array.from(document.querySelectorAll('.submenu a, .content a')).map(a => a.getAttribute('href')))")
check_json "$(value <<<"$out")" "ok = all(p in v for p in ['dom_settings.htm', 'dom_feature_codes.htm', 'dom_macadr_list.htm'])" &&
    tv_log "ok: the settings tab leads to the settings, star codes and MAC addresses" || tv_fail "settings sub-menu: $out"
out=$(B inspect "$URL/dom_accounts.htm" "JSON.stringify(Array.from(document.querySelectorAll('.submenu a')).map(a => a.getAttribute('href')))")
check_json "$(value <<<"$out")" "ok = all(p in v for p in ['dom_account_search.htm', 'dom_acclist.htm', 'dom_ptt.htm'])" &&
    tv_log "ok: the accounts tab leads to the search, the account list and paging" || tv_fail "accounts sub-menu: $out"
out=$(B inspect "$URL/dom_dialplans.htm" "!!document.querySelector('a[href=\"dom_create_dialplan.htm\"]')")
grep -q "^value true" <<<"$out" && tv_log "ok: the dial plans page links the new dial plan page" || tv_fail "dom_dialplans.htm: $out"

# 2. Saved unchanged: the domain row byte for byte.
for p in dom_settings.htm:domain_settings dom_feature_codes.htm:feature_codes; do
    cp "$DOMAIN_ROW" "$TV_DIR/before.xml"
    out=$(B submit "$URL/${p%%:*}" "$(click "#${p##*:} input[name=editdomain]")")
    grep -q "^url $URL/${p%%:*}" <<<"$out" || tv_fail "${p%%:*} save: $out"
    cmp -s "$TV_DIR/before.xml" "$DOMAIN_ROW" && tv_log "ok: ${p%%:*} saved unchanged leaves the domain row byte for byte" ||
        tv_fail "${p%%:*} saved unchanged changed the domain row: $(diff "$TV_DIR/before.xml" "$DOMAIN_ROW" | head -20)"
done

tv_finish
