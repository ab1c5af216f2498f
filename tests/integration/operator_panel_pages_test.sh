#!/usr/bin/env bash
# The operator panel's own pages beside the panel itself (address book and
# its entry form, the small-screen panel and address book, messages, call
# log, conference rooms), against tolvard on a fresh working directory
# (extensions 40 to 42 on "localhost", registered by sipp; 40 follows the
# conference room 85 and has one address-book entry), in a network
# namespace with loopback only:
#   1. every page answers 200 to 40's panel session and is tidy-clean with
#      no template text; without a session none of them is served;
#   2. 41 calls 40 (answered, hung up): the call log lists it;
#   3. headless Chromium (web_login/page_driver.py) logs 40 in with the
#      panel's form; an entry added on "pac_adrbook_edit.htm" is stored
#      (the exchange's own address-book suggestions list it) and found by
#      the page's search, its markup as text; a click on its number rings
#      40's own phone first (CSTA MakeCall), then the exchange dials it;
#      both entry forms saved unchanged leave the entry's row byte for
#      byte; the delete link of the list deletes the entry;
#   4. at 375 px the small-screen panel shows the colleagues 41 and 42 and
#      that call, whose Hang up ends it, and the small-screen address book
#      its cards and an entry's summary, without horizontal scrolling;
#   5. a message typed on "pac_im.htm" reaches 41's phone as SIP MESSAGE;
#      one sent to 40 by 41's panel session shows on it as text;
#   6. while 41 is in the conference room 85 the conference page lists it;
#   7. no console error, failed load or dialog on any of the pages.
# Usage: tests/integration/operator_panel_pages_test.sh BUILD_DIR
# (needs sip-tester, curl, chromium, python3-websocket, tidy, iproute2; a
# missing tool or a server that does not answer fails the test). Every wait
# is bounded.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp curl tidy python3 ip
tv_require_chromium
SIP_PORT=5060
HTTP_PORT=18213
DEVTOOLS=19643
tv_netns_setup
trap tv_cleanup EXIT

tv_default_dir 40 3 || exit 1
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
[ -n "$W40" ] && [ -n "$W41" ] || { tv_fail "no web password in passwords.txt"; exit 1; }
# 40 follows the conference room 85 and owns the address-book entry 1; a
# second domain holds extension 49.
sed -i -e 's|\(<SetEntry table="extensions" row="1">\)|\1<Column name="pacusers">* 85</Column>|' \
    -e 's|</Config>|'"$(tv_other_domain_rows)"'<SetEntry table="conferences" row="1"><Column name="name">Morning call</Column></SetEntry><SetEntry table="user_alias" row="7"><Column name="user">7</Column><Column name="domain">1</Column><Column name="name">85</Column></SetEntry><SetEntry table="users" row="7"><Column name="alias">7</Column><Column name="domain">1</Column><Column name="type">conferences</Column><Column name="id">1</Column></SetEntry><SetEntry table="adrbook" row="1"><Column name="domain">1</Column><Column name="user">1</Column><Column name="number">+4930123456</Column><Column name="display_number">+49 30 123456</Column><Column name="first">Zoe</Column><Column name="name">Lee</Column><Column name="speed">*12</Column><Column name="cmc">77</Column><Column name="comment">Supplier \&amp; friend</Column></SetEntry></Config>|' \
    "$TV_DIR/default.xml"
