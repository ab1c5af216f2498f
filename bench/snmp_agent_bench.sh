#!/bin/bash
# SNMPv1 GetRequests answered a second to one python3 load
# (bench/scripts/snmp_load.py, 8 outstanding, 5 s) from the exchange's agent
# (item 13, call legs) against snmpd answering a scalar (sysUpTime.0), in the
# same run, in a network namespace of its own on loopback.
# Goal: the exchange at least 0.5x snmpd.
# Usage: bench/snmp_agent_bench.sh BUILD_DIR (a Release build; needs snmpd
# and python3; root for the namespace).
set -euo pipefail
BUILD="$(cd "${1:-build-bench}" && pwd)"
HERE="$(cd "$(dirname "$0")" && pwd)"
PORT=16161
command -v snmpd >/dev/null || { echo "FAIL: snmpd is not installed (package snmpd)"; exit 1; }
[ -x "$BUILD/tolvard" ] || { echo "FAIL: $BUILD/tolvard is not built"; exit 1; }
ENTERPRISE=$(sed -n 's/^constexpr unsigned snmp_enterprise_number = \([0-9]*\);/\1/p' \
    "$HERE/../src/provisioning/snmp_agent.h")
WORK="$(mktemp -d /tmp/snmp-bench.XXXXXX)"
NS="snmpbench-$$"
PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null
    ip netns pids "$NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS" 2>/dev/null || true
    rm -rf "$WORK"
    return 0
}
trap cleanup EXIT
ip netns add "$NS"
ip netns exec "$NS" ip link set lo up
wait_udp() {
    for _ in $(seq 100); do
        ip netns exec "$NS" ss -Hlun "sport = :$PORT" | grep -q . && return 0
        sleep 0.1
    done
    echo "FAIL: nothing listens on UDP $PORT"
    exit 1
}
load() { ip netns exec "$NS" python3 "$HERE/scripts/snmp_load.py" 127.0.0.1 "$PORT" public "$1" 5 8; }

mkdir -p "$WORK/pbx"
cat >"$WORK/pbx/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_snmp_port>$PORT</ip_snmp_port><snmp_trusted_ip>127.0.0.1</snmp_trusted_ip>
<ip_snmp_community>public</ip_snmp_community></pbx-config>
EOF2
(cd "$WORK/pbx" && exec ip netns exec "$NS" "$BUILD/tolvard" --no-daemon --dir "$WORK/pbx" --no-check-ports \
    >"$WORK/pbx/stdout.txt" 2>&1) &
PID=$!
wait_udp
ours=$(load ".1.3.6.1.4.1.$ENTERPRISE.1.13.0")
kill "$PID"
wait "$PID" 2>/dev/null || true
PID=""
for _ in $(seq 50); do ip netns exec "$NS" ss -Hlun "sport = :$PORT" | grep -q . || break; sleep 0.1; done

printf 'agentaddress udp:127.0.0.1:%s\nrocommunity public 127.0.0.1\n' "$PORT" >"$WORK/snmpd.conf"
ip netns exec "$NS" snmpd -f -Lo -C -c "$WORK/snmpd.conf" -p "$WORK/snmpd.pid" >"$WORK/snmpd.log" 2>&1 &
PID=$!
wait_udp
peer=$(load .1.3.6.1.2.1.1.3.0)
echo "GetRequests/s: tolvard $ours, snmpd $peer"
awk -v a="$ours" -v b="$peer" 'BEGIN { r = a / (b > 0 ? b : 1); printf "ratio %.2f (goal >= 0.5)\n", r; exit !(r >= 0.5) }'
