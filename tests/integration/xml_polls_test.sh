#!/usr/bin/env bash
# The web pages' long polls and agent-group panels of "ajax.htm" against
# tolvard on a fresh working directory (extensions 40 to 44 on "localhost",
# 40 shown as "A<b & c" and watching the agent group 300, 43 its domain's
# administrator; a second domain "other.example" with extension 50 and its
# own group 300; nobody logged in as an agent, so callers of a group wait),
# in a network namespace with loopback only:
#   1. curl for every action, xmllint --noout on every XML body:
#      "wait_for_im" of a session without an account (200, empty body),
#      "call_list" (the token element always there), "acd_calls" and
#      "acd_agents" without a chosen group (no answer) and with it;
#   2. headless Chromium (web_login/page_watch.py on browser.py) keeps a
#      page with "call_list_scripts.js" open as the administrator: a sipp
#      call of 40 to the group shows within 3 s of its start and leaves the
#      page after its BYE;
#   3. a curl "sendim" of 41 reaches Chromium waiting as 40 on the
#      operator panel's page ("pac_imrcv_scripts.js"); two messages within
#      one delay: only the second;
#   4. sipp callers 41 and 42 waiting in the group appear in "acd_calls"
#      (also in Chromium with "get_acd_agents.js"); the calls answer is the
#      same for 5 s whatever words the request carries;
#   5. bad input: "call_list" with "domain" other than "true" from the
#      domain administrator while other.example has a call (only the own
#      domain's calls), the administrator without "true" (every domain),
#      "acd_calls" of a deleted group, 60 held "call_list" requests of 30
#      domain-administrator sessions woken by one call: every one answered,
#      well-formed, none with the other domain's call; the exchange runs on.
# Usage: tests/integration/xml_polls_test.sh BUILD_DIR
# (needs sip-tester, curl, xmllint, chromium, python3-websocket, iproute2;
# a missing tool or a peer that does not answer fails the test). Every wait
# is bounded. (XML_POLLS_KEEP=DIR keeps a copy of the working directory.)
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp curl xmllint python3 ip timeout
tv_require_chromium
SIP_PORT=5060
HTTP_PORT=18390
DEVTOOLS=19391
tv_netns_setup
keep_and_clean() {
    [ -n "${XML_POLLS_KEEP:-}" ] && [ -n "$TV_DIR" ] && rm -rf "$XML_POLLS_KEEP" && cp -r "$TV_DIR" "$XML_POLLS_KEEP"
    tv_cleanup
}
trap keep_and_clean EXIT

