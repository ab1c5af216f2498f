#!/usr/bin/env bash
# The dial-plan editor predicts where a phone's call goes, and the call goes
# there. In a network namespace with loopback only, against tolvard on a
# fresh working directory (tools/make_default_config.sh, extensions 201 and
# 202 on "localhost") with two gateway trunks (CarrierA on 5091, CarrierB on
# 5092) and an empty dial plan "out" as the domain's default:
#   1. curl as the administrator chooses the plan ("dialplanedit") and saves
#      four entries through the editor's form fields ("savedial"): the
#      editor page then shows them by preference with both trunks offered;
#      a row naming another plan's entry is refused with its log line;
#   2. "dialplan_test" for each number answers well-formed XML (xmllint)
#      with the rewritten address, the trunk and the preference;
#   3. sipp as 201 dials each number: the sipp carrier behind the predicted
#      trunk gets the INVITE with the predicted Request-URI user; the number
#      whose entry is "-" is refused and reaches no carrier;
#   4. 202, with the display name 'a" onmouseover="x', calls 201 (a sipp
#      registered as 201 that rings) and gives up; 201's call logs
#      ("usr_callog.htm", "pac_missed.htm" logged in as 201) list the
#      answered calls with their durations and the click-to-dial and
#      address-book links of the far party, and the missed call (no
#      attribute from the caller in the page);
#   5. the dial plan's text export posted back gives the same entries;
#   6. headless Chromium (web_login/browser.py over DevTools), logged in as
#      the administrator, types a number into the editor page's test box:
#      its script shows the address, trunk and preference of the answer.
# Usage: tests/integration/dialplans_test.sh BUILD_DIR
# (DIALPLANS_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, curl, libxml2-utils, python3 with python3-websocket,
# chromium, iproute2; a missing tool
# or a peer that does not answer fails the test). Every wait is bounded.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
. "$HERE/sip_helpers.sh"
set +e
trap "" PIPE

tv_require sipp curl xmllint python3 ip
tv_require_chromium
DEVTOOLS=19263
SCEN="$HERE/dialplans"
SIP_PORT=5060
tv_netns_setup
tv_default_dir 201 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
[ -n "$ADMIN_PASS" ] || { tv_fail "no administrator password in passwords.txt"; exit 1; }