grep -q 'pacusers' "$TV_DIR/default.xml" && grep -q 'table="adrbook"' "$TV_DIR/default.xml" ||
    { tv_fail "default.xml not prepared"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$HTTP_PORT" --https-port 18613 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" && tv_wait_port tcp "$HTTP_PORT" || { tv_fail "tolvard did not start"; exit 1; }
URL="http://127.0.0.1:$HTTP_PORT"
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
page_ok() {   # saved page, name: tidy-clean, no template text
    tidy -q -e "$1" >"$TV_DIR/tidy.out" 2>&1
    # The address book's rows as the exchange draws them centre their icons
    # with "align"; everything else must be clean.
    grep -v 'attribute "align" not allowed' "$TV_DIR/tidy.out" | grep -qi "error\|warning" &&
        tv_fail "tidy $2: $(grep -v 'attribute "align"' "$TV_DIR/tidy.out" | head -5)"
    grep -q '{ssi\|{lng\|Unknown' "$1" && tv_fail "$2 holds template text: $(grep -o '.\{20\}\({ssi\|{lng\|Unknown\).\{20\}' "$1" | head -2)"
    true
}
# Each page with a text that only the page itself holds.
PAGES="pac_adrbook.htm:id=\"pac_adrbook\"
pac_adrbook_edit.htm?adrbook=1:name=\"addadrbook\"
pac_adrbook_iphone.htm:id=\"pac_cards\"
pac_adrbook_summary_iphone.htm?adrbook=1:id=\"pac_call\"
pac_adrbook_edit_iphone.htm?adrbook=1:name=\"addadrbook\"
pac_iphone.htm:id=\"pac_extns\"
pac_im.htm:id=\"pac_im_form\"
pac_callog.htm:id=\"pac_callog\"
pac_conference.htm:id=\"pac_confs\""

# 1. The pages as curl gets them: with 40's panel session, then without.
c "$URL/pac_login.htm" >/dev/null
out=$(c -d "login_account=40&login_password=$W40" "$URL/pac_login.htm")
[ "$out" = 302 ] || tv_fail "panel login of 40: $out"
while IFS=: read -r page mark; do
    name="${page%%\?*}"
    out=$(c "$URL/$page")
    if [ "$out" = 200 ] && grep -q "$mark" "$TV_DIR/body.txt"; then
        cp "$TV_DIR/body.txt" "$TV_DIR/$name"
        page_ok "$TV_DIR/$name" "$name"
        tv_log "ok: $name for the panel's session"
    else
        tv_fail "$page: $out $(head -c 200 "$TV_DIR/body.txt")"
    fi
done <<<"$PAGES"
grep -q '<td>+49 30 123456</td>\|>+49 30 123456</a>' "$TV_DIR/pac_adrbook.htm" && grep -q 'value="Supplier &#38; friend"' "$TV_DIR/pac_adrbook_edit.htm" &&
    tv_log "ok: the address book lists entry 1 and its form shows it" ||
    tv_fail "entry 1 on the address-book pages: $(grep -o '.\{40\}123456.\{40\}' "$TV_DIR/pac_adrbook.htm" | head -1) $(grep -o '.\{20\}Supplier.\{20\}' "$TV_DIR/pac_adrbook_edit.htm")"
for p in pac_adrbook.htm pac_im.htm pac_callog.htm pac_conference.htm pac_iphone.htm; do
    c "$URL/pac_user.htm" >/dev/null
    grep -q "href=\"$p\"" "$TV_DIR/body.txt" || tv_fail "pac_user.htm does not link $p"
done
[ "$(c "$URL/pac_footer.htm")" = 200 ] && grep -q 'id="footer_who">Logged in as 40@localhost</span>' "$TV_DIR/body.txt" &&
    tv_log "ok: the panel's footer names the account logged in" ||
    tv_fail "pac_footer.htm does not name 40@localhost: $(head -c 400 "$TV_DIR/body.txt")"
J0="$TV_DIR/jar0.txt"
while IFS=: read -r page mark; do
    out=$(tv_ns timeout 30 curl -s -c "$J0" -b "$J0" -o "$TV_DIR/body0.txt" -w '%{http_code}' "$URL/$page")
    [ "$out" != 200 ] || ! grep -q "$mark" "$TV_DIR/body0.txt" || tv_fail "${page%%\?*} served without a session: $out"
done <<<"$PAGES"
tv_log "ok: none of the pages is served without a session"

# The phones: 40, 41 and 42 registered by sipp.
sip_register_port 40 "$P40" 5080 || exit 1
sip_register_port 41 "$P41" 5082 || exit 1
sip_register_port 42 "$P42" 5084 || exit 1

# 2. 41 calls 40, 40 answers, 41 hangs up: the call log lists it.
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p 5080 -mp 6100 -m 1 -nostdin -timeout 30s >"$TV_DIR/phone40a.out" 2>&1 </dev/null) &
PHONE40=$!
tv_wait_port udp 5080 || tv_fail "40's phone does not listen"
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/answer/uac_call.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5072 -mp 6200 -s 40 -set from 41 -set host localhost -au 41 -ap "$P41" -m 1 -nostdin \
    -timeout 30s -timeout_error >"$TV_DIR/caller41.out" 2>&1 </dev/null)
