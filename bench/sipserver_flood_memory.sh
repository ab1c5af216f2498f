#!/usr/bin/env bash
# Memory of tolvard under two floods, each for SECONDS seconds from one
# sipp socket (the load generator's address white-listed, so its failure
# blocking stays out of the measurement):
#   - OPTIONS outside any dialog (each answer is kept 32 s for repetitions),
#   - REGISTERs that each open a new registration dialog and never answer
#     the challenge (a record, its policy round trip and the 401 kept 32 s).
# Prints the resident memory before and after each flood and the bytes per
# answer sent (goal: <= 1 KB per pending answer record).
#
#   bench/sipserver_flood_memory.sh [BUILD_DIR]     (default: build)
#
# Knobs: SECONDS_EACH (default 10), RATE (requests a second, default 2000),
# USERS (accounts for the REGISTER flood, default 1000). Needs sip-tester
# and python3; runs in a private network namespace when it may create one.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
RATE="${RATE:-2000}"
USERS="${USERS:-1000}"
FIRST=20000
NAME=sipserver_flood_memory

bench_require "$NAME" sipp python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }

bench_workdir flood-bench

RUN=()
if ip netns add "tvflood$$" 2>/dev/null; then
    NS="tvflood$$"
    ip netns exec "$NS" ip link set lo up
    RUN=(ip netns exec "$NS")
    TV_PORT=5060
else
    TV_PORT=25062
fi

python3 "$HERE/scripts/make_users.py" "$WORK/users.csv" "$WORK/tolvard" "$FIRST" "$USERS"
mkdir -p "$WORK/tolvard/accesslist"
cat >"$WORK/tolvard/pbx.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level></pbx-config>
XML
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$WORK/tolvard/accesslist/1.xml"
printf '2' >"$WORK/tolvard/accesslist/index.txt"
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port 28082 --https-port 28445 >"$WORK/tolvard.out" 2>&1) &
TV_PID=$!
PIDS+=("$TV_PID")
sip_wait_listen 300 udp "${RUN[@]}" "$TV_PORT" || { echo "$NAME: tolvard did not start"; exit 1; }

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$TV_PID/status" 2>/dev/null || echo 0; }

flood() {   # label scenario [extra sipp arguments]
    local label="$1" scenario="$2"
    shift 2
    local calls=$((RATE * SECONDS_EACH)) before after done_calls
    before=$(rss_kib)
    (cd "$WORK" && timeout $((SECONDS_EACH * 4 + 60)) "${RUN[@]}" sipp -sf "$scenario" "127.0.0.1:$TV_PORT" -i 127.0.0.1 \
        -t u1 -m "$calls" -r "$RATE" -l 100000 -nostdin -timeout $((SECONDS_EACH * 3 + 30))s -trace_stat -stf "$WORK/$label.csv" \
        "$@" >"$WORK/sipp-$label.out" 2>&1 </dev/null)
    after=$(rss_kib)
    done_calls=$(grep -o 'Successful call *| *[0-9]* *| *[0-9]*' "$WORK/sipp-$label.out" | awk '{print $NF}' | tail -1)
    done_calls=${done_calls:-0}
    echo "  $label: $calls sent in ${SECONDS_EACH} s, $done_calls answered; RSS ${before} KiB before," \
         "${after} KiB after ($(python3 -c "print('%.0f' % (($after - $before) * 1024 / max($done_calls, 1)))") bytes per answer)"
}

echo "$NAME: floods of $RATE requests/s for $SECONDS_EACH s each, one sipp socket"
flood options "$HERE/scripts/sipp_options.xml" -s pbx
flood register "$HERE/scripts/sipp_register_flood.xml" -inf "$WORK/users.csv"
