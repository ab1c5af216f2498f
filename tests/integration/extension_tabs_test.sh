#!/bin/bash
# The tabs of the extension editor ("dom_ext.htm", "dom_ext2.htm",
# "dom_ext3.htm", "dom_exte.htm", "dom_ext4.htm", "dom_ext5.htm",
# "dom_extb.htm", "dom_extm.htm") in headless Chromium (web_login/browser.py
# over DevTools) as the domain administrator 42 of a fresh working directory
# (tools/make_default_config.sh: extensions 40 to 42 on "localhost"), the
# extension edited being 41:
#   1. every tab: status 200 for the domain administrator and 403 for the
#      user 40, the shared tab bar with all eight tabs and its own marked,
#      no console error or failed load, no "{ssi" or "Unknown" text,
#      tidy -q -e without errors, and its editor form saved unchanged leaves
#      41's account and extension rows byte for byte as they were (once on
#      the default rows, once after the jobs below have filled them; the
#      rows are 41's users and extensions rows and its names);
#   2. redirection: forwarding on no answer to 40 after 2 s set on the tab
#      (and the mailbox turned off on the mailbox tab); sipp as 42 calls 41,
#      whose sipp device rings and never answers: after the time-out the
#      device gets CANCEL and 40's sipp device answers;
#   3. phone: a MAC typed as "00:04:13:aa:bb:cc" is stored as 000413AABBCC,
#      the tab shows it and the domain's MAC list (the list command on a
#      page of the override directory) names it for 41;
#   4. black list: 42 added on the black-list tab; 42's next call to 41 gets
#      "486 Black listed Number"; the entry's form saved unchanged keeps its
#      row;
#   5. hostile text ("<script>...", "\"><img src=x onerror=...>") saved in
#      two text fields shows escaped: the fields give back the same text,
#      no element was made of it and no dialog opened;
#   6. a number field given text: the browser refuses the form (pattern);
#      posted anyway, the exchange saves nothing of the form (the other
#      field changed with it stays as it was) and the tab says why;
#   7. the mailbox PIN shows as an empty field and is kept;
#   8. a setting of every tab saved through it (check boxes both ways,
#      selections, numbers, lists) is stored as given;
#   9. the identity tab shows 41's names and adds one; the phone tab lists
#      41's registration.
# Usage: extension_tabs_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy
DEVTOOLS=19293
SIP_PORT=5060
SCEN="$HERE/attendant_flow"
ANSWER="$HERE/answer"

tv_netns_setup
tv_default_dir 40 3 || exit 1
W40="$(tv_web_password 40)"
W42="$(tv_web_password 42)"
[ -n "$W40" ] && [ -n "$W42" ] || { tv_fail "no web passwords in passwords.txt"; exit 1; }
# 42 administers the domain.
sed -i 's|<SetEntry table="extensions" row="3">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="3"><Column name="admin">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 42 a domain administrator"; exit 1; }
# No message-waiting NOTIFYs to the sipp devices (their scenarios expect
# calls only); every call on the application log.
sed -i -e 's|<SetEntry table="extensions" row="1">|&<Column name="mwi">false</Column>|' \
    -e 's|<SetEntry table="extensions" row="2">|&<Column name="mwi">false</Column>|' "$TV_DIR/default.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><camp_enabled>false</camp_enabled><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# The domain's MAC list as the exchange renders it (its list command), on a
# page of the override directory.
mkdir -p "$TV_DIR/html"
printf '%s\n' '<!-- {ssi permission domain} --><!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>MAC</title></head>' \
    '<body><table><!-- {ssi mac_list} --></table></body></html>' >"$TV_DIR/html/macs.htm"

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

