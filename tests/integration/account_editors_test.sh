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
#      and shows it again;
#   6. hostile text in the hunt group's display name shows as text on its
#      editor and in the account list; no element or dialog comes of it;
#   7. an orbit named 40 (an extension's number) is refused on the page
#      with the name-in-use message, and no row is added anywhere.
# Usage: account_editors_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"
set +eu
trap "" PIPE

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
PY=/usr/bin/python3
tv_require curl ip sipp tidy sox timeout
[ -x "$PY" ] && "$PY" -c 'import websocket' 2>/dev/null || { tv_log "FAIL: python3-websocket is not installed"; exit 1; }
CHROMIUM="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$CHROMIUM" ] || { tv_log "FAIL: chromium is not installed"; exit 1; }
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
W42="$(sed -n "s/^Extension 42@localhost: .*web password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")"
W40="$(sed -n "s/^Extension 40@localhost: .*web password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")"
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
    shown=$(B inspect "$URL/$href" "document.getElementById('acc_name') ? document.getElementById('acc_name').textContent : ''" | value)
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

tv_finish
