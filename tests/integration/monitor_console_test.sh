#!/bin/bash
# The monitoring console in a browser: tolvard on the default configuration
# (extensions 40 to 43 on "localhost") in a network namespace with loopback
# only; 42 follows every extension of its domain, queue 80 (agent 43) and
# conference room 85; its and 41's display names are markup; a second
# domain holds extension 49, which 42's pattern would match.
#   1. usr_monitor.htm for a console login of 42: 200, `tidy -q -e` clean,
#      no template text; its scripts and style load; so do the console's
#      voice-message and missed-call pages;
#   2. the console in headless Chromium (logged in through login.htm as a
#      console): the grid shows 40 to 43 and never 49; 42's markup
#      name shows as text; queue 80 with its agent and room 85 show;
#   3. 41 (sipp) calls 40 (sipp, rings and never answers): about 1 s
#      (at most 1.25 s) after the INVITE reached 40's phone the grid shows
#      40 and 41 ringing or busy; the calls panel lists the call with the
#      caller's name as text and a running duration;
#   4. 42 calls queue 80 while its agent 43 is not registered: the call
#      waits in the queue panel and is listed among the calls; 43 registers and answers (sipp): the call
#      leaves the panel and 43's status is "in call";
#   5. the panels arranged by drag and drop keep their order when the
#      console is opened again;
#   6. the time to apply one state change with 500 extensions in the grid,
#      measured in Chromium and printed;
#   7. no console error, failed load or dialog throughout (but the one
#      refusal below, which the exchange answers with status 500);
#   8. with the exchange stopped, the lost-connection notice shows;
#   9. the scripts of the menu, call control, search, address book, cell,
#      data and helpers load (with the others of step 1), the Prototype
#      copy and the print style are served; the address book panel (42's
#      own entries, one with a markup first name) finds "build" without
#      leaving the page and shows the markup as text;
#  10. the menu of 43 ("Call from my phone") rings 42's own phone (sipp,
#      registered) first and the console says the exchange took it;
#  11. while 41 calls 40, the menu of 41 shows its markup name as text and
#      its forwarding; "End this call" on 41's call, which 42 is not in,
#      shows the exchange's refusal (privilegeViolationOnSpecifiedDevice)
#      and the call goes on; 40's menu (not 41's) offers the pickup.
# Usage: tests/integration/monitor_console_test.sh BUILD_DIR
# (needs chromium, python3-websocket, curl, tidy, sipp, iproute2; a missing
# tool fails the test). Every wait is bounded.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
. "$HERE/sip_helpers.sh"
set +e
trap "" PIPE

tv_require sipp curl tidy python3 ip
tv_require_chromium
SIP_PORT=5060
DEVTOOLS=19557
tv_netns_setup
trap tv_cleanup EXIT

tv_default_dir 40 4 || exit 1
W42="$(tv_web_password 42)"
[ -n "$W42" ] || { tv_fail "no web password in passwords.txt"; exit 1; }
XSS41='<img src=x onerror=alert(1)>'
XSS='<img src=x onerror=alert(2)>'
sed -i -e 's|>Extension 4\([12]\)<|>\&lt;img src=x onerror=alert(\1)\&gt;<|g' \
    -e 's|\(<SetEntry table="extensions" row="3">\)|\1<Column name="pacusers">* 80 85</Column>|' \
    -e 's|</Config>|'"$(tv_other_domain_rows)"'<SetEntry table="adrbook" row="1"><Column name="domain">1</Column><Column name="user">3</Column><Column name="number">4455</Column><Column name="display_number">4455</Column><Column name="first">\&lt;b\&gt;Bob\&lt;/b\&gt;</Column><Column name="name">Builder</Column></SetEntry><SetEntry table="adrbook" row="2"><Column name="domain">1</Column><Column name="user">3</Column><Column name="number">5566</Column><Column name="display_number">5566</Column><Column name="first">Alice</Column><Column name="name">Zed</Column></SetEntry><SetEntry table="acds" row="1"><Column name="agents">43</Column><Column name="display">Support</Column></SetEntry><SetEntry table="user_alias" row="8"><Column name="user">8</Column><Column name="domain">1</Column><Column name="name">80</Column></SetEntry><SetEntry table="users" row="8"><Column name="alias">8</Column><Column name="domain">1</Column><Column name="type">acds</Column><Column name="id">1</Column></SetEntry><SetEntry table="conferences" row="1"><Column name="name">Morning call</Column></SetEntry><SetEntry table="user_alias" row="7"><Column name="user">7</Column><Column name="domain">1</Column><Column name="name">85</Column></SetEntry><SetEntry table="users" row="7"><Column name="alias">7</Column><Column name="domain">1</Column><Column name="type">conferences</Column><Column name="id">1</Column></SetEntry></Config>|' \
    "$TV_DIR/default.xml"
