#!/bin/bash
# Web connections of the running exchange, from real peers on loopback in
# the test's own network namespace:
#   1. curl fetches two URLs over one kept connection (both answered
#      "500 Loop Detected", the dispatcher's answer for "x.cgi/");
#   2. python3 sockets (webconn/http_checks.py): pipelined requests answered
#      in order, a split request with LF LF, a POST answered only after its
#      last byte, lying lengths (400), chunked bodies (501), an unreadable
#      and a missing version, "Connection: CLOSE", NUL bytes, and 1048577
#      bytes without a session cookie closed unanswered;
#   3. time-outs (webconn/slow_checks.py, side by side with 1, 2, 4 and 5): an
#      idle connection after 30 s, a header trickled a byte every 2 s 30 s
#      after its first byte, a body below 500 bytes a second by its deadline;
#   4. gnutls-cli with TLS 1.0 / RC4 gets the answer over HTTPS and resumes
#      its session with -r; garbage on the HTTPS port is closed and the
#      exchange goes on answering;
#   5. a python3 CSTA client (webconn/csta_client.py): a frame in two writes,
#      two frames in one, the device list refused without a session, a
#      length below 8 closing the connection, an idle CSTA connection closed
#      after nat_tcp seconds (8 here) instead of 30;
#   6. slowhttptest from a second namespace over a veth pair holds at most 8
#      connection threads of the exchange while loopback curl is answered;
#   7. the log lines of all this.
. "$(dirname "$0")/lib.sh"
tv_require curl gnutls-cli python3 slowhttptest
HERE="$(cd "$(dirname "$0")" && pwd)"
PORT=18090
TLS_PORT=18443
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'

tv_netns_setup
NS2="${TV_NS}-b"
VETH="wc$$"
cleanup_second_namespace() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_second_namespace EXIT

# nat_tcp, the idle time of a CSTA connection, shortened to 8 s.
NAT_TCP=8
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><nat_tcp>%s</nat_tcp></pbx-config>\n' "$NAT_TCP" \
    >"$TV_DIR/pbx.xml"
ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --http-port "$PORT" --https-port "$TLS_PORT" \
    --no-check-ports --log 9 >"$TV_DIR/stdout.txt" 2>&1 &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