st=$?
[ "$st" = 0 ] && tv_log "ok: 41 called 40 and hung up" || { tv_fail "41's call to 40 ($st)"; tail -5 "$TV_DIR/caller41.out"; }
wait "$PHONE40" 2>/dev/null
logged() { [ "$(c "$URL/pac_callog.htm")" = 200 ] && grep -q '<tr><td>[^<]*</td><td>Extension 41 (41) ' "$TV_DIR/body.txt"; }
tv_wait_for 10 logged && tv_log "ok: the call log lists 41's call" || tv_fail "no call of 41 in the call log: $(grep '<tr><td>' "$TV_DIR/body.txt" | head -3)"
cp "$TV_DIR/body.txt" "$TV_DIR/pac_callog.htm"; page_ok "$TV_DIR/pac_callog.htm" "pac_callog.htm with a call"

# 3. The pages in Chromium, kept open.
tv_chromium_start 300 "$DEVTOOLS"
coproc DRIVER { tv_ns timeout 280 "$PY" "$HERE/web_login/page_driver.py" "$DEVTOOLS" 2>&1; }
opened() {   # page expression: opens the page and waits for the expression
    P "$(js open "$URL/$1")"
    P "$(js wait "$TV_WAIT" "document.readyState === 'complete' && ($2)")"
    [ "$(page_value)" = true ]
}
# The entry's cells as the exchange's own suggestion list has them.
# (A session of its own: the curl session above is left as it was.)
JS="$TV_DIR/jar_suggest.txt"
panel_login() {   # jar account password: a new panel session in the jar
    rm -f "$1"
    tv_ns timeout 30 curl -s -o /dev/null -c "$1" -b "$1" "$URL/pac_login.htm"
    tv_ns timeout 30 curl -s -o /dev/null -c "$1" -b "$1" -d "login_account=$2&login_password=$3" "$URL/pac_login.htm"
}
suggest() {   # (a panel session not used for a minute ends)
    panel_login "$JS" 40 "$W40"
    tv_ns timeout 30 curl -s -b "$JS" "$URL/ajax.htm?action=search_suggest&adrbook=$1" | tr -d '\r\n'
}

P "$(js open "$URL/pac_login.htm")"
P "$(js eval "(function(){var f=document.forms[0]; f.login_account.value='40'; f.login_password.value='$W40'; f.submit(); return true;})()")"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_user.htm' && document.readyState === 'complete'")"
[ "$(page_value)" = true ] && tv_log "ok: 40 logged in on pac_login.htm" || tv_fail "panel after login: $A"

# A new entry through the panel's address book and its form.
opened pac_adrbook.htm "!!document.querySelector('a[href=\"pac_adrbook_edit.htm?adrbook=0\"]')" || tv_fail "pac_adrbook.htm: $A"
page_click 'a[href="pac_adrbook_edit.htm?adrbook=0"]'
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_adrbook_edit.htm' && document.readyState === 'complete' && !!document.getElementById('pac_adrbook_entry')")"
[ "$(page_value)" = true ] || tv_fail "no empty entry form: $A"
P "$(js eval "(function(){var f=document.getElementById('pac_adrbook_entry'); if (f.adrbook.value !== '0' || f.first.value !== '') return false; f.number.value='42'; f.first.value='Ada'; f.last.value='<i>Byron'; f.comment.value='poet'; f.addadrbook.click(); return true;})()")"
[ "$(page_value)" = true ] || tv_fail "the new entry's form is not empty: $A"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_adrbook.htm' && document.readyState === 'complete'")"
stored=$(suggest ada)
case "$stored" in *'<N>42</N><F>Ada</F><D>&lt;i&gt;Byron</D>'*) tv_log "ok: the entry is stored: $(grep -o '<L>.*</L>' <<<"$stored")" ;; *) tv_fail "entry not stored: $stored" ;; esac
P "$(js eval "(function(){var f=document.getElementById('pac_adrbook_search'); f.search.value='BYRON'; f.searchadrbook.click(); return true;})()")"
P "$(js wait "$TV_WAIT" "document.readyState === 'complete' && document.querySelectorAll('#pac_adrbook tr:not(.cHeader)').length === 1 && document.querySelector('#pac_adrbook tr:not(.cHeader)').cells[2].textContent === '<i>Byron' && !document.querySelector('#pac_adrbook i')")"
[ "$(page_value)" = true ] && tv_log "ok: the search finds only the new entry, its markup as text" ||
    { P "$(js eval "document.getElementById('pac_adrbook').textContent")"; tv_fail "search on pac_adrbook.htm: $A"; }
