#!/bin/bash
# The expanded pages in a real browser, against tolvard with the stored
# pages (tools/make_default_config.sh: extensions 40 and 41 on "localhost",
# 41 a domain administrator):
#   1. headless Chromium, driven over its DevTools port by python3
#      (python3-websocket, web_login/browser.py): "login.htm" fresh shows no
#      error line, after a wrong password it does; the administrator logs in
#      on the form and lands on "reg_index.htm";
#   2. the DOM of "reg_index.htm" (the main-menu tabs, "home" selected, the
#      overview) and of "reg_status.htm" (the status lines in their forms,
#      its sub-menu); no console error, exception or failed load on either;
#   3. tidy -q -e finds no error in any page as served (curl with the
#      administrator's cookie, the domain administrator's for dom_index.htm);
#   4. curl with the domain administrator's cookie gets 403 for
#      "reg_status.htm", and its own "dom_index.htm";
#   2b. the DOM of "reg_domains.htm": the row of "localhost" with its
#      account count, switch, edit and delete links, and the totals;
#   5. one screenshot of "reg_index.htm" (TV_SCREENSHOT names the file to
#      keep; else it stays in the scratch directory).
# Usage: web_pages_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip tidy
DEVTOOLS=19241

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W41="$(tv_web_password 41)"
[ -n "$ADMIN_PASS" ] && [ -n "$W41" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
# Extension 41 administers its domain.
sed -i 's|<SetEntry table="extensions" row="2">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="2"><Column name="admin">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 41 a domain administrator"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"

# 1. Chromium on the login page.
tv_chromium_start 200 "$DEVTOOLS" --hide-scrollbars
B() { tv_browser "$@"; }

out=$(B inspect "$URL/" "[!!document.forms[0], !!document.getElementById('login_error')]")
grep -q "^url $URL/login.htm" <<<"$out" && grep -q '^value \[true, false\]' <<<"$out" &&
    ! grep -q "^console" <<<"$out" && tv_log "ok: a fresh login.htm has the form and no error line" ||
    tv_fail "fresh login page: $out"
out=$(B login "$URL/login.htm" admin wrong-password system false)
grep -q "^login_error yes" <<<"$out" &&
    tv_log "ok: after a wrong password login.htm shows its error line" || tv_fail "wrong password: $out"
out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
grep -q "^url $URL/reg_index.htm" <<<"$out" && tv_log "ok: the administrator logs in on the form" ||
    tv_fail "administrator login: $out"

# 2. The DOM of the start page and the status page.
MENU="JSON.stringify({tabs: Array.from(document.querySelectorAll('.mainmenu a')).map(a => a.getAttribute('href')),
  selected: Array.from(document.querySelectorAll('.mainmenu a')).filter(a => a.querySelector('.menuText2')).map(a => a.getAttribute('href')),
  sub: Array.from(document.querySelectorAll('.submenu a')).map(a => a.getAttribute('href')),
  subselected: Array.from(document.querySelectorAll('.submenu a')).filter(a => a.querySelector('.submenuText2')).map(a => a.getAttribute('href')),
  rows: Object.fromEntries(Array.from(document.querySelectorAll('table.info td[id]')).map(td => [td.id, td.textContent])),
  width: document.documentElement.scrollWidth})"
out=$(B inspect "$URL/reg_index.htm" "$MENU")
value=$(sed -n 's/^value //p' <<<"$out")
check_json() {   # json python-code: v is the value, the code sets ok
    "$PY" -c 'import json,re,sys; v=json.loads(json.loads(sys.argv[1])); ok=False; exec(sys.argv[2]); sys.exit(0 if ok else 1)' "$1" "$2"
}
tv_log "reg_index.htm: $value"
check_json "$value" "ok = v['tabs'] == ['reg_index.htm','reg_status.htm','reg_domains.htm','reg_settings.htm','reg_system.htm','reg_plug_ip.htm','reg_sangoma.htm','reg_external.htm','reg_help.htm'] and v['selected'] == ['reg_index.htm'] and v['sub'] == []" &&
    tv_log "ok: reg_index.htm has nine tabs, its own selected, no sub-menu" || tv_fail "reg_index.htm tabs: $value"
