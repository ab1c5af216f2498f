#!/usr/bin/env bash
# A registered phone's answer times during and after a flood, and how soon
# the exchange goes quiet after it: a flood of new Call-IDs (INVITE without
# credentials, REGISTER, OPTIONS from the white-listed 127.0.0.1;
# tests/integration/flood/flood.py) at RATE a second (default 24,000) for
# FLOOD_SECONDS (default 25), while extension 201 sends an OPTIONS and a
# REGISTER refresh every half second from its own port, during the flood
# and for the 40 s after it (the flood's held answers end 32 s after they
# were made). Prints the phone's answers (mean, p50, p90, p99, max) during
# and after the flood, the process's CPU (percent of a core) in each
# second after it, and the first second from which it stays within 10
# points of its idle level. Goals: p99 under 10 ms during and after, quiet
# within 2 s of the flood's end. Not part of CI: a speed figure.
#
#   bench/sipserver_flood_quiet_bench.sh [BUILD_DIR]     (default: build)
#
# A rate above 10,000 a second is sent by several flooders side by side.
# Needs python3 and iproute2; runs in a private network namespace with
# loopback only.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
. "$ROOT/tests/integration/lib.sh"
set +e
trap "" PIPE

NAME=sipserver_flood_quiet
RATE=${RATE:-24000}
SECS=${FLOOD_SECONDS:-25}
AFTER=40
FLOOD="$ROOT/tests/integration/flood/flood.py"
SIP_PORT=5060
tv_require python3 ip
tv_netns_setup
tv_default_dir 201 1 || exit 1
tv_trust_loopback
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --log 2 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { echo "$NAME: tolvard did not start"; exit 1; }
ask() { ip netns exec "$TV_NS" python3 "$FLOOD" ask "$SIP_PORT" "$1"; }
tv_wait_for 10 ask 1 || { echo "$NAME: no answer before the flood"; exit 1; }
ticks() { awk '{print $14 + $15}' "/proc/$TV_PID/stat" 2>/dev/null || echo 0; }
HZ=$(getconf CLK_TCK)
phone() { ip netns exec "$TV_NS" python3 "$FLOOD" phone "$SIP_PORT" 201 "$P201" "$1"; }

a=$(ticks); sleep 5; b=$(ticks)
idle=$(( (b - a) * 100 / HZ / 5 ))
echo "$NAME: idle ${idle}% of a core"

phone "$((SECS + 2))" >"$TV_DIR/during.out" 2>&1 &
DURING=$!
tv_wait_for 10 grep -q "/" "$TV_DIR/during.out" || { echo "$NAME: the phone could not register"; exit 1; }
n=$(( (RATE + 9999) / 10000 )) pids=()
for i in $(seq "$n"); do
    ip netns exec "$TV_NS" python3 "$FLOOD" flood "$SIP_PORT" $(( RATE / n )) "$SECS" >"$TV_DIR/flood.$i" 2>&1 &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
phone "$AFTER" >"$TV_DIR/after.out" 2>&1 &
AFTERP=$!
sent=$(cat "$TV_DIR"/flood.* | awk '{s += $1} END {print s + 0}')
cpu=() last=$(ticks)
for i in $(seq "$AFTER"); do
    sleep 1
    t=$(ticks)
    cpu+=($(( (t - last) * 100 / HZ )))
    last=$t
done
wait "$DURING" "$AFTERP"
quiet=0
for i in "${!cpu[@]}"; do [ "${cpu[$i]}" -gt $((idle + 10)) ] && quiet=$((i + 1)); done
echo "$NAME: $RATE/s asked, $sent requests sent in $SECS s ($(( sent / SECS ))/s)"
echo "$NAME: phone during the flood: $(grep "^phone ok" "$TV_DIR/during.out"); $(grep "^phone answer times" "$TV_DIR/during.out" | cut -d' ' -f4-)"
echo "$NAME: phone after the flood:  $(grep "^phone ok" "$TV_DIR/after.out"); $(grep "^phone answer times" "$TV_DIR/after.out" | cut -d' ' -f4-)"
grep -h "^phone slow" "$TV_DIR/during.out" "$TV_DIR/after.out"
echo "$NAME: CPU % of a core in each second after the flood: ${cpu[*]}"
echo "$NAME: within 10 points of idle from $quiet s after the flood on"
tv_finish >/dev/null
