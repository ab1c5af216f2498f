#!/usr/bin/env bash
# A trunk made in the browser registers at a carrier, in a network namespace
# with loopback only. Kamailio is the carrier's registrar (digest with
# "trunk1" / "secret1", trunk/kamailio_trunk.cfg: every REGISTER is first
# answered 401, the one with the right credentials 200). Extension 40 of
# "localhost" is a domain administrator.
#   1. python3 drives headless Chromium (web_login/browser.py): login,
#      the creation form of dom_create_trunk.htm filled and posted; Kamailio
#      saves the trunk's binding, and the trunk list shows the reported
#      status "200 OK (...)"; a name with "@" and a taken name are refused
#      on the page;
#   2. the list's REGISTER link makes the trunk register again;
#   3. disabling it through its check box strikes its name, enabling it
#      lifts that;
#   4. the trunk text of dom_trunk_edit.htm read, edited and saved back:
#      export, import, export gives the same text, the mask kept the
#      password, and Kamailio takes the next REGISTER;
#   5. curl: another domain's id in "deletetrunk" is refused with its log
#      line, "trunkdel" deletes the trunk (DeleteTrunk: the list is empty);
#      the four trunk pages pass "tidy -q -e".
# Usage: web_trunks_test.sh [build-dir]
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
. "$HERE/sip_helpers.sh"

tv_require_chromium
tv_require kamailio curl tidy ip
MPATH=""
for d in /usr/lib/x86_64-linux-gnu/kamailio/modules /usr/lib/kamailio/modules /usr/lib64/kamailio/modules; do
    [ -e "$d/registrar.so" ] && [ -e "$d/auth.so" ] && [ -e "$d/xlog.so" ] && MPATH="$d/" && break
done
[ -n "$MPATH" ] || { tv_fail "Kamailio's modules registrar, auth, xlog not found"; exit 1; }
PORT=18190
KAM_PORT=5070
DEVTOOLS=19241

tv_netns_setup
tv_default_dir 40 2 || exit 1
W40="$(tv_web_password 40)"
[ -n "$W40" ] || { tv_fail "no web password of 40"; exit 1; }
# Extension 40 administers its domain.
sed -i 's|<SetEntry table="extensions" row="1">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"

KAM_LOG="$TV_DIR/kamailio.log"
sed -e "s#LISTEN#127.0.0.1:$KAM_PORT#" -e "s#MPATH#$MPATH#" "$HERE/trunk/kamailio_trunk.cfg" >"$TV_DIR/kamailio.cfg"
mkdir -p "$TV_DIR/kamrun"
tv_ns kamailio -f "$TV_DIR/kamailio.cfg" -DD -E -m 32 -M 4 -P "$TV_DIR/kamrun/kamailio.pid" -Y "$TV_DIR/kamrun" \
    >"$KAM_LOG" 2>&1 &
sip_wait_udp ip netns exec "$TV_NS" "$KAM_PORT" || { tv_fail "Kamailio did not start"; cat "$KAM_LOG"; exit 1; }

(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$PORT" --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$PORT" || { tv_fail "tolvard did not open its web port"; exit 1; }
URL="http://127.0.0.1:$PORT"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
saved() { grep -c "trunk-test: saved trunk1 " "$KAM_LOG"; }

tv_chromium_start 120 "$DEVTOOLS"
B() { tv_browser "$@"; }

# 1. Login, the creation form, the registration and the list.
out=$(B login "$URL/login.htm" 40 "$W40" domain false)
echo "$out" | grep -q "^url $URL/dom_index.htm" && tv_log "ok: 40 logs in as domain administrator" ||
    { tv_fail "login: $out"; exit 1; }
fields='{"name": " Carrier ", "type": "register", "reg_account": "trunk1", "reg_registrar": "127.0.0.1:'$KAM_PORT'",
         "pass1": "secret1", "pass2": "secret1", "expires": "600", "send_email": "false"}'
out=$(B fill "$URL/dom_create_trunk.htm" addtrunk "$fields")
echo "$out" | grep -q "^url $URL/dom_trunk_edit.htm" && echo "$out" | grep -q "Carrier" &&
    tv_log "ok: the creation form leads to the new trunk's page" || tv_fail "creation: $out"
# The first trunk of the fresh configuration.
TRUNK=1
grep -q "Carrier" "$TV_DIR/trunks/$TRUNK.xml" 2>/dev/null || tv_fail "no trunk row $TRUNK: $(ls "$TV_DIR/trunks")"
tv_wait_for 20 eval '[ "$(saved)" -ge 1 ]'
[ "$(saved)" -ge 1 ] && tv_log "ok: the trunk registered at Kamailio (401, then 200 with the password)" ||
    { tv_fail "no binding at Kamailio"; tail -20 "$KAM_LOG"; }
list_shows() { B open "$URL/dom_trunks.htm" | grep -q "$1"; }
tv_wait_for 20 list_shows "200 OK (Refresh interval"
out=$(B open "$URL/dom_trunks.htm")
echo "$out" | grep -q "Carrier ($TRUNK) trunk1 .*200 OK (Refresh interval [0-9]* seconds) REGISTER" &&
    tv_log "ok: the list shows the reported status" || tv_fail "list: $out"