rows="$(entry trunks 1 name CarrierA type gateway domain 1 reg_registrar 127.0.0.1:5091 send_email false)"
rows+="$(entry trunks 2 name CarrierB type gateway domain 1 reg_registrar 127.0.0.1:5092 send_email false)"
rows+="$(entry dial_plan 1 name out domain 1)"
rows+="$(entry dial_plan 2 name other domain 1)"
rows+="$(entry dial_plan_entry 1 id 2 preference 1 trunk 1 pattern '7*' replacement '')"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column default_dialplan 1)|" "$TV_DIR/default.xml"
grep -q 'name="default_dialplan">1<' "$TV_DIR/default.xml" && grep -q 'table="dial_plan"' "$TV_DIR/default.xml" ||
    { tv_fail "rows not added to default.xml"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

# Logs in (jar account password type) and prints the form token of a page.
login() {
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/" || true
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null --data-urlencode "login_account=$2" \
        --data-urlencode "login_password=$3" -d "login=1&login_type=$4" "$URL/login.htm" || true
}
get() { tv_ns timeout 30 curl -s -b "$1" "$URL/$2"; }   # jar page
token_of() { sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' | head -1; }
ADMIN="$TV_DIR/admin.jar"
login "$ADMIN" admin "$ADMIN_PASS" auto

# 1. The plan through the editor's forms.
get "$ADMIN" "dom_dialplans.htm" >"$TV_DIR/plans.html"
TOKEN=$(token_of <"$TV_DIR/plans.html")
[ ${#TOKEN} = 32 ] || { tv_fail "no form token on dom_dialplans.htm: $(head -c 400 "$TV_DIR/plans.html")"; exit 1; }
grep -q 'dom_dialplan_edit.htm?dialplan=1"' "$TV_DIR/plans.html" && grep -q '<td>out</td>' "$TV_DIR/plans.html" ||
    tv_fail "1: the plan list does not link plan 1: $(grep -m3 dialplan "$TV_DIR/plans.html")"
post() { tv_ns timeout 30 curl -s -b "$ADMIN" -o "$TV_DIR/post.html" -w '%{http_code}' -d "form_token=$TOKEN" "$@" || true; }
code=$(post -d "dialplanedit=1" "$URL/dom_dialplan_edit.htm")
[ "$code" = 200 ] || tv_fail "1: dialplanedit answered $code"
code=$(post -d "savedial=Save&dialplan=1&name=out" \
    -d "dpz0=0&dpa0=10&dpb0=1&dpc0=00*&dpd0=99*" \
    -d "dpz1=0&dpa1=30&dpb1=2&dpc1=0*&dpd1=" \
    -d "dpz2=0&dpa2=20&dpb2=-&dpc2=09*&dpd2=" \
    -d "dpz3=0&dpa3=5&dpb3=1&dpc3=1xx&dpd3=555*" \
    -d "dpz4=1&dpa4=1&dpb4=-&dpc4=6*" "$URL/dom_dialplan_edit.htm")
[ "$code" = 200 ] || tv_fail "1: savedial answered $code"
tv_wait_for 5 sh -c "cat '$TV_DIR'/log-*.txt | grep -qF 'Received inconsistent input for dial plan, not writing it'" &&
    tv_log "ok: 1: the row naming another plan's entry was refused" || tv_fail "1: no refusal of the foreign entry"
get "$ADMIN" "dom_dialplan_edit.htm?dialplan=1" >"$TV_DIR/edit.html"
order=$(grep -o 'name="dpc[0-9]*" value="[^"]*"' "$TV_DIR/edit.html" | sed 's/.*value="\([^"]*\)"/\1/' | tr '\n' ' ')
if [ "$order" = " 1xx 00* 09* 0* " ] && grep -q '<option value="1">CarrierA</option>' "$TV_DIR/edit.html" &&
    grep -q '<option value="2">CarrierB</option>' "$TV_DIR/edit.html" &&
    ! grep -q '6\*' "$TV_DIR/edit.html"; then
    tv_log "ok: 1: the editor shows the four entries by preference with both trunks offered"
else
    tv_fail "1: editor rows '$order'"; grep -m12 'dp[abc]' "$TV_DIR/edit.html"
fi

# 2. What the test predicts: "user trunk" per number.
predict() {
    tv_ns timeout 30 curl -s -b "$ADMIN" -o "$TV_DIR/test-$1.xml" "$URL/ajax.htm?action=dialplan_test&dialplan=out&input=$1"
    xmllint --noout "$TV_DIR/test-$1.xml" 2>>"$TV_DIR/xmllint.out" || { echo "bad-xml"; return; }
    "$PY" - "$TV_DIR/test-$1.xml" <<'PY'
import re, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
out = root.findtext("output") or ""
m = re.match(r"sip:([^@]*)@", out)
print("%s %s %s" % (m.group(1) if m else "-", root.findtext("trunk") or "-", root.findtext("pref") or "-"))
PY
}
declare -A WANT=([00498912]="99498912 CarrierA 10" [0301234]="301234 CarrierB 30" [0912345]="12345 Not allowed 20"
                 [123]="555123 CarrierA 5")
declare -A GOT
for n in 00498912 0301234 0912345 123; do
    GOT[$n]=$(predict "$n")
    [ "${GOT[$n]}" = "${WANT[$n]}" ] && tv_log "ok: 2: dialplan_test $n -> ${GOT[$n]}" ||
        { tv_fail "2: dialplan_test $n -> '${GOT[$n]}', wanted '${WANT[$n]}'"; cat "$TV_DIR/test-$n.xml"; }
done

# 3. The calls go where the test said.
carrier() {   # name port
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/carrier_uas.xml" -i 127.0.0.1 -p "$2" -m 1 \
        -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" >"$TV_DIR/$1.out" 2>&1 </dev/null) &
    CARRIER_PID=$!
    sip_wait_udp ip netns exec "$TV_NS" "$2"
}
phone() {   # name number
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$SCEN/phone_call.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5072 -s "$2" -set from 201 -set host localhost -au 201 -ap "$P201" -m 1 -nostdin \
        -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" >"$TV_DIR/$1.out" 2>&1 </dev/null)
}
port_of() { [ "$1" = CarrierA ] && echo 5091 || echo 5092; }
answered=0
for n in 00498912 0301234 123; do
    read -r user trunk pref <<<"${GOT[$n]}"
    carrier "carrier-$n" "$(port_of "$trunk")" || { tv_fail "3: carrier $trunk did not start"; continue; }
    pid=$CARRIER_PID
    phone "call-$n" "$n" || tv_fail "3: the phone's call to $n"
    wait "$pid" || tv_fail "3: carrier $trunk for $n ended with $?"
    ruri=$(grep -a -m1 "^INVITE " "$TV_DIR/carrier-$n.msg" | tr -d '\r')
    got_user=$(printf '%s' "$ruri" | sed -n 's/^INVITE sip:\([^@]*\)@.*/\1/p')
    if [ -n "$got_user" ] && [ "$got_user" = "$user" ]; then
        tv_log "ok: 3: $n went to $trunk with Request-URI user $got_user as predicted"
        answered=$((answered + 1))
    else
        tv_fail "3: $n: carrier $trunk got '$ruri', predicted user '$user'"
    fi
done
# The refused number: the phone gets a final error, no carrier sees it.
carrier "carrier-refused" 5091 || tv_fail "3: carrier A did not start"
pid=$CARRIER_PID
phone "call-refused" 0912345
if grep -aqE "^SIP/2.0 4[0-9][0-9] " "$TV_DIR/call-refused.msg" && ! grep -aq "^INVITE " "$TV_DIR/carrier-refused.msg" 2>/dev/null; then
    tv_log "ok: 3: 0912345 (entry \"-\") was refused and reached no carrier"
else
    tv_fail "3: the refused number: $(grep -a "^SIP/2.0" "$TV_DIR/call-refused.msg" | tr -d '\r' | tr '\n' ' ')"
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

# A missed call: 202, sending a display name that tries to add an attribute
# (the exchange shows the account's own name for its extensions), calls 201
# (a registered sipp that rings) and gives up.
NAME='a" onmouseover="x'
sip_register_port 201 "$P201" 5080 "$SIP_PORT" || tv_fail "4: 201 did not register"
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/ringing_uas.xml" -i 127.0.0.1 -p 5080 -m 1 \
    -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/ringing.msg" >"$TV_DIR/ringing.out" 2>&1 </dev/null) &
ring_pid=$!
sip_wait_udp ip netns exec "$TV_NS" 5080
(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/phone_cancel.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5073 -s 201 -set from 202 -set host localhost -set name 'a\" onmouseover=\"x' -au 202 -ap "$P202" \
    -m 1 -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/missed.msg" >"$TV_DIR/missed.out" 2>&1 </dev/null) ||
    { tv_fail "4: 202's call that gives up"; tail -15 "$TV_DIR/missed.out"; }
wait "$ring_pid" || { tv_fail "4: the ringing phone ended with $?"; tail -15 "$TV_DIR/ringing.out"; }
missed_written() { [ "$(ls "$TV_DIR"/cdre/*.xml 2>/dev/null | wc -l)" -ge $((answered + 1)) ]; }
tv_wait_for 10 missed_written || tv_fail "4: no record of the missed call"

# 4. 201's call log.
USER_JAR="$TV_DIR/user.jar"
W201=$(tv_web_password 201)
[ -n "$W201" ] || tv_fail "4: no web password for 201"
login "$USER_JAR" 201 "$W201" user
records_written() { [ "$(ls "$TV_DIR"/cdre/*.xml 2>/dev/null | wc -l)" -ge "$answered" ]; }
tv_wait_for 10 records_written || tv_fail "4: no call records written: $(ls "$TV_DIR")"
for page in usr_callog.htm pac_missed.htm; do
    get "$USER_JAR" "$page" >"$TV_DIR/$page"
    rows=$("$PY" - "$TV_DIR/$page" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
m = re.search(r'<table class="list" id="allcalls">(.*?)</table>', text, re.S)
body = m.group(1) if m else ""
n = 0
for row in re.findall(r"<tr><td>(.*?)</tr>", body, re.S):
    cells = re.findall(r"<td>(.*?)</td>", "<td>" + row, re.S)
    if len(cells) == 4 and re.match(r"^\d\d:\d\d$", cells[3]) and "remote_call.htm?dest=" in row and \
       "usr_adrbook.htm?first=" in row and "addadrbook=Create" in row:
        n += 1
print(n)
PY
)
    [ "$rows" = "$answered" ] && tv_log "ok: 4: $page lists the $rows answered calls with durations and links" ||
        { tv_fail "4: $page lists $rows of $answered calls"; grep -m5 "<tr><td>" "$TV_DIR/$page"; }
    # The missed call: one row, the caller's name as text, no attribute of it.
    missed=$("$PY" - "$TV_DIR/$page" <<'PY'
import re, sys
from html.parser import HTMLParser
text = open(sys.argv[1], errors="replace").read()
m = re.search(r'<table class="list" id="missed">(.*?)</table>', text, re.S)
body = m.group(1) if m else ""
rows = re.findall(r"<tr><td>.*?</tr>", body, re.S)
bad = []
class P(HTMLParser):
    def handle_starttag(self, tag, attrs):
        bad.extend(a for a, _ in attrs if a.startswith("on"))
P().feed(body)
ok = len(rows) == 1 and "number=202&#38;" in rows[0] and "remote_call.htm?dest=202" in rows[0] and not bad
print("ok" if ok else "rows=%d bad=%s" % (len(rows), bad))
PY
)
    [ "$missed" = ok ] && tv_log "ok: 4: $page lists the missed call from 202 with both links, no attribute from the caller" ||
        { tv_fail "4: $page missed calls: $missed"; grep -A3 'id="missed"' "$TV_DIR/$page" | head -8; }
done

# 5. The text export posted back gives the same entries.
entries() { get "$ADMIN" "dom_dialplan_edit.htm?dialplan=1" | grep -o 'name="dp[abc][0-9]*" value="[^"]*"' |
    sed 's/name="dp\(.\)[0-9]*"/\1/' | tr '\n' ' '; }
before=$(entries)
get "$ADMIN" "dom_dialplan_edit.htm?dialplan=1" >"$TV_DIR/edit2.html"
text=$("$PY" - "$TV_DIR/edit2.html" <<'PY'
import re, sys
page = open(sys.argv[1], errors="replace").read()
m = re.search(r"getElementById\('csv'\)\.value = '((?:[^'\\]|\\.)*)';", page)
s = m.group(1) if m else ""
s = s.replace("\\x3c", "<")
print(re.sub(r"\\(.)", lambda g: "\n" if g.group(1) == "n" else g.group(1), s), end="")
PY
)
[ "$(printf '%s' "$text" | grep -c ';')" = 4 ] || tv_fail "5: the export holds '$text'"
code=$(post -d "savedial=1&dialplan=1" --data-urlencode "csv=$text" "$URL/dom_dialplan_edit.htm")
after=$(entries)
[ -n "$before" ] && [ "$before" = "$after" ] && tv_log "ok: 5: the exported text posted back gives the same entries" ||
    tv_fail "5: entries before '$before', after '$after'"

# 6. The test box of the editor page in headless Chromium: the page's script
# asks "dialplan_test" and shows what the curl answer said.
tv_chromium_start 120 "$DEVTOOLS"
if tv_wait_port tcp "$DEVTOOLS"; then
    B() { tv_browser "$@"; }
    out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" auto false)
    # The administrator's "Automatic" login lands on the administrator's
    # own start page, its only domain preselected for the domain pages.
    grep -q "^url $URL/reg_index.htm" <<<"$out" || tv_fail "6: browser login: $(head -c 300 <<<"$out")"
    TRY="(async () => {
        document.getElementById('dialplan_test_input').value = '0301234';
        document.getElementById('dialplan_test_button').click();
        for (let i = 0; i < 100; i++) {
            const o = document.getElementById('dialplan_test_output').textContent;
            if (o) return [o, document.getElementById('dialplan_test_trunk').textContent,
                           document.getElementById('dialplan_test_pref').textContent].join('|');
            await new Promise(r => setTimeout(r, 100));
        }
        return 'no answer';
    })()"
    out=$(B inspect "$URL/dom_dialplan_edit.htm?dialplan=1" "$TRY")
    if grep -qF 'value "sip:301234@localhost;user=phone|CarrierB|30"' <<<"$out" && ! grep -q "^console" <<<"$out"; then
        tv_log "ok: 6: the editor's test box in Chromium shows 301234 on CarrierB, preference 30"
    else
        tv_fail "6: the test box: $out"
    fi
else
    tv_fail "6: chromium's DevTools port never opened"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${DIALPLANS_KEEP:-}" ] && rm -rf "$DIALPLANS_KEEP" && cp -r "$TV_DIR" "$DIALPLANS_KEEP"
tv_finish
