#!/usr/bin/env bash
# Held calls lists woken by one call: 40 "call_list" requests of 20 logged-in
# administrator sessions wait at tolvard with the current call-state
# version; then sipp starts one call (a caller queued in an agent group).
# Measured: the time from the call's start to the last of the 40 answers,
# against the ceiling of the random delay every woken request sleeps
# (1 499 ms). Three rounds; prints each and the worst ratio (goal: at most
# 1.1 x).
#
#   bench/admin_call_list_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs sipp, curl and python3; runs
# in a private network namespace when it may create one (root), else on
# the host's loopback with high ports. Knobs: ROUNDS (default 3), HELD
# (default 40).
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
ROUNDS="${ROUNDS:-3}"
HELD="${HELD:-40}"
NAME=admin_call_list_bench
CEILING_MS=1499

bench_require "$NAME" sipp curl python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir call-list-bench

RUN=()
if sip_netns_create "tvcalls$$"; then
    NS="tvcalls$$"
    RUN=(ip netns exec "$NS")
fi
PORT=28391
SIP=25391
URL="http://127.0.0.1:$PORT"

DIR="$WORK/tolvard"
mkdir -p "$DIR"
"$HERE/../tools/make_default_config.sh" "$DIR/default.xml" 40 2 >"$WORK/passwords.txt" ||
    { echo "$NAME: make_default_config.sh failed"; exit 1; }
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$WORK/passwords.txt")"
P40="$(sed -n 's/^Extension 40@localhost: SIP password \([^,]*\),.*/\1/p' "$WORK/passwords.txt")"
[ -n "$ADMIN_PASS" ] && [ -n "$P40" ] || { echo "$NAME: no passwords"; exit 1; }
# Agent group 300 whose only agent (41) never registers: its callers wait.
python3 - "$DIR/default.xml" <<'PY'
import sys
path = sys.argv[1]
col = lambda n, v: '<Column name="%s">%s</Column>' % (n, v)
rows = ('<SetEntry table="acds" row="1">' + col("agents", "41") + col("algorithm", "idle") + col("contyp", "always") +
        '</SetEntry><SetEntry table="user_alias" row="3">' + col("user", "3") + col("domain", "1") + col("name", "300") +
        '</SetEntry><SetEntry table="users" row="3">' + col("alias", "3") + col("domain", "1") + col("type", "acds") +
        col("id", "1") + '</SetEntry>')
text = open(path).read()
open(path, "w").write(text.replace("</Config>", rows + "</Config>"))
PY
cat >"$DIR/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$SIP</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>
EOF2
(cd "$DIR" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$DIR" --default default.xml \
    --http-port "$PORT" --https-port 28792 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
for _ in $(seq 100); do "${RUN[@]}" curl -s -o /dev/null "$URL/" && break; sleep 0.1; done

# The caller: queued in the group, hangs up after 3 s (after every answer).
python3 - "$HERE/../tests/integration/acd_queue/uac.xml" "$WORK/caller.xml" <<'PY'
import sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(text.replace("@MIDDLE@", '  <pause milliseconds="3000"/>'))
PY
SESSIONS=$(( (HELD + 1) / 2 ))
: >"$WORK/sessions"
for i in $(seq "$SESSIONS"); do
    jar="$WORK/jar$i"
    "${RUN[@]}" curl -s -c "$jar" -b "$jar" -o /dev/null "$URL/"
    "${RUN[@]}" curl -s -c "$jar" -b "$jar" -o /dev/null -d "login=1&login_account=admin&login_password=$ADMIN_PASS&login_type=system" "$URL/login.htm"
    s=$(awk '$6 == "session" {print $7}' "$jar" | tail -1)
    [ -n "$s" ] || { echo "$NAME: login $i failed"; exit 1; }
    echo "$s" >>"$WORK/sessions"
done

# One round: the current version, HELD requests sent and connected, the
# call started; prints the milliseconds from the start to the last answer.
cat >"$WORK/round.py" <<'PY'
import http.client, re, socket, subprocess, sys, threading, time
port, held, sessions_file, sipp = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
sessions = open(sessions_file).read().split()
def get(session, token, timeout=20):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    c.request("GET", "/ajax.htm?action=call_list&token=" + token, headers={"Cookie": "session=" + session})
    return c
first = get(sessions[0], "none").getresponse().read().decode()
token = re.search(r"<Token>([0-9]+)</Token>", first).group(1)
connections = [get(sessions[i // 2], token) for i in range(held)]
time.sleep(0.5)   # the requests reach their wait (each holds until a change)
done, lock = [], threading.Lock()
def collect(c):
    body = c.getresponse().read().decode()
    with lock:
        done.append((time.time(), "<Token>" in body and "<Call>" in body))
threads = [threading.Thread(target=collect, args=(c,)) for c in connections]
for t in threads: t.start()
start = time.time()
caller = subprocess.Popen(sipp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for t in threads: t.join(25)
caller.wait(30)
if len(done) != held or not all(ok for _, ok in done):
    print("FAIL %d of %d answered with the call" % (sum(1 for _, ok in done if ok), held))
    sys.exit(1)
print("%d" % round((max(t for t, _ in done) - start) * 1000))
PY
worst=0
for r in $(seq "$ROUNDS"); do
    ms=$("${RUN[@]}" python3 "$WORK/round.py" "$PORT" "$HELD" "$WORK/sessions" \
        sipp -sf "$WORK/caller.xml" "127.0.0.1:$SIP" -i 127.0.0.1 -p $((25500 + r)) -mp $((26000 + 10 * r)) -s 300 \
        -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 -nostdin -timeout 20s -timeout_error)
    case "$ms" in ''|*[!0-9]*) echo "$NAME: round $r: $ms"; exit 1 ;; esac
    echo "$NAME: round $r: the last of $HELD held answers $ms ms after the call's start"
    [ "$ms" -gt "$worst" ] && worst=$ms
done
awk -v a="$worst" -v b="$CEILING_MS" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: worst round %d ms against the %d ms delay ceiling: ratio %.2f x (goal <= 1.1)\n", n, a, b, r; exit (r <= 1.1 ? 0 : 1) }'
