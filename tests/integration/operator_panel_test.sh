#!/usr/bin/env bash
# The operator panel in a browser, against tolvard on a fresh working
# directory (extensions 40 to 42 on "localhost", registered by sipp, and
# extension 49 of a second domain), in a network namespace with loopback
# only:
#   1. "pac_login.htm" answers its form; it and "pac_user.htm" are
#      tidy-clean; a wrong password gets the 404 page; a user's session may
#      not open the panel of another role's page (403 for a page of the
#      administration);
#   2. headless Chromium (kept open through its DevTools port by
#      web_login/page_driver.py) logs 40 in with the form and lands on the
#      panel: 41 and 42 are cards, 49 of the other domain never is, 42's
#      display name "<img src=x onerror=alert(1)>" shows as text (no image,
#      no dialog); the agent group 80 that 40 follows shows its agents, on
#      the panel and on "pac_queue.htm", and so does the conference room 85;
#   3. sipp as 41 calls 40, whose sipp phone rings: the panel shows the call
#      ringing within about a second of the INVITE at the phone (long poll,
#      no reload; the exchange gathers changes for 0.5 to 1 s before it
#      answers a woken poll); the Answer button makes the exchange ask
#      the phone to answer (NOTIFY "talk"); the Hold button puts the call on
#      hold (the exchange's own answer and the row say "holding"); Retrieve
#      takes it back; Hang up ends it (41's sipp scenario gets its BYE);
#      TV_SCREENSHOT keeps a picture of the panel with the call talking;
#      a second call of 41, answered, dragged onto 42's card rings 42's
#      phone and leaves 40's list; a click on 42's card rings 40's own phone
#      and then dials 42; the address-book search shows 40's entry as text;
#   4. the do-not-disturb switch stores "dnd" for 40 (the exchange's own
#      answer says so) and the next call of 41 is not offered to 40's phone;
#      the forwarding switch stores 40's forwarding to 42 and clears it;
#   5. a message typed on the panel reaches 41's phone as SIP MESSAGE; one
#      sent to 40 by 41's panel session ("sendim") shows on 40's panel, its
#      markup as text; on "pac_queue.htm" 40 logs out of its agent groups
#      (queue 80 no longer lists it) and in again;
#   6. no console error, failed load or dialog on the pages; when the
#      exchange stops, the panel shows its notice and does not reload.
# Usage: tests/integration/operator_panel_test.sh BUILD_DIR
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
HTTP_PORT=18197
DEVTOOLS=19249
tv_netns_setup
trap tv_cleanup EXIT

tv_default_dir 40 3 || exit 1
W40="$(tv_web_password 40)"
[ -n "$W40" ] || { tv_fail "no web password in passwords.txt"; exit 1; }
# 40 watches every extension of its domain; 42's display name is markup; a
# second domain holds extension 49, which 40's pattern would match.
XSS='<img src=x onerror=alert(1)>'
sed -i -e 's|>Extension 42<|>\&lt;img src=x onerror=alert(1)\&gt;<|' \
    -e 's|\(<SetEntry table="extensions" row="1">\)|\1<Column name="pacusers">* 80 85</Column>|' \
    -e 's|</Config>|'"$(tv_other_domain_rows)"'<SetEntry table="acds" row="1"><Column name="agents">40 41</Column><Column name="jump">40 41</Column><Column name="display">Support</Column></SetEntry><SetEntry table="user_alias" row="8"><Column name="user">8</Column><Column name="domain">1</Column><Column name="name">80</Column></SetEntry><SetEntry table="users" row="8"><Column name="alias">8</Column><Column name="domain">1</Column><Column name="type">acds</Column><Column name="id">1</Column></SetEntry><SetEntry table="conferences" row="1"><Column name="name">Morning call</Column></SetEntry><SetEntry table="user_alias" row="7"><Column name="user">7</Column><Column name="domain">1</Column><Column name="name">85</Column></SetEntry><SetEntry table="users" row="7"><Column name="alias">7</Column><Column name="domain">1</Column><Column name="type">conferences</Column><Column name="id">1</Column></SetEntry><SetEntry table="adrbook" row="1"><Column name="domain">1</Column><Column name="user">1</Column><Column name="number">+4930123456</Column><Column name="first">Zoe</Column><Column name="name">\&lt;b\&gt;Lee</Column></SetEntry></Config>|' \
    "$TV_DIR/default.xml"
