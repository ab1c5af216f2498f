#!/bin/bash
# The editors of the accounts other than extensions, driven as the domain
# administrator of the default configuration (extensions 40 to 42 on
# "localhost", 42 made a domain administrator here) in headless Chromium
# (web_login/browser.py) against tolvard in its own network namespace:
#   1. each kind is created on its editor ("dom_hunt.htm", "dom_conf.htm",
#      "dom_srvflag.htm", "dom_orbit.htm", "dom_callcard.htm",
#      "dom_ivrnode.htm", "dom_att.htm"; "dom_att2.htm" holds the
#      attendant's keys), which links on to the new account; the account
#      list links the account's kind to that editor;
#   2. every editor answers 200 to the domain administrator and 403 to a
#      user, shows no console error or failed load, no "{ssi" or
#      "Unknown" text, passes `tidy -q -e`, and saved unchanged leaves the
#      account's users row and its type row byte for byte as they were;
#   3. the hunt group 700 gets the stage "40 41" on its page; sipp calls it
#      from 42: 40 and 41 both ring, 41 answers and the caller talks to it,
#      40's ringing is cancelled;
#   4. the conference room 710 gets its PINs on its page and has them in
#      its row, and shows them again;
#   5. the service flag 720 gets a schedule on its page, has it in its row
#      and shows it again; the other kinds store what their pages set (a
#      calling card's box cleared is stored as "false"), and the auto
#      attendant's page takes a WAV greeting, shows it and deletes it;
#   6. hostile text in the hunt group's display name and the conference
#      room's name shows as text on their editors and in the account list; no element or dialog comes of it;
#   7. an orbit named 40 (an extension's number) and a conference room
#      named 700 are refused on the page with the name-in-use message, and
#      no row is added; renaming the orbit to 41 on its editor is refused
#      the same way and changes none of its rows, while 731 and 7310 rename it.
# Usage: account_editors_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"
set +eu
trap "" PIPE

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy sox timeout
DEVTOOLS=19517
SIP_PORT=5060
UAC_PORT=5070
DROP_PORT=5072
KEEP_PORT=5074

tv_netns_setup
tv_default_dir 40 3 || exit 1
sed -i 's|<SetEntry table="extensions" row="3">|&<Column name="admin">true</Column>|' "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="3"><Column name="admin">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 42 a domain administrator"; exit 1; }
W42="$(tv_web_password 42)"
W40="$(tv_web_password 40)"
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_chromium_start 400 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }
json() { "$PY" -c 'import json,sys; v=json.loads(json.loads(sys.argv[1])); print(eval(sys.argv[2]))' "$@" 2>/dev/null || true; }
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }

out=$(B login "$URL/login.htm" 42 "$W42" domain false)
grep -q "^url $URL/dom_index.htm" <<<"$out" || { tv_fail "domain administrator login: $out"; exit 1; }

# The rows of an account: its users row file and its type row file.
rows_of() {   # account
    local type row
    type=$(sed -n 's|.*<type>\([a-z]*\)</type>.*|\1|p' "$TV_DIR/users/$1.xml" 2>/dev/null | head -1)
    row=$(sed -n 's|.*<id>\([0-9]*\)</id>.*|\1|p' "$TV_DIR/users/$1.xml" 2>/dev/null | head -1)
    echo "$TV_DIR/users/$1.xml $TV_DIR/$type/$row.xml"
}
row_file() { rows_of "$1" | cut -d' ' -f2; }
cell() {   # account column -> the type row's cell
    sed -n "s|.*<$2>\\(.*\\)</$2>.*|\\1|p" "$(row_file "$1")" 2>/dev/null | head -1
}

# 1. Each kind created on its editor; the editor links on to it and the
# account list links its kind to the editor.
ACCOUNTS="JSON.stringify(Array.from(document.querySelectorAll('#accounts tr')).filter(r => r.querySelector('input[type=checkbox]')).map(r => {
  const a = r.querySelector('a'); return [r.querySelectorAll('td')[1].textContent, a ? a.getAttribute('href') : '', a ? a.textContent : '']; }))"