sed -i -e 's|\(<SetEntry table="extensions" row="2">\)|\1<Column name="cfb">4455</Column>|' "$TV_DIR/default.xml"
grep -q 'pacusers' "$TV_DIR/default.xml" && grep -q 'other.example' "$TV_DIR/default.xml" &&
    grep -q 'table="adrbook"' "$TV_DIR/default.xml" && grep -q '"cfb">4455' "$TV_DIR/default.xml" ||
    { tv_fail "default.xml not prepared"; exit 1; }
tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }

# 1. The page as curl gets it, for a console login.
c "$URL/" >/dev/null
out=$(tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{http_code} %{redirect_url}' \
    --data-urlencode "login_account=42" --data-urlencode "login_password=$W42" -d "login=1&login_type=console" "$URL/login.htm")
[ "$out" = "302 $URL/usr_monitor.htm" ] || tv_fail "42's console login: $out"
out=$(c "$URL/usr_monitor.htm")
if [ "$out" = 200 ] && grep -q 'id="monitor_grid"' "$TV_DIR/body.txt" && ! grep -q '{ssi\|Unknown SSI\|Unknown loop' "$TV_DIR/body.txt"; then
    tv_log "ok: usr_monitor.htm 200 for the console, no template text"
else
    tv_fail "usr_monitor.htm: $out $(head -c 300 "$TV_DIR/body.txt")"
fi
cp "$TV_DIR/body.txt" "$TV_DIR/usr_monitor.htm"
tidy -q -e "$TV_DIR/usr_monitor.htm" >"$TV_DIR/tidy.out" 2>&1
grep -qi "error\|warning" "$TV_DIR/tidy.out" && tv_fail "tidy: $(head -5 "$TV_DIR/tidy.out")" || tv_log "ok: tidy finds nothing"
for f in $(grep -o 'monitor/monitor_[a-z_]*\.\(js\|css\)' "$TV_DIR/usr_monitor.htm"); do
    out=$(c "$URL/$f")
    [ "$out" = 200 ] && [ "$(wc -c <"$TV_DIR/body.txt")" -gt 200 ] || tv_fail "$f: $out, $(wc -c <"$TV_DIR/body.txt") bytes"
done

# The console's other pages (voice messages, missed calls) with its header.
for page in usr_monitor_voicemail.htm usr_monitor_missed_calls.htm; do
    out=$(c "$URL/$page")
    tidy -q -e "$TV_DIR/body.txt" >"$TV_DIR/tidy.out" 2>&1
    if [ "$out" = 200 ] && grep -q 'id="monitor_menu"' "$TV_DIR/body.txt" && ! grep -q '{ssi\|Unknown SSI\|Unknown loop' "$TV_DIR/body.txt" &&
        ! grep -qi "error\|warning" "$TV_DIR/tidy.out"; then
        tv_log "ok: $page 200 for the console, tidy clean"
    else
        tv_fail "$page: $out $(head -3 "$TV_DIR/tidy.out")"
    fi
done
out=$(c "$URL/monitor/monitor_prototype.js")
[ "$out" = 200 ] && grep -q 'var Prototype' "$TV_DIR/body.txt" && tv_log "ok: monitor_prototype.js is the Prototype framework" ||
    tv_fail "monitor/monitor_prototype.js: $out"
grep -q 'monitor/monitor_clean.css" media="print"' "$TV_DIR/usr_monitor.htm" || tv_fail "no print style on the console"

# The phones: 40 and 41 registered by sipp (40's port then takes calls).
sip_register_port 40 "$P40" 5080 || exit 1
sip_register_port 41 "$P41" 5082 || exit 1

# 2. The console in Chromium, kept open.
tv_chromium_start 240 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
coproc DRIVER { tv_ns timeout 220 "$PY" "$HERE/web_login/page_driver.py" "$DEVTOOLS" 2>&1; }
CELLS="Array.prototype.map.call(document.querySelectorAll('#monitor_grid .monitor_cell'), function(e){return e.dataset.account + ':' + e.dataset.state;}).join(' ')"

P "$(js open "$URL/login.htm")"
P "$(js eval "(function(){var f=document.forms[0]; f.login_account.value='42'; f.login_password.value='$W42'; f.login_type.value='console'; f.login.click(); return true;})()")"
P "$(js wait "$TV_WAIT" "location.pathname === '/usr_monitor.htm' && document.readyState === 'complete' && !!document.querySelector('#monitor_grid [data-account=\"41\"]')")"
[ "$(page_value)" = true ] && tv_log "ok: 42 logged in as a console and sees 41 in the grid" || tv_fail "console after login: $A"
P "$(js eval "$CELLS")"
cells=$(page_value)
[ "$cells" = '"40:idle 41:idle 42:offline 43:offline"' ] && tv_log "ok: the grid: $cells" || tv_fail "grid: $cells"
case "$cells" in *49*) tv_fail "the other domain's 49 is in the grid" ;; esac
P "$(js eval "document.querySelector('#monitor_grid [data-account=\"42\"] .monitor_name').textContent === '$XSS' && !document.querySelector('#monitor_console img')")"
[ "$(page_value)" = true ] && tv_log "ok: 42's markup display name shows as text" || tv_fail "42's name: $A"
P "$(js wait "$TV_WAIT" "!document.getElementById('monitor_acd_box').hidden && Array.prototype.map.call(document.querySelectorAll('#monitor_queues [data-queue=\"80\"] tr[data-agent]'), function(r){return r.dataset.agent + ':' + r.dataset.status;}).join(' ')")"
[ "$(page_value)" = '"43:not registered"' ] && tv_log "ok: queue 80 with its agent: $(page_value)" || tv_fail "queue panel: $A"
P "$(js wait "$TV_WAIT" "!document.getElementById('monitor_conf_box').hidden && document.querySelector('#monitor_confs [data-room=\"85\"] h3').textContent")"
[ "$(page_value)" = '"85 Morning call"' ] && tv_log "ok: conference room 85 shows" || tv_fail "conference panel: $A"

