#!/bin/bash
# The web server's mends, from real peers on loopback in the test's own
# network namespace:
#   1. the web listener queues 128 connection requests, and 64 connections
#      opened at once are all answered with no request dropped by the kernel
#      (a dropped one waits a second for its retransmission);
#   2. a stored PNG image is sent as "image/png";
#   3. only a listed address gets an administrator session without a
#      password: 127.0.0.1 is not listed and gets the login page,
#      127.0.0.2 (listed as the second line of pw_trusted) gets reg_index.htm;
#   4. the error page of a missing file writes the requested name as text;
#   5. a wrong operator-panel password is answered after the login page's
#      5 seconds;
#   6. no session id is ever written whole to the log.
. "$(dirname "$0")/lib.sh"
tv_require curl python3 ss nstat
HERE="$(cd "$(dirname "$0")" && pwd)"
PORT=18094

tv_netns_setup
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
# The administrator's password "secret" (pw_pass holds its MD5 digest).
SECRET_MD5=$(printf secret | md5sum | cut -d' ' -f1)
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><pw_user>admin</pw_user><pw_pass>%s</pw_pass><pw_trusted>192.0.2.1\n127.0.0.2</pw_trusted></pbx-config>\n' \
    "$SECRET_MD5" >"$TV_DIR/pbx.xml"
ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --http-port "$PORT" --https-port 18445 \
    --no-check-ports --log 9 >"$TV_DIR/stdout.txt" 2>&1 &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
log_has() { LOG | sip_has -F "$1"; }
URL="http://127.0.0.1:$PORT"

# 1. The listen queue, and a burst of 64 connections.
backlog=$(tv_ns ss -ltnH "sport = :$PORT" | awk 'NR == 1 { print $3 }')
[ "$backlog" = 128 ] && tv_log "ok: the web listener queues 128 connection requests" ||
    tv_fail "listen queue of the web port is '$backlog', not 128"
if tv_ns timeout 60 python3 - "$PORT" <<'PY'
import socket, sys, threading
port = int(sys.argv[1])
barrier = threading.Barrier(64)
answers = []
def one():
    barrier.wait()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET /x.cgi/burst HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk: break
        data += chunk
    answers.append(data.startswith(b"HTTP/1.1 500 Loop Detected"))
threads = [threading.Thread(target=one) for _ in range(64)]
for t in threads: t.start()
for t in threads: t.join()
print("answered", sum(answers), "of 64")
sys.exit(0 if sum(answers) == 64 else 1)
PY
then
    # The namespace is the test's own: its counters count this exchange's
    # listeners alone (absolute values, no history file).
    dropped=$(tv_ns nstat -asz TcpExtListenOverflows TcpExtListenDrops | awk '$1 ~ /Listen/ { n += $2 } END { print n + 0 }')
    [ "$dropped" = 0 ] && tv_log "ok: 64 connections at once all answered, none dropped" ||
        tv_fail "$dropped connection requests dropped by a full listen queue"
else
    tv_fail "not every one of 64 connections was answered"
fi

# 2. A stored PNG image.
type=$(tv_ns curl -s -o /dev/null -w '%{content_type}' "$URL/wac/img/agent.png")
[ "$type" = image/png ] && tv_log "ok: a stored PNG image is image/png" || tv_fail "PNG sent as '$type'"

# 3. Trusted addresses: only the listed one.
loc=$(tv_ns curl -s -o /dev/null -w '%{redirect_url}' "$URL/")
case "$loc" in
*/login.htm) tv_log "ok: unlisted 127.0.0.1 gets the login page" ;;
*) tv_fail "127.0.0.1 was sent to '$loc'" ;;
esac
head_out=$(tv_ns curl -s -D - -o /dev/null --interface 127.0.0.2 "$URL/")
loc=$(sed -n 's/^Location: *//Ip' <<<"$head_out" | tr -d '\r')
ADMIN=$(sed -n 's/^Set-Cookie: *session=\([^; ]*\).*/\1/Ip' <<<"$head_out" | tr -d '\r')
if [ "$loc" = reg_index.htm ] && [ ${#ADMIN} = 20 ]; then
    tv_log "ok: listed 127.0.0.2 is the administrator"
else
    tv_fail "127.0.0.2 was sent to '$loc' with session '$ADMIN'"
fi
tv_wait_for 10 log_has "Administrator logged in from 127.0.0.2 (session=${ADMIN:0:4}...)" ||
    tv_fail "no login line with the short session id"

# 4. The error page of a missing file, its name as text.
page=$(tv_ns timeout 20 python3 - "$PORT" "$ADMIN" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.2", int(sys.argv[1])), timeout=15, source_address=("127.0.0.2", 0))
s.sendall(("GET /no<b>such.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: session=%s\r\n\r\n" % sys.argv[2]).encode())
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk: break
    data += chunk
print(data.decode("latin-1"))
PY
)
if grep -q "^HTTP/1.1 404 Not Found" <<<"$page" && grep -qF "<h1>File no&lt;b&gt;such.htm not found</h1>" <<<"$page" &&
    ! grep -qF "<b>such" <<<"$page"; then
    tv_log "ok: the error page writes the requested name as text"
else
    tv_fail "error page: $(tail -5 <<<"$page")"
fi

# 5. A wrong operator-panel password waits 5 seconds.
start=$(date +%s%N)
out=$(tv_ns curl -s -w '\n%{http_code}' --max-time 30 "$URL/pac_login.htm?login_account=40&login_password=wrong")
ms=$(( ($(date +%s%N) - start) / 1000000 ))
if [ "$(tail -1 <<<"$out")" = 404 ] && grep -q "Username or password are not correct" <<<"$out" && [ "$ms" -ge 4900 ]; then
    tv_log "ok: a wrong operator-panel password is answered after ${ms} ms"
else
    tv_fail "wrong operator-panel password: status $(tail -1 <<<"$out") after ${ms} ms"
fi

# 6. A browser logs in (its anonymous session moves to a new id); no id of
# any session is ever logged whole.
jar="$TV_DIR/jar"
tv_ns curl -s -o /dev/null -c "$jar" -b "$jar" "$URL/"
ANON=$(awk '$6 == "session" { print $7 }' "$jar")
loc=$(tv_ns curl -s -o /dev/null -w '%{redirect_url}' -c "$jar" -b "$jar" \
    -d 'login=1&login_account=admin&login_password=secret&login_type=system' "$URL/login.htm")
USER_ID=$(awk '$6 == "session" { print $7 }' "$jar" | cut -d' ' -f1)
case "$loc" in
*/reg_index.htm) tv_log "ok: the administrator logs in with the password" ;;
*) tv_fail "login with the password went to '$loc'" ;;
esac
tv_wait_for 10 log_has "Remove http session ${ANON:0:4}..." || tv_fail "no removal line for the anonymous session"
leaked=0
for id in "$ADMIN" "$ANON" "$USER_ID"; do
    [ ${#id} = 20 ] || { tv_fail "a session id of ${#id} characters: '$id'"; continue; }
    if LOG | sip_has -F "$id"; then
        leaked=1
        tv_fail "session id ${id:0:4}... is written whole: $(LOG | grep -F "$id" | head -2)"
    fi
done
[ "$leaked" = 0 ] && tv_log "ok: no session id is logged whole"

tv_finish