declare -A ACC
# Posts the page's own create form with the name (as its button would) and
# prints the JSON of [link to the new account, refusal text].
create() {   # page name
    B inspect "$URL/$1" "(async () => { const f = document.getElementById('create_account'); if (!f) return 'no form';
      f.account.value = '$2'; const fd = new FormData(f); fd.append('addacc', f.addacc.value);
      const r = await fetch(f.getAttribute('action'), {method: 'POST', body: new URLSearchParams(fd)});
      const d = new DOMParser().parseFromString(await r.text(), 'text/html');
      const a = d.getElementById('new_account'), e = d.getElementById('user_exists');
      return JSON.stringify([a ? a.getAttribute('href') : '', e ? e.textContent : '']); })()" | value
}
for spec in "dom_hunt.htm 700" "dom_conf.htm 710" "dom_srvflag.htm 720" "dom_orbit.htm 730" "dom_callcard.htm 740" \
    "dom_ivrnode.htm 750" "dom_att.htm 760"; do
    set -- $spec
    got=$(create "$1" "$2")
    href=$(json "$got" "v[0]")
    shown=$(B inspect "$URL/$href" "document.getElementById('aliases') ? document.getElementById('aliases').value : ''" | value)
    if [[ "$href" == "$1?id="* ]] && [ "$shown" = "\"$2\"" ]; then
        tv_log "ok: $2 created on $1, which links on to its editor"
    else
        tv_fail "creating $2 on $1: $got, the editor shows $shown"
    fi
done
list=$(B inspect "$URL/dom_accounts.htm" "$ACCOUNTS" | value)
for spec in "dom_hunt.htm 700 Hunt" "dom_conf.htm 710 Conference" "dom_srvflag.htm 720 Service" \
    "dom_orbit.htm 730 Park" "dom_callcard.htm 740 Calling" "dom_ivrnode.htm 750 IVR" "dom_att.htm 760 Auto"; do
    set -- $spec
    href=$(json "$list" "[r[1] for r in v if r[0]=='$2'][0]")
    label=$(json "$list" "[r[2] for r in v if r[0]=='$2'][0]")
    if [[ "$href" == "$1?id="* ]] && [[ "$label" == "$3"* ]]; then
        ACC[$2]=${href##*=}
        tv_log "ok: the account list links the kind of $2 ($label) to $href"
    else
        tv_fail "account list entry of $2: $href $label ($list)"
    fi
done

SAVE="(function () { var f = document.getElementById('edit_account'); if (!f || !f.editaccount) return false; f.editaccount.click(); return true; })()"
# The settings of each kind, set on its editor as a person would.
fill() {   # page account fields-json
    local out
    out=$(B fill "$URL/$1?id=$2" editaccount "$3")
    grep -q "^url $URL/$1" <<<"$out" && ! grep -q "^FAIL" <<<"$out" || tv_fail "saving $1?id=$2: $(head -c 400 <<<"$out")"
}
shown() {   # page account js-expression -> its JSON on the editor
    B inspect "$URL/$1?id=$2" "$3" | value
}
FIELDS="JSON.stringify(Array.from(document.getElementById('edit_account').elements).filter(e => e.name && e.type != 'hidden' && e.type != 'submit' && e.type != 'file').map(e => e.type == 'checkbox' ? e.name + '=' + e.checked : e.name + '=' + e.value))"
has_cells() {   # account column=value...
    local acc="$1" c bad=""
    shift
    for c in "$@"; do [ "$(cell "$acc" "${c%%=*}")" = "${c#*=}" ] || bad+=" ${c%%=*}=$(cell "$acc" "${c%%=*}")"; done
    [ -z "$bad" ] || { echo "$bad"; return 1; }
}

# 3. The hunt group 700 rings 40 and 41 in its first stage.
H=${ACC[700]}
fill dom_hunt.htm "$H" '{"display": "Sales", "st1_ext": "40 41", "st1_dur": "30"}'
bad=$(has_cells "$H" display=Sales "st1_ext=40 41" st1_dur=30) &&
    tv_log "ok: the hunt group's page stored the stage 40 41 for 30 s" || tv_fail "hunt group row:$bad $(cat "$(row_file "$H")")"
out=$(shown dom_hunt.htm "$H" "$FIELDS")
grep -qF '\"st1_ext=40 41\",\"st1_dur=30\"' <<<"$out" && tv_log "ok: the hunt group's page shows its stage again" ||
    tv_fail "hunt group page shows: $out"
P40=$(tv_password 40); P41=$(tv_password 41); P42=$(tv_password 42)
sip_register_port 40 "$P40" "$DROP_PORT" "$SIP_PORT" && sip_register_port 41 "$P41" "$KEEP_PORT" "$SIP_PORT" || exit 1
SCEN="$HERE/hunt"
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/uas_dropped.xml" -i 127.0.0.1 -p "$DROP_PORT" \
    -mp 6020 -m 1 -nostdin -trace_msg -message_file "$TV_DIR/drop.msg" >"$TV_DIR/drop.out" 2>&1 </dev/null) &
DROP=$!
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/uas_kept.xml" -i 127.0.0.1 -p "$KEEP_PORT" \
    -mp 6010 -rtp_echo -m 1 -nostdin -trace_msg -message_file "$TV_DIR/keep.msg" >"$TV_DIR/keep.out" 2>&1 </dev/null) &
KEEP=$!
tv_wait_port udp "$KEEP_PORT" && tv_wait_port udp "$DROP_PORT" || tv_fail "the members' sipp do not listen"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$SCEN/uac_call.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$UAC_PORT" -mp 6000 -s 700 -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 \
    -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/uac.msg" >"$TV_DIR/uac.out" 2>&1 </dev/null)
