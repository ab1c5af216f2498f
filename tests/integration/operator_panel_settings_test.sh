#!/usr/bin/env bash
# The operator panel's settings, trunk and small pages, against tolvard on a
# fresh working directory (extensions 40 to 42 on "localhost", a gateway
# trunk of that domain, and extension 49 with a trunk of a second domain),
# in a network namespace with loopback only:
#   1. without a login no page is served; with the panel's login (40) each
#      page answers 200, is tidy-clean, holds no template text and never
#      the web password; "pac_user.htm" links them; the trunk pages show
#      the domain's own trunk and never open the other domain's by its id;
#      "remote_call.htm" answers the web password given as "auth", 401 a
#      wrong one;
#   2. in headless Chromium (web_login/page_driver.py) each form saved
#      unchanged leaves its rows byte for byte as they were, and one changed
#      field of each is stored: the last name on "pac_settings.htm", the
#      waiting time on "pac_cellphone.htm";
#   3. do not disturb set on "pac_dnd.htm" is stored, the panel's own answer
#      and its switch say so, and the next call of 41 to 40 is taken by the mailbox
#      without ringing 40's registered phone;
#   4. a first name of markup and 10,000 characters is stored and comes
#      back as the field's text, never as markup; no console error, failed
#      load or dialog on any page;
#   5. with trunks left to the administrator ("trunk_dom_admin" "false"),
#      the trunk pages answer 403 to the panel and are not linked.
# Usage: tests/integration/operator_panel_settings_test.sh BUILD_DIR
# (needs sip-tester, curl, chromium, python3-websocket, tidy, iproute2; a
# missing tool fails the test). Every wait is bounded.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp curl tidy python3 ip cmp
tv_require_chromium
SIP_PORT=5060
HTTP_PORT=18213
DEVTOOLS=19273
tv_netns_setup
trap tv_cleanup EXIT

tv_default_dir 40 3 || exit 1
W40="$(tv_web_password 40)"
[ -n "$W40" ] || { tv_fail "no web password in passwords.txt"; exit 1; }
# 40's panel shows 41 and 42; a gateway trunk of "localhost" (row 1) and one
# of the other domain (row 2).
TRUNK1='<SetEntry table="trunks" row="1"><Column name="name">Main</Column><Column name="type">gateway</Column><Column name="to">127.0.0.1:5999</Column><Column name="domain">1</Column><Column name="uuid">tv-trunk-1</Column><Column name="dir"></Column><Column name="reg_display">Office</Column></SetEntry>'
TRUNK2='<SetEntry table="trunks" row="2"><Column name="name">Foreign line</Column><Column name="type">gateway</Column><Column name="to">127.0.0.1:5998</Column><Column name="domain">2</Column><Column name="uuid">tv-trunk-2</Column></SetEntry>'
sed -i -e 's|\(<SetEntry table="extensions" row="1">\)|\1<Column name="pacusers">41 42</Column>|' \
    -e 's|</Config>|'"$(tv_other_domain_rows)$TRUNK1$TRUNK2"'</Config>|' "$TV_DIR/default.xml"
grep -q 'pacusers' "$TV_DIR/default.xml" && grep -q 'Foreign line' "$TV_DIR/default.xml" ||
    { tv_fail "default.xml not prepared"; exit 1; }
pbx() {   # pbx.xml elements
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit>%s</pbx-config>\n' \
        "$1" >"$TV_DIR/pbx.xml"
}
start() {
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
        --http-port "$HTTP_PORT" --https-port 18613 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp "$SIP_PORT" && tv_wait_port tcp "$HTTP_PORT" || { tv_fail "tolvard did not start"; exit 1; }
}
pbx ""
start
URL="http://127.0.0.1:$HTTP_PORT"
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
tidy_ok() {   # file name
    # The trunk list's own status cells are "<td align=center>", as the
    # domain's trunk page has them: that one warning is let through.
    tidy -q -e "$1" 2>&1 | grep -v '<td> attribute "align" not allowed for HTML5' >"$TV_DIR/tidy.out"
    if grep -qi "error\|warning" "$TV_DIR/tidy.out"; then tv_fail "tidy $2: $(head -5 "$TV_DIR/tidy.out")"; else tv_log "ok: tidy finds nothing in $2"; fi
}
pac_login() {   # the panel's session of 40 in JAR
    rm -f "$JAR"
    c "$URL/pac_login.htm" >/dev/null
    c "$URL/pac_login.htm" >/dev/null
    [ "$(c -d "login_account=40&login_password=$W40" "$URL/pac_login.htm")" = 302 ] || tv_fail "the panel's login of 40"
}
ext40="$TV_DIR/extensions/1.xml"
users40="$TV_DIR/users/1.xml"
trunk1="$TV_DIR/trunks/1.xml"

