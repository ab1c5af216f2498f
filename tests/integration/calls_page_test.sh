#!/usr/bin/env bash
# The calls page and the address books in a browser's view, against tolvard
# on a fresh working directory (extensions 40 to 43 on "localhost",
# tools/make_default_config.sh), in a network namespace with loopback only:
#   1. baresip as 42 calls baresip as 43 (auto answer); sipp as 40 (display
#      name "A<b & c", digest authentication) calls sipp registered as 41;
#   2. curl, logged in as the administrator, polls "reg_calls.htm" until both
#      calls are rows; the page is tidy-clean and shows the display name
#      escaped;
#   3. the row's "?delete_call=" link ends the sipp call: sipp as 40 and 41
#      both see the exchange's BYE, the baresip call stays on the page;
#   4. a CSV with a byte-order mark, TAB separators and a quoted line break
#      is uploaded with curl -F into the domain book (administrator) and a
#      personal book (extension 44's user login), and headless Chromium's
#      DOM of "dom_adrbook.htm" and "pac_adrbook_iphone.htm" shows the
#      entries, escaped, the cards under their letters (Chromium driven
#      through its DevTools port, web_login/browser.py: it logs in with the
#      login form, then the DOM it built is read back).
# Usage: tests/integration/calls_page_test.sh BUILD_DIR
# (needs sip-tester, baresip, curl, chromium, python3-websocket, tidy,
# iproute2; a missing tool or a server that does not answer fails the
# test). Every wait is bounded.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp baresip curl tidy python3 ip
tv_require_chromium
SIP_PORT=5060
HTTP_PORT=18190
tv_netns_setup
trap tv_cleanup EXIT