grep -q 'pacusers' "$TV_DIR/default.xml" && grep -q 'other.example' "$TV_DIR/default.xml" ||
    { tv_fail "default.xml not prepared"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$HTTP_PORT" --https-port 18597 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" && tv_wait_port tcp "$HTTP_PORT" || { tv_fail "tolvard did not start"; exit 1; }
URL="http://127.0.0.1:$HTTP_PORT"
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
tidy_ok() {   # file name
    tidy -q -e "$1" >"$TV_DIR/tidy.out" 2>&1
    if grep -qi "error\|warning" "$TV_DIR/tidy.out"; then tv_fail "tidy $2: $(head -5 "$TV_DIR/tidy.out")"; else tv_log "ok: tidy finds nothing in $2"; fi
}
clean_page() {   # file name
    grep -q '{ssi\|Unknown SSI command\|Unknown loop' "$1" && tv_fail "$2 holds template text" || true
}

# 1. The pages as curl gets them.
out=$(c "$URL/pac_login.htm")
[ "$out" = 302 ] || tv_fail "pac_login.htm without a session: $out (not the way to a session first)"
out=$(c "$URL/pac_login.htm")
[ "$out" = 200 ] && grep -q 'name="login_password"' "$TV_DIR/body.txt" && grep -q 'name="form_token"' "$TV_DIR/body.txt" &&
    tv_log "ok: pac_login.htm answers its form" ||
    tv_fail "pac_login.htm: $out $(head -c 300 "$TV_DIR/body.txt")"
cp "$TV_DIR/body.txt" "$TV_DIR/pac_login.htm"; tidy_ok "$TV_DIR/pac_login.htm" pac_login.htm; clean_page "$TV_DIR/pac_login.htm" pac_login.htm
out=$(c -d "login_account=40&login_password=wrong" "$URL/pac_login.htm")
[ "$out" = 404 ] && tv_log "ok: a wrong password gets the 404 page" || tv_fail "wrong password: $out"
rm -f "$JAR"
out=$(c -d "login_account=40&login_password=$W40" "$URL/pac_login.htm")
loc=$(tv_ns timeout 30 curl -s -o /dev/null -w '%{redirect_url}' -d "login_account=40&login_password=$W40" "$URL/pac_login.htm")
[ "$out" = 302 ] && [ "${loc##*/}" = pac_user.htm ] && tv_log "ok: the right password leads to pac_user.htm" || tv_fail "login: $out $loc"
out=$(c "$URL/pac_user.htm")
[ "$out" = 200 ] && grep -q 'id="pac_extns"' "$TV_DIR/body.txt" && tv_log "ok: pac_user.htm for the panel's session" || tv_fail "pac_user.htm: $out"
cp "$TV_DIR/body.txt" "$TV_DIR/pac_user.htm"; tidy_ok "$TV_DIR/pac_user.htm" pac_user.htm; clean_page "$TV_DIR/pac_user.htm" pac_user.htm
grep -q '<span id="pac_domain">localhost</span>' "$TV_DIR/pac_user.htm" || tv_fail "pac_user.htm does not name the domain"
out=$(c "$URL/pac_queue.htm")
[ "$out" = 200 ] && grep -q 'id="pac_queues"' "$TV_DIR/body.txt" && tv_log "ok: pac_queue.htm for the panel's session" || tv_fail "pac_queue.htm: $out"
cp "$TV_DIR/body.txt" "$TV_DIR/pac_queue.htm"; tidy_ok "$TV_DIR/pac_queue.htm" pac_queue.htm; clean_page "$TV_DIR/pac_queue.htm" pac_queue.htm
for page in pac_missed.htm pac_mailbox.htm; do
    out=$(c "$URL/$page")
    [ "$out" = 200 ] && grep -q 'class="list"' "$TV_DIR/body.txt" || tv_fail "$page, linked from the panel: $out"
done
out=$(c "$URL/reg_index.htm")
[ "$out" = 403 ] && tv_log "ok: the panel's session gets 403 for an administrator page" || tv_fail "reg_index.htm with the panel's session: $out"
rm -f "$JAR"
out=$(c "$URL/pac_user.htm")
[ "$out" != 200 ] || ! grep -q 'id="pac_extns"' "$TV_DIR/body.txt" || tv_fail "pac_user.htm without login: $out"

# The phones: 40, 41 and 42 registered by sipp (40's port then takes calls).
sip_register_port 40 "$P40" 5080 || exit 1
sip_register_port 41 "$P41" 5082 || exit 1
sip_register_port 42 "$P42" 5084 || exit 1

# 2. The panel in Chromium, kept open.
tv_chromium_start 300 "$DEVTOOLS"
coproc DRIVER { tv_ns timeout 280 "$PY" "$HERE/web_login/page_driver.py" "$DEVTOOLS" 2>&1; }

P "$(js open "$URL/pac_login.htm")"
P "$(js eval "(function(){var f=document.forms[0]; f.login_account.value='40'; f.login_password.value='$W40'; window.__tv_mark=1; f.submit(); return true;})()")"
P "$(js wait "$TV_WAIT" "location.pathname === '/pac_user.htm' && document.readyState === 'complete' && !!document.querySelector('#pac_extns [data-account=\"41\"]')")"
[ "$(page_value)" = true ] && tv_log "ok: 40 logged in on pac_login.htm and sees 41 on the panel" || tv_fail "panel after login: $A"
P "$(js eval "Array.prototype.map.call(document.querySelectorAll('#pac_extns .pac_extn'), function(e){return e.dataset.account + ':' + e.dataset.state;}).join(' ')")"
cards=$(page_value)
case "$cards" in *'"41:idle 42:idle"'*|'"41:idle 42:idle"') tv_log "ok: the cards: $cards" ;; *) tv_fail "cards: $cards" ;; esac
case "$cards" in *49*|*40:*) tv_fail "the panel shows 40 itself or the other domain's 49: $cards" ;; esac
P "$(js wait "$TV_WAIT" "!document.getElementById('pac_queue_box').hidden && Array.prototype.map.call(document.querySelectorAll('#pac_queues [data-queue=\"80\"] tr[data-agent]'), function(r){return r.dataset.agent + ':' + r.dataset.status;}).join(' ')")"
case "$(page_value)" in '"40:available 41:available"') tv_log "ok: the panel shows queue 80 with its agents: $(page_value)" ;; *) tv_fail "queue on the panel: $A" ;; esac
P "$(js wait "$TV_WAIT" "!document.getElementById('pac_conf_box').hidden && document.querySelector('#pac_confs [data-room=\"85\"] h3').textContent")"
[ "$(page_value)" = '"85 Morning call"' ] && tv_log "ok: the panel shows conference room 85" || tv_fail "conference on the panel: $A"
P "$(js eval "document.querySelector('#pac_extns [data-account=\"42\"] .pac_extn_name').textContent === '$XSS' && !document.querySelector('#pac_extns img')")"
[ "$(page_value)" = true ] && tv_log "ok: 42's markup display name shows as text" || tv_fail "42's name: $A"

