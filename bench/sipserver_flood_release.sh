#!/usr/bin/env bash
# Memory under a flood and given back after it, measured on a plain build
# (no sanitizer), where freed memory is what the process really keeps: a
# flood of new Call-IDs (INVITE without credentials, REGISTER, OPTIONS;
# tests/integration/flood/flood.py) from the white-listed 127.0.0.1 at each
# rate of RATES for FLOOD_SECONDS, after a 3 s warm-up flood whose level
# 35 s later is the idle level. The rounds run one after the other on the
# same exchange, each followed by 60 s of watching.
# For each round it prints VmRSS (from /proc/<pid>/status) idle, at the peak
# during the flood, and 10, 30 and 60 s after it, and the first second at
# which it is back within 64 MB of idle (goals: peak at most 256 MB above
# idle at any rate; back within 64 MB of idle within 60 s after), and the
# rate really sent. Not part of CI: a speed and memory figure.
#
#   bench/sipserver_flood_release.sh [BUILD_DIR]     (default: build)
#
# Run it on a Release build with the string pool and on one with
# -DTOLVARD_SYSTEM_ALLOC=ON (the pool served by malloc) to see what the pool
# keeps. Knobs: RATES (default "6000 24000"), FLOOD_SECONDS (default 60).
# A rate above 10,000 a second is sent by several flooders side by side.
# Needs python3 and iproute2; runs in a private network namespace with
# loopback only.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
. "$ROOT/tests/integration/lib.sh"
set +e
trap "" PIPE

NAME=sipserver_flood_release
RATES=${RATES:-${RATE:-6000 24000}}
SECS=${FLOOD_SECONDS:-60}
FLOOD="$ROOT/tests/integration/flood/flood.py"
SIP_PORT=5060
tv_require python3 ip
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
mb() { echo $(( ($1 + 512) / 1024 )); }
tv_wait_for 10 ask 1 || { echo "$NAME: no answer before the flood"; exit 1; }

# Sends RATE a second for SECONDS, split over flooders of at most 10,000 a
# second each (one Python process sends about 25,000 a second at most);
# prints the number sent.
flood() {   # rate seconds out
    local n=$(( ($1 + 9999) / 10000 )) i pids=()
    for i in $(seq "$n"); do
        ip netns exec "$TV_NS" python3 "$FLOOD" flood "$SIP_PORT" $(( $1 / n )) "$2" >"$3.$i" 2>&1 &
        pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i"; done
    cat "$3".* | awk '{s += $1} END {print s + 0}'
}

cold=$(rss)
flood 6000 3 "$TV_DIR/warm" >/dev/null
sleep 35
idle=$(rss)
echo "$NAME: VmRSS at start $(mb "$cold") MB, idle (35 s after a 3 s warm-up flood) $(mb "$idle") MB"

ok=1
for rate in $RATES; do
    rm -f "$TV_DIR"/flood.out.*
    flood "$rate" "$SECS" "$TV_DIR/flood.out" >"$TV_DIR/sent" &
    FLOODER=$!
    before=$(rss)
    peak=$before
    while kill -0 "$FLOODER" 2>/dev/null; do
        r=$(rss)
        [ "$r" -gt "$peak" ] && peak=$r
        sleep 1
    done
    wait "$FLOODER"
    sent=$(cat "$TV_DIR/sent")
    r=$(rss)
    [ "$r" -gt "$peak" ] && peak=$r
    # Answered within a second once the flood ended (else: when, within 60 s).
    t0=$(date +%s%N)
    if ask 1; then answer="answered $(( ($(date +%s%N) - t0) / 1000000 )) ms after the flood"
    else
        ok=0
        if tv_wait_for 60 ask 1; then
            answer="NOT answered within 1 s after the flood (first answer after $(( ($(date +%s%N) - t0) / 1000000 )) ms)"
        else answer="NOT answered within 60 s after the flood"; fi
    fi
    back="" at10="" at30="" at60=""
    for i in $(seq 60); do
        sleep 1
        r=$(rss)
        [ -z "$back" ] && [ $((r - idle)) -le $((64 * 1024)) ] && back=$i
        [ "$i" = 10 ] && at10=$r
        [ "$i" = 30 ] && at30=$r
        [ "$i" = 60 ] && at60=$r
    done
    echo "$NAME: $rate/s asked, ${sent} requests sent in ${SECS} s ($(( sent / SECS ))/s); $answer"
    echo "$NAME:   VmRSS MB: at the start $(mb "$before"), peak $(mb "$peak") (+$(mb $((peak - idle))) above idle),"\
" after 10 s $(mb "$at10"), 30 s $(mb "$at30"), 60 s $(mb "$at60") (+$(mb $((at60 - idle))))"
    if [ -n "$back" ]; then echo "$NAME:   back within 64 MB of idle $back s after the flood"
    else echo "$NAME:   NOT back within 64 MB of idle within 60 s"; ok=0; fi
    [ $((peak - idle)) -le $((256 * 1024)) ] || ok=0
done
grep -a "Held answers reached their limit" "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" 2>/dev/null | head -1
[ "$ok" = 1 ] && echo "$NAME: goals met" || echo "$NAME: goals NOT met"
tv_finish >/dev/null
