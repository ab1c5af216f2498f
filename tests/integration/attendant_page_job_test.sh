#!/bin/bash
# An auto attendant set up on its pages and reached by key, as a domain
# administrator does it: in headless Chromium (web_login/browser.py)
# against tolvard in its own network namespace, on the default
# configuration (extensions 40 to 42 on "localhost", 42 made a domain
# administrator here):
#   1. "Add extensions" on "dom_accounts.htm" creates 101 with a SIP
#      password; a sipp device registers as 101 with it;
#   2. "dom_att.htm" creates the auto attendant 500 and links on to it;
#      on "dom_att2.htm" key 1 is given the destination 101; the attendant's
#      row holds input_1 "1" and code_1 "101", the page shows them again,
#      answers without console errors, and saved unchanged leaves the rows
#      byte for byte;
#   3. a sipp caller (extension 40) calls 500, is answered and keys 1 as an
#      RFC 4733 event (sipp's dtmf_2833_1.pcap): 101's device gets the
#      INVITE, answers and hangs up, and the caller gets the BYE.
# Usage: attendant_page_job_test.sh [build-dir]
# (needs chromium, python3-websocket, sip-tester, espeak-ng, sox, iproute2;
# a missing tool fails the test). Every wait is bounded.
. "$(dirname "$0")/lib.sh"
set +eu
trap "" PIPE

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp sox espeak-ng timeout
sip_require_dtmf_pcaps "1" || { tv_log "FAIL: sipp's RFC 4733 captures are missing"; exit 1; }
DEVTOOLS=19533
SIP_PORT=5060
CALLER_PORT=5070
DEVICE_PORT=5072

tv_netns_setup
tv_default_dir 40 3 || exit 1
sed -i 's|<SetEntry table="extensions" row="3">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="3"><Column name="admin">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 42 a domain administrator"; exit 1; }
W42="$(tv_web_password 42)"
tv_make_prompts "$TV_DIR/audio_en" aa_welcome_auto=welcome aa_enter_extension_number=extension \
    aa_no_answer="no answer" bi_active=active || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
tv_chromium_start 300 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }
json() { "$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); print(eval(sys.argv[2]))' "$@" 2>/dev/null || true; }

out=$(B login "$URL/login.htm" 42 "$W42" domain false)
grep -q "^url $URL/dom_index.htm" <<<"$out" || { tv_fail "domain administrator login: $out"; exit 1; }

# The rows of an account: its users row file and its type row file.
rows_of() {   # account
    local type row
    type=$(sed -n 's|.*<type>\([a-z]*\)</type>.*|\1|p' "$TV_DIR/users/$1.xml" 2>/dev/null | head -1)
    row=$(sed -n 's|.*<id>\([0-9]*\)</id>.*|\1|p' "$TV_DIR/users/$1.xml" 2>/dev/null | head -1)
    echo "$TV_DIR/users/$1.xml $TV_DIR/$type/$row.xml"
}
cell() {   # account column -> the type row's cell
    sed -n "s|.*<$2>\\(.*\\)</$2>.*|\\1|p" "$(rows_of "$1" | cut -d' ' -f2)" 2>/dev/null | head -1
}
ACCOUNTS="JSON.stringify(Array.from(document.querySelectorAll('#accounts tr')).filter(r => r.querySelector('input[type=checkbox]')).map(r => {
  const a = r.querySelector('a'); return [r.querySelectorAll('td')[1].textContent, a ? a.getAttribute('href') : '']; }))"

# 1. Extension 101 from "Add extensions", registered by its sipp device.
SIP101=Att-Sip-4711x
ADD="(function () { var f = document.getElementById('add_extensions'); if (!f || !f.pass_sip1) return false;
  f.account1.value = '101'; f.first_name1.value = 'Desk'; f.pass_sip1.value = '$SIP101'; f.pass_web1.value = 'Att-Web-0815x';
  f.addacc.click(); return true; })()"
B submit "$URL/dom_accounts.htm" "$ADD" >/dev/null
accounts=$(B inspect "$URL/dom_accounts.htm" "$ACCOUNTS" | value)
EXT_LINK=$(json "$accounts" "[r[1] for r in v if r[0]=='101'][0]")
if [[ "$EXT_LINK" == dom_ext.htm\?id=* ]]; then
    tv_log "ok: 101 was created on \"Add extensions\" and the account list links it to its editor"
else
    tv_fail "101 not in the account list: $accounts"
    exit 1
fi
sip_register_port 101 "$SIP101" "$DEVICE_PORT" "$SIP_PORT" &&
    tv_log "ok: sipp registers as 101 with the SIP password set on the page" || exit 1

# 2. The attendant 500 and its key 1.
CREATE="(async () => { const f = document.getElementById('create_account'); if (!f) return 'no form';
  f.account.value = '500'; const fd = new FormData(f); fd.append('addacc', f.addacc.value);
  const r = await fetch(f.getAttribute('action'), {method: 'POST', body: new URLSearchParams(fd)});
  const d = new DOMParser().parseFromString(await r.text(), 'text/html');
  const a = d.getElementById('new_account'); return a ? a.getAttribute('href') : ''; })()"