# 9. The address book panel: both of 42's entries at first; "build" finds
# Bob without leaving the console; his markup first name is text.
ROWS="document.querySelectorAll('#monitor_adrbook_rows tr')"
P "$(js wait "$TV_WAIT" "$ROWS.length === 2 && Array.prototype.map.call($ROWS, function(r){return r.dataset.number;}).join(' ')")"
[ "$(page_value)" = '"4455 5566"' ] && tv_log "ok: the address book panel lists 42's entries" || tv_fail "address book at first: $A"
P "$(js eval "(function(){var f=document.getElementById('monitor_adrbook_form'); f.elements.search.value='build'; window.monitor_stayed=true; f.requestSubmit(); return true;})()")"
P "$(js wait "$TV_WAIT" "(function(){var r=$ROWS; return window.monitor_stayed === true && r.length === 1 && r[0].dataset.number === '4455' && !document.querySelector('#monitor_adrbook_rows b') && r[0].cells[1].textContent + ' ' + r[0].cells[2].textContent;})()")"
[ "$(page_value)" = '"<b>Bob</b> Builder"' ] && tv_log "ok: the address book finds \"build\" in place, the markup name as text" || tv_fail "address book search: $A"

# 10. The menu of 43: "Call from my phone" rings 42's own phone (sipp,
# registered; it rings two seconds, then answers busy) first.
sip_register_port 42 "$P42" 5088 || exit 1
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/fork_refused/uas_busy.xml" -i 127.0.0.1 \
    -p 5088 -mp 6400 -m 1 -nostdin -timeout 50s -trace_msg -message_file "$TV_DIR/phone42.msg" \
    >"$TV_DIR/phone42.out" 2>&1 </dev/null) &
tv_wait_port udp 5088 || tv_fail "42's phone does not listen"
P "$(js eval "(function(){document.querySelector('#monitor_grid [data-account=\"43\"]').click(); var b=document.querySelector('#monitor_ext_menu:not([hidden]) .monitor_call'); if (!b) return document.getElementById('monitor_ext_menu').textContent; b.click(); return true;})()")"
[ "$(page_value)" = true ] || tv_fail "no menu with a call entry on 43: $A"
rang42() { grep -aq '^INVITE sip:42@' "$TV_DIR/phone42.msg" 2>/dev/null; }
tv_wait_for 20 rang42 && tv_log "ok: the menu's call rings 42's own phone first" || tv_fail "42's phone did not ring for the menu's call"
P "$(js wait "$TV_WAIT" "document.getElementById('monitor_notice').dataset.result === 'ok' && document.getElementById('monitor_notice').textContent")"
[ -n "$(page_at)" ] && tv_log "ok: the console says: $(page_value)" || tv_fail "no notice of the call: $A"
# Refused busy by the phone, the call is over before the next step.
P "$(js wait "$TV_WAIT" "document.querySelectorAll('#monitor_calls_rows tr').length === 0 && !/busy|ringing/.test(document.querySelector('#monitor_grid [data-account=\"42\"]').dataset.state)")"
[ "$(page_value)" = true ] || tv_fail "the call from the menu did not end: $A"

