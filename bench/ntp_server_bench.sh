#!/bin/bash
# NTP answers a second to one flood client (bench/scripts/ntp_flood.c,
# 32 requests outstanding, 10 s) from the exchange's time server against
# chronyd ("local stratum 2", "allow") answering the same client, in the
# same run, each in a network namespace of its own on loopback.
# Goal: the exchange at least 0.5x chronyd.
# Usage: bench/ntp_server_bench.sh BUILD_DIR (a Release build; needs chronyd
# and a C compiler; root for the namespaces).
set -euo pipefail
BUILD="$(cd "${1:-build-bench}" && pwd)"
HERE="$(cd "$(dirname "$0")" && pwd)"
SECONDS_RUN=10
PORT=11123
command -v chronyd >/dev/null || { echo "FAIL: chronyd is not installed (package chrony)"; exit 1; }
[ -x "$BUILD/tolvard" ] || { echo "FAIL: $BUILD/tolvard is not built"; exit 1; }
WORK="$(mktemp -d /tmp/ntp-bench.XXXXXX)"
NS="ntpbench-$$"
PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null
    ip netns pids "$NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS" 2>/dev/null || true
    rm -rf "$WORK"
    return 0
}
trap cleanup EXIT
cc -O2 -o "$WORK/ntp_flood" "$HERE/scripts/ntp_flood.c"
ip netns add "$NS"
ip netns exec "$NS" ip link set lo up

wait_udp() {   # port
    for _ in $(seq 100); do
        ip netns exec "$NS" ss -Hlun "sport = :$1" | grep -q . && return 0
        sleep 0.1
    done
    echo "FAIL: nothing listens on UDP $1"
    exit 1
}
flood() { ip netns exec "$NS" "$WORK/ntp_flood" 127.0.0.1 "$PORT" "$SECONDS_RUN" 32; }

# The exchange.
mkdir -p "$WORK/pbx"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_ntp_port>%s</ip_ntp_port></pbx-config>\n' "$PORT" \
    >"$WORK/pbx/pbx.xml"
(cd "$WORK/pbx" && exec ip netns exec "$NS" "$BUILD/tolvard" --no-daemon --dir "$WORK/pbx" --no-check-ports \
    >"$WORK/pbx/stdout.txt" 2>&1) &
PID=$!
wait_udp "$PORT"
ours=$(flood)
echo "tolvard: $ours"
kill "$PID"
wait "$PID" 2>/dev/null || true
PID=""

# chronyd as a local stratum-2 server on the same port, clock untouched.
cat >"$WORK/chrony.conf" <<EOF2
port $PORT
local stratum 2
allow
cmdport 0
pidfile $WORK/chronyd.pid
driftfile $WORK/chrony.drift
EOF2
ip netns exec "$NS" chronyd -d -x -f "$WORK/chrony.conf" >"$WORK/chrony.log" 2>&1 &
PID=$!
wait_udp "$PORT"
theirs=$(flood)
echo "chronyd: $theirs"

a=${ours%% *}
b=${theirs%% *}
awk -v a="$a" -v b="$b" 'BEGIN { printf "Ratio: tolvard / chronyd NTP answers a second, one flood client: %.2fx (goal: at least 0.5x)\n", a / b }'
