#!/usr/bin/env bash
# A flood of new Call-IDs from outside, in a network namespace with loopback
# only, against tolvard on a fresh working directory with the extensions 201
# to 203 on "localhost" (127.0.0.1 white-listed, so that the failure
# blocking does not end the flood as it would for a single attacker; a
# flood from forged addresses is not blocked either):
#   1. extension 201 registers from its own port (tests/integration/flood/
#      flood.py phone) and keeps sending OPTIONS and REGISTER refreshes every
#      half second while flood.py sends INVITEs without credentials,
#      REGISTERs and OPTIONS, each with a new Call-ID, at FLOOD_RATE per
#      second (default 1500) for FLOOD_SECONDS (default 15); meanwhile 202
#      and 203, registered from ports of their own, call each other once a
#      second (flood.py calls: challenge, answer by 203, ACK, BYE);
#   2. VmRSS from /proc/<pid>/status is read every second: at most
#      256 MB above the idle level at any time (idle: 35 s after a 3 s
#      warm-up flood, which grows what is sized once and reused);
#   3. after the flood an OPTIONS is answered within a second (tried for at
#      most 10 s); during the flood the phone got answers to at least half of
#      its OPTIONS and refreshes and at least half of the calls succeeded;
#   4. within 60 s after the flood the resident memory is back within 64 MB
#      of the idle level.
# The figures go to the output (idle, peak, after, the phone's answers).
# Usage: tests/integration/flood_test.sh BUILD_DIR
# (needs python3, iproute2; a missing tool or a server that does not answer
# fails the test). Every wait is bounded; the namespace and the scratch
# directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require python3 ip
SIP_PORT=5060
RATE=${FLOOD_RATE:-1500}
SECS=${FLOOD_SECONDS:-15}
FLOOD="$HERE/flood/flood.py"
tv_netns_setup

tv_default_dir 201 3 || exit 1
tv_trust_loopback

# A sanitizer build keeps freed memory in its quarantine and its own
# arenas; these make it give memory back as the plain allocator does.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16:allocator_release_to_os_interval_ms=500"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --log 2 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; exit 1; }
rss() { python3 "$FLOOD" rss "$TV_PID" 2>/dev/null || echo 0; }
ask() { ip netns exec "$TV_NS" python3 "$FLOOD" ask "$SIP_PORT" "$1"; }

tv_wait_for 10 ask 1 || { tv_fail "no answer before the flood"; exit 1; }
# Idle: after start-up and a first registration.
ip netns exec "$TV_NS" python3 "$FLOOD" phone "$SIP_PORT" 202 "$P202" 1 >/dev/null ||
    tv_fail "202 could not register"
cold=$(rss)
# A first short flood grows what is sized once and then reused (call legs,
# the allocator's arenas, the kernel's socket buffers); the level 35 s after
# it, when every record it made has ended, is the idle level the memory
# must come back to.
ip netns exec "$TV_NS" python3 "$FLOOD" flood "$SIP_PORT" "$RATE" 3 >/dev/null 2>&1
sleep 35   # the exchange's own timers end the warm-up's records; the idle level is taken after them
idle=$(rss)
tv_log "VmRSS at start ${cold} kB, idle after a 3 s warm-up flood ${idle} kB"

ip netns exec "$TV_NS" python3 "$FLOOD" phone "$SIP_PORT" 201 "$P201" "$((SECS + 3))" >"$TV_DIR/phone.out" 2>&1 &
PHONE=$!
ip netns exec "$TV_NS" python3 "$FLOOD" calls "$SIP_PORT" 202 "$P202" 203 "$P203" "$((SECS + 3))" \
    >"$TV_DIR/calls.out" 2>&1 &
CALLS=$!
# The phones register before the flood begins.
tv_wait_for 10 grep -q "/" "$TV_DIR/phone.out" || tv_fail "201 could not register before the flood"
tv_wait_for 10 grep -q "/" "$TV_DIR/calls.out" || tv_fail "202 and 203 could not register before the flood"
ip netns exec "$TV_NS" python3 "$FLOOD" flood "$SIP_PORT" "$RATE" "$SECS" >"$TV_DIR/flood.out" 2>&1 &
FLOODER=$!
peak=$idle
while kill -0 "$FLOODER" 2>/dev/null; do
    r=$(rss)
    [ "$r" -gt "$peak" ] && peak=$r
    sleep 1   # one sample of the peak a second while the flood runs
done
wait "$FLOODER"
sent=$(cat "$TV_DIR/flood.out")
r=$(rss)
[ "$r" -gt "$peak" ] && peak=$r
tv_log "flood: ${sent} requests in ${SECS} s (asked ${RATE}/s); peak VmRSS ${peak} kB ($(( (peak - idle) / 1024 )) MB above idle)"
[ $((peak - idle)) -le $((256 * 1024)) ] || tv_fail "resident memory rose $(( (peak - idle) / 1024 )) MB above idle"

# Answered within a second after the flood: the first OPTIONS sent once
# the flood ended.
start=$(date +%s%N)
if ask 1; then
    tv_log "ok: answered $(( ($(date +%s%N) - start) / 1000000 )) ms after the flood ended"
elif tv_wait_for 10 ask 1; then
    tv_fail "no answer within 1 s after the flood (answered $(( ($(date +%s%N) - start) / 1000000 )) ms after)"
else
    tv_fail "no answer within 10 s after the flood"
fi
wait "$PHONE"
wait "$CALLS"
# At least half: a lost datagram on a loaded loopback is not a fault, an
# exchange that stops serving its phones is.
at_least_half() {   # what file "NAME ok N of M"
    local n m
    n=$(printf '%s' "$3" | awk '{print $3}')
    m=$(printf '%s' "$3" | awk '{gsub(/[^0-9]/, "", $5); print $5}')
    tv_log "$1 during the flood: ${3:-$(tail -1 "$2")}"
    if [ "${m:-0}" -gt 0 ] && [ $(( ${n:-0} * 2 )) -ge "$m" ]; then return 0; fi
    tv_fail "$1: fewer than half succeeded during the flood"
    # What went wrong, by kind (calls.out names it on each line).
    awk 'NF > 2 && $1 != "calls" && $1 != "phone" {$1 = $2 = ""; print}' "$2" | sort | uniq -c
}
at_least_half "registered phone's OPTIONS and refreshes" "$TV_DIR/phone.out" "$(grep "^phone ok" "$TV_DIR/phone.out")"
at_least_half "calls between registered phones" "$TV_DIR/calls.out" "$(grep "^calls ok" "$TV_DIR/calls.out")"

# Memory given back within 60 s.
back=""
for i in $(seq 60); do
    r=$(rss)
    if [ $((r - idle)) -le $((64 * 1024)) ]; then back=$i; break; fi
    sleep 1   # polled each second up to the 60 s the memory is given to come back
done
if [ -n "$back" ]; then
    tv_log "ok: VmRSS ${r} kB, back within 64 MB of idle ${back} s after the flood"
else
    tv_fail "VmRSS still ${r} kB 60 s after the flood (idle ${idle} kB)"
fi
grep -a "Held answers reached their limit" "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" 2>/dev/null | head -1
tv_finish