tv_default_dir 40 5 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W40="$(tv_web_password 40)"; W41="$(tv_web_password 41)"; W43="$(tv_web_password 43)"
[ -n "$ADMIN_PASS" ] && [ -n "$W40" ] && [ -n "$W41" ] && [ -n "$W43" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
P50=Pw50secret99
sed -i 's|>Extension 40<|>A\&lt;b \&amp; c<|' "$TV_DIR/default.xml"
sed -i 's|<SetEntry table="extensions" row="1">|&<Column name="showacd">300</Column>|' "$TV_DIR/default.xml"
sed -i 's|<SetEntry table="extensions" row="4">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
col() { printf '<Column name="%s">%s</Column>' "$1" "$2"; }
row() { printf '<SetEntry table="%s" row="%s">%s</SetEntry>' "$1" "$2" "$3"; }
queue_cols="$(col agents 44)$(col algorithm idle)$(col timeout 30)$(col display 'Sales &amp; &lt;Co&gt;')$(col contyp always)"
rows="$(row acds 1 "$queue_cols")"
rows+="$(row user_alias 6 "$(col user 6)$(col domain 1)$(col name 300)$(col display Queue)")"
rows+="$(row users 6 "$(col alias 6)$(col domain 1)$(col type acds)$(col id 1)")"
rows+="$(row domains 2 "$(col name other.example)")"
rows+="$(row domain_alias 2 "$(col domain 2)$(col name other.example)")"
rows+="$(row extensions 6 "$(col password "$P50")$(col web_pass Web50secret)$(col display_name 'Foreign Fifty')")"
rows+="$(row user_alias 7 "$(col user 7)$(col domain 2)$(col name 50)$(col display 50)")"
rows+="$(row users 7 "$(col alias 7)$(col domain 2)$(col type extensions)$(col id 6)")"
rows+="$(row acds 2 "$(col agents 51)$(col algorithm idle)$(col timeout 30)$(col contyp always)")"
rows+="$(row user_alias 8 "$(col user 8)$(col domain 2)$(col name 300)$(col display Queue)")"
rows+="$(row users 8 "$(col alias 8)$(col domain 2)$(col type acds)$(col id 2)")"
"$PY" - "$TV_DIR/default.xml" "$rows" <<'PY'
import sys
path, rows = sys.argv[1], sys.argv[2]
text = open(path).read()
open(path, "w").write(text.replace("</Config>", rows + "</Config>"))
PY
grep -q '<SetEntry table="users" row="8">' "$TV_DIR/default.xml" && grep -q 'name="showacd">300' "$TV_DIR/default.xml" &&
    grep -q 'A&lt;b &amp; c' "$TV_DIR/default.xml" || { tv_fail "default.xml was not extended"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><http_threads>90</http_threads><http_rate>10000</http_rate></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
# The test pages: the shipped scripts in pages of the test's own.
mkdir -p "$TV_DIR/html"
printf '<html><body><table><tbody id="call_list"></tbody></table><script src="call_list_scripts.js"></script></body></html>\n' \
    >"$TV_DIR/html/xp_calls.htm"
printf '<html><body><table><tbody id="acd_calls"></tbody></table><span id="redirect_waiting">-</span><table><tbody id="acd_agents"></tbody></table><script>var acd_word_waiting = "Wait<s>";</script><script src="get_acd_agents.js"></script></body></html>\n' \
    >"$TV_DIR/html/xp_acd.htm"

(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$HTTP_PORT" --https-port 18793 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" && tv_wait_port tcp "$HTTP_PORT" || { tv_fail "tolvard did not start"; exit 1; }
URL="http://127.0.0.1:$HTTP_PORT"

# curl with a jar; the answer's body lands in $TV_DIR/body.txt.
c() { tv_ns timeout 30 curl -s -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
body() { cat "$TV_DIR/body.txt" 2>/dev/null; }
login() {   # jar account password type
    rm -f "$1"
    c -c "$1" -b "$1" "$URL/" >/dev/null
    c -c "$1" -b "$1" -d "login=1&login_account=$2&login_password=$3&login_type=$4" "$URL/login.htm" >/dev/null
    grep -q session "$1" || tv_fail "login of $2 ($4)"
}
lint() {   # file what
    if tv_ns xmllint --noout "$1" 2>"$TV_DIR/lint.txt"; then return 0; fi
    tv_fail "$2: not well-formed: $(head -3 "$TV_DIR/lint.txt") $(head -c 300 "$1")"
    return 1
}
ask() {   # jar query what -> checks 200, text/xml and well-formedness
    local out
    out=$(tv_ns timeout 30 curl -s -b "$1" -o "$TV_DIR/body.txt" -w '%{http_code} %{content_type}' "$URL/ajax.htm?$2" || true)
    [ "$out" = "200 text/xml" ] || { tv_fail "$3: answer '$out'"; return 1; }
    lint "$TV_DIR/body.txt" "$3"
}
calls_in() { grep -o '<Call>' "$1" | wc -l; }

JA="$TV_DIR/ja.txt"; JD="$TV_DIR/jd.txt"; J40="$TV_DIR/j40.txt"; J41="$TV_DIR/j41.txt"
login "$JA" admin "$ADMIN_PASS" system
login "$JD" 43 "$W43" domain
login "$J40" 40 "$W40" user
login "$J41" 41 "$W41" user

# Callers of a group: the queued caller's scenario, waiting MS before its BYE.
caller() {   # name ext pass host port media wait-ms
    "$PY" - "$HERE/acd_queue/uac.xml" "$TV_DIR/$1.xml" "  <pause milliseconds=\"$7\"/>" <<'PY'
import sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(text.replace("@MIDDLE@", sys.argv[3]))
PY
    (cd "$TV_DIR" && exec timeout 90 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$5" -mp "$6" -s 300 -set from "$2" -set host "$4" -au "$2" -ap "$3" -m 1 \
        -nostdin -timeout 80s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null)
    echo $? >"$TV_DIR/$1.rc"
}
caller_ok() { [ "$(cat "$TV_DIR/$1.rc" 2>/dev/null)" = 0 ] || { tv_fail "$1: the caller's scenario failed"; tail -12 "$TV_DIR/$1.out"; }; }

# 1. Every action by curl.
out=$(tv_ns timeout 30 curl -s -b "$JA" -o "$TV_DIR/body.txt" -w '%{http_code} %{size_download}' "$URL/ajax.htm?action=wait_for_im" || true)
[ "$out" = "200 0" ] && tv_log "ok: wait_for_im without an account: 200, empty body" || tv_fail "wait_for_im without an account: $out"
ask "$JA" "action=call_list&token=x" "call_list" &&
    grep -q '^<?xml version="1.0"?>' "$TV_DIR/body.txt" && grep -q '<ResultSet><Token>[0-9]*</Token><Calls></Calls></ResultSet>' "$TV_DIR/body.txt" &&
    tv_log "ok: call_list with a stale token: the version and no call" || tv_fail "call_list: $(body)"
for a in acd_calls acd_agents; do
    code=$(c -b "$J41" "$URL/ajax.htm?action=$a")
    [ "$code" = 000 ] && tv_log "ok: $a without a chosen group gets no answer" || tv_fail "$a without a group: $code"
done
c -b "$J40" "$URL/usr_index.htm?sq=300" >/dev/null
ask "$J40" "action=acd_calls&c=C&r=R&w=W" "acd_calls" && grep -q '<ResultSet><Calls></Calls></ResultSet>' "$TV_DIR/body.txt" &&
    tv_log "ok: acd_calls of the chosen group, no call yet" || tv_fail "acd_calls: $(body)"
ask "$J40" "action=acd_agents" "acd_agents" &&
    grep -q '<ResultSet><RedirectWaiting>0</RedirectWaiting><RedirectRinging>0</RedirectRinging><HangupWaiting>0</HangupWaiting><HangupRinging>0</HangupRinging><UserInteraction>0</UserInteraction><Agents>' "$TV_DIR/body.txt" &&
    tv_log "ok: acd_agents: the six counters in order" || tv_fail "acd_agents: $(body)"
tv_ns timeout 30 curl -s -b "$JA" "$URL/status.txt" >/dev/null 2>&1

# 2. Chromium follows the calls as the administrator.
tv_chromium_start 900 "$DEVTOOLS"
B() { tv_browser "$@"; }
# A watcher of one page: expressions go in through fd 9, results come out
# in $TV_DIR/watch-NAME.out.
watch_start() {   # name url
    rm -f "$TV_DIR/watch-$1.in"; mkfifo "$TV_DIR/watch-$1.in"
    tv_ns timeout $((TV_WAIT * 4)) "$PY" "$HERE/web_login/page_watch.py" "$DEVTOOLS" "$2" <"$TV_DIR/watch-$1.in" \
        >"$TV_DIR/watch-$1.out" 2>&1 &
    WATCHER=$!
    exec 9>"$TV_DIR/watch-$1.in"
    tv_wait_for 40 grep -q '^ready' "$TV_DIR/watch-$1.out" || { tv_fail "page $2 never ready: $(cat "$TV_DIR/watch-$1.out")"; return 1; }
}
watch_stop() { exec 9>&-; wait "$WATCHER"; }
# Whether the watcher of NAME has given at least N results. (A function:
# the count must be taken anew at every try of the wait.)
results_at_least() { [ "$(grep -c '^seen\|^never' "$TV_DIR/watch-$1.out")" -ge "$2" ]; }
# Sends an expression and waits for its result line (the n-th), which the
# watcher prints within TV_WAIT.
watch_expect() {   # name n expression
    printf '%s\n' "$3" >&9
    tv_wait_for $((TV_WAIT + 15)) results_at_least "$1" "$2"
    grep '^seen\|^never' "$TV_DIR/watch-$1.out" | sed -n "$2p"
}
B login "$URL/login.htm" admin "$ADMIN_PASS" system false >"$TV_DIR/b-login-admin.txt"
if watch_start calls "$URL/xp_calls.htm"; then
    seen=$(watch_expect calls 1 'document.readyState === "complete" && performance.getEntriesByType("resource").some(function (e) { return e.name.indexOf("action=call_list") >= 0; })')
    caller c40 40 "$P40" localhost 5070 6000 8000 &
    C40=$!
    seen=$(watch_expect calls 2 'Array.prototype.map.call(document.querySelectorAll("#call_list tr"), function (r) { return r.textContent; }).join("|").indexOf("A<b & c") >= 0 && document.querySelector("#call_list td.call_from").textContent')
    read -r word ms value <<<"$seen"
    if [ "$word" = seen ] && [ "$ms" -le 3000 ]; then
        tv_log "ok: chromium shows the sipp call $ms ms after its start ($value)"
    else
        tv_fail "the call on the page: $seen; $(tail -3 "$TV_DIR/watch-calls.out")"
    fi
    wait "$C40"; caller_ok c40
    seen=$(watch_expect calls 3 'document.querySelectorAll("#call_list tr").length === 0')
    read -r word ms value <<<"$seen"
    [ "$word" = seen ] && tv_log "ok: the call left the page $ms ms after the BYE" || tv_fail "after the BYE: $seen"
    watch_stop
    grep '^console' "$TV_DIR/watch-calls.out" && tv_fail "script errors on the calls page"
fi

# 3. A message to Chromium waiting as 40. A message sent while no request
#    of the page is held is not kept, so each step sends until the page
#    shows it (three tries, 3 s each).
B login "$URL/login.htm" 40 "$W40" user false >"$TV_DIR/b-login-40.txt"
# The operator panel's page receives them (pac_imrcv_scripts.js), newest
# first.
if watch_start im "$URL/pac_user.htm"; then
    n=0
    messages='Array.prototype.map.call(document.querySelectorAll("#pac_im_list .pac_im_text"), function (e) { return e.textContent; }).join("|")'
    for try in 1 2 3; do
        code=$(c -b "$J41" "$URL/ajax.htm?action=sendim&im_dest=40&im_msg=lunch+%3Cat%3E+12+%26+%22soon%22")
        n=$((n + 1))
        seen=$(watch_expect im "$n" "@3 $messages")
        [ "${seen%% *}" = seen ] && break
    done
    read -r word ms value <<<"$seen"
    [ "$code" = 200 ] && [ "$word" = seen ] && [ "$value" = '"lunch <at> 12 & \"soon\""' ] &&
        tv_log "ok: a curl sendim reached chromium waiting with pac_imrcv_scripts.js ($value, try $try)" ||
        tv_fail "sendim to chromium: $code $seen"
    # Two messages within one delay: the page gets only the second.
    for try in 1 2 3; do
        c -b "$J41" "$URL/ajax.htm?action=sendim&im_dest=40&im_msg=first" >/dev/null
        c -b "$J41" "$URL/ajax.htm?action=sendim&im_dest=40&im_msg=second" >/dev/null
        n=$((n + 1))
        seen=$(watch_expect im "$n" "@3 $messages.indexOf(\"second\") >= 0 && $messages")
        [ "${seen%% *}" = seen ] && break
    done
    read -r word ms value <<<"$seen"
    [ "$word" = seen ] && [ "$value" = '"second|lunch <at> 12 & \"soon\""' ] &&
        tv_log "ok: of two messages within one delay only the second arrived ($value)" || tv_fail "two messages: $seen"
    watch_stop
    grep '^console' "$TV_DIR/watch-im.out" && tv_fail "script errors on the message page"
fi

# 4. Callers waiting in the group, in acd_calls. They wait 40 s: the
#    checks below and the agent-group page in Chromium must see them there,
#    and with 30 s the page once never showed them on an overloaded machine.
caller c41 41 "$P41" localhost 5072 6010 40000 &
C41=$!
caller c42 42 "$P42" localhost 5074 6020 40000 &
C42=$!
caller c50 50 "$P50" other.example 5076 6030 40000 &
C50=$!
waiting() { ask "$J40" "action=acd_calls&c=C&r=R&w=Waiting" "acd_calls" && [ "$(grep -o '&lt;tr&gt;' "$TV_DIR/body.txt" | wc -l)" = 2 ]; }
if tv_wait_for 10 waiting; then
    tv_log "ok: both waiting callers are rows of acd_calls"
    cp "$TV_DIR/body.txt" "$TV_DIR/acd1.xml"
    grep -q 'Extension 41 (41)' "$TV_DIR/acd1.xml" && grep -q 'Waiting' "$TV_DIR/acd1.xml" ||
        tv_fail "acd_calls rows: $(head -c 600 "$TV_DIR/acd1.xml")"
    ask "$J40" "action=acd_calls&c=X&r=Y&w=Z" "acd_calls again"
    cmp -s "$TV_DIR/body.txt" "$TV_DIR/acd1.xml" && tv_log "ok: a second request within 5 s gets the same answer, the first words" ||
        tv_fail "acd_calls cache: $(body | head -c 300)"
else
    tv_fail "acd_calls never listed the two callers: $(body | head -c 600)"
fi
# 5. Whose calls: the domain administrator without "true" sees only his own
#    domain while other.example has a call; the administrator every domain.
connected50() { grep -q '^SIP/2.0 200' "$TV_DIR/c50.msg" 2>/dev/null; }
tv_wait_for 10 connected50 || tv_fail "the call of other.example was not answered"
for flag in "" "&domain=false" "&domain=yes"; do
    ask "$JD" "action=call_list&token=x$flag" "call_list of the domain administrator ($flag)" || continue
    if grep -q 'other.example\|>50<\|(50)' "$TV_DIR/body.txt" || [ "$(calls_in "$TV_DIR/body.txt")" -lt 2 ]; then
        tv_fail "domain administrator, '$flag': $(body | head -c 800)"
    else
        tv_log "ok: the domain administrator with '$flag' sees only his domain's $(calls_in "$TV_DIR/body.txt") calls"
    fi
done
ask "$JA" "action=call_list&token=x" "call_list of the administrator" &&
    [ "$(calls_in "$TV_DIR/body.txt")" -ge 3 ] && tv_log "ok: the administrator without true sees every domain's $(calls_in "$TV_DIR/body.txt") calls" ||
    tv_fail "administrator's list: $(body | head -c 800)"
B login "$URL/login.htm" 40 "$W40" user false >/dev/null
B inspect "$URL/usr_index.htm?sq=300" "1" >/dev/null
if watch_start acd "$URL/xp_acd.htm"; then
    # The words are text: the page's own "Wait<s>" never becomes an element.
    seen=$(watch_expect acd 1 'document.querySelectorAll("#acd_calls tr").length === 2 && document.querySelectorAll("#acd_calls s").length === 0 && document.getElementById("redirect_waiting").textContent === "0" && document.getElementById("acd_calls").textContent')
    read -r word ms value <<<"$seen"
    # Whose words show depends on who filled the shared entry last: the
    # curl request's "Waiting" or the page's "Wait<s>".
    [ "$word" = seen ] && grep -q 'Extension 41 (41)' <<<"$value" && grep -q 'Extension 42 (42)' <<<"$value" &&
        grep -q 'Waiting\|Wait<s>' <<<"$value" &&
        tv_log "ok: chromium with get_acd_agents.js shows the two waiting callers ($value)" ||
        tv_fail "agent-group page: $seen"
    watch_stop
    grep '^console' "$TV_DIR/watch-acd.out" && tv_fail "script errors on the agent-group page"
fi

wait "$C41" "$C42" "$C50"
caller_ok c41; caller_ok c42; caller_ok c50

# A group deleted (by its domain administrator) while a session still has
# it chosen: the panels stay well-formed and empty.
c -b "$JD" -c "$JD" "$URL/dom_accounts.htm" >/dev/null
T=$(sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/body.txt" | head -1)
c -b "$JD" -c "$JD" -d "form_token=$T&delete_selected=1&acds_6=on" "$URL/dom_accounts.htm" >/dev/null
ask "$JA" "action=call_list&token=x" "call_list after the deletion"
deleted() { ! grep -q '>300<' "$TV_DIR"/user_alias/6.xml 2>/dev/null; }
deleted || tv_fail "group 300 was not deleted: $(cat "$TV_DIR"/user_alias/6.xml 2>/dev/null | head -c 300)"
# The cached calls answer lives 5 s; then the group's list is made anew.
empty_list() { ask "$J40" "action=acd_calls&c=C&r=R&w=W" "acd_calls of a deleted group" && grep -q '<Calls></Calls>' "$TV_DIR/body.txt"; }
tv_wait_for 10 empty_list && ask "$J40" "action=acd_agents" "acd_agents of a deleted group" &&
    tv_log "ok: acd_calls and acd_agents of a deleted group: well-formed, no call" || tv_fail "deleted group: $(body | head -c 300)"

# 60 held call_list requests of 30 domain-administrator sessions, woken by
# one call of the other domain: all answered, none shows that call.
VERSION=$(ask "$JD" "action=call_list&token=x" "version" && sed -n 's/.*<Token>\([0-9]*\)<\/Token>.*/\1/p' "$TV_DIR/body.txt")
# Side by side: every login waits out the exchange's one-second pause of its
# redirect, 60 s one after the other.
pids=()
for i in $(seq 30); do login "$TV_DIR/jd$i.txt" 43 "$W43" domain & pids+=($!); done
wait "${pids[@]}"
for i in $(seq 30); do grep -q session "$TV_DIR/jd$i.txt" || tv_fail "login $i of 43 for the held requests"; done
mkdir -p "$TV_DIR/held"
for i in $(seq 30); do
    for k in 1 2; do
        (tv_ns timeout 60 curl -s -b "$TV_DIR/jd$i.txt" -o "$TV_DIR/held/$i-$k.xml" -w '%{http_code}' \
            "$URL/ajax.htm?action=call_list&token=$VERSION" >"$TV_DIR/held/$i-$k.code" 2>/dev/null) &
    done
done
# All 60 connected (each then waits for a change, so none answers before the call).
connected() { [ "$(tv_ns ss -Htn state established "( sport = :$HTTP_PORT )" | wc -l)" -ge 60 ]; }
tv_wait_for 20 connected || tv_fail "the 60 requests did not connect"
answered() { cat "$TV_DIR"/held/*.code 2>/dev/null | grep -o 200 | wc -l; }
answered_early=$(answered)
caller c50b 50 "$P50" other.example 5078 6040 3000 &
C50B=$!
all_answered() { [ "$(answered)" -ge 60 ]; }
tv_wait_for 20 all_answered
codes=$(answered)
bad=0
for f in "$TV_DIR"/held/*.xml; do
    tv_ns xmllint --noout "$f" 2>/dev/null || { bad=1; tv_fail "held answer $f: $(head -c 200 "$f")"; break; }
    grep -q 'other.example\|>50<\|(50)' "$f" && { bad=1; tv_fail "a foreign call in $f"; break; }
    grep -q '<Token>' "$f" || { bad=1; tv_fail "no token in $f"; break; }
done
[ "$codes" = 60 ] && [ "$bad" = 0 ] && [ "$answered_early" = 0 ] &&
    tv_log "ok: 60 held call_list requests all answered after the call, well-formed, no foreign call" ||
    tv_fail "60 held requests: $codes answered with 200, $answered_early before the call"
wait "$C50B"; caller_ok c50b
out=$(tv_ns timeout 10 curl -s -b "$JA" -o /dev/null -w '%{http_code}' "$URL/reg_index.htm" || true)
kill -0 "$TV_PID" 2>/dev/null && [ "$out" = 200 ] && tv_log "ok: bad input answered, the exchange still runs and serves pages" ||
    tv_fail "tolvard after the bad input: $out"
tv_finish
