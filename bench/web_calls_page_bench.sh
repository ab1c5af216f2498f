#!/usr/bin/env bash
# The administrator's calls page under load: "reg_calls.htm" with 200 calls
# up (sipp as 40 calling sipp registered as 41, each call held open until
# the end) against the same bytes served under a ".css" name, which goes
# out as stored, from the same tolvard over the same kept connections,
# measured in one run under wrk -c8. Prints both figures and their ratio
# (goal: the page >= 0.5 x the plain file).
#
#   bench/web_calls_page_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk, curl and sipp; runs in a
# private network namespace (root).
#
# Knobs: SECONDS_EACH (length of each wrk run, default 10), CONNECTIONS
# (default 8), THREADS (wrk threads, default 2), CALLS (default 200); PERF
# names a file for a perf profile of tolvard during the page's run.
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
CONNECTIONS="${CONNECTIONS:-8}"
THREADS="${THREADS:-2}"
CALLS="${CALLS:-200}"
NAME=web_calls_page_bench
SCEN="$HERE/../tests/integration"

bench_require "$NAME" wrk curl sipp python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir calls-page-bench
NS="tvcalls$$"
sip_netns_create "$NS" || { echo "$NAME: no network namespace (needs root)"; exit 1; }
RUN=(ip netns exec "$NS")
PORT=28190
URL="http://127.0.0.1:$PORT"

DIR="$WORK/tolvard"
mkdir -p "$DIR/html"
"$HERE/../tools/make_default_config.sh" "$DIR/default.xml" 40 2 >"$WORK/passwords.txt" ||
    { echo "$NAME: make_default_config.sh failed"; exit 1; }
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$WORK/passwords.txt")"
pass() { sed -n "s/^Extension $1@localhost: SIP password \([^,]*\),.*/\1/p" "$WORK/passwords.txt"; }
P40=$(pass 40); P41=$(pass 41)
cat >"$DIR/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads></pbx-config>
EOF2
(cd "$DIR" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$DIR" --default default.xml \
    --http-port "$PORT" --https-port 28553 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
for _ in $(seq 100); do "${RUN[@]}" curl -s -o /dev/null "$URL/" && break; sleep 0.1; done

# 41 registers from port 5082 and answers every call there; 40 places the calls.
printf 'SEQUENTIAL\n41;[authentication username=41 password=%s];localhost;300\n' "$P41" >"$WORK/reg.csv"
(cd "$WORK" && timeout 30 "${RUN[@]}" sipp -sf "$SCEN/register/register.xml" 127.0.0.1:5060 -i 127.0.0.1 -p 5082 \
    -inf "$WORK/reg.csv" -m 1 -nostdin -timeout 20s -timeout_error >"$WORK/reg.out" 2>&1 </dev/null) ||
    { echo "$NAME: 41 did not register"; tail -5 "$WORK/reg.out"; exit 1; }
(cd "$WORK" && exec "${RUN[@]}" sipp -sf "$SCEN/hold/uas_answer.xml" -i 127.0.0.1 -p 5082 -mp 16100 -m "$CALLS" \
    -nostdin >"$WORK/uas.out" 2>&1 </dev/null) &
PIDS+=($!)
sleep 0.5
(cd "$WORK" && exec "${RUN[@]}" sipp -sf "$SCEN/calls_page/uac_until_bye.xml" 127.0.0.1:5060 -i 127.0.0.1 -p 5070 \
    -mp 17000 -s 41 -au 40 -ap "$P40" -m "$CALLS" -l "$CALLS" -r 50 -nostdin >"$WORK/uac.out" 2>&1 </dev/null) &
PIDS+=($!)

JAR="$WORK/jar"
"${RUN[@]}" curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/"
to=$("${RUN[@]}" curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "login_account=admin" --data-urlencode "login_password=$ADMIN_PASS" -d "login=1&login_type=system" \
    "$URL/login.htm")
case "$to" in */reg_index.htm) ;; *) echo "$NAME: administrator login failed: $to"; exit 1 ;; esac
SESSION=$(awk '$6 == "session" {print $7}' "$JAR" | tail -1)
check() {   # file -> code and bytes of the answer
    "${RUN[@]}" curl -s -H "Cookie: session=$SESSION" -o "$WORK/answer" -w '%{http_code} %{size_download}' "$URL/$1"
}
rows=0
for _ in $(seq 300); do
    check reg_calls.htm >/dev/null
    rows=$(grep -o '?delete_call=' "$WORK/answer" | wc -l)
    [ "$rows" -ge "$CALLS" ] && break
    sleep 0.1
done
[ "$rows" -ge "$CALLS" ] || { echo "$NAME: only $rows calls on the page"; tail -5 "$WORK/uac.out"; exit 1; }
cp "$WORK/answer" "$DIR/html/calls.css"
plain=$(check calls.css)
[ "${plain%% *}" = 200 ] || { echo "$NAME: the plain file is not served: $plain"; exit 1; }
echo "$NAME: reg_calls.htm with $rows calls, $(wc -c <"$DIR/html/calls.css") bytes"

rate() {   # file -> requests a second
    "${RUN[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" -H "Cookie: session=$SESSION" "$URL/$1" \
        >"$WORK/wrk-$1.out" 2>&1
    awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk-$1.out"
}
if [ -n "${PERF:-}" ]; then
    perf record --call-graph dwarf,16384 -F 500 -o "$PERF" -p "$(pgrep -f "tolvard --no-daemon --no-check-ports --dir $DIR" | head -1)" -- sleep "$SECONDS_EACH" >/dev/null 2>&1 &
    PERF_PID=$!
fi
page=$(rate reg_calls.htm)
[ -n "${PERF:-}" ] && wait "$PERF_PID"
stored=$(rate calls.css)
[ -n "$page" ] && [ -n "$stored" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/wrk-*.out; exit 1; }
grep -q "Non-2xx" "$WORK"/wrk-*.out && { echo "$NAME: wrong answers under load"; cat "$WORK"/wrk-*.out; exit 1; }
echo "$NAME: calls page $page requests/s, the same bytes as .css $stored requests/s over $CONNECTIONS kept connections"
awk -v a="$page" -v b="$stored" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: ratio %.2f x (goal >= 0.5)\n", n, r; exit (r >= 0.5 ? 0 : 1) }'