# 3. 41 calls 40, whose phone rings and never answers.
sed -e 's|"A<b \& c" <sip:40@localhost>|<sip:41@localhost>|' -e 's|sip:40@\[local_ip\]|sip:41@[local_ip]|' \
    "$HERE/calls_page/uac_until_bye.xml" >"$TV_DIR/uac41.xml"
(cd "$TV_DIR" && exec timeout 120 ip netns exec "$TV_NS" sipp -sf "$HERE/attendant_flow/uas_ring.xml" -i 127.0.0.1 \
    -p 5080 -mp 6100 -m 1 -nostdin -timeout 110s -trace_msg -message_file "$TV_DIR/phone40.msg" \
    >"$TV_DIR/phone40.out" 2>&1 </dev/null) &
tv_wait_port udp 5080 || tv_fail "40's phone does not listen"
(cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac41.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5070 -mp 6000 -s 40 -au 41 -ap "$P41" -m 1 -nostdin -timeout 90s \
    >"$TV_DIR/caller41.out" 2>&1 </dev/null) &
P "$(js wait "$TV_WAIT" "(function(){var a=document.querySelector('#monitor_grid [data-account=\"40\"]'), b=document.querySelector('#monitor_grid [data-account=\"41\"]'); return /ringing|busy/.test(a.dataset.state) && /ringing|busy/.test(b.dataset.state) && a.dataset.state + ' ' + b.dataset.state;})()")"
seen=$(page_at)
states=$(page_value)
[ -n "$seen" ] && tv_log "ok: the grid shows 40 and 41 as $states" || tv_fail "the grid does not show the call: $A"
invite=$(grep -a -B3 '^INVITE ' "$TV_DIR/phone40.msg" 2>/dev/null | grep -ao '[0-9]\{4\}-[0-9-]* [0-9:.]*' | head -1)
if [ -n "$invite" ] && [ -n "$seen" ]; then
    lag=$("$PY" -c 'import sys,datetime; t=datetime.datetime.strptime(sys.argv[1][:26], "%Y-%m-%d %H:%M:%S.%f").timestamp(); print("%.3f" % (float(sys.argv[2]) - t))' "$invite" "$seen")
    # About a second: the exchange itself holds a woken poll 0.5 to 1 s to
    # gather what changes together, and half a second is left for the rest
    # (the answer's trip and the page's drawing, slow on two starved cores;
    # "seen" is when the page's own check first saw it). A poll that is
    # not woken at all is held two minutes. Scaled like every bound of the
    # scripts on a slow machine.
    "$PY" -c 'import sys; sys.exit(0 if float(sys.argv[1]) <= 1.5 * float(sys.argv[2]) else 1)' "$lag" "${TV_SLOW:-1}" &&
        tv_log "ok: the grid changed ${lag} s after the INVITE reached 40's phone" || tv_fail "the grid changed only ${lag} s after the INVITE"
else
    tv_fail "no INVITE time at 40's phone ($invite) or no time seen ($seen)"
fi
P "$(js wait "$TV_WAIT" "(function(){var r=document.querySelector('#monitor_calls_rows tr'); return !!r && document.getElementById('monitor_no_calls').hidden && r.cells[1].textContent.indexOf('$XSS41') >= 0 && /^[0-9]+:[0-9][0-9]$/.test(r.cells[5].textContent) && r.cells[5].textContent;})()")"
[ -n "$(page_at)" ] && tv_log "ok: the calls panel lists the call, the caller's name as text, lasting $(page_value)" || { P "$(js eval "document.getElementById('monitor_calls').outerHTML")"; tv_fail "calls panel: $A"; }
P "$(js eval "!document.querySelector('#monitor_console img')")"
[ "$(page_value)" = true ] || tv_fail "markup became an element: $A"