uac_rc=$?
wait "$DROP"; drop_rc=$?
wait "$KEEP"; keep_rc=$?
if [ "$drop_rc" = 0 ] && grep -aq "^INVITE sip" "$TV_DIR/drop.msg" && grep -aq "^CANCEL " "$TV_DIR/drop.msg"; then
    tv_log "ok: 40 rang and was cancelled when 41 answered"
else
    tv_fail "40: sipp rc $drop_rc"; tail -15 "$TV_DIR/drop.out"
fi
if [ "$keep_rc" = 0 ] && [ "$uac_rc" = 0 ] && grep -aq "^BYE " "$TV_DIR/keep.msg"; then
    tv_log "ok: 41 rang and answered; the caller talked to it and hung up"
else
    tv_fail "41: sipp rc $keep_rc, caller rc $uac_rc"; tail -15 "$TV_DIR/keep.out"; tail -15 "$TV_DIR/uac.out"
fi

# 4. The conference room 710 with its PINs.
C=${ACC[710]}
fill dom_conf.htm "$C" '{"name": "Board", "type": "open", "pin": "4711", "upin": "1234"}'
bad=$(has_cells "$C" name=Board type=open pin=4711 upin=1234) &&
    tv_log "ok: the conference room's page stored its PINs" || tv_fail "conference row:$bad $(cat "$(row_file "$C")")"
out=$(shown dom_conf.htm "$C" "$FIELDS")
grep -qF '\"type=open\",\"pin=4711\",\"upin=1234\"' <<<"$out" && tv_log "ok: the conference room's page shows its PINs again" ||
    tv_fail "conference page shows: $out"

# 5. The service flag 720 on a schedule.
F=${ACC[720]}
fill dom_srvflag.htm "$F" '{"display": "Night", "mode": "clock", "mon": "8:00-12:00 13:00-17:00", "fri": "8:00-15:00", "holiday": "12/25 01/01"}'
bad=$(has_cells "$F" display=Night mode=clock "mon=8:00-12:00 13:00-17:00" fri=8:00-15:00 "holiday=12/25 01/01" tue=) &&
    tv_log "ok: the service flag's page stored its schedule" || tv_fail "service flag row:$bad $(cat "$(row_file "$F")")"
out=$(shown dom_srvflag.htm "$F" "$FIELDS")
grep -qF '\"mode=clock\"' <<<"$out" && grep -qF '\"mon=8:00-12:00 13:00-17:00\",\"tue=\",\"wed=\",\"thu=\",\"fri=8:00-15:00\",\"sat=\",\"sun=\",\"holiday=12/25 01/01\"' <<<"$out" &&
    tv_log "ok: the service flag's page shows its schedule again" || tv_fail "service flag page shows: $out"

# The other kinds: a few settings each, so that the unchanged saves below
# keep filled rows.
O=${ACC[730]}; K=${ACC[740]}; I=${ACC[750]}; A=${ACC[760]}
fill dom_orbit.htm "$O" '{"name": "Lobby", "reminder": "false"}'
bad=$(has_cells "$O" name=Lobby reminder=false) && tv_log "ok: the orbit's page stored its name and reminder" || tv_fail "orbit row:$bad"
fill dom_callcard.htm "$K" '{"block_cid": true, "intern": true, "balthres": "1.00", "autodial": "nanpa"}'
bad=$(has_cells "$K" block_cid=true intern=true balthres=1.00 autodial=nanpa callback=) &&
    tv_log "ok: the calling card's page stored its boxes and threshold" || tv_fail "calling card row:$bad"
