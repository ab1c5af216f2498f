#!/bin/bash
# Web logins against tolvard on a fresh working directory (extensions 40
# and 41 on "localhost", tools/make_default_config.sh), with the pages in
# the override directory "html/" (a login form and one line per start page):
#   1. curl -c/-b: the root redirects to "login.htm" with a session cookie;
#      the administrator's "system" login answers 302 to "reg_index.htm",
#      then that page 200 with the new cookie; logout gives the login page
#      and the start page is gone;
#   2. curl: extension 40 logs in as a user ("usr_index.htm") and on the
#      operator panel ("pac_user.htm"), a wrong operator-panel password
#      gets "404 Not found";
#   3. curl: the administrator's 2 MiB upload (with the form token) is taken, a user's is not;
#   4. chromium --headless --dump-dom of the root shows the login form;
#   5. python3 (python3-websocket) drives headless Chromium through its
#      DevTools port, "pbx.test" mapped to the loopback: it fills and
#      submits the form without and with "login_cookie", reports the cookies
#      it kept (HttpOnly, SameSite=Lax; the remembered one persistent with
#      its four words), and after a restart of tolvard is let in by the
#      remembered cookie, on its start page;
#   6. from a second namespace over a veth pair: eight wrong logins at once
#      each wait 5 s while loopback curl is answered at once; then the
#      peer's failures get it blocked while loopback is still answered.
# Usage: web_login_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip
PORT=18180
TLS_PORT=18543
DEVTOOLS=19231

tv_netns_setup
NS2="${TV_NS}-b"
VETH="wl$$"
cleanup_all() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_all EXIT

tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W40="$(tv_web_password 40)"
[ -n "$ADMIN_PASS" ] && [ -n "$W40" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
# Failures of other peers block them after 20 within 10 minutes (the wrong
# logins below stay under that).
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><blacklist_attempts>20</blacklist_attempts><blacklist_period>600000</blacklist_period></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
mkdir -p "$TV_DIR/html"
cat >"$TV_DIR/html/login.htm" <<'EOF'
<html><head><title>Login</title></head><body><h1>Login</h1>
<form method="post" action="login.htm"><input type="hidden" name="login" value="1">
<input name="login_account"><input type="password" name="login_password">
<select name="login_type"><option>auto</option><option>system</option><option>domain</option>
<option>user</option><option>console</option></select>
<input type="checkbox" name="login_cookie" value="true"><input type="submit" value="Login"></form></body></html>
EOF
for page in reg_index.htm dom_index.htm usr_index.htm usr_monitor.htm pac_user.htm pac_logout.htm reg_users.htm; do
    printf '<html><body>page %s</body></html>\n' "$page" >"$TV_DIR/html/$page"
done

start() {
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
        --http-port "$PORT" --https-port "$TLS_PORT" --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
}
start
URL="http://127.0.0.1:$PORT"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
JAR="$TV_DIR/jar.txt"
# curl in the namespace with the cookie jar: prints code, redirect and body.
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code} %{redirect_url}' "$@" || true; }
body() { cat "$TV_DIR/body.txt" 2>/dev/null; }

# 1. The administrator.
rm -f "$JAR"
out=$(c "$URL/")
[ "$out" = "302 $URL/login.htm" ] && grep -q "session" "$JAR" && tv_log "ok: the root redirects to login.htm with a cookie" ||
    tv_fail "root: $out"
out=$(c -d "login=1&login_account=admin&login_password=$ADMIN_PASS&login_type=system" "$URL/login.htm")
[ "$out" = "302 $URL/reg_index.htm" ] && tv_log "ok: administrator \"system\" login: 302 to reg_index.htm" ||
    tv_fail "administrator login: $out"
out=$(c "$URL/reg_index.htm")
[ "$out" = "200 " ] && body | sip_has "page reg_index.htm" && tv_log "ok: reg_index.htm 200 with the new cookie" ||
    tv_fail "reg_index.htm after login: $out $(body)"
out=$(c "$URL/logout.htm")
[ "$out" = "200 " ] && body | sip_has "<form" && out=$(c "$URL/reg_index.htm") && body | sip_has "<form" &&
    tv_log "ok: logout answers the login page and the start page is gone" || tv_fail "logout: $out $(body)"
out=$(c -d "login=1&login_account=admin&login_password=wrong&login_type=system" "$URL/login.htm")
[ "${out%% *}" = 200 ] && body | sip_has "<form" && LOG | sip_has "Login attempt with wrong password" &&
    tv_log "ok: a wrong administrator password gives the login page again" || tv_fail "wrong password: $out"