# 3. 41 calls 40: ringing on the panel, answer, hold, retrieve, hang up.
sed -e 's|"A<b & c" <sip:40@localhost>|<sip:41@localhost>|' -e 's|sip:40@\[local_ip\]|sip:41@[local_ip]|' \
    "$HERE/calls_page/uac_until_bye.xml" >"$TV_DIR/uac41.xml"
(cd "$TV_DIR" && exec timeout 180 ip netns exec "$TV_NS" sipp -sf "$HERE/operator_panel/uas_ring.xml" -i 127.0.0.1 \
    -p 5080 -mp 6100 -m 4 -nostdin -timeout 170s -trace_msg -message_file "$TV_DIR/phone40.msg" \
    >"$TV_DIR/phone40.out" 2>&1 </dev/null) &
PHONE40=$!
tv_wait_port udp 5080 || tv_fail "40's phone does not listen"
(cd "$TV_DIR" && exec timeout 90 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac41.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5070 -mp 6000 -s 40 -au 41 -ap "$P41" -m 1 -nostdin -timeout 80s -timeout_error -trace_msg \
    -message_file "$TV_DIR/caller41.msg" >"$TV_DIR/caller41.out" 2>&1 </dev/null) &
CALLER=$!
P "$(js wait "$TV_WAIT" "!!document.querySelector('#pac_calls tr.pac_ringing [class~=pac_answer]')")"
seen=$(page_at)
[ "$(page_value)" = true ] && tv_log "ok: the panel shows 40's call ringing with an Answer button" || tv_fail "no ringing call on the panel: $A"
# The INVITE's arrival at 40's phone, from sipp's message trace.
invite=$(grep -a -B3 '^INVITE ' "$TV_DIR/phone40.msg" | grep -ao '[0-9]\{4\}-[0-9-]* [0-9:.]*' | head -1)
if [ -n "$invite" ] && [ -n "$seen" ]; then
    lag=$("$PY" -c 'import sys,datetime; t=datetime.datetime.strptime(sys.argv[1][:26], "%Y-%m-%d %H:%M:%S.%f").timestamp(); print("%.3f" % (float(sys.argv[2]) - t))' "$invite" "$seen")
    # About a second: the exchange itself holds a woken poll 0.5 to 1 s to
    # gather what changes together, and half a second is left for the rest
    # (the answer's trip and the page's drawing, slow on two starved cores;
    # "seen" is when the page's own check first saw it). A poll that is
    # not woken at all is held two minutes. Scaled like every bound of the
    # scripts on a slow machine.
    "$PY" -c 'import sys; sys.exit(0 if float(sys.argv[1]) <= 1.5 * float(sys.argv[2]) else 1)' "$lag" "${TV_SLOW:-1}" &&
        tv_log "ok: ringing on the panel ${lag} s after the INVITE reached the phone" || tv_fail "ringing shown only ${lag} s after the INVITE"