# A name against the rule and a taken name: the page says so, no trunk more.
out=$(B fill "$URL/dom_create_trunk.htm" addtrunk '{"name": "a@b"}')
echo "$out" | grep -q "Names hold letters, digits, blanks and - _ + . only: a@b" || tv_fail "bad name: $out"
out=$(B fill "$URL/dom_create_trunk.htm" addtrunk '{"name": "Carrier"}')
echo "$out" | grep -q "A trunk of this name exists already: Carrier" || tv_fail "taken name: $out"
[ "$(ls "$TV_DIR/trunks" | grep -c '^[0-9]*\.xml$')" = 1 ] && tv_log "ok: a bad and a taken name are refused on the page" ||
    tv_fail "trunk rows: $(ls "$TV_DIR/trunks")"

# 2. REGISTER from the list.
before=$(saved)
out=$(B inspect "$URL/dom_trunks.htm" "document.querySelector('a[href*=\"trunkreg=\"]').href")
echo "$out" | grep -q "dom_trunks.htm?trunkreg=$TRUNK" || tv_fail "REGISTER link: $out"
B open "$URL/dom_trunks.htm?trunkreg=$TRUNK" >/dev/null
tv_wait_for 15 eval '[ "$(saved)" -gt "$before" ]'
[ "$(saved)" -gt "$before" ] && LOG | grep -q "Web interface triggered reregistration of trunk $TRUNK" &&
    tv_log "ok: REGISTER makes the trunk register again" || tv_fail "no new registration after REGISTER"

# 3. Disable and enable through the check box.
B fill "$URL/dom_trunks.htm" disable_trunks "{\"register_$TRUNK\": true}" >/dev/null
out=$(B inspect "$URL/dom_trunks.htm" "document.querySelector('#trunks strike') ? document.querySelector('#trunks strike').textContent : ''")
echo "$out" | grep -q "^value \"Carrier ($TRUNK)\"" && tv_log "ok: disabling strikes the name" || tv_fail "disable: $out"
B fill "$URL/dom_trunks.htm" enable_trunks "{\"register_$TRUNK\": true}" >/dev/null
out=$(B inspect "$URL/dom_trunks.htm" "document.querySelectorAll('#trunks strike').length")
echo "$out" | grep -q "^value 0" && tv_log "ok: enabling lifts it" || tv_fail "enable: $out"

# 4. The trunk text: export, edit, import, export.
text_of() { B inspect "$URL/dom_trunk_edit.htm?trunk=$TRUNK" "document.getElementById('text').value" | sed -n 's/^value //p'; }
t1=$(text_of)
# A text area's value holds its line ends as LF; the posted text has CR LF.
echo "$t1" | grep -q 'RegPass: \*\*\*\*\*\*\*\*\\n' && echo "$t1" | grep -q 'Name: Carrier\\n' ||
    tv_fail "exported text: $t1"
edited=$("$PY" -c 'import json,sys; t=json.loads(sys.argv[1]); print(json.dumps({"text": t.replace("Display: \n", "Display: Via text\n")}))' "$t1")
B fill "$URL/dom_trunk_edit.htm?trunk=$TRUNK" savetrunk "$edited" >/dev/null
t2=$(text_of)
B fill "$URL/dom_trunk_edit.htm?trunk=$TRUNK" savetrunk "{\"text\": $t2}" >/dev/null
t3=$(text_of)
if echo "$t2" | grep -q 'Display: Via text\\n' && [ "$t2" = "$t3" ]; then
    tv_log "ok: export, import, export gives the same text"
else
    tv_fail "text round trip: $t1 / $t2 / $t3"
fi
grep -q '<Column name="reg_pass">secret1</Column>\|secret1' "$TV_DIR/trunks/$TRUNK.xml" 2>/dev/null ||
    tv_fail "the password did not survive the text"
before=$(saved)
B open "$URL/dom_trunks.htm?trunkreg=$TRUNK" >/dev/null
tv_wait_for 15 eval '[ "$(saved)" -gt "$before" ]'
[ "$(saved)" -gt "$before" ] && tv_log "ok: Kamailio still takes the trunk's password" ||
    tv_fail "no registration after the text import"

# 5. curl: the actions and tidy.
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
c "$URL/" >/dev/null
c -d "login=1&login_account=40&login_password=$W40&login_type=domain" "$URL/login.htm" >/dev/null
for page in dom_trunks.htm dom_create_trunk.htm "dom_trunk_edit.htm?trunk=$TRUNK" dom_trunk_rates.htm; do
    [ "$(c "$URL/$page")" = 200 ] || tv_fail "$page not served"
    # Errors fail; warnings (the shared header's presentational attributes,
    # the list's "align=center" cells) are counted as web_pages_test.sh does.
    rc=0
    tidy -q -e "$TV_DIR/body.txt" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt"; then
        tv_fail "tidy finds errors in $page: $(cat "$TV_DIR/tidy.txt")"
    else
        tv_log "ok: tidy -q -e finds no error in $page ($(grep -c Warning "$TV_DIR/tidy.txt") warnings)"
    fi
done
TOKEN=$(sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/body.txt" | head -1)
[ -n "$TOKEN" ] || tv_fail "no form token"
c -d "form_token=$TOKEN&deletetrunk=1&trunk=999" "$URL/dom_trunks.htm" >/dev/null
LOG | grep -q "Did not delete trunk because domain is not the same" && tv_log "ok: a foreign id is refused" ||
    tv_fail "deletetrunk of another id"
c -d "form_token=$TOKEN&trunkdel=$TRUNK" "$URL/dom_trunks.htm" >/dev/null
out=$(B open "$URL/dom_trunks.htm")
[ ! -e "$TV_DIR/trunks/$TRUNK.xml" ] && ! echo "$out" | grep -q "Carrier" && tv_log "ok: trunkdel deletes the trunk" ||
    tv_fail "trunkdel: $out"

tv_finish
