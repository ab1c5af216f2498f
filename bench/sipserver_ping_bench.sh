#!/usr/bin/env bash
# PING keep-alive answers per second: tolvard against Kamailio (stateless
# sl_send_reply), both on loopback under the same sipp load, measured in one
# run. Prints both figures and their ratio (goal: tolvard >= 0.5 x Kamailio).
#
#   bench/sipserver_ping_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build (-DCMAKE_BUILD_TYPE=Release). While the
# exchange itself is not built, the SIP network thread runs alone
# (BUILD_DIR/sip_front_responder). Needs sip-tester and kamailio; runs in a
# private network namespace when it may create one (root), else on the
# host's loopback with high ports.
#
# The load is closed-loop: SIPP instances (default 4) each keep at most
# OUTSTANDING (default 50) PINGs unanswered and send the next one as soon as
# an answer comes, so the figure is what the server answers, not what sipp
# offers, and no PING is lost to a full receive buffer. Knobs: CALLS (PINGs
# per instance and measurement, default 50000), SIPP, OUTSTANDING,
# KAMAILIO_CHILDREN (UDP worker processes of Kamailio, default 1: one
# receiving process, as tolvard has one SIP network thread).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
CALLS="${CALLS:-50000}"
SIPP="${SIPP:-4}"
OUTSTANDING="${OUTSTANDING:-50}"
KAMAILIO_CHILDREN="${KAMAILIO_CHILDREN:-1}"
SCENARIO="$HERE/scripts/sipp_ping.xml"

bench_require sipserver_ping_bench sipp kamailio
bench_kamailio_modules sipserver_ping_bench sl

bench_workdir ping-bench

RUN=()
if sip_netns_create "tvbench$$"; then
    NS="tvbench$$"
    RUN=(ip netns exec "$NS")
    TV_PORT=5060
    KAM_PORT=5070
else
    TV_PORT=25060
    KAM_PORT=25070
fi

wait_udp() {   # port
    sip_wait_udp "${RUN[@]}" "$1" || { echo "sipserver_ping_bench: nothing listens on UDP port $1"; return 1; }
}

# --- the two servers -----------------------------------------------------------
if [ -x "$BUILD/tolvard" ]; then
    SUBJECT="tolvard"
    mkdir -p "$WORK/tolvard"
    cat >"$WORK/tolvard/pbx.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level></pbx-config>
EOF
    "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" --http-port 28080 \
        --https-port 28443 >"$WORK/tolvard.out" 2>&1 &
    PIDS+=($!)
elif [ -x "$BUILD/sip_front_responder" ]; then
    SUBJECT="sip_front_responder (tolvard's SIP network thread; tolvard is not built)"
    "${RUN[@]}" "$BUILD/sip_front_responder" "127.0.0.1:$TV_PORT" >"$WORK/tolvard.out" 2>&1 &
    PIDS+=($!)
else
    echo "sipserver_ping_bench: neither $BUILD/tolvard nor $BUILD/sip_front_responder exists"
    exit 1
fi
wait_udp "$TV_PORT" || { cat "$WORK/tolvard.out"; exit 1; }

sed -e "s#LISTEN#127.0.0.1:$KAM_PORT#" -e "s#CHILDREN#$KAMAILIO_CHILDREN#" -e "s#MPATH#$MPATH#" \
    "$HERE/scripts/kamailio_ping.cfg" >"$WORK/kamailio.cfg"
mkdir -p "$WORK/kamrun"
"${RUN[@]}" kamailio -f "$WORK/kamailio.cfg" -DD -E -m 64 -M 8 -P "$WORK/kamrun/kamailio.pid" -Y "$WORK/kamrun" \
    >"$WORK/kamailio.out" 2>&1 &
PIDS+=($!)
wait_udp "$KAM_PORT" || { cat "$WORK/kamailio.out"; exit 1; }

# --- the load ---------------------------------------------------------------------
# Prints the PINGs answered per second; every PING must be answered.
measure() {   # port calls-per-instance
    local port="$1" calls="$2" start end failed=0 pids=() i
    start=$(date +%s.%N)
    for i in $(seq "$SIPP"); do
        (cd "$WORK" && timeout 600 "${RUN[@]}" sipp -sf "$SCENARIO" "127.0.0.1:$port" -i 127.0.0.1 -p 0 \
            -m "$calls" -r 1000000 -rp 1000 -l "$OUTSTANDING" -nostdin -timeout 300s -timeout_error \
            >"$WORK/sipp-$port-$i.out" 2>&1 </dev/null) &
        pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i" || failed=1; done
    end=$(date +%s.%N)
    if [ $failed -ne 0 ]; then
        echo "sipp against port $port failed" >&2
        tail -15 "$WORK/sipp-$port-1.out" >&2
        echo 0
        return
    fi
    python3 -c "print('%.0f' % ($SIPP * $calls / ($end - $start)))"
}

measure "$TV_PORT" 2000 >/dev/null     # warm-up
measure "$KAM_PORT" 2000 >/dev/null
tv=$(measure "$TV_PORT" "$CALLS")
kam=$(measure "$KAM_PORT" "$CALLS")
# A second round in the other order evens out drift of the machine.
kam2=$(measure "$KAM_PORT" "$CALLS")
tv2=$(measure "$TV_PORT" "$CALLS")
tv=$(( (tv + tv2) / 2 ))
kam=$(( (kam + kam2) / 2 ))

ratio=$(python3 -c "print('%.2f' % ($tv / $kam if $kam > 0 else 0))")
echo "sipserver_ping_bench: $SIPP sipp instances x $CALLS PINGs, at most $OUTSTANDING unanswered each; Kamailio with $KAMAILIO_CHILDREN UDP worker(s)"
echo "  subject:   $SUBJECT"
echo "  tolvard:   $tv answers/s"
echo "  kamailio:  $kam answers/s"
echo "  ratio:     ${ratio}x (goal >= 0.5x)"
python3 -c "import sys; sys.exit(0 if $tv > 0 and $kam > 0 else 1)"