tv_wait_port tcp "$TLS_PORT" || { TV_FAILED=1; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
threads() { ls "/proc/$TV_PID/task" 2>/dev/null | wc -l; }
BASE_THREADS=$(threads)

# 3. The time-outs run in the background meanwhile (about 60 s).
tv_ns timeout 120 python3 "$HERE/webconn/slow_checks.py" 127.0.0.1 "$PORT" >"$TV_DIR/slow.out" 2>&1 &
SLOW_PID=$!

# 1. curl: two URLs over one connection.
out=$(tv_ns timeout 20 curl -sv "http://127.0.0.1:$PORT/x.cgi/a" "http://127.0.0.1:$PORT/x.cgi/b" 2>&1) || true
if [ "$(grep -c '^< HTTP/1.1 500 Loop Detected' <<<"$out")" = 2 ] && grep -qiE 're-?using (existing )?connection' <<<"$out"; then
    tv_log "ok: curl got two answers over one connection"
else
    tv_fail "curl: $(echo "$out" | tail -20)"
fi

# 2. Raw HTTP.
if tv_ns timeout 120 python3 "$HERE/webconn/http_checks.py" 127.0.0.1 "$PORT" >"$TV_DIR/http.out" 2>&1; then
    tv_log "ok: raw HTTP checks ($(grep -c '^ok:' "$TV_DIR/http.out") passed)"
else
    tv_fail "raw HTTP checks:"; cat "$TV_DIR/http.out"
fi

# 4. HTTPS with gnutls-cli, then resumption.
request='GET /x.cgi/tls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
out=$(printf "$request" | tv_ns timeout 20 gnutls-cli --insecure --priority "$PRIO" -p "$TLS_PORT" 127.0.0.1 2>&1) || true
grep -q "^HTTP/1.1 500 Loop Detected" <<<"$out" && grep -qE "ARCFOUR-128" <<<"$out" &&
    tv_log "ok: HTTPS answer over TLS 1.0 / RC4" || { tv_fail "gnutls-cli:"; echo "$out" | tail -30; }
out=$(printf "$request" | tv_ns timeout 20 gnutls-cli --insecure --priority "$PRIO" -p "$TLS_PORT" -r 127.0.0.1 2>&1) || true
grep -q "This is a resumed session" <<<"$out" && tv_log "ok: the HTTPS session resumed with -r" ||
    { tv_fail "no resumption:"; echo "$out" | tail -30; }
garbage=$(tv_ns timeout 20 python3 - "$TLS_PORT" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(b"\x17\x03\x01\x00\x05hello" + bytes(range(256)))
s.settimeout(10)
data = b""
try:
    while True:
        c = s.recv(4096)
        if not c:
            break
        data += c
except Exception:
    pass
print("closed" if data[:1] == b"\x15" else "no alert: %r" % data[:20])
PY
) || true
[ "$garbage" = closed ] && tv_log "ok: garbage on the HTTPS port gets an alert and the close" || tv_fail "garbage on HTTPS: $garbage"

# 5. CSTA.
if tv_ns timeout 60 python3 "$HERE/webconn/csta_client.py" 127.0.0.1 "$PORT" "$NAT_TCP" >"$TV_DIR/csta.out" 2>&1; then
    tv_log "ok: CSTA client ($(grep -c '^ok:' "$TV_DIR/csta.out") checks)"
else
    tv_fail "CSTA client:"; cat "$TV_DIR/csta.out"
fi

wait "$SLOW_PID" && tv_log "ok: time-outs: $(grep -c '^ok:' "$TV_DIR/slow.out") checks" ||
    { tv_fail "time-outs:"; cat "$TV_DIR/slow.out"; }

# 6. slowhttptest from a second namespace over a veth pair (after the
# time-outs, so only its connections and the loopback curl hold threads).
ip netns add "$NS2"
ip link add "$VETH" type veth peer name "${VETH}b"
ip link set "$VETH" netns "$TV_NS"
ip link set "${VETH}b" netns "$NS2"
tv_ns ip addr add 10.231.0.1/24 dev "$VETH"
tv_ns ip link set "$VETH" up
ip netns exec "$NS2" ip addr add 10.231.0.2/24 dev "${VETH}b"
ip netns exec "$NS2" ip link set "${VETH}b" up
ip netns exec "$NS2" ip link set lo up
(cd "$TV_DIR" && ip netns exec "$NS2" timeout 60 slowhttptest -H -c 40 -r 20 -i 5 -l 25 -p 5 \
    -u "http://10.231.0.1:$PORT/" >"$TV_DIR/slowhttptest.out" 2>&1) &
SLOWHTTP_PID=$!
max=0
answered=0
for _ in $(seq 20); do
    sleep 1   # one sample a second while the slow clients hold their connections
    n=$(threads)
    [ "$n" -gt "$max" ] && max=$n
    code=$(tv_ns timeout 10 curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/x.cgi/during") || true
    [ "$code" = 500 ] && answered=$((answered + 1))
done
wait "$SLOWHTTP_PID" 2>/dev/null || true
# The base threads, 8 connections of the remote peer, and one being
# refused or a loopback curl at the moment of the count.
if [ "$max" -le $((BASE_THREADS + 10)) ] && [ "$max" -ge $((BASE_THREADS + 6)) ]; then
    tv_log "ok: slowhttptest held $((max - BASE_THREADS)) connection threads at most (base $BASE_THREADS)"
else
    tv_fail "threads under slowhttptest: max $max, base $BASE_THREADS"; tail -20 "$TV_DIR/slowhttptest.out"
fi
[ "$answered" -ge 18 ] && tv_log "ok: loopback curl answered $answered of 20 times meanwhile" ||
    tv_fail "loopback curl answered only $answered of 20 times"


# 7. Log lines.
for line in "Unsupported CSTA request FlyToMoon" "Received too long packet from 127.0.0.1:" "Closing HTTP connection" \
    "closed the connection" "HTTP request from 127.0.0.1:" "has 8 HTTP connections open" "arrives too slowly, closing" \
    "CSTA frame with length 5 from"; do
    LOG | sip_has -F -- "$line" && tv_log "ok: logged: $line" || tv_fail "not logged: $line"
done
kill -0 "$TV_PID" 2>/dev/null && tv_log "ok: tolvard still runs" || tv_fail "tolvard ended"
tv_finish
