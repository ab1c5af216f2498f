#!/bin/bash
# Forms against tolvard with the stored pages (tools/make_default_config.sh):
#   1. curl as the administrator: "reg_maintenance.htm" carries the session's
#      form token in each form; a URL-encoded and a multipart post act with
#      it (the restart reaches host control, which refuses it outside an
#      appliance build; the upload writes its file), and without
#      it, with a foreign or an empty token act with nothing (one "refused"
#      line each); a GET query acts unless Sec-Fetch-Site, Origin or Referer
#      says another site made it;
#   2. headless Chromium (web_login/browser.py over DevTools), logged in as
#      the administrator, opens a page served by python3 -m http.server on
#      another port that posts the restart form to the exchange and loads an
#      image "reg_index.htm?restart=1": no action and no host-control call;
#      then the restart button of the exchange's own page acts.
# Usage: web_forms_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip
DEVTOOLS=19251
SITE_PORT=18089

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
[ -n "$ADMIN_PASS" ] || { tv_fail "no administrator password in passwords.txt"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
count() { LOG | grep -cF -- "$1" || true; }
more_than() { [ "$(count "$1")" -gt "$2" ]; }   # text n: the log holds more than n such lines
JAR="$TV_DIR/admin.jar"

# 1. curl.
tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/" || true
out=$(tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "login_account=admin" --data-urlencode "login_password=$ADMIN_PASS" -d "login=1&login_type=system" \
    "$URL/login.htm" || true)
[ "$out" = "$URL/reg_index.htm" ] || { tv_fail "administrator login: $out"; exit 1; }
tv_ns timeout 30 curl -s -b "$JAR" -o "$TV_DIR/maint.html" "$URL/reg_maintenance.htm" || true
TOKEN=$(sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/maint.html" | sort -u)
[ "$(grep -c 'name="form_token"' "$TV_DIR/maint.html")" = 2 ] && [ ${#TOKEN} = 32 ] &&
    tv_log "ok: both forms of reg_maintenance.htm carry one 32-character token" ||
    tv_fail "form token: $(head -c 600 "$TV_DIR/maint.html")"
LOG | sip_has -F "$TOKEN" && tv_fail "the form token is in the log"

post() {   # curl-args... -> code
    tv_ns timeout 30 curl -s -b "$JAR" -o /dev/null -w '%{http_code}' "$@" || true
}
# expect action-line refused-delta code-wanted curl-args...
expect() {
    local line="$1" refused="$2" want="$3"
    shift 3
    local a r code
    a=$(count "$line")
    r=$(count "): nothing changed")
    code=$(post "$@")
    if [ "$refused" = 0 ]; then
        tv_wait_for 5 more_than "$line" "$a" || { tv_fail "no \"$line\" for $*: $code"; return; }
    else
        tv_wait_for 5 more_than "): nothing changed" "$r" || { tv_fail "no refusal for $*: $code"; return; }
        [ "$(count "$line")" = "$a" ] || { tv_fail "\"$line\" ran for $*"; return; }
    fi
    [ "$code" = "$want" ] || { tv_fail "status $code for $*"; return; }
    tv_log "ok: $line $([ "$refused" = 0 ] && echo acts || echo refused): $*"
}
R="Host control: reboot refused, not an appliance build"
U="Uploaded file uploaded.bin (3000 bytes)"
# gotodomain is built: its fields reaching the form handler show that it acts.
G="Form reg_index.htm with 1 fields"
# No blanks at the ends: a multipart value loses them.
head -c 3000 /dev/urandom | base64 -w0 | head -c 3000 >"$TV_DIR/up.bin"
expect "$R" 1 200 -d "restart=1" "$URL/reg_maintenance.htm"
expect "$R" 1 200 -d "restart=1&form_token=" "$URL/reg_maintenance.htm"
expect "$R" 1 200 -d "restart=1&form_token=0123456789abcdefghij0123456789ab" "$URL/reg_maintenance.htm"
expect "$R" 0 200 -d "restart=1&form_token=$TOKEN" "$URL/reg_maintenance.htm"
expect "$U" 1 200 -F "upload=1" -F "name=uploaded.bin" -F "file=@$TV_DIR/up.bin" "$URL/reg_maintenance.htm"
expect "$U" 0 200 -F "form_token=$TOKEN" -F "upload=1" -F "name=uploaded.bin" -F "file=@$TV_DIR/up.bin" "$URL/reg_maintenance.htm"
cmp -s "$TV_DIR/up.bin" "$TV_DIR/uploaded.bin" && tv_log "ok: the uploaded file is written whole" ||
    tv_fail "the uploaded file differs"
expect "$G" 0 200 "$URL/reg_index.htm?gotodomain=1"
expect "$G" 0 200 -H "Sec-Fetch-Site: same-origin" "$URL/reg_index.htm?gotodomain=1"
expect "$G" 1 200 -H "Sec-Fetch-Site: same-site" "$URL/reg_index.htm?gotodomain=1"
expect "$G" 1 200 -H "Referer: http://evil.example/x.htm" "$URL/reg_index.htm?gotodomain=1"
# A cross-origin POST is answered 403 before any form handling.
a=$(count "$R")
code=$(post -H "Origin: http://evil.example" -d "restart=1&form_token=$TOKEN" "$URL/reg_maintenance.htm")
[ "$code" = 403 ] && [ "$(count "$R")" = "$a" ] && tv_log "ok: a cross-origin post with the token gets 403 and acts not" ||
    tv_fail "cross-origin post: $code"
[ "$(count "Host control:")" = 1 ] || tv_fail "host-control calls other than the one restart: $(LOG | grep "Host control:")"

# 2. Chromium: another site's page against the exchange's own page.
mkdir -p "$TV_DIR/site"
cat >"$TV_DIR/site/attack.htm" <<EOT
<html><body><h1>elsewhere</h1>
<img src="$URL/reg_index.htm?restart=1">
<form id="f" method="post" action="$URL/reg_maintenance.htm"><input type="hidden" name="restart" value="1"></form>
<script>window.onload = function () { setTimeout(function () { document.getElementById('f').submit(); }, 300); };</script>
</body></html>
EOT
(cd "$TV_DIR/site" && exec ip netns exec "$TV_NS" "$PY" -m http.server "$SITE_PORT" --bind 127.0.0.1 \
    >"$TV_DIR/site.log" 2>&1) &
tv_wait_port tcp "$SITE_PORT" || { tv_fail "the other site never opened"; exit 1; }
tv_chromium_start 200 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
grep -q "^url $URL/reg_index.htm" <<<"$out" || { tv_fail "browser login: $out"; exit 1; }

restarts=$(count "$R")
image_refusals=$(count "Form reg_index.htm from ")
post_refusals=$(count "Cross-site POST from ")
B open "http://127.0.0.1:$SITE_PORT/attack.htm" >"$TV_DIR/attack.out"
tv_wait_for 20 more_than "Form reg_index.htm from " "$image_refusals" &&
    tv_log "ok: the other site's image query acted with nothing ($(LOG | grep "Form reg_index.htm from " | tail -1))" ||
    tv_fail "the image query was not refused: $(cat "$TV_DIR/attack.out")"
tv_wait_for 20 more_than "Cross-site POST from " "$post_refusals" &&
    tv_log "ok: the other site's posted form was refused" || tv_fail "the other site's post was not refused"
grep -q '"GET /attack.htm' "$TV_DIR/site.log" || tv_fail "the other site's page was never fetched"
[ "$(count "$R")" = "$restarts" ] && [ "$(count "Host control:")" = "$restarts" ] &&
    tv_log "ok: no action and no host-control call from the other site" ||
    tv_fail "the other site's forms acted: $(LOG | grep -E "Form action|Host control" | tail -3)"

CLICK="(function () { document.querySelector('#maintenance_restart input[name=restart]').click(); return 1; })()"
B inspect "$URL/reg_maintenance.htm" "$CLICK" >"$TV_DIR/own.out"
tv_wait_for 20 more_than "$R" "$restarts" &&
    tv_log "ok: the restart form of the exchange's own page acts" ||
    tv_fail "the own page's form did not act: $(cat "$TV_DIR/own.out")"

tv_finish
