#!/usr/bin/env bash
# OPTIONS transactions answered per second: tolvard's request dispatcher
# (200 "Ok" with Allow, sent as a pending response) against Kamailio
# (stateless sl_send_reply with the same Allow header), both on loopback under
# the same sipp load, measured in one run. Prints both figures and their
# ratio (goal: tolvard >= 0.25 x Kamailio).
#
# Then a 10-second OPTIONS flood against tolvard alone: every answer is a
# pending record that lives its 32-second lifetime, so the flood leaves all
# of them alive at its end. Prints the resident memory of tolvard before the
# flood, at its end and after the records have expired, and the growth per
# answered OPTIONS.
#
#   bench/sipserver_options_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build (-DCMAKE_BUILD_TYPE=Release). Needs
# sip-tester and kamailio; runs in a private network namespace when it may
# create one (root), else on the host's loopback with high ports.
#
# The load is closed: sipp keeps at most LIMIT transactions open and offers
# the next OPTIONS as soon as one is answered, so each server is measured at
# the rate it sustains without dropping datagrams (a lost one is repeated
# after 500 ms).
#
# Knobs: CALLS (OPTIONS per measurement, default 100000), RATE (OPTIONS a
# second that sipp offers at most, default 100000), LIMIT (open transactions,
# default 100), KAMAILIO_CHILDREN (UDP worker
# processes of Kamailio, default 1: one receiving process as tolvard has one
# SIP network thread), FLOOD_RATE (OPTIONS a second during the flood, default
# 5000; 0 skips the flood), SETTLE (seconds waited after the flood, default 40).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
CALLS="${CALLS:-100000}"
RATE="${RATE:-100000}"
LIMIT="${LIMIT:-100}"
KAMAILIO_CHILDREN="${KAMAILIO_CHILDREN:-1}"
FLOOD_RATE="${FLOOD_RATE:-5000}"
SETTLE="${SETTLE:-40}"
SCENARIO="$HERE/scripts/sipp_options.xml"
NAME=sipserver_options_bench

bench_require "$NAME" sipp kamailio python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_kamailio_modules "$NAME" sl textops

bench_workdir options-bench

RUN=()
if sip_netns_create "tvopt$$"; then
    NS="tvopt$$"
    RUN=(ip netns exec "$NS")
    TV_PORT=5060
    KAM_PORT=5070
else
    TV_PORT=25060
    KAM_PORT=25070
fi

wait_udp() {   # port
    sip_wait_udp "${RUN[@]}" "$1" || { echo "$NAME: nothing listens on UDP port $1"; return 1; }
}

# --- the two servers -----------------------------------------------------------
mkdir -p "$WORK/tolvard"
cat >"$WORK/tolvard/pbx.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level></pbx-config>
EOF
"${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" --http-port 28080 \
    --https-port 28443 >"$WORK/tolvard.out" 2>&1 &
TV_PID=$!
PIDS+=($TV_PID)
wait_udp "$TV_PORT" || { cat "$WORK/tolvard.out"; exit 1; }

sed -e "s#LISTEN#127.0.0.1:$KAM_PORT#" -e "s#CHILDREN#$KAMAILIO_CHILDREN#" -e "s#MPATH#$MPATH#" \
    "$HERE/scripts/kamailio_options.cfg" >"$WORK/kamailio.cfg"
mkdir -p "$WORK/kamrun"
"${RUN[@]}" kamailio -f "$WORK/kamailio.cfg" -DD -E -m 64 -M 8 -P "$WORK/kamrun/kamailio.pid" -Y "$WORK/kamrun" \
    >"$WORK/kamailio.out" 2>&1 &
PIDS+=($!)
wait_udp "$KAM_PORT" || { cat "$WORK/kamailio.out"; exit 1; }

# --- the load ---------------------------------------------------------------------
# Prints the OPTIONS answered per second; every OPTIONS must be answered.
measure() {   # port calls rate limit
    local port="$1" calls="$2" rate="$3" limit="$4" start end
    start=$(date +%s.%N)
    (cd "$WORK" && timeout 600 "${RUN[@]}" sipp -sf "$SCENARIO" "127.0.0.1:$port" -i 127.0.0.1 -m "$calls" \
        -r "$rate" -rp 1000 -l "$limit" -nostdin -timeout 300s -timeout_error >"$WORK/sipp-$port.out" 2>&1 </dev/null)
    local rc=$?
    end=$(date +%s.%N)
    if [ $rc -ne 0 ]; then
        echo "sipp against port $port failed (status $rc)" >&2
        tail -15 "$WORK/sipp-$port.out" >&2
        echo 0
        return
    fi
    python3 -c "print('%.0f' % ($calls / ($end - $start)))"
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$TV_PID/status" 2>/dev/null || echo 0; }

# The flood first, on the fresh process: its string pool keeps what it
# once held, so later rounds would hide the growth.
if [ "$FLOOD_RATE" -gt 0 ]; then
    before=$(rss_kib)
    flood_calls=$((FLOOD_RATE * 10))
    measure "$TV_PORT" "$flood_calls" "$FLOOD_RATE" 2000 >/dev/null
    peak=$(rss_kib)
    sleep "$SETTLE"
    after=$(rss_kib)
    per=$(python3 -c "print('%.0f' % (($peak - $before) * 1024.0 / $flood_calls))")
    FLOOD_REPORT="  10-second OPTIONS flood at $FLOOD_RATE/s ($flood_calls pending records alive at its end):
    tolvard RSS before ${before} KiB, at the end ${peak} KiB, ${SETTLE} s later ${after} KiB
    growth per pending record: about ${per} bytes"
fi
measure "$TV_PORT" 2000 "$RATE" "$LIMIT" >/dev/null     # warm-up
measure "$KAM_PORT" 2000 "$RATE" "$LIMIT" >/dev/null
# Let the warm-up's pending records expire before the measured rounds.
sleep 35
tv=$(measure "$TV_PORT" "$CALLS" "$RATE" "$LIMIT")
kam=$(measure "$KAM_PORT" "$CALLS" "$RATE" "$LIMIT")
sleep 35
# A second round in the other order evens out drift of the machine.
kam2=$(measure "$KAM_PORT" "$CALLS" "$RATE" "$LIMIT")
tv2=$(measure "$TV_PORT" "$CALLS" "$RATE" "$LIMIT")
tv=$(( (tv + tv2) / 2 ))
kam=$(( (kam + kam2) / 2 ))

ratio=$(python3 -c "print('%.2f' % ($tv / $kam if $kam > 0 else 0))")
echo "$NAME: $CALLS OPTIONS, at most $LIMIT open at a time, offered by sipp; Kamailio with $KAMAILIO_CHILDREN UDP worker(s)"
echo "  tolvard:   $tv transactions/s"
echo "  kamailio:  $kam transactions/s"
echo "  ratio:     ${ratio}x (goal >= 0.25x)"
[ -n "${FLOOD_REPORT:-}" ] && echo "$FLOOD_REPORT"

python3 -c "import sys; sys.exit(0 if $tv > 0 and $kam > 0 else 1)"
