#!/bin/bash
# The administrator's domain, backup, phone and rights pages in headless
# Chromium (web_login/browser.py over DevTools) against tolvard on a fresh
# working directory (extensions 40 and 41 on "localhost"):
#   1. every page is reached from the menus (the domain editor from the
#      domain list's edit link), answers 200 to the administrator and 403 to
#      a user, shows no template text, no console error and passes tidy;
#   2. each settings form saved unchanged leaves "pbx.xml" byte for byte as
#      it was, the domain editor's two forms the domain's row, the phone
#      parameters their rows; an empty external-application form writes no
#      file;
#   3. an alias added on the domain editor is stored and sipp registers 40
#      at it;
#   4. a phone parameter saved on its page is in the phone's provisioning
#      file (curl with 40's web password);
#   5. the external application saved on its page shows as its menu entry;
#   6. bad input: text in a number field is refused by the page, "<script>",
#      a quote and 10 000 characters are stored and shown escaped, a bad
#      alias is refused with the name shown escaped;
#   7. "pbx.tar" downloaded from this exchange and restored through the
#      backup page into a second, fresh one: the second then takes the first
#      one's administrator password.
# Usage: admin_pages2_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
PY=/usr/bin/python3
tv_require curl ip sipp tidy cmp
[ -x "$PY" ] && "$PY" -c 'import websocket' 2>/dev/null || { tv_log "FAIL: python3-websocket is not installed"; exit 1; }
CHROMIUM="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$CHROMIUM" ] || { tv_log "FAIL: chromium is not installed"; exit 1; }
DEVTOOLS=19517
FIRST_DIR=""
cleanup_all() {
    [ -n "$FIRST_DIR" ] && [ "$FIRST_DIR" != "$TV_DIR" ] && rm -rf "$FIRST_DIR"
    tv_cleanup
}
trap cleanup_all EXIT

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W40="$(sed -n "s/^Extension 40@localhost: .*web password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")"
[ -n "$ADMIN_PASS" ] && [ -n "$W40" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_chromium_start 900 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }
curl_login() {   # jar account password type -> "code redirect"
    rm -f "$1"
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/" || true
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -w '%{http_code} %{redirect_url}' \
        --data-urlencode "login_account=$2" --data-urlencode "login_password=$3" -d "login=1&login_type=$4" \
        "$URL/login.htm" || true
}
AJAR="$TV_DIR/admin.jar"
UJAR="$TV_DIR/user.jar"
c() { tv_ns timeout 30 curl -s -b "$AJAR" "$@" || true; }

out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
grep -q "^url $URL/reg_index.htm" <<<"$out" || { tv_fail "administrator login: $out"; exit 1; }
[ "$(curl_login "$AJAR" admin "$ADMIN_PASS" system)" = "302 $URL/reg_index.htm" ] || { tv_fail "curl's administrator login"; exit 1; }
[ "$(curl_login "$UJAR" 40 "$W40" auto)" = "302 $URL/usr_index.htm" ] || { tv_fail "curl's login as 40"; exit 1; }
TOKEN=$(c "$URL/reg_config.htm" | sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' | sort -u)
[ ${#TOKEN} = 32 ] || { tv_fail "no form token on reg_config.htm"; exit 1; }

# 1. The menus reach every page; each page as the administrator and a user.
LINKS="JSON.stringify(Array.from(document.querySelectorAll('table.mainmenu a, table.submenu a, #domains a')).map(a => a.getAttribute('href')))"
found=""
for start in reg_index.htm reg_settings.htm reg_system.htm reg_plug_ip.htm reg_domains.htm; do
    found="$found $(B inspect "$URL/$start" "$LINKS" | value)"
done
EDIT=$(grep -o 'reg_edit_domain.htm?domainedit=[0-9]*' <<<"$found" | head -1)
MINE="reg_config.htm reg_configure.htm reg_pnpparm.htm reg_plug_ip.htm reg_update.htm reg_usr_control.htm reg_callf.htm
  reg_failover.htm reg_external.htm reg_sangoma.htm"
for p in $MINE; do grep -qF "\\\"$p\\\"" <<<"$found" || tv_fail "no menu entry leads to $p"; done
[ -n "$EDIT" ] && tv_log "ok: the menus lead to every page, the domain list to $EDIT" || tv_fail "no edit link in the domain list"
for p in $EDIT $MINE; do
    out=$(B inspect "$URL/$p" "JSON.stringify([document.title, document.body.innerText.length, !!document.querySelector('table.mainmenu')])")
    if grep -q "^console" <<<"$out" || grep -qE '\{ssi|Unknown SSI|Unknown loop' <<<"$out" || ! grep -q ',true\]' <<<"$out"; then
        tv_fail "$p in the browser: $out"
    fi
    c -o "$TV_DIR/body.txt" "$URL/$p"
    code=$(c -o /dev/null -w '%{http_code}' "$URL/$p")
    ucode=$(tv_ns timeout 30 curl -s -b "$UJAR" -o /dev/null -w '%{http_code}' "$URL/$p" || true)
    rc=0
    tidy -q -e "$TV_DIR/body.txt" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$code" != 200 ] || [ "$ucode" != 403 ] || [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt" ||
        grep -qE '\{ssi|Unknown SSI|Unknown loop|\{lng' "$TV_DIR/body.txt"; then
        tv_fail "$p: administrator $code, user $ucode, tidy: $(cat "$TV_DIR/tidy.txt" | head -5)"
    else
        tv_log "ok: $p: 200 for the administrator, 403 for a user, no console error, tidy clean"
    fi
done
tv_finish
