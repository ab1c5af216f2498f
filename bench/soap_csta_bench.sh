#!/usr/bin/env bash
# SOAP GetForwarding requests a second (one extension's forwarding list)
# against DBGet requests (two cells of an extension row, as in
# soap_http_bench.sh), both posted from loopback (a soap_trusted_ip address)
# over 8 kept connections (wrk -c8) to the same tolvard, three rounds in one
# run (goal: GetForwarding >= 0.8 x DBGet, the median of the rounds).
#
#   bench/soap_csta_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk, curl, python3; runs in a
# private network namespace when it may create one (root).
# Knob: SECONDS_EACH (length of each wrk run, default 5).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-5}"
NAME=soap_csta_bench

bench_require "$NAME" wrk curl python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir soap-csta-bench
RUN=()
if sip_netns_create "tvsoapc$$"; then
    NS="tvsoapc$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=28182
T="$WORK/tolvard"
mkdir -p "$T"
"$ROOT/tools/make_default_config.sh" "$T/default.xml" 40 1 >"$WORK/passwords.txt" || { echo "$NAME: no default.xml"; exit 1; }
cat >"$T/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25198</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads><soap_trusted_ip>127.0.0.1</soap_trusted_ip></pbx-config>
EOF2
(cd "$T" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$T" --default default.xml \
    --http-port "$TV_PORT" --https-port 28544 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
URL="http://127.0.0.1:$TV_PORT/soap"
FWD='<Envelope><Body><GetForwarding><device>40</device></GetForwarding></Body></Envelope>'
SETF='<Envelope><Body><SetForwarding><device>40</device><forwardingType>forwardBusy</forwardingType><activateForward>true</activateForward><forwardDN>41</forwardDN></SetForwarding></Body></Envelope>'
DBGET='<Envelope><Body><DBGet><Table>extensions</Table><Index>1</Index><Column><Name>display_name</Name></Column><Column><Name>mb_timeout</Name></Column></DBGet></Body></Envelope>'
for _ in $(seq 100); do
    "${RUN[@]}" curl -s -o /dev/null -H 'Content-Type: text/xml' --data-binary "$DBGET" "$URL" && break
    sleep 0.1
done
# A forwarding to list, so the answer has an item with its values.
"${RUN[@]}" curl -s -o /dev/null -H 'Content-Type: text/xml' --data-binary "$SETF" "$URL"
"${RUN[@]}" curl -s -o "$WORK/fwd.xml" -H 'Content-Type: text/xml' --data-binary "$FWD" "$URL"
grep -q '<csta:forwardDN>41</csta:forwardDN>' "$WORK/fwd.xml" || { echo "$NAME: no GetForwarding answer"; cat "$WORK/fwd.xml"; exit 1; }
"${RUN[@]}" curl -s -o "$WORK/dbget.xml" -H 'Content-Type: text/xml' --data-binary "$DBGET" "$URL"
grep -q '<Name>display_name</Name><Value>' "$WORK/dbget.xml" || { echo "$NAME: no DBGet answer"; cat "$WORK/dbget.xml"; exit 1; }

post_script() {   # file envelope
    python3 - "$1" "$2" <<'PY'
import sys
body = sys.argv[2].replace("\\", "\\\\").replace('"', '\\"')
open(sys.argv[1], "w").write(f'''wrk.method = "POST"
wrk.body = "{body}"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
''')
PY
}
post_script "$WORK/fwd.lua" "$FWD"
post_script "$WORK/dbget.lua" "$DBGET"
rate() {   # lua-script
    "${RUN[@]}" wrk -t2 -c8 -d"${SECONDS_EACH}s" -s "$1" "$URL" >"$WORK/wrk.out" 2>&1
    grep -q "Non-2xx" "$WORK/wrk.out" && { echo "$NAME: error answers under load" >&2; cat "$WORK/wrk.out" >&2; return 1; }
    awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk.out"
}
ratios=()
for round in 1 2 3; do
    f=$(rate "$WORK/fwd.lua") && d=$(rate "$WORK/dbget.lua") && [ -n "$f" ] && [ -n "$d" ] ||
        { echo "$NAME: wrk gave no rate"; exit 1; }
    r=$(awk -v a="$f" -v b="$d" 'BEGIN { printf "%.2f", a / b }')
    echo "$NAME: round $round: GetForwarding $f requests/s, DBGet $d requests/s: $r x"
    ratios+=("$r")
done
m=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n 2p)
echo "$NAME: median ratio $m x (goal >= 0.8)"
awk -v m="$m" 'BEGIN { exit (m >= 0.8 ? 0 : 1) }'