[ -n "${TV_SCREENSHOT:-}" ] && P "$(js screenshot "${TV_SCREENSHOT%.png}_adrbook.png")"
# A click on its number: 40's own phone rings first, and once it answers
# the exchange dials 42.
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p 5084 -mp 6500 -m 1 -nostdin -timeout 50s -trace_msg -message_file "$TV_DIR/phone42.msg" \
    >"$TV_DIR/phone42.out" 2>&1 </dev/null) &
PHONE42=$!
tv_wait_port udp 5084 || tv_fail "42's phone does not listen"
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/operator_panel/uas_ring.xml" -i 127.0.0.1 \
    -p 5080 -mp 6100 -m 1 -nostdin -timeout 50s -trace_msg -message_file "$TV_DIR/phone40.msg" \
    >"$TV_DIR/phone40.out" 2>&1 </dev/null) &
PHONE40=$!
tv_wait_port udp 5080 || tv_fail "40's phone does not listen"
P "$(js eval "document.getElementById('pac_account').textContent")"
[ "$(page_value)" = '"40"' ] || tv_fail "pac_adrbook.htm does not name its account: $A"
page_click '#pac_adrbook tr:not(.cHeader) td:first-child a' || tv_fail "no number link in the address book"
rang40() { grep -aq '^INVITE sip:40@' "$TV_DIR/phone40.msg" 2>/dev/null; }
tv_wait_for 20 rang40 && tv_log "ok: a click on the entry rings 40's own phone first" || tv_fail "40's phone did not ring for the entry"
dialled42() { grep -aq '^INVITE sip:42@' "$TV_DIR/phone42.msg" 2>/dev/null; }
tv_wait_for 30 dialled42 && tv_log "ok: once 40 answered, the exchange dialled the entry's number 42" || tv_fail "42 was not dialled"
P "$(js eval "location.pathname")"
[ "$(page_value)" = '"/pac_adrbook.htm"' ] || tv_fail "the click left the address book: $A"

# The small-screen pages at 375 px: colleagues, cards, summary, the entry
# form saved unchanged.
P '["viewport", 375, 700]'
opened pac_iphone.htm "!!document.querySelector('#pac_extns [data-account=\"41\"]') && !!document.querySelector('#pac_extns [data-account=\"42\"]') && !!document.querySelector('#pac_calls .pac_hangup')" &&
    tv_log "ok: pac_iphone.htm shows the colleagues 41 and 42 and 40's call" || tv_fail "colleagues and call on pac_iphone.htm: $A"
P "$(js wait 5 "document.documentElement.scrollWidth <= 375")"
[ "$(page_value)" = true ] && tv_log "ok: pac_iphone.htm fits a 375 px wide screen" ||
    { P "$(js eval "document.documentElement.scrollWidth + ' ' + Array.prototype.filter.call(document.querySelectorAll('body *'), function(e){return e.getBoundingClientRect().right > 375;}).map(function(e){return e.tagName + '#' + e.id + '.' + e.className + ':' + Math.round(e.getBoundingClientRect().right);}).join(' ')")"; tv_fail "pac_iphone.htm is $(page_value) px wide at 375 px"; }