# 1. Each page with curl: refused without a login, whole with the panel's.
# page | an id the page holds
PAGES='pac_settings.htm|settings_form
pac_dnd.htm|dnd_form
pac_cellphone.htm|cell_form
pac_monitor.htm|my_phone
pac_feature_codes.htm|feature_codes
pac_trunks.htm|trunks
pac_trunk_edit.htm?trunk=1|t_reg_display
pac_add_account.htm|add_account_note
pac_remote_call.htm?dest=41|rc_dest'
rm -f "$JAR"
while IFS='|' read -r page mark; do
    out=$(c "$URL/$page")
    { [ "$out" != 200 ] || ! grep -q "id=\"$mark\"" "$TV_DIR/body.txt"; } || tv_fail "$page without a login: $out"
done <<<"$PAGES"
tv_log "ok: no page is served without a login"
pac_login
out=$(c "$URL/pac_user.htm")
for page in pac_settings.htm pac_dnd.htm pac_cellphone.htm pac_monitor.htm pac_feature_codes.htm pac_trunks.htm; do
    grep -q "<a href=\"$page\">" "$TV_DIR/body.txt" || tv_fail "pac_user.htm does not link $page"
done
while IFS='|' read -r page mark; do
    out=$(c "$URL/$page")
    name="${page%%\?*}"
    [ "$out" = 200 ] && grep -q "id=\"$mark\"" "$TV_DIR/body.txt" || { tv_fail "$page: $out $(head -c 300 "$TV_DIR/body.txt")"; continue; }
    cp "$TV_DIR/body.txt" "$TV_DIR/$name"
    tidy_ok "$TV_DIR/$name" "$name"
    grep -q '{ssi\|Unknown' "$TV_DIR/$name" && tv_fail "$name holds template text"
    grep -qF "$W40" "$TV_DIR/$name" && tv_fail "$name prints the web password"
done <<<"$PAGES"
grep -q 'id="t_reg_display">Office<' "$TV_DIR/pac_trunk_edit.htm" || tv_fail "pac_trunk_edit.htm does not show trunk 1"
grep -q 'Main (1)' "$TV_DIR/pac_trunks.htm" && ! grep -q 'Foreign' "$TV_DIR/pac_trunks.htm" ||
    tv_fail "pac_trunks.htm: not the domain's own trunks"
grep -q '<td>\*7[0-9]*</td>\|<td>\*[0-9]' "$TV_DIR/pac_feature_codes.htm" || tv_fail "pac_feature_codes.htm shows no star code"
out=$(c "$URL/pac_trunk_edit.htm?trunk=2")
[ "$out" = 200 ] && ! grep -q 'Foreign\|tv-trunk-2' "$TV_DIR/body.txt" &&
    tv_log "ok: the other domain's trunk is not opened by its id" || tv_fail "trunk 2 of the other domain: $out"
tv_log "ok: the pages answer the panel's login, tidy and whole"
# The click-to-dial page of links and programs: the web password as the
# "auth" parameter, no session.
rm -f "$JAR"
out=$(c "$URL/remote_call.htm?user=40@localhost&auth=40@localhost:wrong&dest=41")
[ "$out" = 401 ] || tv_fail "remote_call.htm with a wrong password: $out"
out=$(c "$URL/remote_call.htm?user=40@localhost&auth=40@localhost:$W40&dest=41")
cp "$TV_DIR/body.txt" "$TV_DIR/remote_call.htm"
[ "$out" = 200 ] && grep -q 'id="rc_dest"' "$TV_DIR/remote_call.htm" && ! grep -q '{ssi\|{lng\|Unknown' "$TV_DIR/remote_call.htm" &&
    tv_log "ok: remote_call.htm answers the right password, 401 a wrong one" || tv_fail "remote_call.htm: $out"
