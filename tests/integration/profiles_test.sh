#!/bin/bash
# Button profiles against tolvard with the stored pages, on a fresh working
# directory (extensions 40 and 41 on "localhost"; 40 is the domain's
# administrator, 41 uses the shared profile row 1):
#   1. a sipp phone of 41 registers (sip_register_port) and a sipp UAS on
#      its port answers whatever reaches it, tracing the messages;
#   2. headless Chromium (web_login/browser.py over DevTools), logged in as
#      the domain administrator, adds the profile "Desk" on "dom_buttons.htm",
#      saves keys row by row and as CSV text (a label with '"' and '<', keys
#      0 and 139 refused) on "dom_buttons_edit.htm": after each save the
#      phone gets a NOTIFY "check-sync;reboot=false"; copies the profile
#      twice ("Desk (Copy)", "Desk (Copy 2)") and deletes the first copy by
#      the links of the list;
#   3. curl as the user 41: "usr_buttons.htm" shows the shared keys; a "bd"
#      and a "savebutton" for the shared profile change nothing shared; the
#      user's own save makes a personal profile and reaches the phone;
#   4. the three pages pass tidy -q -e.
# Usage: profiles_test.sh [build-dir]
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
. "$HERE/sip_helpers.sh"

ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy
DEVTOOLS=19261
PHONE_PORT=5071

tv_netns_setup
tv_default_dir 40 2 || exit 1
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
[ -n "$W40" ] && [ -n "$W41" ] || { tv_fail "no web passwords in passwords.txt"; exit 1; }
# 40 administers the domain; 41 uses the profile the test creates first.
sed -i -e 's|<Column name="display_name">Extension 40</Column>|&<Column name="admin">true</Column>|' \
    -e 's|<Column name="display_name">Extension 41</Column>|&<Column name="profile">1</Column>|' "$TV_DIR/default.xml"
grep -q 'name="admin">true<' "$TV_DIR/default.xml" && grep -q 'name="profile">1<' "$TV_DIR/default.xml" ||
    { tv_fail "default.xml could not be prepared"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"

# 1. The phone of 41.
sip_register_port 41 "$P41" "$PHONE_PORT" || exit 1
sip_uas_answer_scenario "$TV_DIR/phone.xml" "phone of 41" .
(cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/phone.xml" -i 127.0.0.1 -p "$PHONE_PORT" \
    -m 50 -nostdin -trace_msg -message_file "$TV_DIR/phone.msg" >"$TV_DIR/phone.out" 2>&1 </dev/null) &
PHONE=$!
notifies() { grep -ac '^Event: check-sync;reboot=false' "$TV_DIR/phone.msg" 2>/dev/null || true; }
notified_more_than() { [ "$(notifies)" -gt "$1" ]; }
# expect_notify before what: one more check-sync reaches the phone.
expect_notify() {
    tv_wait_for 10 notified_more_than "$1" && tv_log "ok: $2 reached the phone as check-sync;reboot=false" ||
        tv_fail "no check-sync NOTIFY after $2 ($(notifies) in all)"
}

# 2. The domain administrator in Chromium.
tv_chromium_start 200 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
out=$(B login "$URL/login.htm" "40@localhost" "$W40" domain false)
grep -q "^url $URL/dom_index.htm" <<<"$out" || { tv_fail "domain administrator login: $out"; exit 1; }

out=$(B submit "$URL/dom_buttons.htm" 'document.getElementById("name").value = "Desk";
    document.querySelector("input[name=addbutton]").click()')
grep -q "^text .*Desk" <<<"$out" && tv_log "ok: addbutton lists the profile Desk" || tv_fail "addbutton: $out"

# The editor's key rows as "number|type|parameter|label" lines, in page order.
ROWS='Array.from(document.querySelectorAll("#buttons tr.cText")).map(function (r) {
    var f = r.querySelectorAll("input, select");
    return Array.from(f).map(function (x) { return x.value; }).join("|"); })'
keys() { B inspect "$URL/dom_buttons_edit.htm?button=1" "$ROWS" | sed -n 's/^value //p'; }
save_row() {   # number type parameter label
    B submit "$URL/dom_buttons_edit.htm?button=1" "(function () { var f = document.getElementById('keys');
        f.a0.value = $(printf '%s' "$1" | "$PY" -c 'import json,sys; print(json.dumps(sys.stdin.read()))');
        f.b0.value = '$2'; f.c0.value = '$3';
        f.l0.value = $(printf '%s' "$4" | "$PY" -c 'import json,sys; print(json.dumps(sys.stdin.read()))');
        f.querySelector('input[name=savebutton]').click(); })()" >"$TV_DIR/save.out"
}
n=$(notifies)
save_row 1 speed 555 'Front "desk" <1>'
expect_notify "$n" "saving key 1"
n=$(notifies)
save_row 10 extension 40 Boss
expect_notify "$n" "saving key 10"
got=$(keys)
# The new-key row's select shows its first option.
want='["|none||", "1|speed|555|Front \"desk\" <1>", "10|extension|40|Boss"]'
[ "$got" = "$want" ] && tv_log "ok: the editor shows the empty row, then keys 1 and 10 with the label as typed" ||
    tv_fail "editor rows: $got (want $want)"