tv_default_dir 40 5 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W44="$(tv_web_password 44)"
[ -n "$ADMIN_PASS" ] && [ -n "$W44" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
# Extension 40's display name, the From the exchange shows, holds "<" and "&".
sed -i 's|>Extension 40<|>A\&lt;b \&amp; c<|' "$TV_DIR/default.xml"
grep -q 'A&lt;b &amp; c' "$TV_DIR/default.xml" || tv_fail "display name not set in default.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$HTTP_PORT" --https-port 18593 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" && tv_wait_port tcp "$HTTP_PORT" || { tv_fail "tolvard did not start"; exit 1; }
URL="http://127.0.0.1:$HTTP_PORT"
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
body() { cat "$TV_DIR/body.txt" 2>/dev/null; }
login() {   # account password type
    rm -f "$JAR"
    c "$URL/" >/dev/null
    c -d "login=1&login_account=$1&login_password=$2&login_type=$3" "$URL/login.htm" >/dev/null
}
token() { sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/body.txt" | head -1; }

# 1. Two calls.
BHOME="$TV_DIR/b43"
tv_baresip_start "$BHOME" 43 "$P43" "$SIP_PORT" 5062 120 "$TV_DIR/b43.out" ";answermode=auto"
exec 7>"$BHOME/in"
AHOME="$TV_DIR/b42"
tv_baresip_start "$AHOME" 42 "$P42" "$SIP_PORT" 5052 120 "$TV_DIR/b42.out"
exec 8>"$AHOME/in"
registered() { grep -qaE "registered successfully|200 OK" "$TV_DIR/b42.out" && grep -qaE "registered successfully|200 OK" "$TV_DIR/b43.out"; }
tv_wait_for 20 registered && tv_log "ok: baresip as 42 and 43 registered" ||
    { tv_fail "baresip did not register"; tail -5 "$TV_DIR/b42.out" "$TV_DIR/b43.out"; }
printf '%s\n' "/dial sip:43@localhost" >&8
tv_wait_for 20 grep -qa "Call established" "$TV_DIR/b42.out" && tv_log "ok: 42 -> 43 established" ||
    tv_fail "42 -> 43: no answer: $(tail -5 "$TV_DIR/b42.out")"

sip_register_port 41 "$P41" 5082 || exit 1
(cd "$TV_DIR" && exec timeout 90 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p 5082 -mp 6100 -m 1 -nostdin -timeout 80s -timeout_error >"$TV_DIR/callee.out" 2>&1 </dev/null) &
CALLEE=$!
tv_wait_port udp 5082 || tv_fail "the callee does not listen"
(cd "$TV_DIR" && exec timeout 90 ip netns exec "$TV_NS" sipp -sf "$HERE/calls_page/uac_until_bye.xml" \
    "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p 5070 -mp 6000 -s 41 -au 40 -ap "$P40" -m 1 -nostdin -timeout 80s \
    -timeout_error -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 </dev/null) &
CALLER=$!

# 2. Both calls on the calls page.
login admin "$ADMIN_PASS" system
rows() { c "$URL/reg_calls.htm" >/dev/null; [ "$(grep -o '?delete_call=[0-9]*' "$TV_DIR/body.txt" | sort -u | wc -l)" = 2 ]; }
if tv_wait_for 20 rows; then
    tv_log "ok: reg_calls.htm lists both calls"
else
    tv_fail "reg_calls.htm: $(grep -c delete_call "$TV_DIR/body.txt") rows: $(body | head -c 600)"
fi
cp "$TV_DIR/body.txt" "$TV_DIR/calls.htm"
grep -q "A&#60;b &#38; c" "$TV_DIR/calls.htm" && ! grep -q "A<b" "$TV_DIR/calls.htm" &&
    tv_log "ok: the display name is escaped" || tv_fail "display name: $(grep -o '<td>[^<]*40[^<]*' "$TV_DIR/calls.htm")"
tidy -q -e "$TV_DIR/calls.htm" >"$TV_DIR/tidy.out" 2>&1
if grep -qi "error" "$TV_DIR/tidy.out"; then tv_fail "tidy: $(head -5 "$TV_DIR/tidy.out")"; else tv_log "ok: tidy finds no error in reg_calls.htm"; fi

# 3. The sipp call ended from its link; the other one stays.
ID=$(grep -o '<tr>.*A&#60;b.*delete_call=[0-9]*' "$TV_DIR/calls.htm" | grep -o 'delete_call=[0-9]*' | head -1 | cut -d= -f2)
OTHER=$(grep -o 'delete_call=[0-9]*' "$TV_DIR/calls.htm" | cut -d= -f2 | grep -vx "$ID" | head -1)
[ -n "$ID" ] && [ -n "$OTHER" ] || tv_fail "no link ids in the page"
c "$URL/reg_calls.htm?delete_call=$ID" >/dev/null
wait "$CALLER"; caller_status=$?
wait "$CALLEE"; callee_status=$?
[ "$caller_status" = 0 ] && grep -qa "^BYE " "$TV_DIR/caller.msg" && tv_log "ok: sipp as 40 got the exchange's BYE and answered it" ||
    { tv_fail "the caller's scenario ($caller_status)"; tail -15 "$TV_DIR/caller.out"; }
[ "$callee_status" = 0 ] && tv_log "ok: sipp as 41 got its BYE" || { tv_fail "the callee's scenario ($callee_status)"; tail -15 "$TV_DIR/callee.out"; }
gone() { c "$URL/reg_calls.htm" >/dev/null; ! grep -q "delete_call=$ID\"" "$TV_DIR/body.txt" && grep -q "delete_call=$OTHER\"" "$TV_DIR/body.txt"; }
tv_wait_for 10 gone && tv_log "ok: the ended call left the page, the baresip call stays" || tv_fail "after the end: $(body | grep -o 'delete_call=[0-9]*')"
grep -qa "Call established" "$TV_DIR/b43.out" && ! grep -qa "Call terminated\|closed" "$TV_DIR/b42.out" &&
    tv_log "ok: baresip 42 -> 43 still connected" || tv_fail "the baresip call ended: $(tail -3 "$TV_DIR/b42.out")"
printf '/quit\n' >&8; printf '/quit\n' >&7

# 4. Address books: curl -F uploads, chromium --dump-dom.
printf '\xef\xbb\xbfAnn\t<Lee>\t+49 30 1234\t*7\tcc1\r\n"Bob\r\nJr"\tbrown\t200\t\t\r\n\tNo number\t\t\t\r\n' >"$TV_DIR/book.csv"
upload() {   # page mode
    c "$URL/$1" >/dev/null
    local t; t=$(token)
    [ ${#t} = 32 ] || { tv_fail "no form token in $1: $(body | head -c 300)"; return; }
    out=$(c -F "form_token=$t" -F "loadadrbook=Import" -F "mode=$2" -F "csv=@$TV_DIR/book.csv;type=text/csv" "$URL/$1")
    [ "$out" = 200 ] || tv_fail "upload to $1: $out"
}
login admin "$ADMIN_PASS" auto
upload dom_adrbook.htm domain
cp "$TV_DIR/body.txt" "$TV_DIR/adrbook.htm"
tidy -q -e "$TV_DIR/adrbook.htm" >"$TV_DIR/tidy2.out" 2>&1
if grep -qi "error" "$TV_DIR/tidy2.out"; then tv_fail "tidy dom_adrbook.htm: $(head -5 "$TV_DIR/tidy2.out")"; else tv_log "ok: tidy finds no error in dom_adrbook.htm"; fi
body | grep -q "Ann</td><td>&#60;Lee&#62;" && tv_log "ok: the domain book holds the import" || tv_fail "dom_adrbook.htm: $(body | grep -o '<tr><td><input.*' | head -3)"
login 44 "$W44" user
upload usr_adrbook.htm personal
c "$URL/usr_adrbook.htm" >/dev/null
n=$(grep -o 'usr_adrbook_edit.htm?adrbook=' "$TV_DIR/body.txt" | wc -l)
[ "$n" = 2 ] && tv_log "ok: the personal book holds two entries" || tv_fail "usr_adrbook.htm: $n entries"

# Headless Chromium through its DevTools port: it logs in with the login
# form, then the page's DOM as the browser built it is read back.
DEVTOOLS=19241
tv_chromium_start 120 "$DEVTOOLS"
B() { tv_browser "$@"; }
dom() {   # url out: the DOM as a text
    B inspect "$1" "document.documentElement.outerHTML" | sed -n 's/^value //p' |
        "$PY" -c 'import json,sys; print(json.loads(sys.stdin.read() or "\"\""))' >"$2"
}
B login "$URL/login.htm" admin "$ADMIN_PASS" auto false >"$TV_DIR/b-login1.txt"
dom "$URL/dom_adrbook.htm" "$TV_DIR/dom.txt"
grep -q "Ann</td><td>&lt;Lee&gt;</td>" "$TV_DIR/dom.txt" && grep -q 'type="checkbox"' "$TV_DIR/dom.txt" &&
    tv_log "ok: chromium shows the domain book with its selection boxes" ||
    tv_fail "dom_adrbook.htm in chromium: $(grep -o '<tr>.*' "$TV_DIR/dom.txt" | head -3) $(head -3 "$TV_DIR/b-login1.txt")"
B login "$URL/login.htm" 44 "$W44" user false >"$TV_DIR/b-login2.txt"
dom "$URL/pac_adrbook_iphone.htm" "$TV_DIR/pac.txt"
grep -q '<div class="letter_grouping">B</div>' "$TV_DIR/pac.txt" && grep -q 'Bob' "$TV_DIR/pac.txt" &&
    grep -q '<div class="letter_grouping">&lt;</div>' "$TV_DIR/pac.txt" && grep -q '<b>&lt;Lee&gt;</b>' "$TV_DIR/pac.txt" &&
    grep -q 'Bob<br>' "$TV_DIR/pac.txt" &&
    tv_log "ok: chromium shows the cards under their letters, the quoted line break as <br>" ||
    tv_fail "pac_adrbook_iphone.htm in chromium: $(grep -o '<div id="cards">.*' "$TV_DIR/pac.txt" | head -c 400) $(head -3 "$TV_DIR/b-login2.txt")"

tv_finish