href=$(B inspect "$URL/dom_att.htm" "$CREATE" | value | tr -d '"')
A=${href##*=}
if [[ "$href" == "dom_att.htm?id="* ]] && [ "$(sed -n 's|.*<type>\(.*\)</type>.*|\1|p' "$TV_DIR/users/$A.xml" 2>/dev/null)" = attendants ]; then
    tv_log "ok: the auto attendant 500 was created on dom_att.htm, which links on to it"
else
    tv_fail "creating the attendant 500 on dom_att.htm: \"$href\""
    exit 1
fi
out=$(B inspect "$URL/dom_att.htm?id=$A" "document.querySelector('#att_nav a').getAttribute('href')")
grep -qF "value \"dom_att2.htm?id=$A\"" <<<"$out" && tv_log "ok: the attendant's page links to its keys page" ||
    tv_fail "no link to the keys page: $out"
out=$(B fill "$URL/dom_att2.htm?id=$A" editaccount '{"input_1": "1", "code_1": "101"}')
grep -q "^url $URL/dom_att2.htm" <<<"$out" && ! grep -q "^FAIL" <<<"$out" || tv_fail "saving the keys: $(head -c 400 <<<"$out")"
[ "$(cell "$A" input_1)" = 1 ] && [ "$(cell "$A" code_1)" = 101 ] &&
    tv_log "ok: key 1 of the attendant leads to 101 in its row" ||
    tv_fail "attendant row after the keys page: $(cat $(rows_of "$A") 2>&1)"
KEYS="JSON.stringify([document.querySelector('input[name=input_1]').value, document.querySelector('input[name=code_1]').value])"
out=$(B inspect "$URL/dom_att2.htm?id=$A" "$KEYS")
if grep -qF 'value "[\"1\",\"101\"]"' <<<"$out" && ! grep -q "^console" <<<"$out"; then
    tv_log "ok: the keys page shows key 1 and 101 again, without console errors"
else
    tv_fail "the keys page shows: $out"
fi
before=$(cat $(rows_of "$A") | md5sum)
B fill "$URL/dom_att2.htm?id=$A" editaccount '{}' >/dev/null
B fill "$URL/dom_att.htm?id=$A" editaccount '{}' >/dev/null
[ "$(cat $(rows_of "$A") | md5sum)" = "$before" ] &&
    tv_log "ok: both attendant pages saved unchanged leave its rows byte for byte" ||
    tv_fail "an unchanged save changed the attendant's rows: $(cat $(rows_of "$A"))"

# 3. 40 calls 500 and keys 1: 101's device rings, answers and hangs up.
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/attendant_flow/uas_answer_bye.xml" \
    -i 127.0.0.1 -p "$DEVICE_PORT" -m 1 -nostdin -timeout 50s -timeout_error -trace_msg \
    -message_file "$TV_DIR/dev101.msg" >"$TV_DIR/dev101.out" 2>&1 </dev/null) &
DEV=$!
tv_wait_port udp "$DEVICE_PORT" || tv_fail "101's sipp does not listen on $DEVICE_PORT"
KEY="  <nop><action><exec play_pcap_audio=\"$SIP_DTMF_PCAPS/dtmf_2833_1.pcap\"/></action></nop>
  <recv request=\"BYE\"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
    ]]>
  </send>
  <pause milliseconds=\"300\"/>"
"$PY" - "$HERE/attendant_keys/caller.xml.in" "$TV_DIR/caller.xml" "$KEY" <<'PY'
import sys
open(sys.argv[2], "w").write(open(sys.argv[1]).read().replace("@STEPS@", sys.argv[3]))
PY
P40=$(tv_password 40)
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/caller.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$CALLER_PORT" -mp 6100 -s 500 -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 \
    -nostdin -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 \
    </dev/null)
caller_rc=$?
wait "$DEV"
dev_rc=$?
if grep -aq "^INVITE sip:101@" "$TV_DIR/dev101.msg" && [ "$dev_rc" = 0 ]; then
    tv_log "ok: key 1 on the attendant 500 rang 101's device, which answered and hung up"
else
    tv_fail "101's device: sipp rc $dev_rc, $(grep -ac '^INVITE' "$TV_DIR/dev101.msg" 2>/dev/null) INVITEs"
    tail -15 "$TV_DIR/dev101.out"
    grep -aE "Attendant|attendant" "$TV_DIR"/log-*.txt 2>/dev/null | tail -10
fi
[ "$caller_rc" = 0 ] && tv_log "ok: the caller was answered by the attendant and got 101's hang-up" ||
    { tv_fail "the caller: sipp rc $caller_rc"; tail -15 "$TV_DIR/caller.out"; }

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