check_json "$value" "ok = v['rows']['sessions'].startswith('Sessions: PAC=0, HTTP=') and v['rows']['version'].endswith(' (Linux)') and v['width'] <= 1366" &&
    tv_log "ok: reg_index.htm shows the overview and fits a laptop screen" || tv_fail "reg_index.htm overview: $value"
grep -q "^console" <<<"$out" && tv_fail "console errors on reg_index.htm: $(grep '^console' <<<"$out")" ||
    tv_log "ok: no console error on reg_index.htm"
out=$(B inspect "$URL/reg_status.htm" "$MENU")
value=$(sed -n 's/^value //p' <<<"$out")
tv_log "reg_status.htm: $value"
check_json "$value" "
r = v['rows']
ok = re.fullmatch(r'Sessions: PAC=0, HTTP=[1-9][0-9]*; Threads: SIP=[0-9]+, HTTP=[1-9][0-9]*', r['sessions'])
ok = ok and re.fullmatch(r'[0-9]+/[0-9]+ \(CDR: [0-9]+/[0-9]+/[0-9]+\) [0-9]+/[0-9]+ Calls', r['calls'])
ok = ok and re.match(r'[0-9]{4}/[0-9]{1,2}/[0-9]{1,2} [0-9]{2}:[0-9]{2}:[0-9]{2} \(uptime: 0 days [0-9]{2}:[0-9]{2}:[0-9]{2}\) \(', r['uptime'])
ok = ok and re.fullmatch(r'[0-9]+%', r['disk'].split()[0]) and r['cwd'].startswith('$TV_DIR')
ok = ok and re.fullmatch(r'[A-Z][a-z]{2} [0-9]{1,2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}', r['build_date'])
ok = ok and v['selected'] == ['reg_status.htm'] and v['subselected'] == ['reg_status.htm'] and v['sub'][0] == 'reg_status.htm'
" && tv_log "ok: reg_status.htm shows the status lines and its sub-menu" || tv_fail "reg_status.htm: $value"
grep -q "^console" <<<"$out" && tv_fail "console errors on reg_status.htm: $(grep '^console' <<<"$out")" ||
    tv_log "ok: no console error on reg_status.htm"

# The administrator's domain list: one row per name, its switch link with
# the domain id, edit and delete links with the name's row id, the totals.
DOMAINS="JSON.stringify({rows: Array.from(document.querySelectorAll('#domains tr')).map(tr => Array.from(tr.cells).map(c => c.textContent.trim())),
  gotos: Array.from(document.querySelectorAll('#domains a[href*=\"gotodomain=\"]')).map(a => a.getAttribute('href')),
  edits: Array.from(document.querySelectorAll('#domains a[href*=\"domainedit=\"]')).map(a => a.getAttribute('href')),
  dels: Array.from(document.querySelectorAll('#domains a[href*=\"domaindel=\"]')).map(a => a.getAttribute('href'))})"
out=$(B inspect "$URL/reg_domains.htm" "$DOMAINS")
value=$(sed -n 's/^value //p' <<<"$out")
tv_log "reg_domains.htm: $value"
check_json "$value" "
rows = [r for r in v['rows'] if r and r[0] == 'localhost']
total = [r for r in v['rows'] if r and r[0] == 'Total']
ok = len(rows) == 1 and rows[0][1] == 'localhost' and int(rows[0][2]) >= 2
ok = ok and len(total) == 1 and total[0][1] == '1' and total[0][2] == rows[0][2]
ok = ok and all(re.fullmatch(r'dom_accounts\.htm\?gotodomain=[1-9][0-9]*', h) for h in v['gotos']) and len(v['gotos']) >= 1
ok = ok and all(re.fullmatch(r'reg_edit_domain\.htm\?domainedit=[1-9][0-9]*', h) for h in v['edits'])
ok = ok and all(re.fullmatch(r'reg_domains\.htm\?domaindel=[1-9][0-9]*', h) for h in v['dels']) and len(v['dels']) == len(v['gotos'])
" && tv_log "ok: reg_domains.htm lists localhost with its links and the totals" || tv_fail "reg_domains.htm: $value"
grep -q "^console" <<<"$out" && tv_fail "console errors on reg_domains.htm: $(grep '^console' <<<"$out")" ||
    tv_log "ok: no console error on reg_domains.htm"