tidy_ok "$TV_DIR/remote_call.htm" remote_call.htm
pac_login

# 2. The forms in Chromium.
tv_chromium_start 200 "$DEVTOOLS"
coproc DRIVER { tv_ns timeout 190 "$PY" "$HERE/web_login/page_driver.py" "$DEVTOOLS" 2>&1; }
# Runs the script on the page, then clicks the submit button and waits for
# the page the form's answer loads.
submit() {   # button selector [script before]
    P "$(js eval "(function(){${2:-} var b=document.querySelector('$1'); if(!b) return false; window.__tv_mark=1; b.click(); return true;})()")"
    [ "$(page_value)" = true ] || { tv_fail "no button $1: $A"; return 1; }
    P "$(js wait "$TV_WAIT" "!window.__tv_mark && document.readyState === 'complete'")"
    [ "$(page_value)" = true ] || tv_fail "no answer page after $1: $A"
}
snapshot() { local f; for f in "$@"; do cp "$f" "$f.before"; done; }
unchanged() {   # page files...
    local f bad=""
    for f in "${@:2}"; do cmp -s "$f" "$f.before" || bad="$bad ${f#$TV_DIR/}"; done
    [ -z "$bad" ] && tv_log "ok: $1 saved unchanged leaves its rows as they were" ||
        tv_fail "$1 saved unchanged changed$bad: $(diff "${2}.before" "$2" | head -5)"
}
cell() { sed -n "s|.*<$2>\\(.*\\)</$2>.*|\\1|p" "$1" 2>/dev/null | head -1; }

P "$(js open "$URL/pac_login.htm")"
P "$(js eval "(function(){var f=document.forms[0]; f.login_account.value='40'; f.login_password.value='$W40'; f.submit(); return true;})()")"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_user.htm' && document.readyState === 'complete'")"
[ "$(page_value)" = true ] && tv_log "ok: 40 logged in to the panel in Chromium" || { tv_fail "panel login: $A"; exit 1; }

# page | submit button | rows | a change (script) | row file | column | value
FORMS="pac_settings.htm|#editaccount|$ext40 $users40|document.getElementById('display_name').value='Berg';|$ext40|display_name|Berg
pac_cellphone.htm|#editaccount|$ext40 $users40|document.getElementById('cell_time').value='12';|$ext40|cell_time|12
pac_dnd.htm|#editaccount|$ext40 $users40||||"
while IFS='|' read -r page button rows change file column value; do
    P "$(js open "$URL/$page")"
    snapshot $rows
    submit "$button" && unchanged "${page%%\?*}" $rows
    [ -n "$change" ] || continue
    submit "$button" "$change"
    [ "$(cell "$file" "$column")" = "$value" ] && tv_log "ok: ${page%%\?*} stores $column $value" ||
        tv_fail "${page%%\?*} did not store $column: $(cell "$file" "$column")"
done <<<"$FORMS"

# 3. Do not disturb on pac_dnd.htm; 41's next call goes to the mailbox.
P "$(js open "$URL/pac_dnd.htm")"
submit '#editaccount' "document.getElementById('dnd_on').checked=true;"
[ "$(cell "$ext40" dnd)" = true ] && tv_log "ok: pac_dnd.htm stores dnd true" || tv_fail "dnd not stored: $(cell "$ext40" dnd)"
P "$(js eval "document.getElementById('dnd_state').dataset.dnd + ' ' + document.getElementById('dnd_on').checked")"
[ "$(page_value)" = '"true true"' ] || tv_fail "pac_dnd.htm after the save: $A"
P "$(js eval "fetch('ajax.htm?action=pacusers').then(function(r){return r.text();}).then(function(t){return /<Me>.*<DND>true<\\/DND>/.test(t);})")"
[ "$(page_value)" = true ] && tv_log "ok: the panel's own answer shows 40 in do not disturb" || tv_fail "pacusers: $A"
P "$(js open "$URL/pac_user.htm")"
P "$(js wait "$TV_WAIT" "document.getElementById('pac_dnd').getAttribute('aria-pressed') === 'true'")"
[ "$(page_value)" = true ] && tv_log "ok: the panel's switch shows do not disturb" || tv_fail "the panel's switch: $A"
sip_register_port 40 "$P40" 5080 || exit 1
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/operator_panel/uas_ring.xml" -i 127.0.0.1 \
    -p 5080 -mp 6100 -m 1 -nostdin -timeout 50s -trace_msg -message_file "$TV_DIR/phone40.msg" \
    >"$TV_DIR/phone40.out" 2>&1 </dev/null) &