html=$(tv_ns timeout 20 curl -s "$URL/dom_buttons_edit.htm?button=1" || true)
grep -q 'name="a' <<<"$html" && tv_fail "the editor showed keys without a session"

n=$(notifies)
csv='dnd;dnd;;Quiet\n5;speed;"7;77";Five\n0;speed;1;Zero\n139;speed;1;Big\n'
out=$(B submit "$URL/dom_buttons_edit.htm?button=1" "(function () { var f = document.getElementById('csvform');
    f.csv.value = '$csv'; f.querySelector('input[name=savebutton]').click(); })()")
expect_notify "$n" "the CSV save"
got=$(keys)
want='["|none||", "5|speed|7;77|Five", "dnd|dnd||Quiet"]'
[ "$got" = "$want" ] && tv_log "ok: the CSV replaced every key; 0 and 139 were refused" || tv_fail "after CSV: $got (want $want)"
got=$(B inspect "$URL/dom_buttons_edit.htm?button=1" 'document.getElementById("csv").value' | sed -n 's/^value //p')
[ "$got" = '"dnd;dnd;;Quiet\n5;speed;\"7;77\";Five\n"' ] && tv_log "ok: the CSV text of the profile: $got" ||
    tv_fail "CSV text: $got"

LINK() { printf 'document.querySelector("a[href*=\\"%s=\\"]").click()' "$1"; }
B submit "$URL/dom_buttons.htm" "$(LINK bc)" >/dev/null
out=$(B submit "$URL/dom_buttons.htm" "$(LINK bc)")
grep -q 'Desk (Copy) ' <<<"$out" && grep -q 'Desk (Copy 2)' <<<"$out" &&
    tv_log "ok: two copies named Desk (Copy) and Desk (Copy 2)" || tv_fail "copies: $out"
LIST='Array.from(document.querySelectorAll("#profiles td:first-child")).map(function (c) { return c.textContent; })'
copy=$(B inspect "$URL/dom_buttons.htm" 'Array.from(document.querySelectorAll("#profiles tr")).filter(function (r) {
    return r.cells[0].textContent == "Desk (Copy)"; })[0].querySelector("a[href*=\"bd=\"]").getAttribute("href")' |
    sed -n 's/^value "\(.*\)"$/\1/p')
B submit "$URL/dom_buttons.htm" "document.querySelector('a[href=\"$copy\"]').click()" >/dev/null
got=$(B inspect "$URL/dom_buttons.htm" "$LIST" | sed -n 's/^value //p')
[ "$got" = '["Desk", "Desk (Copy 2)"]' ] && tv_log "ok: the delete link removed Desk (Copy)" || tv_fail "after delete ($copy): $got"