else
    tv_fail "no INVITE time at 40's phone ($invite) or no time seen ($seen)"
fi
P "$(js eval "document.querySelector('#pac_extns [data-account=\"41\"]').dataset.state")"
tv_log "41's card while it calls: $(page_value)"
page_click '#pac_calls tr.pac_ringing .pac_answer' || tv_fail "no Answer button"
P "$(js wait "$TV_WAIT" "!!document.querySelector('#pac_calls tr.pac_talking .pac_hold')")"
[ "$(page_value)" = true ] && tv_log "ok: the call is talking on the panel" || tv_fail "not talking: $A"
grep -qa '^NOTIFY ' "$TV_DIR/phone40.msg" && grep -qai '^Event: *talk' "$TV_DIR/phone40.msg" &&
    tv_log "ok: Answer made the exchange send NOTIFY talk to 40's phone" || tv_fail "no NOTIFY talk at 40's phone"
# A picture of the panel with the call in progress (TV_SCREENSHOT names
# the file).
SHOT="${TV_SCREENSHOT:-$TV_DIR/operator_panel.png}"
P "$(js screenshot "$SHOT")"
[ -s "$SHOT" ] && tv_log "ok: screenshot $SHOT" || tv_fail "no screenshot: $A"
# The exchange holds a call in its own tables and media (music for the
# other party where the call's kind plays it); the phones are not asked.
page_click '#pac_calls tr.pac_talking .pac_hold' || tv_fail "no Hold button"
P "$(js wait "$TV_WAIT" "!!document.querySelector('#pac_calls tr.pac_holding .pac_retrieve')")"
[ "$(page_value)" = true ] && tv_log "ok: the call is on hold on the panel" || tv_fail "not on hold: $A"
P "$(js eval "fetch('ajax.htm?action=pacusers').then(function(r){return r.text();}).then(function(t){return /<Me>.*<State>holding<\/State>/.test(t);})")"
[ "$(page_value)" = true ] && tv_log "ok: the exchange holds 40's side of the call" || tv_fail "not held at the exchange: $A"
page_click '#pac_calls tr.pac_holding .pac_retrieve' || tv_fail "no Retrieve button"
P "$(js wait "$TV_WAIT" "!!document.querySelector('#pac_calls tr.pac_talking .pac_hold')")"
[ "$(page_value)" = true ] && tv_log "ok: Retrieve takes the call back" || tv_fail "not retrieved: $A"
page_click '#pac_calls tr.pac_talking .pac_hangup' || tv_fail "no Hang up button"
P "$(js wait "$TV_WAIT" "document.querySelectorAll('#pac_calls tbody tr').length === 0 && !document.getElementById('pac_no_calls').hidden")"
[ "$(page_value)" = true ] && tv_log "ok: Hang up ends the call on the panel" || tv_fail "call still on the panel: $A"
wait "$CALLER"; st=$?
[ "$st" = 0 ] && tv_log "ok: sipp as 41 got the BYE" || { tv_fail "41's scenario ($st)"; tail -5 "$TV_DIR/caller41.out"; }
P "$(js wait 10 "document.querySelector('#pac_extns [data-account=\"41\"]').dataset.state === 'idle'")"
[ "$(page_value)" = true ] || tv_fail "41's card not idle again: $A"

