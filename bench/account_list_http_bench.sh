#!/usr/bin/env bash
# Account list page 1 per second: a logged-in domain administrator's
# "dom_accounts.htm" of a domain of 100 extensions (25 rows a page) against
# a stored file of the same size served as it is, from the same tolvard
# over the same kept connections, measured in one run under wrk -c8.
# Prints both figures and their ratio (goal: the list >= 0.4 x the file).
#
#   bench/account_list_http_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk and curl; runs in a
# private network namespace when it may create one (root), else on the
# host's loopback with high ports.
#
# Knobs: SECONDS_EACH (length of each wrk run, default 10), CONNECTIONS
# (default 8), THREADS (wrk threads, default 2).
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
CONNECTIONS="${CONNECTIONS:-8}"
THREADS="${THREADS:-2}"
NAME=account_list_http_bench

bench_require "$NAME" wrk curl python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir account-list-bench

RUN=()
if sip_netns_create "tvacct$$"; then
    NS="tvacct$$"
    RUN=(ip netns exec "$NS")
fi
PORT=28091
URL="http://127.0.0.1:$PORT"

DIR="$WORK/tolvard"
mkdir -p "$DIR/html"
"$HERE/../tools/make_default_config.sh" "$DIR/default.xml" 1000 100 >"$WORK/passwords.txt" ||
    { echo "$NAME: make_default_config.sh failed"; exit 1; }
# Extension 1000 administers the domain; its session shows the domain.
W1000="$(sed -n "s/^Extension 1000@localhost: .*web password \([^,]*\),.*/\1/p" "$WORK/passwords.txt")"
sed -i 's|<SetEntry table="extensions" row="1">|&<Column name="admin">true</Column>|' "$DIR/default.xml"
[ -n "$W1000" ] && grep -q '<SetEntry table="extensions" row="1"><Column name="admin">true' "$DIR/default.xml" ||
    { echo "$NAME: could not make 1000 a domain administrator"; exit 1; }
cat >"$DIR/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25099</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads></pbx-config>
EOF2

(cd "$DIR" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$DIR" --default default.xml \
    --http-port "$PORT" --https-port 28454 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
for _ in $(seq 100); do "${RUN[@]}" curl -s -o /dev/null "$URL/" && break; sleep 0.1; done
JAR="$WORK/jar"
"${RUN[@]}" curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/"
to=$("${RUN[@]}" curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "login_account=1000" --data-urlencode "login_password=$W1000" -d "login=1&login_type=domain" \
    "$URL/login.htm")
case "$to" in */dom_index.htm) ;; *) echo "$NAME: domain administrator login failed: $to"; exit 1 ;; esac
SESSION=$(awk '$6 == "session" {print $7}' "$JAR" | tail -1)
[ -n "$SESSION" ] || { echo "$NAME: no session cookie"; exit 1; }
check() {   # path -> status and bytes of the answer
    "${RUN[@]}" curl -s -H "Cookie: session=$SESSION" -o "$WORK/answer" -w '%{http_code} %{size_download}' "$URL/$1"
}
page=$(check dom_accounts.htm)
rows=$(grep -o '?id=[0-9]*' "$WORK/answer" | sort -u | wc -l)
[ "${page%% *}" = 200 ] && [ "$rows" -ge 25 ] || { echo "$NAME: no account list ($page, $rows links)"; exit 1; }
cp "$WORK/answer" "$DIR/html/same_size.css"
plain=$(check same_size.css)
[ "${plain%% *}" = 200 ] || { echo "$NAME: the plain file is not served: $plain"; exit 1; }
echo "$NAME: page 1 of $rows accounts, ${page#* } bytes"

rate() {   # path -> requests a second
    "${RUN[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" -H "Cookie: session=$SESSION" "$URL/$1" \
        >"$WORK/wrk-$2.out" 2>&1
    awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk-$2.out"
}
listed=$(rate dom_accounts.htm list)
stored=$(rate same_size.css file)
[ -n "$listed" ] && [ -n "$stored" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/wrk-*.out; exit 1; }
grep -q "Non-2xx" "$WORK"/wrk-*.out && { echo "$NAME: wrong answers under load"; cat "$WORK"/wrk-*.out; exit 1; }
echo "$NAME: account list page 1 $listed requests/s, a stored file of its size $stored requests/s over $CONNECTIONS kept connections"
awk -v a="$listed" -v b="$stored" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: ratio %.2f x (goal >= 0.4)\n", n, r; exit (r >= 0.4 ? 0 : 1) }'
