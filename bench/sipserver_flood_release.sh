#!/usr/bin/env bash
# Memory given back after a flood, measured on a plain build (no sanitizer,
# the string pool's own allocator), where freed memory is what the
# process really keeps: a flood of new Call-IDs (INVITE without
# credentials, REGISTER, OPTIONS; tests/integration/flood/flood.py) at RATE
# per second for FLOOD_SECONDS from the white-listed 127.0.0.1, after a 3 s
# warm-up flood whose level 35 s later is the idle level.
# Prints VmRSS (from /proc/<pid>/status) idle, at the peak, and 10, 30 and
# 60 s after the flood, and the first second at which it is back within
# 64 MB of idle (goals: peak at most 256 MB above idle; back within 64 MB
# of idle within 60 s). Not part of CI: a speed and memory figure.
#
#   bench/sipserver_flood_release.sh [BUILD_DIR]     (default: build)
#
# A build with -DTOLVARD_SYSTEM_ALLOC=ON (the string pool served by malloc)
# shows what the rest of the exchange gives back.
# Knobs: RATE (default 6000), FLOOD_SECONDS (default 20). Needs python3 and
# iproute2; runs in a private network namespace with loopback only.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
. "$ROOT/tests/integration/lib.sh"
set +e
trap "" PIPE

NAME=sipserver_flood_release
RATE=${RATE:-6000}
SECS=${FLOOD_SECONDS:-20}
FLOOD="$ROOT/tests/integration/flood/flood.py"
SIP_PORT=5060
tv_require python3 ip
[ -x "$TV_BUILD/tolvard" ] || { echo "$NAME: $TV_BUILD/tolvard is not built"; exit 1; }
tv_netns_setup
tv_default_dir 201 2 || exit 1
mkdir -p "$TV_DIR/accesslist"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$TV_DIR/accesslist/1.xml"
printf '2' >"$TV_DIR/accesslist/index.txt"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --log 2 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { echo "$NAME: tolvard did not start"; exit 1; }
rss() { python3 "$FLOOD" rss "$TV_PID" 2>/dev/null || echo 0; }
ask() { ip netns exec "$TV_NS" python3 "$FLOOD" ask "$SIP_PORT" "$1"; }
tv_wait_for 10 ask 1 || { echo "$NAME: no answer before the flood"; exit 1; }

cold=$(rss)
ip netns exec "$TV_NS" python3 "$FLOOD" flood "$SIP_PORT" "$RATE" 3 >/dev/null 2>&1
sleep 35
idle=$(rss)

ip netns exec "$TV_NS" python3 "$FLOOD" flood "$SIP_PORT" "$RATE" "$SECS" >"$TV_DIR/flood.out" 2>&1 &
FLOODER=$!
peak=$idle
while kill -0 "$FLOODER" 2>/dev/null; do
    r=$(rss)
    [ "$r" -gt "$peak" ] && peak=$r
    sleep 1
done
wait "$FLOODER"
sent=$(cat "$TV_DIR/flood.out")
r=$(rss)
[ "$r" -gt "$peak" ] && peak=$r

back="" at10="" at30="" at60=""
for i in $(seq 60); do
    sleep 1
    r=$(rss)
    [ -z "$back" ] && [ $((r - idle)) -le $((64 * 1024)) ] && back=$i
    [ "$i" = 10 ] && at10=$r
    [ "$i" = 30 ] && at30=$r
    [ "$i" = 60 ] && at60=$r
done
mb() { echo $(( ($1 + 512) / 1024 )); }
echo "$NAME: flood of ${sent} requests in ${SECS} s (asked ${RATE}/s)"
echo "$NAME: VmRSS MB: start $(mb "$cold"), idle $(mb "$idle"), peak $(mb "$peak") (+$(mb $((peak - idle)))),"\
" after 10 s $(mb "$at10"), 30 s $(mb "$at30"), 60 s $(mb "$at60") (+$(mb $((at60 - idle))))"
if [ -n "$back" ]; then echo "$NAME: back within 64 MB of idle after $back s"
else echo "$NAME: not back within 64 MB of idle within 60 s"; fi
grep -a "Held answers reached their limit" "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" 2>/dev/null | head -1
ok=1
[ $((peak - idle)) -le $((256 * 1024)) ] || ok=0
[ -n "$back" ] || ok=0
[ "$ok" = 1 ] && echo "$NAME: goals met" || echo "$NAME: goals NOT met"