out=$(B screenshot "$URL/reg_domains.htm" "$TV_DIR/reg_domains.png")
[ -s "$TV_DIR/reg_domains.png" ] && tv_log "ok: screenshot of reg_domains.htm in $TV_DIR/reg_domains.png" ||
    tv_fail "screenshot of reg_domains.htm: $out"

# 5. The screenshot (before the pages below add sessions to the counts).
SHOT="${TV_SCREENSHOT:-$TV_DIR/reg_index.png}"
out=$(B screenshot "$URL/reg_index.htm" "$SHOT")
[ -s "$SHOT" ] && tv_log "ok: screenshot of reg_index.htm in $SHOT" || tv_fail "screenshot: $out"

# 3. and 4. curl with each login's cookie; tidy on each page as served.
login_jar() {   # jar account password type -> the redirect
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/" || true
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -w '%{redirect_url}' \
        --data-urlencode "login_account=$2" --data-urlencode "login_password=$3" -d "login=1&login_type=$4" \
        "$URL/login.htm" || true
}
get() {   # jar page -> code; body in $TV_DIR/page.html
    tv_ns timeout 30 curl -s -b "$1" -o "$TV_DIR/page.html" -w '%{http_code}' "$URL/$2" || true
}
ADMIN_JAR="$TV_DIR/admin.jar"
DOM_JAR="$TV_DIR/dom.jar"
FRESH_JAR="$TV_DIR/fresh.jar"
out=$(login_jar "$ADMIN_JAR" admin "$ADMIN_PASS" system)
[ "$out" = "$URL/reg_index.htm" ] || tv_fail "curl administrator login: $out"
out=$(login_jar "$DOM_JAR" 41 "$W41" domain)
[ "$out" = "$URL/dom_index.htm" ] || tv_fail "curl domain administrator login: $out"
tv_ns timeout 30 curl -s -c "$FRESH_JAR" -b "$FRESH_JAR" -o /dev/null "$URL/" || true
tidy_page() {   # jar page
    local code
    code=$(get "$1" "$2")
    [ "$code" = 200 ] || { tv_fail "$2: status $code"; return; }
    local rc=0
    tidy -q -e "$TV_DIR/page.html" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt"; then
        tv_fail "tidy finds errors in $2: $(cat "$TV_DIR/tidy.txt")"
    else
        tv_log "ok: tidy finds no error in $2 ($(grep -c Warning "$TV_DIR/tidy.txt") warnings)"
    fi
}
tidy_page "$FRESH_JAR" login.htm
for page in reg_index.htm reg_status.htm reg_domains.htm usr_index.htm; do tidy_page "$ADMIN_JAR" "$page"; done
tidy_page "$DOM_JAR" dom_index.htm
tidy_page "$DOM_JAR" dom_accounts.htm
grep -q '<span id="total">[1-9][0-9]*</span>' "$TV_DIR/page.html" && grep -q '<a href=dom_accounts.htm?skip=0>' "$TV_DIR/page.html" &&
    grep -Eq '<td>40</td><td><a href=dom_ext.htm\?id=[0-9]+>Extension' "$TV_DIR/page.html" &&
    grep -Eq '<td>41\*</td><td><a href=dom_ext.htm\?id=[0-9]+>Extension' "$TV_DIR/page.html" &&
    tv_log "ok: dom_accounts.htm shows the domain's accounts (41 marked administrator), their count and paging index" ||
    tv_fail "dom_accounts.htm: $(grep -E 'id="(total|index)"' "$TV_DIR/page.html")"
code=$(get "$DOM_JAR" reg_domains.htm)
[ "$code" = 403 ] && ! grep -q "gotodomain" "$TV_DIR/page.html" &&
    tv_log "ok: the domain administrator gets 403 for reg_domains.htm" || tv_fail "domain administrator reg_domains.htm: $code"
code=$(get "$DOM_JAR" reg_status.htm)
[ "$code" = 403 ] && ! grep -q "Sessions:" "$TV_DIR/page.html" &&
    tv_log "ok: the domain administrator gets 403 for reg_status.htm" || tv_fail "domain administrator reg_status.htm: $code"
code=$(get "$DOM_JAR" reg_index.htm)
[ "$code" = 403 ] || tv_fail "domain administrator reg_index.htm: $code"

tv_finish