[ -n "${TV_SCREENSHOT:-}" ] && P "$(js screenshot "${TV_SCREENSHOT%.png}_iphone.png")"
page_click '#pac_calls .pac_hangup' || tv_fail "no Hang up on pac_iphone.htm"
bye42() { grep -aq '^BYE ' "$TV_DIR/phone42.msg" 2>/dev/null; }
tv_wait_for 20 bye42 && tv_log "ok: Hang up on pac_iphone.htm ends the call (42's phone gets the BYE)" || tv_fail "no BYE at 42's phone"
kill "$PHONE40" "$PHONE42" 2>/dev/null; wait "$PHONE40" 2>/dev/null; wait "$PHONE42" 2>/dev/null
# The search of the big page still holds: an empty search shows all.
opened pac_adrbook_iphone.htm "document.querySelectorAll('#pac_cards .entry').length === 1" || tv_fail "cards after the search: $A"
P "$(js eval "(function(){var f=document.getElementById('pac_adrbook_search'); f.search.value=''; f.searchadrbook.click(); return true;})()")"
P "$(js wait "$TV_WAIT" "document.readyState === 'complete' && document.querySelectorAll('#pac_cards .entry').length === 2")"
[ "$(page_value)" = true ] || tv_fail "cards: $A"
[ -n "${TV_SCREENSHOT:-}" ] && P "$(js screenshot "${TV_SCREENSHOT%.png}_cards.png")"
P "$(js eval "document.documentElement.scrollWidth <= 375 && Array.prototype.map.call(document.querySelectorAll('#pac_cards .letter_grouping, #pac_cards .entry'), function(e){return e.textContent;}).join('|')")"
[ "$(page_value)" = '"<|Ada <i>Byron|L|Zoe Lee"' ] && tv_log "ok: the small address book shows the cards as text, within 375 px" || tv_fail "cards: $A"
row1() { md5sum <"$TV_DIR/adrbook/1.xml" 2>/dev/null || echo none; }
before=$(suggest zoe)
stored1=$(row1)
[ "$stored1" != none ] || tv_fail "entry 1 has no row file"
case "$before" in *'<F>Zoe</F><D>Lee</D>'*) ;; *) tv_fail "entry 1 not in the suggestions: $before" ;; esac
page_click '#pac_cards .entry:last-child' || tv_fail "no card to touch"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_adrbook_summary_iphone.htm' && document.readyState === 'complete' && document.querySelector('.pac_card_number').textContent === '+49 30 123456'")"
[ "$(page_value)" = true ] && tv_log "ok: the card opens its summary" || tv_fail "summary: $A"
page_click 'a[href^="pac_adrbook_edit_iphone.htm"]' || tv_fail "no edit link on the summary"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_adrbook_edit_iphone.htm' && document.readyState === 'complete' && document.getElementById('pac_adrbook_entry').number.value === '+49 30 123456'")"
[ "$(page_value)" = true ] || tv_fail "small entry form: $A"
P "$(js eval "(function(){document.getElementById('pac_adrbook_entry').addadrbook.click(); return true;})()")"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_adrbook_iphone.htm' && document.readyState === 'complete'")"
after=$(suggest zoe)
[ -n "$before" ] && [ "$before" = "$after" ] && [ "$(row1)" = "$stored1" ] && tv_log "ok: the small entry form saved unchanged leaves the entry's row byte for byte" ||
    tv_fail "entry changed: $before -> $after"
opened "pac_adrbook_edit.htm?adrbook=1" "document.getElementById('pac_adrbook_entry').speed.value === '*12' && document.getElementById('pac_adrbook_entry').cmc.value === '77' && document.getElementById('pac_adrbook_entry').comment.value === 'Supplier & friend'" &&
    tv_log "ok: speed dial, cost centre and comment kept" || tv_fail "entry 1 after saving: $A"
P "$(js eval "(function(){document.getElementById('pac_adrbook_entry').addadrbook.click(); return true;})()")"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_adrbook.htm' && document.readyState === 'complete'")"
after2=$(suggest zoe)
[ "$before" = "$after2" ] && [ "$(row1)" = "$stored1" ] && tv_log "ok: the entry form saved unchanged leaves the entry's row byte for byte" || tv_fail "entry changed: $before -> $after2"
P '["viewport", 1200, 760]'
# The new entry deleted on the address book page (its question agreed).
opened pac_adrbook.htm "document.querySelectorAll('#pac_adrbook tr:not(.cHeader)').length === 2" || tv_fail "address book before deleting: $A"
P "$(js eval "(function(){window.confirm = function(){ return true; }; var row=Array.prototype.find.call(document.querySelectorAll('#pac_adrbook tr:not(.cHeader)'), function(r){return r.cells[1].textContent === 'Ada';}); var a=row && row.querySelector('a[href*=\"adrbookdel=\"]'); if(!a) return false; a.click(); return true;})()")"
[ "$(page_value)" = true ] || tv_fail "no delete link on Ada's row: $A"
P "$(js wait "$TV_WAIT" "document.readyState === 'complete' && document.querySelectorAll('#pac_adrbook tr:not(.cHeader)').length === 1")"
case "$(suggest ada)" in *'<L>'*) tv_fail "Ada's entry is still stored" ;; *) [ "$(page_value)" = true ] && tv_log "ok: the delete link deletes the entry" || tv_fail "after deleting: $A" ;; esac

# 5. Messages: typed on pac_im.htm, a SIP MESSAGE at 41's phone; one from
# 41's panel session, shown as text.
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/operator_panel/uas_message.xml" -i 127.0.0.1 \
    -p 5082 -m 1 -nostdin -timeout 50s -trace_msg -message_file "$TV_DIR/phone41.msg" \
    >"$TV_DIR/phone41.out" 2>&1 </dev/null) &
