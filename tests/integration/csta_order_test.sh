#!/bin/bash
# A CSTA client's view of order and of its own closed connections, in the
# test's own network namespace (python3 client csta/csta_order.py):
#   1. on the plain web port, 10 SetDoNotDisturb requests one at a time:
#      each DoNotDisturbEvent arrives before its SetDoNotDisturbResponse;
#   2. over TLS (gnutls-cli), 10 SetDoNotDisturb requests in one write:
#      event and answer alternate, each event before its own answer;
#   3. the client opens 1000 connections, each logging in and monitoring
#      40, and closes them: the session count of the status page
#      ("Sessions: PAC=0, HTTP=N", read by the administrator with curl) is
#      back where it was, each closed connection's session was removed;
#   4. the client connects again: its new monitor gets the device's events
#      at once (before the answer of the request that caused them), and no
#      event was dropped for a closed connection.
. "$(dirname "$0")/lib.sh"
tv_require gnutls-cli python3 curl
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
SIP_PORT=5060
PORT=18097
TLS_PORT=18447
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'

tv_netns_setup
tv_default_dir 40 2 || exit 1
WEB40=$(tv_web_password 40)
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
[ -n "$WEB40" ] && [ -n "$ADMIN_PASS" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><http_rate>1000</http_rate><ip_http_port>%s</ip_http_port><ip_https_port>%s</ip_https_port></pbx-config>\n' \
    "$PORT" "$TLS_PORT" >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
tv_wait_port tcp "$PORT" || { tv_fail "no web port"; exit 1; }
tv_wait_port tcp "$TLS_PORT" || { tv_fail "no TLS web port"; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
client() { tv_ns timeout 300 python3 "$HERE/csta/csta_order.py" "$@"; }

# The administrator's view of the session count.
URL="http://127.0.0.1:$PORT"
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
c "$URL/" >/dev/null
c -d "login=1&login_account=admin&login_password=$ADMIN_PASS&login_type=system" "$URL/login.htm" >/dev/null
sessions() {
    c "$URL/reg_status.htm" >/dev/null
    sed -n 's/.*Sessions: PAC=[0-9]*, HTTP=\([0-9]*\);.*/\1/p' "$TV_DIR/body.txt" | head -1
}
START=$(sessions)
[ -n "$START" ] && tv_log "ok: the status page shows $START session(s) at the start" ||
    tv_fail "no session count on reg_status.htm: $(head -c 300 "$TV_DIR/body.txt")"

# 1-2. Order.
out=$(client order 127.0.0.1 "$PORT" "$TLS_PORT" 40 "$WEB40" localhost "$PRIO" 10 2>&1) || tv_fail "order: $out"
sed 's/^/  /' <<<"$out"

# 3. A thousand connections come and go.
out=$(client churn 127.0.0.1 "$PORT" 40 "$WEB40" localhost 1000 2>&1) || tv_fail "churn: $out"
sed 's/^/  /' <<<"$out"
back() { [ "$(sessions)" = "$START" ]; }
if tv_wait_for 10 back; then
    tv_log "ok: 3: after 1000 closed connections the status page shows $START session(s) again"
else
    tv_fail "3: after 1000 closed connections the status page shows $(sessions) sessions, not $START"
fi
removed() { [ "$(LOG | grep -ac "CSTA: Remove HTTP session")" -ge 1000 ]; }
tv_wait_for 10 removed && tv_log "ok: 3: each closed connection's session was removed" ||
    tv_fail "3: only $(LOG | grep -ac "CSTA: Remove HTTP session") sessions removed"

# 4. The client is back.
out=$(client reconnect 127.0.0.1 "$PORT" 40 "$WEB40" localhost 2>&1) || tv_fail "reconnect: $out"
sed 's/^/  /' <<<"$out"
LOG | grep -qa "has closed, message dropped" && tv_fail "4: an event went to a closed connection: $(LOG | grep -a "has closed, message dropped" | head -2)"
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