# 41 calls 40 again; the call dragged onto 42's card goes to 42's phone.
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p 5084 -mp 6300 -m 1 -nostdin -timeout 50s -trace_msg -message_file "$TV_DIR/phone42.msg" \
    >"$TV_DIR/phone42.out" 2>&1 </dev/null) &
PHONE42=$!
tv_wait_port udp 5084 || tv_fail "42's phone does not listen"
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac41.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5074 -mp 6400 -s 40 -au 41 -ap "$P41" -m 1 -nostdin -timeout 50s -trace_msg \
    -message_file "$TV_DIR/caller41t.msg" >"$TV_DIR/caller41t.out" 2>&1 </dev/null) &
CALLER3=$!
P "$(js wait "$TV_WAIT" "!!document.querySelector('#pac_calls tr.pac_ringing .pac_answer')")"
page_click '#pac_calls tr.pac_ringing .pac_answer' || tv_fail "second call: no Answer button"
P "$(js wait "$TV_WAIT" "!!document.querySelector('#pac_calls tr.pac_talking')")"
[ "$(page_value)" = true ] || tv_fail "second call not talking: $A"
P "$(js eval "(function(){var row=document.querySelector('#pac_calls tr.pac_talking'), card=document.querySelector('#pac_extns [data-account=\"42\"]'); if(!row||!card) return false; var dt=new DataTransfer(); row.dispatchEvent(new DragEvent('dragstart',{bubbles:true,cancelable:true,dataTransfer:dt})); card.dispatchEvent(new DragEvent('dragover',{bubbles:true,cancelable:true,dataTransfer:dt})); card.dispatchEvent(new DragEvent('drop',{bubbles:true,cancelable:true,dataTransfer:dt})); return true;})()")"
[ "$(page_value)" = true ] || tv_fail "no call row or card to drag: $A"
rang42() { grep -aq '^INVITE sip:42@' "$TV_DIR/phone42.msg" 2>/dev/null; }
tv_wait_for 20 rang42 && tv_log "ok: the call dragged onto 42 rings 42's phone" || tv_fail "42's phone got no INVITE after the drop"
P "$(js wait "$TV_WAIT" "document.querySelectorAll('#pac_calls tbody tr').length === 0 && document.querySelector('#pac_extns [data-account=\"42\"]').dataset.state === 'talking'")"
[ "$(page_value)" = true ] && tv_log "ok: the call left 40's list and 42 is talking on the panel" || tv_fail "after the transfer: $A"
kill "$CALLER3" "$PHONE42" 2>/dev/null
wait "$CALLER3" 2>/dev/null; wait "$PHONE42" 2>/dev/null

