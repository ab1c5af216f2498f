#!/bin/bash
# TFTP transfer times of the exchange against in.tftpd (tftpd-hpa) serving
# the same 1 MiB file from the same directory, in the same run, each in a
# network namespace of its own on loopback, fetched by the tftp-hpa client:
#   one get (best of 3) — goal: at most 1.2x in.tftpd's time;
#   20 parallel gets (best of 3) — goal: at most 1.5x.
# Usage: bench/tftp_server_bench.sh BUILD_DIR (a Release build; needs tftp
# and in.tftpd; root for the namespaces).
set -euo pipefail
BUILD="$(cd "${1:-build-bench}" && pwd)"
PORT=16969
command -v tftp >/dev/null || { echo "FAIL: tftp is not installed (package tftp-hpa)"; exit 1; }
command -v in.tftpd >/dev/null || { echo "FAIL: in.tftpd is not installed (package tftpd-hpa)"; exit 1; }
[ -x "$BUILD/tolvard" ] || { echo "FAIL: $BUILD/tolvard is not built"; exit 1; }
WORK="$(mktemp -d /tmp/tftp-bench.XXXXXX)"
NS="tftpbench-$$"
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
mkdir -p "$WORK/pbx/tftp" "$WORK/get"
head -c 1048576 /dev/urandom >"$WORK/pbx/tftp/big.bin"

wait_udp() {
    for _ in $(seq 100); do
        ip netns exec "$NS" ss -Hlun "sport = :$PORT" | grep -q . && return 0
        sleep 0.1
    done
    echo "FAIL: nothing listens on UDP $PORT"
    exit 1
}
# Milliseconds for N parallel gets; every copy is checked.
gets() {   # n
    local start end i
    start=$(date +%s%N)
    for i in $(seq "$1"); do
        (cd "$WORK/get" && ip netns exec "$NS" timeout 60 tftp -m binary 127.0.0.1 "$PORT" -c get big.bin "c$i" \
            >/dev/null 2>&1) &
    done
    wait
    end=$(date +%s%N)
    for i in $(seq "$1"); do
        cmp -s "$WORK/get/c$i" "$WORK/pbx/tftp/big.bin" || { echo "FAIL: copy $i differs" >&2; exit 1; }
    done
    rm -f "$WORK/get"/c*
    echo $(((end - start) / 1000000))
}
best() {   # n
    local b=999999999 t
    for _ in 1 2 3; do
        t=$(gets "$1")
        [ "$t" -lt "$b" ] && b=$t
    done
    echo "$b"
}

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_tftp_port>%s</ip_tftp_port></pbx-config>\n' "$PORT" \
    >"$WORK/pbx/pbx.xml"
(cd "$WORK/pbx" && exec ip netns exec "$NS" "$BUILD/tolvard" --no-daemon --dir "$WORK/pbx" --no-check-ports \
    >"$WORK/pbx/stdout.txt" 2>&1) &
PID=$!
wait_udp
ours1=$(best 1)
ours20=$(best 20)
kill "$PID"
wait "$PID" 2>/dev/null || true
PID=""
for _ in $(seq 50); do ip netns exec "$NS" ss -Hlun "sport = :$PORT" | grep -q . || break; sleep 0.1; done

ip netns exec "$NS" in.tftpd -4 --listen --foreground --address ":$PORT" --secure "$WORK/pbx/tftp" &
PID=$!
wait_udp
peer1=$(best 1)
peer20=$(best 20)

echo "one 1 MiB get: tolvard ${ours1} ms, in.tftpd ${peer1} ms"
echo "20 parallel gets: tolvard ${ours20} ms, in.tftpd ${peer20} ms"
awk -v a="$ours1" -v b="$peer1" -v c="$ours20" -v d="$peer20" 'BEGIN {
    r1 = a / (b > 0 ? b : 1); r20 = c / (d > 0 ? d : 1)
    printf "ratio one get %.2f (goal <= 1.2), 20 gets %.2f (goal <= 1.5)\n", r1, r20
    exit !(r1 <= 1.2 && r20 <= 1.5)
}'