# 11. The menu of 41 while it calls: its markup name as text, its
# forwarding; ending its call, which 42 is not in, is refused by the
# exchange and the console shows the refusal.
P "$(js eval "(function(){document.querySelector('#monitor_grid [data-account=\"41\"]').click(); var m=document.getElementById('monitor_ext_menu'); return !m.hidden && m.querySelector('.monitor_menu_title').textContent.indexOf('$XSS41') >= 0 && !m.querySelector('img') && !m.querySelector('.monitor_pickup') && m.querySelector('.monitor_menu_forward').textContent;})()")"
case "$(page_value)" in *4455*) tv_log "ok: 41's menu: its name as text, $(page_value)" ;; *) tv_fail "41's menu: $A" ;; esac
P "$(js eval "(function(){var b=document.querySelector('#monitor_ext_menu:not([hidden]) .monitor_hangup'); if (!b) return false; b.click(); return true;})()")"
[ "$(page_value)" = true ] || tv_fail "no entry to end 41's call: $A"
P "$(js wait "$TV_WAIT" "document.getElementById('monitor_notice').dataset.result === 'refused' && document.getElementById('monitor_notice').textContent")"
case "$(page_value)" in *privilegeViolationOnSpecifiedDevice*) tv_log "ok: the refusal shows: $(page_value)" ;; *) tv_fail "no refusal shown: $A" ;; esac
P "$(js eval "/ringing|busy/.test(document.querySelector('#monitor_grid [data-account=\"40\"]').dataset.state) && !document.querySelector('#monitor_ext_menu img, #monitor_notice img')")"
[ "$(page_value)" = true ] || tv_fail "after the refusal: $A"
# 40's phone rings: its menu offers the pickup (41, the caller, had none).
P "$(js eval "(function(){document.querySelector('#monitor_grid [data-account=\"40\"]').click(); var m=document.getElementById('monitor_ext_menu'); var ok=!m.hidden && !!m.querySelector('.monitor_pickup'); document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return ok && m.hidden;})()")"
[ "$(page_value)" = true ] && tv_log "ok: 40's menu offers to pick up its ringing call; Escape closes it" || tv_fail "40's menu: $A"

# 4. 42 calls queue 80, whose only agent 43 is not registered: the caller
# waits in the queue panel; 43 registers and its phone (sipp) answers: the
# caller leaves the panel and 43 shows in a call.
sed -e 's|"A<b \& c" <sip:40@localhost>|<sip:42@localhost>|' -e 's|sip:40@\[local_ip\]|sip:42@[local_ip]|' \
    "$HERE/calls_page/uac_until_bye.xml" >"$TV_DIR/uac42.xml"
(cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac42.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5072 -mp 6200 -s 80 -au 42 -ap "$P42" -m 1 -nostdin -timeout 90s \
    >"$TV_DIR/caller42.out" 2>&1 </dev/null) &