# 2. A user and the operator panel.
rm -f "$JAR"
c "$URL/" >/dev/null
out=$(c -d "login=1&login_account=40&login_password=$W40&login_type=auto" "$URL/login.htm")
[ "$out" = "302 $URL/usr_index.htm" ] && out=$(c "$URL/") && body | sip_has "page usr_index.htm" &&
    tv_log "ok: extension 40 logs in as a user" || tv_fail "user login: $out $(body)"
rm -f "$JAR"
out=$(c "$URL/pac_login.htm?login_account=40&login_password=$W40")
[ "$out" = "302 $URL/pac_user.htm" ] && out=$(c "$URL/pac_user.htm") && body | sip_has "page pac_user.htm" &&
    tv_log "ok: operator-panel login lands on pac_user.htm" || tv_fail "operator panel: $out $(body)"
out=$(c "$URL/pac_login.htm?login_account=40&login_password=nope")
[ "${out%% *}" = 404 ] && body | sip_has "Username or password are not correct" &&
    tv_log "ok: a wrong operator-panel password: 404" || tv_fail "wrong operator panel: $out"

# 3. Uploads beyond 1 MiB: the administrator's only.
head -c 2097152 /dev/urandom >"$TV_DIR/upload.bin"
rm -f "$JAR"
c "$URL/" >/dev/null
c -d "login=1&login_account=admin&login_password=$ADMIN_PASS&login_type=system" "$URL/login.htm" >/dev/null
# The upload carries the session's form token, read from a stored form.
c "$URL/reg_maintenance.htm" >/dev/null
TOKEN=$(sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/body.txt" | head -1)
[ ${#TOKEN} = 32 ] || tv_fail "no form token in reg_maintenance.htm: $(head -c 300 "$TV_DIR/body.txt")"
out=$(tv_ns timeout 60 curl -s -o /dev/null -w '%{http_code}' -b "$JAR" -F "form_token=$TOKEN" -F "file=@$TV_DIR/upload.bin" \
    "$URL/reg_index.htm" || true)
# The log line may be written just after the answer went out.
form_logged() { LOG | sip_has "Form reg_index.htm with 1 fields"; }
[ "$out" = 200 ] && tv_wait_for 10 form_logged && ! LOG | grep -q "Form reg_index.htm from .* refused" &&
    tv_log "ok: the administrator's 2 MiB upload passes" || tv_fail "administrator upload: $out"
rm -f "$JAR"
c "$URL/" >/dev/null
c -d "login=1&login_account=40&login_password=$W40&login_type=auto" "$URL/login.htm" >/dev/null
out=$(tv_ns timeout 60 curl -s -o /dev/null -w '%{http_code}' -b "$JAR" -F "file=@$TV_DIR/upload.bin" \
    "$URL/usr_index.htm" || true)
[ "$out" != 200 ] && LOG | sip_has "Received too long packet from" && tv_log "ok: a user's 2 MiB upload is refused" ||
    tv_fail "user upload: $out"

# 4. chromium --dump-dom of the root.
CHROME_FLAGS=(--headless --no-sandbox --disable-gpu --no-first-run --disable-dev-shm-usage --disable-extensions
    --host-resolver-rules="MAP pbx.test 127.0.0.1")
tv_ns timeout 60 "$CHROMIUM" "${CHROME_FLAGS[@]}" --user-data-dir="$TV_DIR/chromium-dump" --dump-dom "$URL/" \
    >"$TV_DIR/dom.txt" 2>"$TV_DIR/chromium.err" || tv_fail "chromium --dump-dom: $(tail -3 "$TV_DIR/chromium.err")"
grep -q 'name="login_account"' "$TV_DIR/dom.txt" && grep -q "<form" "$TV_DIR/dom.txt" &&
    tv_log "ok: chromium --dump-dom of the root shows the login form" || tv_fail "dump-dom: $(head -c 300 "$TV_DIR/dom.txt")"

# 5. A browser driven through DevTools.
tv_chromium_start 240 "$DEVTOOLS" --host-resolver-rules="MAP pbx.test 127.0.0.1"
B() { tv_browser "$@"; }
HOSTURL="http://pbx.test:$PORT"
out=$(B login "$HOSTURL/" 40 "$W40" user false)
grep -q "^url $HOSTURL/usr_index.htm" <<<"$out" && grep -q "^text page usr_index.htm" <<<"$out" &&
    tv_log "ok: Chromium logged in through the form" || tv_fail "browser login: $out"
cookies=$(B cookies)
tv_log "cookies kept: $(tr '\n' '|' <<<"$cookies")"
grep -qE '^cookie session=[0-9a-z]{20}; expires session; httponly True; samesite Lax$' <<<"$cookies" &&
    tv_log "ok: the session cookie is kept, HttpOnly and SameSite=Lax" || tv_fail "session cookie: $cookies"
out=$(B open "$HOSTURL/logout.htm")
grep -q "^text Login" <<<"$out" || tv_fail "browser logout: $out"
out=$(B login "$HOSTURL/login.htm" 40 "$W40" auto true)
grep -q "^url $HOSTURL/usr_index.htm" <<<"$out" || tv_fail "remembered login: $out"
cookies=$(B cookies)
tv_log "cookies kept: $(tr '\n' '|' <<<"$cookies")"
grep -qE '^cookie session="[0-9a-z]{20} 40 user [0-9a-f]{32}"; expires persistent; httponly True; samesite Lax$' \
    <<<"$cookies" && tv_log "ok: the remembered login is kept with its four words and its expiry" ||
    tv_fail "remembered cookie: $cookies"
tv_stop_tolvard
start
out=$(B open "$HOSTURL/reg_users.htm")
grep -q "^text page usr_index.htm" <<<"$out" && LOG | sip_has "Restoring existing session" &&
    tv_log "ok: after a restart the remembered cookie lets the browser in, on usr_index.htm" ||
    tv_fail "restore after restart: $out"

# 6. A second namespace over a veth pair.
ip netns add "$NS2"
ip link add "$VETH" type veth peer name "${VETH}b"
ip link set "$VETH" netns "$TV_NS"
ip link set "${VETH}b" netns "$NS2"
tv_ns ip addr add 10.232.0.1/24 dev "$VETH"
tv_ns ip link set "$VETH" up
ip netns exec "$NS2" ip addr add 10.232.0.2/24 dev "${VETH}b"
ip netns exec "$NS2" ip link set "${VETH}b" up
ip netns exec "$NS2" ip link set lo up
FAR="http://10.232.0.1:$PORT"
wrong_logins() { LOG | grep -ac "Login attempt with wrong password"; }
wrong_before=$(wrong_logins)
for i in $(seq 8); do
    (
        jar="$TV_DIR/far-$i.txt"
        ip netns exec "$NS2" timeout 30 curl -s -c "$jar" -b "$jar" -o /dev/null "$FAR/" || true
        ip netns exec "$NS2" timeout 30 curl -s -c "$jar" -b "$jar" -o "$TV_DIR/far-$i.body" \
            -w '%{http_code} %{time_total}\n' -d "login=1&login_account=40&login_password=wrong$i&login_type=auto" \
            "$FAR/login.htm" >"$TV_DIR/far-$i.out" 2>&1 || true
    ) &
done
# The loopback request goes once a wrong login is held in its pause (the
# log folds the further identical lines into "Last message repeated").
one_waiting() { [ "$(wrong_logins)" -gt "$wrong_before" ]; }
tv_wait_for 20 one_waiting || tv_fail "the wrong logins never reached the exchange"
near=$(tv_ns timeout 10 curl -s -o /dev/null -w '%{http_code} %{time_total}' "$URL/x.cgi/near" || true)
wait_far() { for i in $(seq 8); do [ -s "$TV_DIR/far-$i.out" ] || return 1; done; }
tv_wait_for 40 wait_far || tv_fail "the wrong logins never ended"
slow=0
for i in $(seq 8); do
    read -r code secs <"$TV_DIR/far-$i.out" || true
    [ "$code" = 200 ] && awk -v s="$secs" 'BEGIN { exit !(s >= 5) }' && grep -q "<form" "$TV_DIR/far-$i.body" &&
        slow=$((slow + 1))
done
[ "$slow" = 8 ] && tv_log "ok: eight wrong logins from the second namespace each waited 5 s" ||
    tv_fail "wrong logins: $(cat "$TV_DIR"/far-*.out | tr '\n' ' ')"
[ "${near%% *}" = 500 ] && awk -v s="${near#* }" 'BEGIN { exit !(s < 3) }' &&
    tv_log "ok: loopback curl answered meanwhile in ${near#* } s" || tv_fail "loopback during the waits: $near"
# Every request of that peer counts as a failure until it is blocked.
refused=0
for i in $(seq 40); do
    code=$(ip netns exec "$NS2" timeout 10 curl -s -o /dev/null -w '%{http_code}' "$FAR/x.cgi/$i" || true)
    [ "$code" = 000 ] && refused=$((refused + 1))
done
near=$(tv_ns timeout 10 curl -s -o /dev/null -w '%{http_code}' "$URL/x.cgi/near" || true)
[ "$refused" -ge 10 ] && [ "$near" = 500 ] && tv_log "ok: the second namespace is blocked ($refused of 40 refused), loopback is not" ||
    tv_fail "blocking: $refused refused, loopback $near"

tv_finish