PHONE41=$!
tv_wait_port udp 5082 || tv_fail "41's phone does not listen"
opened pac_im.htm "!!document.getElementById('pac_im_form')" || tv_fail "pac_im.htm: $A"
P "$(js eval "(function(){var f=document.getElementById('pac_im_form'); f.im_dest.value='41'; f.im_msg.value='Lunch <b>now</b>?'; f.sendim.click(); return true;})()")"
wait "$PHONE41"; st=$?
[ "$st" = 0 ] && grep -aq '^MESSAGE sip:41@' "$TV_DIR/phone41.msg" && grep -aq 'Lunch <b>now</b>?' "$TV_DIR/phone41.msg" &&
    tv_log "ok: the message typed on pac_im.htm reached 41's phone as SIP MESSAGE" || tv_fail "no MESSAGE at 41's phone ($st)"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_im.htm' && document.getElementById('im_msg').value === ''")"
[ "$(page_value)" = true ] || tv_fail "pac_im.htm after sending: $A"
J41="$TV_DIR/jar41.txt"
panel_login "$J41" 41 "$W41"
IMXSS='<img src=x onerror=alert(3)> see you'
im41() { tv_ns timeout 30 curl -s -o /dev/null -w '%{http_code}' -b "$J41" --get --data-urlencode "action=sendim" \
    --data-urlencode "im_dest=40" --data-urlencode "im_msg=$1" "$URL/ajax.htm"; }
# A session holds two polls; the page's new poll ends those of the pages
# left before. A message reaches the polls waiting when it comes (the
# page's poll may be between two waits): it is sent until the page shows it.
[ "$(im41 hello)" = 200 ] || tv_fail "sendim from 41's panel session"
shown() {
    im41 "$IMXSS" >/dev/null
    P "$(js wait 3 "(function(){var t=document.querySelectorAll('#pac_im_list .pac_im_text'); return Array.prototype.some.call(t, function(e){return e.textContent === '$IMXSS';}) && !document.querySelector('#pac_im_list img');})()")"
    [ "$(page_value)" = true ]
}
tv_wait_for 40 shown && tv_log "ok: 41's message shows on pac_im.htm as text" || tv_fail "message on pac_im.htm: $A"
[ -n "${TV_SCREENSHOT:-}" ] && P "$(js screenshot "${TV_SCREENSHOT%.png}_im.png")"

# 6. 41 in the conference room 85: the conference page lists it.
"$PY" - "$HERE/conference_room/room_call.xml" "$TV_DIR/room.xml" <<'PY'
import sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(text.replace("@KEYS@", '  <pause milliseconds="40000"/>'))
PY
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/room.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5074 -mp 6300 -s 85 -set from 41 -set host localhost -au 41 -ap "$P41" -m 1 \
    -nostdin -timeout 55s >"$TV_DIR/room.out" 2>&1 </dev/null) &
ROOM=$!
opened pac_conference.htm "!!document.querySelector('#pac_confs [data-room=\"85\"]')" &&
    P "$(js eval "document.querySelector('#pac_confs [data-room=\"85\"] h3').textContent")" &&
    [ "$(page_value)" = '"85 Morning call"' ] && tv_log "ok: pac_conference.htm shows room 85" || tv_fail "room on pac_conference.htm: $A"
P "$(js wait "$TV_WAIT" "Array.prototype.some.call(document.querySelectorAll('#pac_confs [data-room=\"85\"] .pac_members li'), function(li){return li.textContent.indexOf('41@') === 0;})")"
[ "$(page_value)" = true ] && P "$(js eval "document.querySelector('#pac_confs .pac_members').textContent")" &&
    tv_log "ok: pac_conference.htm lists 41 in room 85: $(page_value)" || tv_fail "no member in room 85: $A"
[ -n "${TV_SCREENSHOT:-}" ] && P "$(js screenshot "${TV_SCREENSHOT%.png}_conference.png")"
kill "$ROOM" 2>/dev/null; wait "$ROOM" 2>/dev/null

# The call log and the remaining page in the browser.
opened pac_callog.htm "document.querySelectorAll('#pac_callog tr:not(.cHeader)').length > 0" && tv_log "ok: pac_callog.htm in Chromium" || tv_fail "pac_callog.htm: $A"

# 7. No console error, failed load or dialog on any page.
P '["errors"]'
case "$A" in '{"errors": []}') tv_log "ok: no console error, failed load or dialog" ;; *) tv_fail "console: $A" ;; esac
exec {DRIVER[1]}>&-

tv_finish