# A click on 42's card calls 42: 40's own phone rings first, and once it
# answers the exchange dials 42.
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p 5084 -mp 6500 -m 1 -nostdin -timeout 50s -trace_msg -message_file "$TV_DIR/phone42b.msg" \
    >"$TV_DIR/phone42b.out" 2>&1 </dev/null) &
PHONE42=$!
tv_wait_port udp 5084 || tv_fail "42's phone does not listen again"
offered40() { [ "$(grep -a '^Call-ID:' <(grep -a -A12 '^INVITE ' "$TV_DIR/phone40.msg") | sort -u | wc -l)" = 3 ]; }
page_click '#pac_extns [data-account="42"]' || tv_fail "no card of 42"
tv_wait_for 20 offered40 && tv_log "ok: a click on 42 rings 40's own phone first" || tv_fail "40's phone did not ring for the click on 42"
dialled42() { grep -aq '^INVITE sip:42@' "$TV_DIR/phone42b.msg" 2>/dev/null; }
tv_wait_for 30 dialled42 && tv_log "ok: once 40 answered, the exchange dialled 42" || tv_fail "42 was not dialled after 40 answered"
P "$(js wait "$TV_WAIT" "!!document.querySelector('#pac_calls .pac_hangup')")"
page_click '#pac_calls .pac_hangup' || tv_fail "no Hang up for the call to 42: $A"
P "$(js wait "$TV_WAIT" "document.querySelectorAll('#pac_calls tbody tr').length === 0")"
[ "$(page_value)" = true ] && tv_log "ok: the call to 42 hung up from the panel" || tv_fail "the call to 42 stays: $A"
kill "$PHONE42" 2>/dev/null; wait "$PHONE42" 2>/dev/null

# The address book: a search shows 40's entry as text (a click on it calls
# its number as a click on a colleague does).
P "$(js eval "(function(){var f=document.getElementById('pac_book_search'); f.value='zo'; f.dispatchEvent(new Event('input')); return true;})()")"
P "$(js wait "$TV_WAIT" "(function(){var b=document.querySelector('#pac_book .pac_book_entry'); return !!b && b.textContent.indexOf('Zoe <b>Lee') === 0 && !document.querySelector('#pac_book b');})()")"
[ "$(page_value)" = true ] && P "$(js eval "document.querySelector('#pac_book .pac_book_entry').textContent")" &&
    tv_log "ok: the address book search finds $(page_value), as text" ||
    { P "$(js eval "fetch('ajax.htm?action=search_suggest&adrbook=zo').then(function(r){return r.text();}).then(function(t){return t + ' | ' + document.getElementById('pac_book').textContent;})")"; tv_fail "address book search: $A"; }

# 4. Do not disturb.
page_click '#pac_dnd' || tv_fail "no do-not-disturb switch"
P "$(js wait "$TV_WAIT" "document.getElementById('pac_dnd').getAttribute('aria-pressed') === 'true'")"
[ "$(page_value)" = true ] && tv_log "ok: the switch shows do-not-disturb" || tv_fail "switch: $A"
P "$(js eval "fetch('ajax.htm?action=pacusers').then(function(r){return r.text();}).then(function(t){return /<Me>.*<DND>true<\\/DND>/.test(t);})")"
[ "$(page_value)" = true ] && tv_log "ok: the exchange stored do-not-disturb for 40" || tv_fail "stored dnd: $A"
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac41.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5072 -mp 6200 -s 40 -au 41 -ap "$P41" -m 1 -nostdin -timeout 30s -trace_msg \
    -message_file "$TV_DIR/caller41b.msg" >"$TV_DIR/caller41b.out" 2>&1 </dev/null) &