fill dom_callcard.htm "$K" '{"intern": false}'
bad=$(has_cells "$K" block_cid=true intern=false callback=) && tv_log "ok: a box cleared on the calling card's page is stored as false" ||
    tv_fail "calling card row after clearing a box:$bad"
fill dom_ivrnode.htm "$I" '{"display": "Menu", "match": "^4[01]$", "soap_uri": "action:goto?dest=41", "timeout": "5", "mute": "false"}'
bad=$(has_cells "$I" display=Menu 'match=^4[01]$' 'soap_uri=action:goto?dest=41' timeout=5 mute=false) &&
    tv_log "ok: the IVR node's page stored its rules and actions" || tv_fail "IVR row:$bad"
fill dom_att.htm "$A" '{"display": "Reception", "operator": "40", "timeout": "10", "verify": "false", "flag": "720", "night": "41", "name_trigger": "9", "wc1": "720"}'
bad=$(has_cells "$A" display=Reception operator=40 timeout=10 verify=false flag=720 night=41 name_trigger=9 wc1=720 se=) &&
    tv_log "ok: the attendant's page stored its menu, night service and dial by name" || tv_fail "attendant row:$bad"
fill dom_att2.htm "$A" '{"input_1": "1", "prompt_1": "aa_sales", "code_1": "700", "input_9": "9*", "code_9": "41"}'
bad=$(has_cells "$A" input_1=1 prompt_1=aa_sales code_1=700 'input_9=9*' code_9=41 operator=40) &&
    tv_log "ok: the attendant's key page stored its keys and kept the rest" || tv_fail "attendant keys:$bad"
# A greeting uploaded on the attendant's page, shown there, and deleted.
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/greeting.wav" synth 1 sine 440 vol 0.3 || tv_fail "sox could not make the greeting"
out=$(B submit "$URL/dom_att.htm?id=$A" "$SAVE" 'input[name=g0]' "$TV_DIR/greeting.wav")
GREETING="$TV_DIR/recordings/att$A.wav"
cmp -s "$GREETING" "$TV_DIR/greeting.wav" && [ "$(cell "$A" wavfile)" = "recordings/att$A.wav" ] &&
    grep -q "recordings/att$A.wav" <<<"$out" && tv_log "ok: the attendant's main greeting was uploaded on its page and is shown there" ||
    tv_fail "greeting upload: $(cell "$A" wavfile) $(ls "$TV_DIR/recordings" 2>&1) $(head -c 300 <<<"$out")"
out=$(B submit "$URL/dom_att.htm?id=$A" "(function () { var f = document.getElementById('delete_greeting'); if (!f) return false;
  f.file.value = 'wavfile'; f.deletewav.click(); return true; })()")
[ ! -s "$GREETING" ] && ! grep -q "recordings/att$A.wav" <<<"$out" && tv_log "ok: the greeting was deleted on the attendant's page" ||
    tv_fail "greeting delete: $(ls -l "$GREETING" 2>&1)"

# TV_SCREENSHOT_DIR=DIR keeps pictures (1280 x 800) of the account list and
# of an extension's editor, taken before the hostile names below; 40 and 41
# get names for them.
if [ -n "${TV_SCREENSHOT_DIR:-}" ]; then
    list=$(B inspect "$URL/dom_accounts.htm" "$ACCOUNTS" | value)
    E40=$(json "$list" "[r[1] for r in v if r[0]=='40'][0]")
    E41=$(json "$list" "[r[1] for r in v if r[0]=='41'][0]")
    B fill "$URL/$E40" editaccount '{"first_name": "Anna", "display_name": "Berg", "email_address": "anna.berg@example.com"}' >/dev/null
    B fill "$URL/$E41" editaccount '{"first_name": "Jonas", "display_name": "Weber"}' >/dev/null
    B screenshot "$URL/dom_accounts.htm" "$TV_SCREENSHOT_DIR/dom_accounts.png" 1280x800 >/dev/null
    B screenshot "$URL/$E40" "$TV_SCREENSHOT_DIR/dom_ext.png" 1280x800 >/dev/null
    [ -s "$TV_SCREENSHOT_DIR/dom_accounts.png" ] && [ -s "$TV_SCREENSHOT_DIR/dom_ext.png" ] &&
        tv_log "ok: pictures of the account list and of 40's editor in $TV_SCREENSHOT_DIR" || tv_fail "the pictures were not taken"
