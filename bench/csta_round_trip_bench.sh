#!/usr/bin/env bash
# CSTA request round trips per second of one python3 client
# (scripts/csta_load.py, one connection, GetLogicalDeviceInformation of an
# extension with a registration-free account, the next request sent when
# the answer is in) against tolvard logged in as 40, and against a socat
# echo of the same frames, in one run. Prints both figures and their ratio
# (goal: tolvard >= 0.5 x the echo).
#
#   bench/csta_round_trip_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs socat and python3; runs in a
# private network namespace when it may create one (root).
# Knob: SECONDS_EACH (default 5).
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-5}"
NAME=csta_round_trip_bench

bench_require "$NAME" socat python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir csta-bench
RUN=()
if sip_netns_create "tvcsta$$"; then
    NS="tvcsta$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=28085
ECHO_PORT=28086
mkdir -p "$WORK/tolvard"
"$HERE/../tools/make_default_config.sh" "$WORK/tolvard/default.xml" 40 1 >"$WORK/passwords.txt" ||
    { echo "$NAME: make_default_config.sh failed"; exit 1; }
WEB=$(sed -n 's/^Extension 40@localhost: .*web password \([^,]*\),.*/\1/p' "$WORK/passwords.txt")
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><log_level>0</log_level><ip_sip_udp_port>127.0.0.1:25099</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port></pbx-config>\n' \
    >"$WORK/tolvard/pbx.xml"
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port "$TV_PORT" --https-port 28446 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
"${RUN[@]}" socat "TCP-LISTEN:$ECHO_PORT,bind=127.0.0.1,reuseaddr,fork" EXEC:cat >"$WORK/socat.out" 2>&1 &
PIDS+=($!)
ready() {   # port password
    local i
    for i in $(seq 100); do
        "${RUN[@]}" python3 "$HERE/scripts/csta_load.py" 127.0.0.1 "$1" 0.05 "$2" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "$NAME: nothing answers on port $1"
    return 1
}
ready "$TV_PORT" "$WEB" || { tail -20 "$WORK/tolvard.out"; exit 1; }
ready "$ECHO_PORT" none || exit 1
tv=$("${RUN[@]}" python3 "$HERE/scripts/csta_load.py" 127.0.0.1 "$TV_PORT" "$SECONDS_EACH" "$WEB")
echo_rate=$("${RUN[@]}" python3 "$HERE/scripts/csta_load.py" 127.0.0.1 "$ECHO_PORT" "$SECONDS_EACH" none)
[ -n "$tv" ] && [ -n "$echo_rate" ] || { echo "$NAME: the load gave no rate"; exit 1; }
echo "$NAME: tolvard $tv round trips/s, socat echo $echo_rate round trips/s"
awk -v a="$tv" -v b="$echo_rate" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: ratio %.2f x (goal >= 0.5)\n", n, r; exit (r >= 0.5 ? 0 : 1) }'