CALLER2=$!
final() { grep -aq '^SIP/2.0 \(200\|[3-6][0-9][0-9]\) ' <(grep -av '^SIP/2.0 40[17] ' "$TV_DIR/caller41b.msg" 2>/dev/null); }
tv_wait_for 20 final && tv_log "ok: 41's second call was answered: $(grep -ao '^SIP/2.0 [0-9]* [A-Za-z ]*' "$TV_DIR/caller41b.msg" | grep -v ' 40[17] \| 100 ' | head -1)" ||
    tv_fail "41's second call got no final answer"
n=$(grep -ac '^INVITE sip:40@' "$TV_DIR/phone40.msg")
calls40=$(grep -a '^Call-ID:' <(grep -a -A12 '^INVITE ' "$TV_DIR/phone40.msg") | sort -u | wc -l)
[ "$calls40" = 3 ] && tv_log "ok: the call under do-not-disturb was not offered to 40's phone" ||
    tv_fail "40's phone got $calls40 calls ($n INVITEs)"
kill "$CALLER2" 2>/dev/null; kill "$PHONE40" 2>/dev/null
wait "$CALLER2" 2>/dev/null; wait "$PHONE40" 2>/dev/null
page_click '#pac_dnd'
P "$(js wait "$TV_WAIT" "document.getElementById('pac_dnd').getAttribute('aria-pressed') === 'false'")"
[ "$(page_value)" = true ] && tv_log "ok: the switch turns do-not-disturb off again" || tv_fail "switch off: $A"

# Forwarding of all calls, on and off again.
P "$(js eval "(function(){document.getElementById('pac_fwd_to').value='42'; document.getElementById('pac_fwd').click(); return true;})()")"
P "$(js wait "$TV_WAIT" "document.getElementById('pac_fwd').getAttribute('aria-pressed') === 'true'")"
[ "$(page_value)" = true ] || tv_fail "forwarding switch: $A"
P "$(js eval "fetch('ajax.htm?action=pacusers').then(function(r){return r.text();}).then(function(t){return /<Me>.*<forward><all>42<\\/all><\\/forward>/.test(t);})")"
[ "$(page_value)" = true ] && tv_log "ok: the panel forwards 40's calls to 42" || tv_fail "stored forwarding: $A"
page_click '#pac_fwd' || tv_fail "no forwarding switch"
P "$(js wait "$TV_WAIT" "document.getElementById('pac_fwd').getAttribute('aria-pressed') === 'false'")"
[ "$(page_value)" = true ] && tv_log "ok: the forwarding switch turns it off again" || tv_fail "forwarding off: $A"

# A phone-sized window: nothing wider than the screen.
P '["viewport", 375, 700]'
P "$(js wait 5 "document.documentElement.scrollWidth <= 375")"
[ "$(page_value)" = true ] && tv_log "ok: the panel fits a 375 px wide screen" ||
    { P "$(js eval "document.documentElement.scrollWidth")"; tv_fail "the panel is $(page_value) px wide at 375 px"; }
[ -n "${TV_SCREENSHOT:-}" ] && P "$(js screenshot "${TV_SCREENSHOT%.png}_375.png")"
P '["viewport", 1200, 760]'

# 5. Instant messages: typed on the panel, a SIP MESSAGE at 41's phone; sent
# by 41's own panel session, listed on 40's as text.
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/operator_panel/uas_message.xml" -i 127.0.0.1 \
    -p 5082 -m 1 -nostdin -timeout 50s -trace_msg -message_file "$TV_DIR/phone41.msg" \
    >"$TV_DIR/phone41.out" 2>&1 </dev/null) &
