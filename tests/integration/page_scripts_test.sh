#!/bin/bash
# The shared page scripts in a real browser, against tolvard with the
# stored pages (tools/make_default_config.sh: extensions 40 and 41 on
# "localhost", 41 a domain administrator), headless Chromium driven over
# its DevTools port (web_login/browser.py), the checks of
# page_scripts/checks.js run in each page:
#   1. dom_accounts.htm: clicking the name heading sorts the account list
#      ascending, again descending (sorttable.js); typing a taken name
#      (40) into a new account field shows the "taken" note, a free one
#      (4999) the "free" note, as text (verify_extension.js against the
#      exchange's verify_extension answer); the add form's table does not
#      sort; dom_hunt.htm's night-service field finds the service flag 70
#      and not the extension 40 as typed (verify_service_flag.js);
#   2. dom_create_trunk.htm: the codec editor adds, moves and removes a
#      codec and writes the payload numbers back into the field
#      (codec_selection.js);
#   3. every page: the menu pictures preload.js asks for all load;
#   4. dom_calls.htm: call_list_scripts.js's long poll is answered with the
#      list's version (its rows follow the calls: calls_page_test.sh);
#   5. no console error, exception or failed load on any of these pages.
# Usage: page_scripts_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip
DEVTOOLS=19243

tv_netns_setup
tv_default_dir 40 2 || exit 1
W41="$(tv_web_password 41)"
[ -n "$W41" ] || { tv_fail "no password of 41 in passwords.txt"; exit 1; }
# A hunt group 60 (users row 8) and a service flag 70 (users row 9) for the
# night-service field's check.
{
    entry hunts 1 display Sales
    entry user_alias 8 user 8 domain 1 name 60 display Sales
    entry users 8 alias 8 domain 1 type hunts id 1
    entry srvflags 1 display Night
    entry user_alias 9 user 9 domain 1 name 70 display Night
    entry users 9 alias 9 domain 1 type srvflags id 1
} >"$TV_DIR/extra.xml"
sed -i -e 's|<SetEntry table="extensions" row="2">|&<Column name="admin">true</Column>|' \
    -e "s|</Config>|$(cat "$TV_DIR/extra.xml")</Config>|" "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="2"><Column name="admin">true' "$TV_DIR/default.xml" &&
    grep -q 'table="srvflags"' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 41 a domain administrator and add the hunt group and the flag"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"

tv_chromium_start 300 "$DEVTOOLS" --hide-scrollbars
B() { tv_browser "$@"; }
CHECKS="$(cat "$HERE/page_scripts/checks.js")"
check_json() {   # json python-code: v is the value, the code sets ok
    "$PY" -c 'import json,sys; v=json.loads(sys.argv[1]); ok=False; exec(sys.argv[2]); sys.exit(0 if ok else 1)' "$1" "$2"
}
# Runs one check function of checks.js in a page; prints the value's JSON
# and fails the test on console errors of the page.
run() {   # page function
    local out
    out=$(B inspect "$URL/$1" "(async function () { $CHECKS
        return JSON.stringify({check: await $2(), preload: await tv_preload()}); })()")
    grep '^console' <<<"$out" | sed 's/^/    /' >&2
    grep -q '^console' <<<"$out" && tv_fail "$1: console errors, exceptions or failed loads"
    grep -q "^url $URL/$1" <<<"$out" || tv_fail "$1: the browser is at $(grep '^url' <<<"$out")"
    "$PY" -c 'import json,sys; print(json.loads(sys.argv[1]))' "$(sed -n 's/^value //p' <<<"$out")" 2>/dev/null
}

out=$(B login "$URL/login.htm" "41@localhost" "$W41" domain false)
grep -q "^url $URL/dom_index.htm" <<<"$out" && tv_log "ok: the domain administrator logs in" ||
    { tv_fail "domain administrator login: $out"; tv_finish; }

# 1. Sorting and the account name check.
v=$(run dom_accounts.htm tv_accounts)
values=("$v")
tv_log "dom_accounts.htm: $v"
check_json "$v" "c = v['check']
ok = len(c['up']) >= 2 and c['up'] == sorted(c['before']) and c['down'] == sorted(c['before'], reverse=True) and c['sort'] == 'descending'" &&
    tv_log "ok: the account list sorts by name both ways" || tv_fail "account list sorting: $v"
check_json "$v" "c = v['check']
ok = c['taken'] == 'This name is already taken' and c['free'] == 'Free' and c['markup'] == 0 and c['nosort'] == 0" &&
    tv_log "ok: a taken and a free account name are told apart as typed" || tv_fail "account name check: $v"

# The night-service field of a hunt group names a service flag.
v=$(run "dom_hunt.htm?id=8" tv_service_flag)
tv_log "dom_hunt.htm: $v"
check_json "$v" "c = v['check']
ok = c['field'] and c['bad'] == 'No service flag of this name' and c['ok'] == 'Service flag found' and c['several'] == 'empty'" &&
    tv_log "ok: a service flag and an extension are told apart as typed in the night-service field" ||
    tv_fail "service flag check: $v"

# 2. The codec editor.
v=$(run dom_create_trunk.htm tv_codecs)
values+=("$v")
tv_log "dom_create_trunk.htm: $v"
check_json "$v" "c = v['check']
ok = c['editor'] and c['added'] == '0 8' and c['moved'] == '8 0' and c['removed'] == '0' and c['labels'][2] == 'Up'" &&
    tv_log "ok: the codec editor adds, moves and removes a codec in the field" || tv_fail "codec editor: $v"

# 3. and 4. Preloaded menu pictures; the calls list's long poll.
v=$(run dom_calls.htm tv_calls)
values+=("$v")
tv_log "dom_calls.htm: $v"
check_json "$v" "c = v['check']
ok = c['token'] != '' and c['rows'] == 0 and c['domain'] == 'true'" &&
    tv_log "ok: the calls list's long poll is answered" || tv_fail "calls list: $v"
preloaded=0
for page_value in "${values[@]}"; do
    check_json "$page_value" "p = v['preload']
ok = p['count'] >= 14 and p['broken'] == []" && preloaded=$((preloaded + 1)) || tv_fail "preloading: $page_value"
done
[ "$preloaded" = 3 ] && tv_log "ok: all menu pictures preload on the three pages"

tv_finish