# 41 is account 1 + 1 of the default configuration; its row files.
ACC=2
EXT_ROW=$(sed -n 's|.*<id>\([0-9]*\)</id>.*|\1|p' "$TV_DIR/users/$ACC.xml" 2>/dev/null | head -1)
ROWS="$TV_DIR/users/$ACC.xml $TV_DIR/extensions/$EXT_ROW.xml"
grep -q "<display_name>Extension 41</display_name>" "$TV_DIR/extensions/$EXT_ROW.xml" 2>/dev/null ||
    { tv_fail "account $ACC is not 41: $(cat $ROWS 2>&1)"; exit 1; }
# The account's rows: its users and extensions rows and its names.
rows_sum() { cat $ROWS $(grep -l "<user>$ACC</user>" "$TV_DIR"/user_alias/*.xml) | md5sum; }

# The tabs, their editor forms, and curl jars of both roles.
PAGES="dom_ext.htm dom_ext2.htm dom_ext3.htm dom_exte.htm dom_ext4.htm dom_ext5.htm dom_extb.htm dom_extm.htm"
form_of() {
    case "$1" in
    dom_ext.htm) echo edit_extension ;; dom_ext2.htm) echo edit_redirection ;; dom_ext3.htm) echo edit_mailbox ;;
    dom_exte.htm) echo edit_email ;; dom_ext4.htm) echo edit_phone ;; dom_ext5.htm) echo edit_permissions ;;
    dom_extb.htm) echo edit_screening ;; dom_extm.htm) echo edit_monitoring ;;
    esac
}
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

# 1. Each tab as served and in the browser, and saved unchanged.
TABS="JSON.stringify([Array.from(document.querySelectorAll('#ext_tabs a')).map(a => a.getAttribute('href').split('?')[0]),
  (document.querySelector('#ext_tabs a[aria-current=page]') || {getAttribute: () => ''}).getAttribute('href').split('?')[0],
  document.querySelector('h1').textContent])"
check_tab() {   # page
    local page="$1" code rc=0 out
    code=$(get "$DOM_JAR" "$page?id=$ACC")
    [ "$code" = 200 ] || tv_fail "$page: status $code for the domain administrator"
    if grep -q "{ssi\|Unknown" "$TV_DIR/page.html"; then
        tv_fail "$page: template text left: $(grep -o ".\{40\}\({ssi\|Unknown\).\{40\}" "$TV_DIR/page.html" | head -3)"
    fi
    tidy -q -e "$TV_DIR/page.html" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt"; then
        tv_fail "tidy finds errors in $page: $(cat "$TV_DIR/tidy.txt")"
    fi
    code=$(get "$USR_JAR" "$page?id=$ACC")
    [ "$code" = 403 ] || tv_fail "$page: status $code for the user 40, not 403"
    out=$(B inspect "$URL/$page?id=$ACC" "$TABS")
    if grep -q "^console" <<<"$out"; then tv_fail "$page: console: $(grep "^console" <<<"$out")"; fi
    "$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); sys.exit(not (v[0] == sys.argv[2].split() and v[1] == sys.argv[3] and v[2].endswith(" 41")))' \
        "$(value <<<"$out")" "$PAGES" "$page" 2>/dev/null || tv_fail "$page: tab bar or heading: $out"
}
save_unchanged() {   # page [query]
    local page="$1" form before out
    form=$(form_of "$page")
    before=$(rows_sum)
    out=$(B submit "$URL/$page?id=$ACC${2:-}" "(function () { var b = document.querySelector('#$form input[name=editaccount]');
      if (!b) return false; b.click(); return true; })()")
    grep -q "^url $URL/$page" <<<"$out" || tv_fail "$page: the save did not come back to the tab: $(head -3 <<<"$out")"
    [ "$(rows_sum)" = "$before" ] || { tv_fail "$page saved unchanged changed the rows: $(cat $ROWS)"; return 1; }
}
for page in $PAGES; do check_tab "$page"; done
left=$(app_log | grep -a "Unknown SSI command\|Unknown loop\|Dictionary: Item dom_ext" | sort -u | head -5 || true)
[ -z "$left" ] || tv_fail "the tabs' commands or texts are missing: $left"
tv_log "ok: every tab: 200 for the domain administrator, 403 for a user, the tab bar, no console error, no template text, tidy clean"
bad=0
for page in $PAGES; do save_unchanged "$page" || bad=1; done
[ "$bad" = 0 ] && tv_log "ok: every tab saved unchanged leaves 41's rows byte for byte (default rows)"

# 7. The mailbox PIN shows empty and is kept.
PIN=$(sed -n 's|.*<mb_pin>\([^<]*\)</mb_pin>.*|\1|p' "$TV_DIR/extensions/$EXT_ROW.xml")
out=$(B inspect "$URL/dom_ext3.htm?id=$ACC" "JSON.stringify([document.getElementById('mb_pin').value, document.body.innerHTML.indexOf('$PIN') < 0])")
[ -n "$PIN" ] && grep -qF 'value "[\"\",true]"' <<<"$out" && grep -q "<mb_pin>$PIN</mb_pin>" "$TV_DIR/extensions/$EXT_ROW.xml" &&
    tv_log "ok: the mailbox PIN shows as an empty field, is nowhere in the page and is kept" || tv_fail "PIN: $out"

# 2. Forwarding on no answer to 40, with 41's mailbox off.
B fill "$URL/dom_ext2.htm?id=$ACC" editaccount '{"cfn": "40", "cfn_timeout": "2"}' >/dev/null
B fill "$URL/dom_ext3.htm?id=$ACC" editaccount '{"mb_enable": false}' >/dev/null
X="$TV_DIR/extensions/$EXT_ROW.xml"
grep -q "<cfn>40</cfn>" "$X" && grep -q "<cfn_timeout>2</cfn_timeout>" "$X" && grep -q "<mb_enable>false</mb_enable>" "$X" &&
    tv_log "ok: the redirection and mailbox tabs stored cfn 40, cfn_timeout 2 and mb_enable false" ||
    tv_fail "forwarding not stored: $(cat "$X")"
out=$(B inspect "$URL/dom_ext2.htm?id=$ACC" "JSON.stringify([document.getElementById('cfn').value, document.getElementById('cfn_timeout').value])")
grep -qF 'value "[\"40\",\"2\"]"' <<<"$out" && tv_log "ok: the redirection tab shows the stored values" || tv_fail "shown: $out"

device() {   # name port scenario options...
    local name="$1" port="$2" scen="$3"
    shift 3
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$scen" -i 127.0.0.1 -p "$port" -m 1 \
        -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/dev-$name.msg" -trace_logs \
        -log_file "$TV_DIR/dev-$name.log" "$@" >"$TV_DIR/dev-$name.out" 2>&1 </dev/null) &
    eval "DEVPID_$port=\$!"
    tv_wait_port udp "$port" || tv_fail "device $name: sipp does not listen on $port"
}
device_done() {   # port name path
    local pid="DEVPID_$1"
    if [ -n "${!pid}" ] && wait "${!pid}" && grep -q "path: $3" "$TV_DIR/dev-$2.log"; then return 0; fi
    tv_fail "device $2 did not end its scenario with \"$3\""; tail -20 "$TV_DIR/dev-$2.msg"
    return 1
}
caller() {   # name scenario ext
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$2" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -s "$3" -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 -nostdin \
        -timeout 25s -timeout_error -trace_msg -message_file "$TV_DIR/call-$1.msg" -trace_logs \
        -log_file "$TV_DIR/call-$1.log" >"$TV_DIR/call-$1.out" 2>&1 </dev/null)
}
received() { awk '/message received/ { getline; while ($0 ~ /^[ \t\r]*$/) getline; print }' "$1" | tr -d '\r'; }
sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/300/" -e "s/^RING_BODY$/      Content-Length: 0/" \
    "$ANSWER/uas_answer.xml.in" >"$TV_DIR/uas_answer.xml"
sip_register_port 40 "$P40" 5072 "$SIP_PORT" && sip_register_port 41 "$P41" 5074 "$SIP_PORT" ||
    tv_fail "sipp could not register 40 and 41"
device ring-41 5074 "$SCEN/uas_ring.xml"
device answer-40 5072 "$TV_DIR/uas_answer.xml"
caller forward "$ANSWER/uac_call.xml" 41
rc=$?
device_done 5074 ring-41 cancelled && device_done 5072 answer-40 "answered then ended with BYE" && [ "$rc" = 0 ] &&
    tv_log "ok: 41 not answering: after the time-out set on the tab the call went to 40, which answered" ||
    { tv_fail "forwarding 41 to 40: caller rc $rc"; tail -15 "$TV_DIR/call-forward.out"; }

# 3. A MAC on the phone tab.
B fill "$URL/dom_ext4.htm?id=$ACC" editaccount '{"mac": "00:04:13:aa:bb:cc"}' >/dev/null
out=$(B inspect "$URL/dom_ext4.htm?id=$ACC" "document.getElementById('mac').value")
code=$(get "$DOM_JAR" macs.htm)
grep -q "<mac>000413AABBCC</mac>" "$X" && grep -qF 'value "000413AABBCC"' <<<"$out" && [ "$code" = 200 ] &&
    grep -qF '<tr><td>41</td><td>000413AABBCC</td></tr>' "$TV_DIR/page.html" &&
    tv_log "ok: the MAC set on the phone tab is stored cleaned, shown on the tab and in the domain's MAC list" ||
    tv_fail "MAC: $(grep mac "$X"); shown: $out; MAC list ($code): $(cat "$TV_DIR/page.html")"

# 4. 42 on 41's black list.
B fill "$URL/dom_extb.htm?id=$ACC&adrbook=0" addadrbook '{"number": "42", "type": "black", "last": "Pest"}' >/dev/null
# The address book's rows are stored in the binary row format: the entry is
# the one row file that holds the name given.
BOOK=$(grep -la "Pest" "$TV_DIR"/adrbook/* 2>/dev/null | head -1 || true)
[ -n "$BOOK" ] && grep -qa "black" "$BOOK" && grep -qa "42" "$BOOK" ||
    tv_fail "no black-list entry for 42: $(cat "$TV_DIR"/adrbook/* 2>/dev/null | tr -c '[:print:]' ' ')"
out=$(B inspect "$URL/dom_extb.htm?id=$ACC" "JSON.stringify(Array.from(document.querySelectorAll('#book td')).map(t => t.textContent).filter(t => t))")
grep -qF 'value "[\"42\",\"Pest\"]"' <<<"$out" && tv_log "ok: the list tab lists the entry" || tv_fail "list tab: $out"
caller black "$ANSWER/uac_fail.xml" 41
rc=$?
[ "$rc" = 0 ] && received "$TV_DIR/call-black.msg" | grep -q "^SIP/2.0 486 Black listed Number" &&
    tv_log "ok: 42 on 41's black list: its call gets 486 Black listed Number" ||
    tv_fail "black list: caller rc $rc, received: $(received "$TV_DIR/call-black.msg" | tr '\n' '|')"
if [ -n "$BOOK" ]; then
    ENTRY=$(basename "$BOOK"); ENTRY=${ENTRY%%.*}
    before=$(md5sum <"$BOOK")
    out=$(B submit "$URL/dom_extb.htm?id=$ACC&adrbook=$ENTRY" "(function () { var f = document.getElementById('entry');
      if (!f || f.number.value !== '42' || f.type.value !== 'black') return false; f.addadrbook.click(); return true; })()")
    [ "$(md5sum <"$BOOK")" = "$before" ] && grep -q "^url $URL/dom_extb.htm" <<<"$out" &&
        tv_log "ok: the entry opened on the tab and saved unchanged keeps its row" || tv_fail "entry save: $out $(cat "$BOOK")"
fi

# 5. Hostile text in two text fields.
HOSTILE='{"cfb": "<script>alert(1)</script>", "hours_mon": "\"><img src=x onerror=alert(2)>"}'
B fill "$URL/dom_ext2.htm?id=$ACC" editaccount "$HOSTILE" >/dev/null
grep -q "<cfb>.*script" "$X" ||
    tv_fail "hostile text not stored: $(grep cfb "$X")"
SEEN="JSON.stringify([document.getElementById('cfb').value, document.getElementById('hours_mon').value,
  document.querySelectorAll('img[src=x]').length, Array.from(document.scripts).filter(s => s.text.indexOf('alert(') >= 0).length])"
out=$(B inspect "$URL/dom_ext2.htm?id=$ACC" "(function () { var opened = 0; window.alert = function () { opened++; };
  return new Promise(r => setTimeout(() => r(JSON.stringify([JSON.parse($SEEN), opened])), 300)); })()")
grep -qF 'value "[[\"<script>alert(1)</script>\",\"\\\"><img src=x onerror=alert(2)>\",0,0],0]"' <<<"$out" &&
    ! grep -q "^console" <<<"$out" && ! grep -q "^dialog" <<<"$out" &&
    tv_log "ok: hostile text shows escaped in its fields, makes no element and opens no dialog" ||
    tv_fail "hostile text: $out"
get "$DOM_JAR" "dom_ext2.htm?id=$ACC" >/dev/null
grep -q 'id="cfb" name="cfb" value="[^"<>]*script' "$TV_DIR/page.html" &&
    grep -q 'id="hours_mon" name="hours_mon" value="[^"<>]*img src=x onerror=alert(2)[^"<>]*"' "$TV_DIR/page.html" &&
    ! grep -qF '<script>alert(1)' "$TV_DIR/page.html" && ! grep -qF '<img src=x' "$TV_DIR/page.html" &&
    tv_log "ok: the served page holds the hostile text escaped" ||
    tv_fail "served hostile text: $(grep -o 'id="\(cfb\|hours_mon\)"[^>]*' "$TV_DIR/page.html")"

# 6. Text in a number field.
out=$(B inspect "$URL/dom_ext2.htm?id=$ACC" "(function () { var f = document.getElementById('edit_redirection');
  f.cfn_timeout.value = 'ten'; return f.checkValidity(); })()")
grep -q '^value false' <<<"$out" && tv_log "ok: the browser refuses text in a number field" || tv_fail "browser check: $out"
before=$(rows_sum)
out=$(B submit "$URL/dom_ext2.htm?id=$ACC" "(function () { var f = document.getElementById('edit_redirection');
  f.cfn_timeout.removeAttribute('pattern'); f.cfn_timeout.value = 'ten'; f.cfa.value = '43'; f.editaccount.click(); return true; })()")
[ "$(rows_sum)" = "$before" ] && grep -q "Only digits may stand in a number field; nothing was saved." <<<"$out" &&
    tv_log "ok: text in a number field posted anyway: nothing of the form saved, and the tab says so" ||
    tv_fail "number field: $(grep -i "digits" <<<"$out") $(grep "cfa\|cfn_timeout" "$X")"
out=$(B open "$URL/dom_ext2.htm?id=$ACC")
grep -q "Only digits may stand" <<<"$out" && tv_fail "the refusal stays on the next view of the tab"

# 9. The names of 41 on the identity tab (filled in by its script).
out=$(B inspect "$URL/dom_ext.htm?id=$ACC" "document.getElementById('aliases').value")
grep -qF 'value "41"' <<<"$out" || tv_fail "names shown: $out"
B fill "$URL/dom_ext.htm?id=$ACC" editaccount '{"aliases": "41 4141"}' >/dev/null
out=$(B inspect "$URL/dom_ext.htm?id=$ACC" "document.getElementById('aliases').value")
grep -q "<name>4141</name>" $(grep -l "<user>$ACC</user>" "$TV_DIR"/user_alias/*.xml) /dev/null && grep -qF 'value "41 4141"' <<<"$out" &&
    tv_log "ok: the identity tab shows 41's names and adds 4141 to them" || tv_fail "names: $out"

# 8. Settings of every tab set through it (boxes on and off, lists, numbers).
B fill "$URL/dom_ext.htm?id=$ACC" editaccount '{"dnd": true}' >/dev/null
B fill "$URL/dom_ext2.htm?id=$ACC" editaccount '{"cw": false, "cell_dis": "01715550123", "cell_time": "5", "cell_mwi": true, "wakeup": "730", "hours_mon": "8:00-17:00"}' >/dev/null
B fill "$URL/dom_ext3.htm?id=$ACC" editaccount '{"mb_timeout": "20", "mb_size": "50", "name_use": true, "mailbox_escape": "0"}' >/dev/null
B fill "$URL/dom_exte.htm?id=$ACC" editaccount '{"email_vmail": "attach", "vmail_option": "keep", "email_missed": true, "users:email_cdr:id": "cdr@example.com"}' >/dev/null
B fill "$URL/dom_ext4.htm?id=$ACC" editaccount '{"codecs": "0 8", "include_local": false, "adrbook_pref": "personal", "orbits": "700", "extensions:tz:ext_row": "Europe/Berlin"}' >/dev/null
B fill "$URL/dom_ext5.htm?id=$ACC" editaccount '{"block_cid": true, "lines": "2", "picom": "*", "edest": "911"}' >/dev/null
B fill "$URL/dom_extb.htm?id=$ACC" editaccount '{"anonymous": "reject"}' >/dev/null
B fill "$URL/dom_extm.htm?id=$ACC" editaccount '{"barge": "40", "rec_external": "true", "show_wac": true, "log_register": "email_user"}' >/dev/null
missing=""
for pair in dnd=true cw=false cell_dis=01715550123 cell_time=5 cell_mwi=true wakeup=7:30 hours_mon=8:00-17:00 \
    mb_timeout=20 mb_size=50 name_use=true mailbox_escape=0 email_vmail=attach vmail_option=keep email_missed=true \
    codecs="0 8" include_local=false adrbook_pref=personal orbits=700 tz=Europe/Berlin block_cid=true lines=2 \
    "picom=*" edest=911 anonymous=reject barge=40 rec_external=true show_wac=true log_register=email_user; do
    grep -qF "<${pair%%=*}>${pair#*=}</${pair%%=*}>" "$X" || missing="$missing $pair"
done
grep -q "<email_cdr>cdr@example.com</email_cdr>" "$TV_DIR/users/$ACC.xml" || missing="$missing email_cdr"
[ -z "$missing" ] && tv_log "ok: a setting of every tab saved through it" || tv_fail "not stored:$missing; row: $(cat "$X")"
B fill "$URL/dom_ext.htm?id=$ACC" editaccount '{"dnd": false}' >/dev/null
B fill "$URL/dom_ext2.htm?id=$ACC" editaccount '{"cw": true}' >/dev/null
grep -q "<dnd>false</dnd>" "$X" && grep -q "<cw>true</cw>" "$X" &&
    tv_log "ok: check boxes both ways: dnd unchecked stores false, call waiting checked again stores true" ||
    tv_fail "boxes: $(grep "dnd\|<cw>" "$X")"

# 1 again: every tab with the rows filled by the jobs (41 registered, numbers
# on its list), and saved unchanged.
for page in $PAGES; do check_tab "$page"; done
get "$DOM_JAR" "dom_ext4.htm?id=$ACC" >/dev/null
grep -q 'id="reg_table"' "$TV_DIR/page.html" && grep -q "127.0.0.1:5074" "$TV_DIR/page.html" &&
    tv_log "ok: the phone tab lists 41's registration" || tv_fail "no registration of 41 on the phone tab"
bad=0
for page in $PAGES; do save_unchanged "$page" || bad=1; done
[ "$bad" = 0 ] && tv_log "ok: every tab saved unchanged leaves 41's filled rows byte for byte"

tv_finish
