#!/usr/bin/env bash
# The exchange goes quiet after a flood, in a network namespace with
# loopback only, against tolvard on a fresh working directory with the
# extension 201 on "localhost" (127.0.0.1 white-listed, so that the failure
# blocking does not end the flood):
#   1. the process's CPU time (utime + stime of /proc/<pid>/stat) is read
#      over IDLE_SECONDS (default 4) before the flood: the idle level;
#   2. 201 registers from its own port and keeps sending OPTIONS and
#      REGISTER refreshes every half second (tests/integration/flood/
#      flood.py phone) from before the flood until after its records end,
#      while flood.py sends INVITEs without credentials, REGISTERs and
#      OPTIONS, each with a new Call-ID, at FLOOD_RATE a second (default
#      1500) for FLOOD_SECONDS (default 6);
#   3. from 2 s after the flood's end until its last answers are held no
#      more (32 s after its end, when they all end one after the other as
#      fast as they came), the process uses at most a fifth of a core
#      above its idle level, in every window of WINDOW seconds (default 4);
#   4. the phone got an answer to at least half of what it asked.
# Usage: tests/integration/flood_idle_test.sh BUILD_DIR (needs python3,
# iproute2; a missing tool or a server that does not answer fails the
# test). Every wait is bounded; the namespace and the scratch directory are
# removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require python3 ip
SIP_PORT=5060
RATE=${FLOOD_RATE:-1500}
SECS=${FLOOD_SECONDS:-6}
IDLE=${IDLE_SECONDS:-4}
WINDOW=${WINDOW:-4}
FLOOD="$HERE/flood/flood.py"
tv_netns_setup

tv_default_dir 201 1 || exit 1
tv_trust_loopback
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --log 2 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; exit 1; }
ask() { ip netns exec "$TV_NS" python3 "$FLOOD" ask "$SIP_PORT" "$1"; }
tv_wait_for 10 ask 1 || { tv_fail "no answer before the flood"; exit 1; }

# CPU time of the process in clock ticks, and ticks a second.
ticks() { awk '{print $14 + $15}' "/proc/$TV_PID/stat" 2>/dev/null || echo 0; }
HZ=$(getconf CLK_TCK)
# Percent of one core the process used over the next N seconds.
busy() {   # seconds
    local a b t0 t1
    a=$(ticks); t0=$(date +%s%N)
    sleep "$1"   # the window measured
    b=$(ticks); t1=$(date +%s%N)
    echo $(( (b - a) * 100 * 1000000000 / HZ / (t1 - t0 > 0 ? t1 - t0 : 1) ))
}

ip netns exec "$TV_NS" python3 "$FLOOD" phone "$SIP_PORT" 201 "$P201" $((SECS + 45)) >"$TV_DIR/phone.out" 2>&1 &
PHONE=$!
tv_wait_for 10 grep -q "/" "$TV_DIR/phone.out" || { tv_fail "201 could not register"; exit 1; }
idle=$(busy "$IDLE")
tv_log "idle (the phone asking twice a second): ${idle}% of a core"

start=$(date +%s)
ip netns exec "$TV_NS" python3 "$FLOOD" flood "$SIP_PORT" "$RATE" "$SECS" >"$TV_DIR/flood.out" 2>&1
end=$(date +%s)
tv_log "flood: $(cat "$TV_DIR/flood.out") requests in $((end - start)) s (asked ${RATE}/s for ${SECS} s)"
sleep 2   # the 2 s the exchange is given after the flood's end

# Until the last of the flood's answers has ended (32 s after the end),
# window by window.
limit=$((idle + 20))
worst=0 windows=""
while [ $(( $(date +%s) - end )) -lt 34 ]; do
    b=$(busy "$WINDOW")
    windows="$windows $b"
    [ "$b" -gt "$worst" ] && worst=$b
done
tv_log "after the flood, % of a core per ${WINDOW} s window:$windows"
if [ "$worst" -le "$limit" ]; then
    tv_log "ok: at most ${worst}% of a core from 2 s after the flood (idle ${idle}%)"
else
    tv_fail "busy after the flood with nothing arriving: ${worst}% of a core in a window (idle ${idle}%, limit ${limit}%)"
fi
wait "$PHONE"
line=$(grep "^phone ok" "$TV_DIR/phone.out")
tv_log "phone: ${line:-$(tail -1 "$TV_DIR/phone.out")}"
n=$(printf '%s' "$line" | awk '{print $3}')
m=$(printf '%s' "$line" | awk '{gsub(/[^0-9]/, "", $5); print $5}')
if [ "${m:-0}" -gt 0 ] && [ $(( ${n:-0} * 2 )) -ge "$m" ]; then tv_log "ok: the phone was answered"
else tv_fail "the phone got answers to fewer than half of its requests"; fi
tv_finish
