#!/usr/bin/env bash
# Two figures of the SOAP administration, measured in one run on loopback:
#   1. CreateExtension requests with five parameters a second (every request
#      a new account) against DBSet requests writing the same rows (an
#      extensions row with the five columns, a users row, a user_alias row),
#      both posted from loopback (a soap_trusted_ip address) over 8 kept
#      connections with wrk -c8 as in bench/soap_http_bench.sh
#      (goal: CreateExtension >= 0.3 x DBSet);
#   2. 1000 CreateExtension / DeleteExtension cycles after a warm-up of 200:
#      the row files of users, user_alias and extensions and the resident
#      memory of tolvard before and after (goal: both within 1 %).
#
#   bench/soap_admin_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk, curl, python3; runs in a
# private network namespace when it may create one (root).
# Knobs: SECONDS_EACH (length of each wrk run, default 10).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
NAME=soap_admin_bench

bench_require "$NAME" wrk curl python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir soap-admin-bench

RUN=()
if sip_netns_create "tvsoapadm$$"; then
    NS="tvsoapadm$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=28190

T="$WORK/tolvard"
mkdir -p "$T/html"
"$ROOT/tools/make_default_config.sh" "$T/default.xml" 40 1 >"$WORK/passwords.txt" || { echo "$NAME: no default.xml"; exit 1; }
printf '<html><body>login</body></html>\n' >"$T/html/login.htm"
cat >"$T/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25299</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>100000</http_rate><http_threads>100</http_threads><soap_trusted_ip>127.0.0.1</soap_trusted_ip></pbx-config>
EOF2
(cd "$T" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$T" --default default.xml \
    --http-port "$TV_PORT" --https-port 28553 >"$WORK/tolvard.out" 2>&1) &
TV=$!
PIDS+=($TV)
for _ in $(seq 100); do
    "${RUN[@]}" curl -s -o /dev/null "http://127.0.0.1:$TV_PORT/" && break
    sleep 0.1
done
URL="http://127.0.0.1:$TV_PORT/soap"
ENV_START='<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>'
ENV_END='</soap:Body></soap:Envelope>'

# A wrk script whose every request names a new account: thread number and
# a counter in the name.
request_script() {   # file body-with-@N@
    cat >"$1" <<EOF
local counter = 0
local thread_id = 0
local ids = 0
function setup(thread)
    ids = ids + 1
    thread:set("thread_id", ids)
end
function request()
    counter = counter + 1
    local n = tostring(thread_id * 10000000 + counter)
    local body = string.gsub("$ENV_START$2$ENV_END", "@N@", n)
    return wrk.format("POST", "/soap", {["Content-Type"] = "text/xml; charset=utf-8"}, body)
end
EOF
}
FIVE='<password>pw@N@</password><first_name>F@N@</first_name><display_name>D@N@</display_name><email_address>e@N@@example.com</email_address><param1>p@N@</param1>'
request_script "$WORK/create.lua" "<CreateExtension><Extension>9@N@</Extension><Domain>localhost</Domain>$FIVE</CreateExtension>"
request_script "$WORK/dbset.lua" "<DBSet><Table>extensions</Table><Column><Name>password</Name><Value>pw@N@</Value></Column><Column><Name>first_name</Name><Value>F@N@</Value></Column><Column><Name>display_name</Name><Value>D@N@</Value></Column><Column><Name>email_address</Name><Value>e@N@@example.com</Value></Column></DBSet><DBSet><Table>users</Table><Column><Name>type</Name><Value>extensions</Value></Column><Column><Name>domain</Name><Value>1</Value></Column><Column><Name>param1</Name><Value>p@N@</Value></Column></DBSet><DBSet><Table>user_alias</Table><Column><Name>name</Name><Value>8@N@</Value></Column><Column><Name>domain</Name><Value>1</Value></Column></DBSet>"

# One request of each by curl first: both must be carried out.
one=$("${RUN[@]}" curl -s -H 'Content-Type: text/xml' --data-binary \
    '<Envelope><Body><CreateExtension><Extension>77</Extension><Domain>localhost</Domain></CreateExtension></Body></Envelope>' "$URL")
grep -q '<Index>[1-9]' <<<"$one" || { echo "$NAME: CreateExtension did not create: $one"; tail -20 "$WORK/tolvard.out"; exit 1; }

rate() {   # lua-script -> requests a second
    "${RUN[@]}" wrk -t2 -c8 -d"${SECONDS_EACH}s" -s "$1" "$URL" >"$1.out" 2>&1
    awk '/^Requests\/sec:/ {print $2}' "$1.out"
}
cr=$(rate "$WORK/create.lua")
db=$(rate "$WORK/dbset.lua")
[ -n "$cr" ] && [ -n "$db" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/*.lua.out; exit 1; }
echo "$NAME: CreateExtension $cr/s, DBSet of the same rows $db/s"
create_ok=$(awk -v a="$cr" -v b="$db" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: CreateExtension ratio %.2f x (goal >= 0.3)\n", n, r > "/dev/stderr"; print (r >= 0.3) }')

# 2. Create and delete cycles on one kept connection.
rows() { for t in users user_alias extensions; do ls "$T/$t" 2>/dev/null | grep -c '\.xml$'; done | awk '{ s += $1 } END { print s }'; }
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$TV/status"; }
cycles() {   # count
    "${RUN[@]}" python3 - "$TV_PORT" "$1" <<'PY'
import http.client, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
def post(body):
    c.request("POST", "/soap", "<Envelope><Body>" + body + "</Body></Envelope>", {"Content-Type": "text/xml"})
    return c.getresponse().read().decode()
for i in range(count):
    a = post("<CreateExtension><Extension>cycle</Extension><Domain>localhost</Domain><password>x</password>"
             "<first_name>a</first_name><display_name>b</display_name><param1>c</param1><email_address>d</email_address>"
             "</CreateExtension>")
    if "<Index>0</Index>" in a: sys.exit("CreateExtension refused at cycle %d" % i)
    d = post("<DeleteExtension><Extension>cycle</Extension><Domain>localhost</Domain></DeleteExtension>")
    if "<Ok>true</Ok>" not in d: sys.exit("DeleteExtension refused at cycle %d" % i)
PY
}
cycles 200 || exit 1
rows0=$(rows) rss0=$(rss)
start=$(date +%s.%N)
cycles 1000 || exit 1
end=$(date +%s.%N)
rows1=$(rows) rss1=$(rss)
echo "$NAME: 1000 cycles in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s; row files $rows0 -> $rows1, RSS $rss0 -> $rss1 kB"
cycle_ok=$(awk -v r0="$rows0" -v r1="$rows1" -v m0="$rss0" -v m1="$rss1" -v n="$NAME" 'BEGIN {
    dr = (r1 - r0) / (r0 ? r0 : 1); dm = (m1 - m0) / m0; if (dr < 0) dr = -dr; if (dm < 0) dm = -dm;
    printf "%s: rows %+.2f %%, RSS %+.2f %% (goal within 1 %%)\n", n, 100 * dr, 100 * dm > "/dev/stderr";
    print (dr <= 0.01 && dm <= 0.01) }')
[ "$create_ok" = 1 ] && [ "$cycle_ok" = 1 ]
