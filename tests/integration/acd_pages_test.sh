#!/bin/bash
# The six pages of the agent group editor ("dom_acd.htm" agents,
# "dom_acd2.htm" stages, "dom_acd3.htm" messages and music, "dom_acd4.htm"
# night service and redirects, "dom_acd5.htm" reports, "dom_acd6.htm"
# notifications) in headless Chromium (web_login/browser.py over DevTools)
# as the domain administrator 42 of a fresh working directory
# (tools/make_default_config.sh: extensions 40 to 42 on "localhost", the
# agent codes *64 and *65 added):
#   1. the account list links to the group editor's create form; the group
#      500 is created there, the account list links it to "dom_acd.htm";
#      agents 41, all agents 40 and 41, jump "40 41" set on the agents tab;
#      the agent field checks as it is typed ("40 99": 99 not found);
#   2. every tab: status 200 for the domain administrator and 403 for the
#      user 40, the shared tab bar with all six tabs and its own marked, no
#      console error or failed load, no "{ssi" or "Unknown" text,
#      tidy -q -e without errors, and its form saved unchanged leaves the
#      group's users, acds and alias rows byte for byte (on the new rows,
#      and again after the steps below have filled them);
#   3. sipp as 40 dials *64500: the acds row's agents become "40 41";
#   4. sipp as 42 calls 500 while no agent can take it (40 and 41 have no
#      phone registered): the agents tab lists the waiting call from 42,
#      also after get_acd_agents.js has refilled the panel;
#   5. a setting of every tab saved through it (boxes both ways, lists,
#      numbers, a welcome WAV upload) is stored as given;
#   6. hostile text ("<script>...", "\"><img src=x onerror=...>") saved in
#      two text fields shows escaped, makes no element and opens no dialog;
#   7. text in a number field: the browser refuses the form (pattern);
#      posted anyway, nothing of the form is saved and the tab says why.
# Usage: acd_pages_test.sh [build-dir] (TV_SCREENSHOT_DIR=DIR: a screenshot
# of the agents tab with the waiting call, and of the stages tab, into DIR)
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy sox
DEVTOOLS=19537
SIP_PORT=5060

tv_netns_setup
tv_default_dir 40 3 || exit 1
W40="$(tv_web_password 40)"
W42="$(tv_web_password 42)"
[ -n "$W40" ] && [ -n "$W42" ] || { tv_fail "no web passwords in passwords.txt"; exit 1; }
# 42 administers the domain; the domain has the agent codes.
sed -i 's|<SetEntry table="extensions" row="3">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column code_agent_login '*64')$(column code_agent_logout '*65')|" \
    "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="3"><Column name="admin">true' "$TV_DIR/default.xml" &&
    grep -q 'name="code_agent_login">\*64<' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 42 a domain administrator or add the agent codes"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
mkdir -p "$TV_DIR/audio_en"
for p in code_agent_login code_agent_logout code_unavailable; do
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/$p.wav" synth 0.3 sine 600 vol 0.3 ||
        { tv_fail "sox could not make prompt $p"; exit 1; }
done
WELCOME="$TV_DIR/welcome.wav"
sox -n -r 8000 -c 1 -b 16 "$WELCOME" synth 0.5 sine 800 vol 0.3 || { tv_fail "sox could not make the welcome"; exit 1; }

tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
app_log() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_chromium_start 400 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }

out=$(B login "$URL/login.htm" 42 "$W42" domain false)
grep -q "^url $URL/dom_index.htm" <<<"$out" || { tv_fail "domain administrator login: $out"; exit 1; }

