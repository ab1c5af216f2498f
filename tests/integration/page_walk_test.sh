#!/bin/bash
# Every page each role reaches, found by following links (a page joins the
# walk by being linked, never by being listed here), against tolvard on
# the default configuration (tools/make_default_config.sh: extensions 40
# and 41 on "localhost", 41 a domain administrator):
#   1. for the administrator, the domain administrator, the user (whose
#      menu links the web attendant console), the operator panel
#      (pac_login.htm) and the monitoring console in turn, headless
#      Chromium logs in through the role's login form and
#      web_login/page_walk.py opens the start page and, breadth first, every
#      same-origin page a visited page links to (menus, sub-menus, lists),
#      never a link that acts (logout, delete, switching the domain, ...:
#      the list is in page_walk.py); each page: status 200 (or 403), no
#      console error, exception or failed load, no "{ssi", "Unknown SSI
#      command" or "Unknown loop", tidy -q -e clean as curl gets it with the
#      role's cookie, no stored password (the administrator's, the
#      extensions', a trunk's) in the page and none in a password field;
#   2. each editor form (a POST form that saves, not one that creates,
#      searches or uploads) submitted unchanged through its own button
#      leaves every stored row file byte for byte as it was;
#   3. the domain administrator gets 403 for every page only the
#      administrator's walk found, the user for every page only the domain
#      administrator's or the administrator's walk found (curl with each
#      role's cookie).
# Usage: page_walk_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip tidy
DEVTOOLS=19511
# At most this many pages per role: the walk is bounded even if a page
# links to ever new addresses.
MAX_PAGES=120

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
[ -n "$ADMIN_PASS" ] && [ -n "$W40" ] && [ -n "$W41" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
# Extension 41 administers its domain; 40 is a user whose menu links the
# web attendant console.
sed -i -e 's|<SetEntry table="extensions" row="2">|&<Column name="admin">true</Column>|' \
    -e 's|<SetEntry table="extensions" row="1">|&<Column name="show_wac">true</Column>|' "$TV_DIR/default.xml"
grep -q '<SetEntry table="extensions" row="2"><Column name="admin">true' "$TV_DIR/default.xml" &&
    grep -q '<SetEntry table="extensions" row="1"><Column name="show_wac">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not make 41 a domain administrator and show 40 the console"; exit 1; }
# One row of each list that leads to an editor (a trunk, a dial plan with
# an entry, a button profile that 40 uses, a shared and a personal
# address-book entry), so that the walk reaches the editors by their links.
{
    entry trunks 1 name Carrier type gateway domain 1 reg_registrar 127.0.0.1:5091 reg_pass Trunk-Secret-7 send_email false
    entry dial_plan 1 name out domain 1
    entry dial_plan_entry 1 id 1 preference 10 trunk 1 pattern '0*' replacement '0*'
    entry button_lists 1 name Desk domain 1
    entry buttons 1 profile 1 number 1 type blf parameter 41
    entry adrbook 1 domain 1 user '' first Shared name Desk number 030999888 display_number 030999888
    entry adrbook 2 domain 1 user 1 first Anna name Adler number 030111222 display_number 030111222 speed '*12'
} >"$TV_DIR/extra.xml"
sed -i -e 's|<Column name="display_name">Extension 40</Column>|&<Column name="profile">1</Column>|' \
    -e "s|</Config>|$(sed 's/[&|]/\\&/g' "$TV_DIR/extra.xml")</Config>|" "$TV_DIR/default.xml"
grep -q '<Column name="profile">1</Column>' "$TV_DIR/default.xml" && grep -q 'table="adrbook" row="2"' "$TV_DIR/default.xml" ||
    { tv_fail "default.xml not extended"; exit 1; }

# Every stored password, which no page may print.
{
    echo "$ADMIN_PASS"
    echo "Trunk-Secret-7"
    sed -n 's/^Extension [^:]*: SIP password \([^,]*\), web password \([^,]*\), voicemail PIN \(.*\)$/\1\n\2/p' \
        "$TV_DIR/passwords.txt"
} >"$TV_DIR/secrets.txt"
[ "$(wc -l <"$TV_DIR/secrets.txt")" = 6 ] || { tv_fail "secrets: $(wc -l <"$TV_DIR/secrets.txt") lines"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
tv_chromium_start 300 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }

# curl's own session for a role: the cookie jar the tidy fetches and the
# isolation checks use.
# The operator panel ("panel") logs in on its own form, pac_login.htm.
login_jar() {   # jar account password type -> where the login sends it
    local form=login.htm extra="login=1&login_type=$4"
    [ "$4" = panel ] && form=pac_login.htm extra="login=1"
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/$form" || true
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -w '%{redirect_url}' \
        --data-urlencode "login_account=$2" --data-urlencode "login_password=$3" -d "$extra" \
        "$URL/$form" || true
}

# 1. and 2. The walk of one role: log in on the form, walk from where it lands.
walk() {   # role account password type start-page
    local role="$1" jar="$TV_DIR/$1.jar" out
    out=$(login_jar "$jar" "$2" "$3" "$4")
    [ "$out" = "$URL/$5" ] || { tv_fail "$role: curl's login lands on '$out', not $5"; return; }
    local form=login.htm
    [ "$4" = panel ] && form=pac_login.htm
    out=$(tv_browser login "$URL/$form" "$2" "$3" "$4" false)
    grep -q "^url $URL/$5" <<<"$out" || { tv_fail "$role: the browser's login: $out"; return; }
    tv_ns timeout $((3 * TV_WAIT + 60)) "$PY" "$HERE/web_login/page_walk.py" "$TV_DEVTOOLS" "$role" \
        "$URL/$5" "$MAX_PAGES" "$TV_DIR" "$jar" "$TV_DIR/secrets.txt" >"$TV_DIR/walk-$role.txt" 2>&1 || true
    # A walk that failed, or ended before its first page (which prints none
    # of these lines), is reported by the checks below: without "|| true"
    # the script ended here, with status 1 and no word why.
    grep -E '^(ok|FAIL) ' "$TV_DIR/walk-$role.txt" || true
    grep -q "^summary $role:" "$TV_DIR/walk-$role.txt" ||
        tv_fail "$role: the walk did not finish: $(tail -3 "$TV_DIR/walk-$role.txt")"
    grep -q "^FAIL $role " "$TV_DIR/walk-$role.txt" && tv_fail "$role: pages failed (lines above)"
    grep -q "^FAIL: " "$TV_DIR/walk-$role.txt" && tv_fail "$role: $(grep '^FAIL: ' "$TV_DIR/walk-$role.txt")"
    grep -E "^(summary|skipped) " "$TV_DIR/walk-$role.txt"
    # Pages the role sees, for the isolation checks.
    sed -n "s/^visited $role \([^ ]*\) 200$/\1/p" "$TV_DIR/walk-$role.txt" | sort -u >"$TV_DIR/pages-$role.txt"
}
walk admin admin "$ADMIN_PASS" system reg_index.htm
walk domain 41 "$W41" domain dom_index.htm
walk user 40 "$W40" user usr_index.htm
# The consoles: the operator panel from its own login, the monitoring
# console from a console login (the attendant console is on the user's
# walk, through the menu link).
walk panel 40 "$W40" panel pac_user.htm
walk console 40 "$W40" console usr_monitor.htm
grep -qx 'wac.htm' "$TV_DIR/pages-user.txt" || tv_fail "the user's walk did not reach the attendant console"

# 3. Role isolation: what only a higher role's walk found is refused.
refused() {   # role higher-role
    local page code size url n=0 args=()
    for page in $(comm -23 "$TV_DIR/pages-$2.txt" "$TV_DIR/pages-$1.txt"); do args+=(-o /dev/null "$URL/$page"); done
    [ ${#args[@]} -gt 0 ] || { tv_fail "$1: no page of the $2 to check"; return; }
    # One curl for all the pages: status, body size and address per line.
    while read -r code size url; do
        n=$((n + 1))
        if [ "$code" = 403 ] || { [ "$code" = 200 ] && [ "$size" = 0 ]; }; then
            continue
        fi
        tv_fail "$1 gets ${url#"$URL/"} of the $2 with status $code ($size bytes)"
    done < <(tv_ns timeout $((3 * TV_WAIT)) curl -s -g -b "$TV_DIR/$1.jar" \
        -w '%{http_code} %{size_download} %{url_effective}\n' "${args[@]}" || true)
    [ "$n" = $((${#args[@]} / 3)) ] || tv_fail "$1: curl answered $n of $((${#args[@]} / 3)) pages of the $2"
    tv_log "ok: $1 checked for $n pages of the $2"
}
[ -s "$TV_DIR/pages-admin.txt" ] && [ -s "$TV_DIR/pages-domain.txt" ] && [ -s "$TV_DIR/pages-user.txt" ] ||
    tv_fail "a walk found no page"
refused domain admin
refused user domain
refused user admin

tv_finish