fi

# 6. Hostile text in the names: text on the editors and in the account list.
EVIL='<script>alert(1)</script>"><img src=x onerror=alert(1)>'
EVIL_JSON=$("$PY" -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$EVIL")
fill dom_hunt.htm "$H" "{\"display\": $EVIL_JSON}"
fill dom_conf.htm "$C" "{\"name\": $EVIL_JSON}"
[ "$(cell "$H" display)" = '&lt;script&gt;alert(1)&lt;/script&gt;&quot;&gt;&lt;img src=x onerror=alert(1)&gt;' ] ||
    [ "$(cell "$H" display)" = "$EVIL" ] || tv_fail "the hostile display name was not stored as given: $(cell "$H" display)"
NOBAD="document.querySelectorAll('img[src=\"x\"], img[onerror]').length == 0 && Array.from(document.scripts).every(s => s.textContent.indexOf('alert(1)') < 0)"
for spec in "dom_hunt.htm $H display" "dom_conf.htm $C name"; do
    set -- $spec
    out=$(B inspect "$URL/$1?id=$2" "JSON.stringify([document.getElementById('edit_account').elements['$3'].value == $EVIL_JSON, $NOBAD])")
    grep -qF 'value "[true,true]"' <<<"$out" && ! grep -q "^console\|^FAIL" <<<"$out" &&
        tv_log "ok: $1 shows the hostile name as the field's text, no element or dialog comes of it" ||
        tv_fail "hostile name on $1: $out"
done
out=$(B inspect "$URL/dom_accounts.htm" "JSON.stringify([Array.from(document.querySelectorAll('#accounts a')).filter(a => a.textContent.indexOf($EVIL_JSON) >= 0).length, $NOBAD])")
grep -qF 'value "[2,true]"' <<<"$out" && ! grep -q "^console\|^FAIL" <<<"$out" &&
    tv_log "ok: the account list shows both hostile names as link text, no element or dialog comes of them" ||
    tv_fail "hostile names in the account list: $out"

# 7. A name in use: refused with the message, nothing added.
count_rows() { ls "$TV_DIR/users" "$TV_DIR/user_alias" "$TV_DIR/orbits" "$TV_DIR/conferences" 2>/dev/null | md5sum; }
before=$(count_rows)
for spec in "dom_orbit.htm 40" "dom_conf.htm 700"; do
    set -- $spec
    got=$(create "$1" "$2")
    [ "$(json "$got" "v[1]")" = "The name is already in use; nothing was created or changed." ] && [ -z "$(json "$got" "v[0]")" ] &&
        tv_log "ok: $1 refuses the name $2 that is in use, with the message" || tv_fail "duplicate $2 on $1: $got"
done
[ "$(count_rows)" = "$before" ] && [ "$(grep -c "Create User: The name 40 is already in use" <(LOG))" -ge 1 ] &&
    tv_log "ok: the refused names added no account, alias or type row" || tv_fail "rows after the refusals: $(ls "$TV_DIR/users")"
# The same refusal on an editor: a new name in use leaves the whole form
# unsaved; a free one renames the account.
files=$(rows_of "$O")
before_rows=$(cat $files | md5sum)
out=$(B fill "$URL/dom_orbit.htm?id=$O" editaccount '{"aliases": "41", "name": "Changed"}')
grep -q "The name is already in use; nothing was created or changed." <<<"$out" && [ "$(cat $files | md5sum)" = "$before_rows" ] &&
    tv_log "ok: renaming the orbit to 41 on its editor is refused with the message, its rows unchanged" ||
    tv_fail "rename to 41: $(head -c 300 <<<"$out") $(cat $files)"
fill dom_orbit.htm "$O" '{"aliases": "731 7310", "name": "Lobby 2"}'
out=$(shown dom_orbit.htm "$O" "JSON.stringify([document.getElementById('aliases').value, document.getElementById('name').value])")
[ "$out" = '"[\"731 7310\",\"Lobby 2\"]"' ] && tv_log "ok: the orbit's editor renames it to 731 and 7310" ||
    tv_fail "orbit after renaming: $out"

# 2. Every editor: the browser's view, the served text, a user's 403, and
# an unchanged save.
COOKIE=$(B cookies | sed -n 's/^cookie \([^=]*=[^;]*\);.*/\1/p' | head -1)
[ -n "$COOKIE" ] || { tv_fail "no session cookie in the browser"; exit 1; }
UJAR="$TV_DIR/user.jar"
tv_ns timeout 30 curl -s -c "$UJAR" -b "$UJAR" -o /dev/null "$URL/" || true
tv_ns timeout 30 curl -s -c "$UJAR" -b "$UJAR" -o /dev/null --data-urlencode "login_account=40" \
    --data-urlencode "login_password=$W40" -d "login=1&login_type=auto" "$URL/login.htm" || true
check_editor() {   # page account
    local page="$1?id=$2" out code rc files before
    out=$(B inspect "$URL/$page" "JSON.stringify([document.title, !!document.querySelector('table.mainmenu'), !!document.getElementById('edit_account'), document.body.innerText.indexOf('{ssi') < 0 && document.body.innerText.indexOf('Unknown') < 0])")
    grep -qF 'true,true,true]"' <<<"$out" && ! grep -q "^console\|^FAIL" <<<"$out" &&
        tv_log "ok: $page shows its menus and form, no console error" || tv_fail "$page in the browser: $out"
    code=$(tv_ns timeout 30 curl -s -b "$COOKIE" -o "$TV_DIR/body.txt" -w '%{http_code}' "$URL/$page" || true)
    rc=0
    tidy -q -e "$TV_DIR/body.txt" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$code" != 200 ] || grep -q "{ssi\|Unknown SSI\|Unknown loop" "$TV_DIR/body.txt" || [ "$rc" -ge 2 ] ||
        grep -q "Error:" "$TV_DIR/tidy.txt"; then
        tv_fail "$page as served: $code, $(grep -o "{ssi[^}]*}" "$TV_DIR/body.txt" | head -3) $(cat "$TV_DIR/tidy.txt")"
    else
        tv_log "ok: $page answers 200, passes tidy -q -e and holds no template text"
    fi
    code=$(tv_ns timeout 30 curl -s -b "$UJAR" -o "$TV_DIR/user_body.txt" -w '%{http_code}' "$URL/$page" || true)
    [ "$code" = 403 ] && ! grep -q "edit_account" "$TV_DIR/user_body.txt" && tv_log "ok: a user gets 403 for $page" ||
        tv_fail "a user's $page: $code"
    files=$(rows_of "$2")
    cat $files >/dev/null 2>&1 || { tv_fail "no row files for account $2: $files"; return; }
    before=$(cat $files | md5sum)
    out=$(B submit "$URL/$page" "$SAVE")
    [ "$(cat $files | md5sum)" = "$before" ] && grep -q "^url $URL/$1" <<<"$out" &&
        tv_log "ok: $page saved unchanged leaves the account's rows byte for byte" ||
        tv_fail "$page saved unchanged changed the rows: $(head -c 300 <<<"$out") $(cat $files)"
}
for spec in "dom_hunt.htm 700" "dom_conf.htm 710" "dom_srvflag.htm 720" "dom_orbit.htm 730" "dom_callcard.htm 740" \
    "dom_ivrnode.htm 750" "dom_att.htm 760" "dom_att2.htm 760"; do
    set -- $spec
    [ -n "${ACC[$2]}" ] && check_editor "$1" "${ACC[$2]}"
done
# TV_SCREENSHOT_DIR=DIR keeps a picture of two of the editors, and one of
# the administrator's status page (the browser logs in as the administrator).
if [ -n "${TV_SCREENSHOT_DIR:-}" ]; then
    B screenshot "$URL/dom_hunt.htm?id=$H" "$TV_SCREENSHOT_DIR/dom_hunt.png" >/dev/null
    B screenshot "$URL/dom_att.htm?id=$A" "$TV_SCREENSHOT_DIR/dom_att.png" >/dev/null
    ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
    out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
    grep -q "^url $URL/reg_index.htm" <<<"$out" || tv_fail "administrator login for the picture: $(head -c 300 <<<"$out")"
    B screenshot "$URL/reg_status.htm" "$TV_SCREENSHOT_DIR/reg_status.png" 1280x800 >/dev/null
    [ -s "$TV_SCREENSHOT_DIR/reg_status.png" ] && tv_log "ok: a picture of reg_status.htm in $TV_SCREENSHOT_DIR" ||
        tv_fail "the picture of reg_status.htm was not taken"
fi

tv_finish
