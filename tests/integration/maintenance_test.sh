#!/usr/bin/env bash
# The maintenance thread of a running tolvard, from outside, in a network
# namespace with loopback only: a working directory that already holds a row
# of the call-rate table (one of the large tables read after start) is
# started; the rate is read by the maintenance thread about 10 seconds after
# start ("Table rates: Finished reading 1 rows"), not during the start-up,
# and the process runs on.
# Usage: tests/integration/maintenance_test.sh BUILD_DIR   (needs iproute2).
# Bounded in time; tolvard is ended by its pid.
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

for tool in ip ss; do
    command -v "$tool" >/dev/null || { tv_log "$tool is not installed"; exit 1; }
done
[ -x "$TV_BUILD/tolvard" ] || { tv_log "tolvard is not built"; exit 1; }

tv_netns_setup
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
mkdir -p "$TV_DIR/rates"
printf '2' >"$TV_DIR/rates/index.txt"
printf '<?xml version="1.0" encoding="utf-8"?>\n<row><prefix>+49</prefix><price>0.02</price></row>\n' \
    >"$TV_DIR/rates/1.xml"
PORT=18090
started=$(date +%s)
ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --http-port "$PORT" --no-check-ports \
    >"$TV_DIR/stdout.txt" 2>&1 &
TV_PID=$!
tv_wait_port tcp "$PORT" || tv_fail "web port $PORT never opened"

log_file=""
read_at=""
for _ in $(seq 300); do
    log_file=$(ls "$TV_DIR"/log-*.txt 2>/dev/null | head -1)
    if [ -n "$log_file" ] && grep -q "Table rates: Finished reading 1 rows" "$log_file"; then
        read_at=$(date +%s)
        break
    fi
    kill -0 "$TV_PID" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$read_at" ]; then
    tv_fail "the rate table was not read within 30 s"
else
    after=$((read_at - started))
    if [ "$after" -ge 9 ] && [ "$after" -le 20 ]; then
        tv_log "ok: the large tables were read $after s after start"
    else
        tv_fail "the large tables were read $after s after start, not about 10"
    fi
fi
grep -q "Maintenance: no quarter-hour jobs yet" "$log_file" 2>/dev/null && tv_fail "the maintenance stand-in ran"
kill -0 "$TV_PID" 2>/dev/null && tv_log "ok: tolvard runs on" || tv_fail "tolvard died"
tv_stop_tolvard
tv_finish