WAITING="document.querySelectorAll('#monitor_queues [data-queue=\"80\"] .monitor_waiting li').length"
P "$(js wait "$TV_WAIT" "$WAITING === 1")"
[ "$(page_value)" = true ] && tv_log "ok: 42's call waits in queue 80 on the console" || tv_fail "no waiting call in the queue panel: $A"
P "$(js wait "$TV_WAIT" "document.querySelectorAll('#monitor_calls_rows tr').length === 2")"
[ "$(page_value)" = true ] && tv_log "ok: the calls panel lists both calls" || tv_fail "the queue call is not in the calls panel: $A"
grep -aq '^CANCEL' "$TV_DIR/phone40.msg" && tv_fail "41's call to 40 ended after the refused end"
# A picture of the console with both calls (TV_SCREENSHOT names the file).
SHOT="${TV_SCREENSHOT:-$TV_DIR/monitor_console.png}"
P "$(js screenshot "$SHOT")"
[ -s "$SHOT" ] && tv_log "ok: screenshot $SHOT" || tv_fail "no screenshot: $A"
sip_register_port 43 "$P43" 5086 || exit 1
(cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$HERE/acd_entry/uas_answer.xml" -i 127.0.0.1 \
    -p 5086 -mp 6300 -m 1 -nostdin -timeout 90s >"$TV_DIR/phone43.out" 2>&1 </dev/null) &
P "$(js wait "$TV_WAIT" "$WAITING === 0 && document.querySelector('#monitor_queues [data-queue=\"80\"] tr[data-agent=\"43\"]').dataset.status")"
[ "$(page_value)" = '"in call"' ] && tv_log "ok: answered by 43, the call left the queue panel; 43 is in a call" || tv_fail "queue panel after 43 answered: $A"

# 5. The panels arranged by drag and drop (the conference rooms dragged onto
# the extensions): the order holds after the console is opened again.
ERRORS() {
    P "$(js errors)"
    # The refused end of a call is answered with status 500, which the
    # browser logs; that line alone is expected.
    errs=$(printf '%s' "$A" | "$PY" -c 'import json,sys; print("\n".join(json.loads(sys.stdin.read() or "{}").get("errors", ["no answer"])))' |
        grep -v 'status of 500 .*action=csta&cmd=ClearCall')
    [ -z "$errs" ] && tv_log "ok: no console error, failed load or dialog $1" || tv_fail "console $1: $errs"
}
ERRORS "during the calls"
ORDER="Array.prototype.map.call(document.querySelectorAll('#monitor_console > .monitor_panel'), function(p){return p.id.replace(/^monitor_|_box\$/g, '');}).join(' ')"
P "$(js eval "(function(){var h=document.querySelector('#monitor_conf_box h2'), t=document.getElementById('monitor_ext_box'), d=new DataTransfer();
  h.dispatchEvent(new DragEvent('dragstart', {dataTransfer: d, bubbles: true}));
  t.dispatchEvent(new DragEvent('dragover', {dataTransfer: d, bubbles: true, cancelable: true}));
  t.dispatchEvent(new DragEvent('drop', {dataTransfer: d, bubbles: true, cancelable: true}));
  h.dispatchEvent(new DragEvent('dragend', {dataTransfer: d, bubbles: true}));
  return $ORDER;})()")"
[ "$(page_value)" = '"conf ext calls acd adrbook"' ] && tv_log "ok: dragged, the panels are $(page_value)" || tv_fail "drag and drop: $A"
P "$(js open "$URL/usr_monitor.htm")"
P "$(js wait "$TV_WAIT" "!!document.querySelector('#monitor_grid [data-account=\"40\"]') && $ORDER")"
[ "$(page_value)" = '"conf ext calls acd adrbook"' ] && tv_log "ok: opened again, the console keeps that order" || tv_fail "order after opening again: $A"

# 6. One state change among 500 extensions: a made-up answer applied to the
# grid (the live polls keep running; their next answer restores the grid).
P "$(js eval "(function(){
  function doc(changed){var s='<ResultSet>'; for (var i=0;i<500;i++) s+='<Ex><Account>'+(1000+i)+'</Account><F>F</F><D>D'+i+'</D><DND>false</DND><VM></VM><Credit></Credit><R>1</R><ParkOrbit>0</ParkOrbit>'+(i===changed?'<Calls><Call><To>99</To><Type>call</Type><State>connected</State><Id>1</Id><Start>0</Start><Trunk></Trunk><Display>no</Display></Call></Calls>':'')+'</Ex>'; return new DOMParser().parseFromString(s+'</ResultSet>','text/xml');}
  var a=doc(-1), b=doc(250), n=0, times=[], layouts=[];
  MonitorGrid.apply(MonitorExtensions.from_answer(a)); document.body.offsetHeight;
  for (var k=0;k<5;k++) {
    var t0=performance.now(); n=MonitorGrid.apply(MonitorExtensions.from_answer(b)); var t1=performance.now();
    document.body.offsetHeight; var t2=performance.now();
    times.push(t1-t0); layouts.push(t2-t0);
    if (k<4) { MonitorGrid.apply(MonitorExtensions.from_answer(a)); document.body.offsetHeight; }
  }
  times.sort(function(x,y){return x-y;}); layouts.sort(function(x,y){return x-y;});
  return [n, document.querySelectorAll('#monitor_grid .monitor_cell').length, document.querySelector('#monitor_grid [data-account=\"1250\"]').dataset.state, times[2].toFixed(2), layouts[2].toFixed(2), times[0].toFixed(2)].join(' ');
})()")"
read -r n total st ms layout best <<<"$(page_value | tr -d '"')"
if [ "$n" = 1 ] && [ "$total" = 500 ] && [ "$st" = busy ]; then
    tv_log "ok: one state change among 500 extensions applied in $ms ms ($layout ms with layout; median of 5, best $best ms), one cell touched"
else
    tv_fail "500 extensions: $A"
fi

# 7. No console error, failed load or dialog on the console opened again.
ERRORS "after opening again"

# 8. The exchange stops: the console says that the connection is lost.
tv_stop_tolvard
P "$(js wait "$TV_WAIT" "!document.getElementById('monitor_lost').hidden")"
[ "$(page_value)" = true ] && tv_log "ok: with the exchange stopped the console shows the connection lost" || tv_fail "no lost-connection notice: $A"

tv_finish