PHONE40=$!
tv_wait_port udp 5080 || tv_fail "40's phone does not listen"
sed -e 's|"A<b & c" <sip:40@localhost>|<sip:41@localhost>|' -e 's|sip:40@\[local_ip\]|sip:41@[local_ip]|' \
    "$HERE/calls_page/uac_until_bye.xml" >"$TV_DIR/uac41.xml"
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac41.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5072 -mp 6200 -s 40 -au 41 -ap "$P41" -m 1 -nostdin -timeout 30s -trace_msg \
    -message_file "$TV_DIR/caller41.msg" >"$TV_DIR/caller41.out" 2>&1 </dev/null) &
CALLER=$!
answered() { grep -aq '^SIP/2.0 200 ' "$TV_DIR/caller41.msg" 2>/dev/null; }
tv_wait_for 20 answered
if answered && ! grep -aq '^INVITE ' "$TV_DIR/phone40.msg" 2>/dev/null; then
    tv_log "ok: under do not disturb the exchange took 41's call itself and did not ring 40's phone"
else
    tv_fail "41's call under do not disturb: answered=$(answered && echo yes || echo no), INVITEs at 40: $(grep -ac '^INVITE ' "$TV_DIR/phone40.msg" 2>/dev/null)"
fi
kill "$CALLER" "$PHONE40" 2>/dev/null
wait "$CALLER" 2>/dev/null; wait "$PHONE40" 2>/dev/null

# 4. A first name of markup and 10,000 characters.
P "$(js open "$URL/pac_settings.htm")"
[ -n "${TV_SCREENSHOT:-}" ] && P "$(js screenshot "$TV_SCREENSHOT")"
BAD='<script>alert(1)</script>"&x'
submit '#editaccount' "window.__tv_bad='$BAD'+new Array(10001).join('y'); document.getElementById('first_name').value=window.__tv_bad;"
P "$(js eval "document.getElementById('first_name').value.length + ' ' + (document.getElementById('first_name').value.indexOf('<script>alert(1)</script>') === 0) + ' ' + document.querySelectorAll('script').length")"
stored=$(cell "$ext40" first_name)
[ "$(page_value)" = "\"$((${#BAD} + 10000)) true 0\"" ] && [ "${#stored}" -gt 10000 ] &&
    tv_log "ok: the long markup name is stored and comes back as the field's text" || tv_fail "markup name: $A (stored ${#stored})"
c "$URL/pac_settings.htm" >/dev/null
grep -q '<script>alert' "$TV_DIR/body.txt" && tv_fail "pac_settings.htm prints the name as markup"
P '["errors"]'
case "$A" in '{"errors": []}') tv_log "ok: no console error, failed load or dialog" ;; *) tv_fail "console: $A" ;; esac
exec {DRIVER[1]}>&-

# 5. Trunk and account editing the administrator's alone.
tv_stop_tolvard
pbx "<trunk_dom_admin>false</trunk_dom_admin>"
start
pac_login
for page in pac_trunks.htm pac_trunk_edit.htm?trunk=1; do
    out=$(c "$URL/$page")
    [ "$out" = 403 ] || tv_fail "$page for the panel without the right: $out"
done
c "$URL/pac_user.htm" >/dev/null
grep -q 'pac_trunks.htm' "$TV_DIR/body.txt" && tv_fail "pac_user.htm links pages the panel may not open"
[ "$(c "$URL/pac_settings.htm")" = 200 ] || tv_fail "pac_settings.htm after the restart"
tv_log "ok: the trunk pages answer 403 when trunks are the administrator's alone"

tv_finish