login_jar() {   # jar account password type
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
[ "$(login_jar "$DOM_JAR" 42 "$W42" domain)" = "$URL/dom_index.htm" ] || tv_fail "curl login of 42"
[ "$(login_jar "$USR_JAR" 40 "$W40" auto)" = "$URL/usr_index.htm" ] || tv_fail "curl login of 40"

# 1. The group made through its editor, reached from the account list.
out=$(B inspect "$URL/dom_accounts.htm" "document.getElementById('create_acd').getAttribute('href')")
CREATE=$(value <<<"$out" | tr -d '"')
[ "$CREATE" = dom_acd.htm ] || tv_fail "the account list has no link to the agent group's create form: $out"
out=$(B fill "$URL/$CREATE" addacc '{"account": "500"}')
grep -q "Created: 500" <<<"$out" || tv_fail "creating the agent group 500: $(head -c 600 <<<"$out")"
ACC=$(grep -l "<type>acds</type>" "$TV_DIR"/users/*.xml 2>/dev/null | head -1)
ACC=$(basename "${ACC:-0.xml}" .xml)
ROW=$(sed -n 's|.*<id>\([0-9]*\)</id>.*|\1|p' "$TV_DIR/users/$ACC.xml" 2>/dev/null | head -1)
[ "$ACC" != 0 ] && [ -f "$TV_DIR/acds/$ROW.xml" ] || { tv_fail "no agent group account with an acds row"; exit 1; }
out=$(B inspect "$URL/dom_accounts.htm" "JSON.stringify(Array.from(document.querySelectorAll('#accounts tr')).filter(r => r.cells[1] && r.cells[1].textContent.trim() === '500').map(r => r.querySelector('a') ? r.querySelector('a').getAttribute('href') : ''))")
grep -qF "dom_acd.htm?id=$ACC" <<<"$out" && tv_log "ok: created the agent group 500 on its editor, reached from the account list, which links it" ||
    tv_fail "the account list does not link 500 to its editor: $out"
Q="$TV_DIR/acds/$ROW.xml"
rows_sum() { cat "$TV_DIR/users/$ACC.xml" "$Q" $(grep -l "<user>$ACC</user>" "$TV_DIR"/user_alias/*.xml) | md5sum; }

B fill "$URL/dom_acd.htm?id=$ACC" editaccount '{"display": "Support", "agents": "41", "all_agents": "40 41", "jump": "40 41"}' >/dev/null
grep -q "<agents>41</agents>" "$Q" && grep -q "<jump>40 41</jump>" "$Q" && grep -q "<display>Support</display>" "$Q" &&
    tv_log "ok: the agents tab stored agents 41, all agents 40 41, jump 40 41" || tv_fail "agents tab: $(cat "$Q")"
out=$(B inspect "$URL/dom_acd.htm?id=$ACC" "(function () { var f = document.getElementById('all_agents');
  f.value = '40 99'; f.dispatchEvent(new Event('input'));
  return new Promise(r => setTimeout(() => r(f.nextSibling && f.nextSibling.textContent), 1500)); })()")
grep -qF 'value "Not found: 99"' <<<"$out" && tv_log "ok: the agent field checks as it is typed: 99 not found" ||
    tv_fail "agent check: $out"

# 2. Each tab as served and in the browser, and saved unchanged.
PAGES="dom_acd.htm dom_acd2.htm dom_acd3.htm dom_acd4.htm dom_acd5.htm dom_acd6.htm"
form_of() {
    case "$1" in
    dom_acd.htm) echo edit_agents ;; dom_acd2.htm) echo edit_stages ;; dom_acd3.htm) echo edit_messages ;;
    dom_acd4.htm) echo edit_night ;; dom_acd5.htm) echo edit_reports ;; dom_acd6.htm) echo edit_notifications ;;
    esac
}
TABS="JSON.stringify([Array.from(document.querySelectorAll('#acd_tabs a')).map(a => a.getAttribute('href').split('?')[0]),
  (document.querySelector('#acd_tabs a[aria-current=page]') || {getAttribute: () => ''}).getAttribute('href').split('?')[0],
  document.getElementById('acc_name').textContent])"
check_tab() {   # page
    local page="$1" code rc=0 out
    code=$(get "$DOM_JAR" "$page?id=$ACC")
    [ "$code" = 200 ] || tv_fail "$page: status $code for the domain administrator"
    if grep -q "{ssi\|Unknown" "$TV_DIR/page.html"; then
        tv_fail "$page: template text left: $(grep -o ".\{40\}\({ssi\|Unknown\).\{40\}" "$TV_DIR/page.html" | head -3)"
    fi
    grep -q "id=\"$(form_of "$page")\"" "$TV_DIR/page.html" || tv_fail "$page: no editor form"
    tidy -q -e "$TV_DIR/page.html" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt"; then
        tv_fail "tidy finds errors in $page: $(cat "$TV_DIR/tidy.txt")"
    fi
    code=$(get "$USR_JAR" "$page?id=$ACC")
    [ "$code" = 403 ] || tv_fail "$page: status $code for the user 40, not 403"
    out=$(B inspect "$URL/$page?id=$ACC" "$TABS")
    if grep -q "^console" <<<"$out"; then tv_fail "$page: console: $(grep "^console" <<<"$out")"; fi
    "$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); sys.exit(not (v[0] == sys.argv[2].split() and v[1] == sys.argv[3] and v[2] == "500"))' \
        "$(value <<<"$out")" "$PAGES" "$page" 2>/dev/null || tv_fail "$page: tab bar or heading: $out"
}
save_unchanged() {   # page
    local page="$1" form before out
    form=$(form_of "$page")
    before=$(rows_sum)
    out=$(B submit "$URL/$page?id=$ACC" "(function () { var b = document.querySelector('#$form input[name=editaccount]');
      if (!b) return false; b.click(); return true; })()")
    grep -q "^url $URL/$page" <<<"$out" || tv_fail "$page: the save did not come back to the tab: $(head -3 <<<"$out")"
    [ "$(rows_sum)" = "$before" ] || { tv_fail "$page saved unchanged changed the rows: $(cat "$Q")"; return 1; }
}
for page in $PAGES; do check_tab "$page"; done
left=$(app_log | grep -a "Unknown SSI command\|Unknown loop\|Dictionary: Item dom_acd" | sort -u | head -5 || true)
[ -z "$left" ] || tv_fail "the tabs' commands or texts are missing: $left"
tv_log "ok: every tab: 200 for the domain administrator, 403 for a user, the tab bar, no console error, no template text, tidy clean"
bad=0
for page in $PAGES; do save_unchanged "$page" || bad=1; done
[ "$bad" = 0 ] && tv_log "ok: every tab saved unchanged leaves the group's rows byte for byte (new rows)"

# 3. 40 logs in by star code.
sed 's/^@KEYS@$//' "$HERE/starcode/code_call.xml" >"$TV_DIR/code_call.xml"
(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/code_call.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5072 -mp 6100 -s '*64500' -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 \
    -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/login.msg" >"$TV_DIR/login.out" 2>&1 </dev/null)
rc=$?
tv_wait_for 10 grep -q "<agents>40 41</agents>" "$Q" && tv_log "ok: 40 dialled *64500 and is logged in (agents \"40 41\"; its call ended $rc)" ||
    { tv_fail "agent login by star code: agents $(grep -o "<agents>.*</agents>" "$Q"), sipp $rc"; tail -5 "$TV_DIR/login.out"; }

# 4. A caller waits in the queue while no agent can take the call.
# The call waits long enough for a loaded machine to open the page and see
# a refill; the check below ends as soon as it has one.
sed 's|@MIDDLE@|  <pause milliseconds="20000"/>|' "$HERE/acd_queue/uac.xml" >"$TV_DIR/queued.xml"
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/queued.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5074 -mp 6110 -s 500 -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 \
    -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/queued.msg" >"$TV_DIR/queued.out" 2>&1 </dev/null) &
CALLER=$!
tv_wait_for 10 grep -saq "^SIP/2.0 200" "$TV_DIR/queued.msg" || tv_fail "the queue did not answer 42"
# The panel as served (the page fetched again and parsed: the script's
# first fetch at load may bring the group's answer cached for 5 s from
# before the call and empty the table), and the table once the script has
# refilled it with the call (every 5 s): the exchange writes its cells with
# a class, the script's copies have none. Looked at every 100 ms, for at
# most 12 s.
WAITING="(async function () { var rows = (d) => Array.from(d.querySelectorAll('#acd_calls tr')).map(r => r.textContent);
  var classed = () => Array.from(document.querySelectorAll('#acd_calls td')).filter(c => c.className).length;
  var served = await (await fetch(location.href, { credentials: 'same-origin' })).text();
  var first = rows(new DOMParser().parseFromString(served, 'text/html')), end = Date.now() + 12000;
  return await new Promise(r => { var look = () => { var rs = rows(document);
      if ((rs.length && rs[0].indexOf('42') >= 0 && !classed()) || Date.now() > end) r(JSON.stringify([first, rs, classed()]));
      else setTimeout(look, 100); };
    look(); }); })()"
out=$(B inspect "$URL/dom_acd.htm?id=$ACC" "$WAITING")
"$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); sys.exit(not (v[2] == 0 and all(len(x) == 1 and "42" in x[0] and "Waiting" in x[0] for x in v[:2])))' \
    "$(value <<<"$out")" 2>/dev/null && ! grep -q "^console" <<<"$out" &&
    tv_log "ok: the agents tab lists 42's waiting call, also after get_acd_agents.js refilled it" ||
    tv_fail "waiting call on the agents tab: $(tr '\n' ' ' <<<"$out")"
# TV_SCREENSHOT_DIR, when set, gets the agents tab with the waiting call.
[ -z "${TV_SCREENSHOT_DIR:-}" ] || B screenshot "$URL/dom_acd.htm?id=$ACC" "$TV_SCREENSHOT_DIR/dom_acd.png" >/dev/null
wait "$CALLER" || tv_fail "42's queued call: $(tail -5 "$TV_DIR/queued.out")"

# 5. A setting of every tab set through it.
B fill "$URL/dom_acd.htm?id=$ACC" editaccount '{"escagents": "42", "esctime": "30", "minstaff": "1", "ipos": false, "logout": false, "multicall": true}' >/dev/null
B fill "$URL/dom_acd2.htm?id=$ACC" editaccount '{"algorithm": "idle", "speed_limit": "2", "delay": "4", "timeout": "20", "redirect": "41", "contyp": "pickup", "prio": "2", "policy": "same", "from_header": "name"}' >/dev/null
B submit "$URL/dom_acd3.htm?id=$ACC" "(function () { var f = document.getElementById('edit_messages');
  f.gap_time.value = '20 5'; f.readpos.checked = true; f.ringback.checked = false; f.admin.value = '4*';
  f.editaccount.click(); return true; })()" 'input[name=w0]' "$WELCOME" >/dev/null
B fill "$URL/dom_acd4.htm?id=$ACC" editaccount '{"flag": "#l", "night": "41", "all_unregistered": "42", "wait_time": "120", "wait_dest": "41", "key1": "40"}' >/dev/null
B fill "$URL/dom_acd5.htm?id=$ACC" editaccount '{"rec": "false", "add_adr": "7", "add_cmc": "R4"}' >/dev/null
B fill "$URL/dom_acd6.htm?id=$ACC" editaccount '{"ecf": true, "ecc": "Call from $from", "soap_welcome": "http://127.0.0.1:9/acd", "im": "40 41"}' >/dev/null
missing=""
for pair in escagents=42 esctime=30 minstaff=1 ipos=false logout=false multicall=true algorithm=idle speed_limit=2 \
    delay=4 timeout=20 redirect=41 contyp=pickup prio=2 policy=same from_header=name "gap_time=20 5" readpos=true \
    ringback=false "admin=4*" "wavfile0=recordings/acd0_$ACC.wav" "flag=#l" night=41 all_unregistered=42 wait_time=120 \
    wait_dest=41 key1=40 rec=false add_adr=7 add_cmc=R4 ecf=true "ecc=Call from \$from" \
    soap_welcome=http://127.0.0.1:9/acd "im=40 41"; do
    grep -qF "<${pair%%=*}>${pair#*=}</${pair%%=*}>" "$Q" || missing="$missing $pair"
done
cmp -s "$WELCOME" "$TV_DIR/recordings/acd0_$ACC.wav" || missing="$missing welcome-file"
[ -z "$missing" ] && tv_log "ok: a setting of every tab saved through it, the welcome WAV uploaded" || tv_fail "not stored:$missing; row: $(cat "$Q")"
B fill "$URL/dom_acd.htm?id=$ACC" editaccount '{"ipos": true, "multicall": false}' >/dev/null
B fill "$URL/dom_acd3.htm?id=$ACC" editaccount '{"ringback": true}' >/dev/null
grep -q "<ipos>true</ipos>" "$Q" && grep -q "<multicall>false</multicall>" "$Q" && grep -q "<ringback>true</ringback>" "$Q" &&
    tv_log "ok: check boxes both ways" || tv_fail "boxes: $(grep "ipos\|multicall\|ringback" "$Q")"

[ -z "${TV_SCREENSHOT_DIR:-}" ] || B screenshot "$URL/dom_acd2.htm?id=$ACC" "$TV_SCREENSHOT_DIR/dom_acd2.png" >/dev/null

# 6. Hostile text in two text fields.
B fill "$URL/dom_acd.htm?id=$ACC" editaccount '{"display": "<script>alert(1)</script>"}' >/dev/null
B fill "$URL/dom_acd4.htm?id=$ACC" editaccount '{"key2": "\"><img src=x onerror=alert(2)>"}' >/dev/null
grep -q "<display>.*script" "$Q" && grep -q "<key2>.*img src=x" "$Q" || tv_fail "hostile text not stored: $(cat "$Q")"
for pair in dom_acd.htm:display dom_acd4.htm:key2; do
    page=${pair%%:*}; field=${pair#*:}
    out=$(B inspect "$URL/$page?id=$ACC" "(function () { var opened = 0; window.alert = function () { opened++; };
      return new Promise(r => setTimeout(() => r(JSON.stringify([document.querySelector('[name=$field]').value,
        document.querySelectorAll('img[src=x]').length,
        Array.from(document.scripts).filter(s => s.text.indexOf('alert(') >= 0).length, opened])), 300)); })()")
    case $field in display) want='[\"<script>alert(1)</script>\",0,0,0]' ;; *) want='[\"\\\"><img src=x onerror=alert(2)>\",0,0,0]' ;; esac
    grep -qF "value \"$want\"" <<<"$out" && ! grep -q "^console\|^dialog" <<<"$out" ||
        tv_fail "hostile text on $page: $out"
done
get "$DOM_JAR" "dom_acd.htm?id=$ACC" >/dev/null
! grep -qF '<script>alert(1)' "$TV_DIR/page.html" && grep -q 'name="display"[^>]*value="[^"<>]*script[^"<>]*alert(1)' "$TV_DIR/page.html" &&
    tv_log "ok: hostile text shows escaped in its fields and the heading, makes no element and opens no dialog" ||
    tv_fail "served hostile text: $(grep -o '.\{30\}alert(1).\{30\}' "$TV_DIR/page.html")"

# 7. Text in a number field.
out=$(B inspect "$URL/dom_acd2.htm?id=$ACC" "(function () { var f = document.getElementById('edit_stages');
  f.timeout.value = 'ten'; return f.checkValidity(); })()")
grep -q '^value false' <<<"$out" && tv_log "ok: the browser refuses text in a number field" || tv_fail "browser check: $out"
before=$(rows_sum)
out=$(B submit "$URL/dom_acd2.htm?id=$ACC" "(function () { var f = document.getElementById('edit_stages');
  f.timeout.removeAttribute('pattern'); f.timeout.value = 'ten'; f.redirect.value = '43'; f.editaccount.click(); return true; })()")
[ "$(rows_sum)" = "$before" ] && grep -q "Only digits may stand in a number field; nothing was saved." <<<"$out" &&
    tv_log "ok: text in a number field posted anyway: nothing of the form saved, and the tab says so" ||
    tv_fail "number field: $(head -c 400 <<<"$out" | tr '\n' ' ') stored: $(grep -o "<redirect>[^<]*</redirect>\|<timeout>[^<]*</timeout>" "$Q" | tr -d '\n')"

# 2 again: every tab with the filled rows, saved unchanged.
for page in $PAGES; do check_tab "$page"; done
bad=0
for page in $PAGES; do save_unchanged "$page" || bad=1; done
[ "$bad" = 0 ] && tv_log "ok: every tab saved unchanged leaves the group's filled rows byte for byte"

tv_finish