PHONE41=$!
tv_wait_port udp 5082 || tv_fail "41's phone does not listen"
P "$(js eval "(function(){var f=document.getElementById('pac_im_form'); f.im_dest.value='41'; f.im_msg.value='Call me <b>now</b>'; f.sendim.click(); return true;})()")"
wait "$PHONE41"; st=$?
[ "$st" = 0 ] && grep -aq '^MESSAGE sip:41@' "$TV_DIR/phone41.msg" && grep -aq 'Call me <b>now</b>' "$TV_DIR/phone41.msg" &&
    tv_log "ok: the message typed on the panel reached 41's phone as SIP MESSAGE" || tv_fail "no MESSAGE at 41's phone ($st)"
J41="$TV_DIR/jar41.txt"
W41="$(tv_web_password 41)"
tv_ns timeout 30 curl -s -o /dev/null -c "$J41" -b "$J41" "$URL/pac_login.htm?login_account=41&login_password=$W41"
IMXSS='<img src=x onerror=alert(2)>'
got=$(tv_ns timeout 30 curl -s -o /dev/null -w '%{http_code}' -b "$J41" --get --data-urlencode "action=sendim" \
    --data-urlencode "im_dest=40" --data-urlencode "im_msg=$IMXSS" "$URL/ajax.htm")
[ "$got" = 200 ] || tv_fail "sendim from 41's panel session: $got"
P "$(js wait "$TV_WAIT" "(function(){var t=document.querySelector('#pac_im_list .pac_im_text'); return !!t && t.textContent === '$IMXSS' && !document.querySelector('#pac_im_list img');})()")"
[ "$(page_value)" = true ] && tv_log "ok: 41's message shows on 40's panel as text" || tv_fail "message on the panel: $A"

# The queue page on its own.
P "$(js open "$URL/pac_queue.htm")"
P "$(js wait "$TV_WAIT" "document.querySelectorAll('#pac_queues [data-queue=\"80\"] tr[data-agent]').length === 2")"
[ "$(page_value)" = true ] && tv_log "ok: pac_queue.htm shows queue 80" || tv_fail "pac_queue.htm in chromium: $A"
# 40 (whom the group lets in and out by itself: "jump") logs out of its
# agent groups on the queue page and in again: the page
# says so and queue 80 lists 40 as its agent only while logged in.
agent_box() {   # checked agents-then
    P "$(js eval "(function(){var b=document.getElementById('agent_login'); if(!b) return false; b.checked=$1; document.getElementById('editaccount').click(); return true;})()")"
    [ "$(page_value)" = true ] || { tv_fail "no agent box on pac_queue.htm: $A"; return 1; }
    P "$(js wait "$TV_WAIT" "document.readyState === 'complete' && !!document.getElementById('pac_agent_state') && (document.getElementById('pac_agent_state').dataset.login === 'true') === $1 && document.querySelectorAll('#pac_queues [data-queue=\"80\"] tr[data-agent=\"40\"]').length === $2")"
    [ "$(page_value)" = true ]
}
agent_box false 0 && tv_log "ok: 40 logged out of queue 80 on the queue page" || tv_fail "agent logout on pac_queue.htm: $A"
agent_box true 1 && tv_log "ok: 40 logged in to queue 80 again on the queue page" || tv_fail "agent login on pac_queue.htm: $A"

# 6. No console errors; a lost exchange shows the notice without reloads.
P '["errors"]'
case "$A" in '{"errors": []}') tv_log "ok: no console error, failed load or dialog" ;; *) tv_fail "console: $A" ;; esac
P "$(js eval "window.__tv_loaded = 1; true")"
tv_stop_tolvard
P "$(js wait "$TV_WAIT" "!document.getElementById('pac_notice').hidden && document.getElementById('pac_notice').textContent.length > 0")"
[ "$(page_value)" = true ] && tv_log "ok: the panel shows that the connection is lost" || tv_fail "no notice: $A"
P "$(js eval "window.__tv_loaded === 1 && pac.inFlight !== undefined")"
[ "$(page_value)" = true ] && tv_log "ok: the page did not reload" || tv_fail "the page reloaded: $A"
exec {DRIVER[1]}>&-

tv_finish