# 3. The user 41 with curl.
JAR="$TV_DIR/user.jar"
tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/" || true
out=$(tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "login_account=41@localhost" --data-urlencode "login_password=$W41" -d "login=1&login_type=user" \
    "$URL/login.htm" || true)
[ "$out" = "$URL/usr_index.htm" ] || { tv_fail "user login: $out"; exit 1; }
tv_ns timeout 30 curl -s -b "$JAR" -o "$TV_DIR/usr_buttons.html" "$URL/usr_buttons.htm" || true
TOKEN=$(sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/usr_buttons.html" | sort -u | head -1)
grep -q 'value="7;77"' "$TV_DIR/usr_buttons.html" && [ -n "$TOKEN" ] &&
    tv_log "ok: usr_buttons.htm shows the shared profile's keys" || tv_fail "usr_buttons.htm: $(head -c 800 "$TV_DIR/usr_buttons.html")"
post() { tv_ns timeout 30 curl -s -b "$JAR" -o /dev/null -w '%{http_code}' --data-urlencode "form_token=$TOKEN" "$@" || true; }
post -d "bd=1" "$URL/usr_buttons.htm" >/dev/null
post -d "bc=1" "$URL/usr_buttons.htm" >/dev/null
post -d "savebutton=1&button=1&mode=x" --data-urlencode "csv=9;speed;1;x" "$URL/usr_buttons.htm" >/dev/null
got=$(keys)
[ "$got" = "$want" ] && tv_log "ok: the user's bd, bc and savebutton left the shared profile alone" ||
    tv_fail "shared profile after the user's posts: $got"
n=$(notifies)
row=$(grep -o 'name="a[0-9]*" value="5"' "$TV_DIR/usr_buttons.html" | sed 's/name="a\([0-9]*\)".*/\1/')
post -d "savebutton=1&mode=user&a$row=6&b$row=speed&l$row=Six" --data-urlencode "c$row=7;77" "$URL/usr_buttons.htm" >/dev/null
expect_notify "$n" "the user's own save"
tv_ns timeout 30 curl -s -b "$JAR" -o "$TV_DIR/usr_buttons2.html" "$URL/usr_buttons.htm" || true
grep -q 'value="Six"' "$TV_DIR/usr_buttons2.html" && [ "$(keys)" = "$want" ] &&
    tv_log "ok: the user's save went to a personal profile; the shared one is unchanged" ||
    tv_fail "personal profile: $(grep -o 'value="[^"]*"' "$TV_DIR/usr_buttons2.html" | tr '\n' ' ')"

# 4. tidy on the pages as served: no error (warnings allowed, as for every page).
tidy_page() {   # file name
    local rc=0
    tidy -q -e "$1" >"$TV_DIR/tidy.out" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.out" || ! grep -q '<html' "$1"; then
        tv_fail "tidy finds errors in $2: $(head -c 600 "$TV_DIR/tidy.out")"
    else
        tv_log "ok: tidy finds no error in $2"
    fi
}
ADMIN_JAR="$TV_DIR/admin.jar"
tv_ns timeout 30 curl -s -c "$ADMIN_JAR" -b "$ADMIN_JAR" -o /dev/null "$URL/" || true
tv_ns timeout 30 curl -s -c "$ADMIN_JAR" -b "$ADMIN_JAR" -o /dev/null --data-urlencode "login_account=40@localhost" \
    --data-urlencode "login_password=$W40" -d "login=1&login_type=domain" "$URL/login.htm" || true
for page in dom_buttons.htm "dom_buttons_edit.htm?button=1"; do
    tv_ns timeout 30 curl -s -b "$ADMIN_JAR" -o "$TV_DIR/page.html" "$URL/$page" || true
    tidy_page "$TV_DIR/page.html" "$page"
done
tidy_page "$TV_DIR/usr_buttons2.html" usr_buttons.htm

kill "$PHONE" 2>/dev/null
tv_finish
