#!/usr/bin/env bash
# Calls per second through two legs: a sipp UAC (INVITE, ACK, BYE) calls
# through tolvard, run inside link_driver's B2BUA mode (an incoming leg,
# StartDialog for an outgoing leg to the sipp UAS, the caller answered when
# the callee answers, the callee's leg ended when the caller hangs up),
# against Kamailio as a record-routing, transaction-stateful proxy between
# the same sipp pair, measured in one run. Prints both figures and their
# ratio (goal: tolvard >= 0.2 x Kamailio).
#
#   bench/media_calls_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build with link_driver (tests/frame/tools).
# Needs sip-tester, kamailio, python3; runs in a private network namespace.
# Knobs: CALLS (calls per measurement, default 2000), RATE (calls a second
# sipp offers at most, default 400), LIMIT (calls open at a time, default
# 100), KAMAILIO_CHILDREN (UDP workers of Kamailio, default 1).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
CALLS="${CALLS:-2000}"
RATE="${RATE:-400}"
LIMIT="${LIMIT:-100}"
KAMAILIO_CHILDREN="${KAMAILIO_CHILDREN:-1}"
NAME=media_calls_bench

bench_require "$NAME" sipp kamailio python3 ip
[ -x "$BUILD/link_driver" ] || { echo "$NAME: $BUILD/link_driver is not built"; exit 1; }
bench_kamailio_modules "$NAME" tm sl rr maxfwd textops siputils pv

bench_workdir calls-bench
NS="tvcalls$$"
sip_netns_create "$NS" || { echo "$NAME: needs a network namespace (root)"; exit 1; }
RUN=(ip netns exec "$NS")
TV_PORT=5060
KAM_PORT=5070
UAS_PORT=5090

wait_udp() {   # port
    sip_wait_udp "${RUN[@]}" "$1" || { echo "$NAME: nothing listens on UDP port $1"; return 1; }
}

# --- the exchange inside the driver -------------------------------------------------
mkdir -p "$WORK/tolvard/accesslist"
"$ROOT/tools/make_default_config.sh" "$WORK/tolvard/default.xml" >/dev/null
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$WORK/tolvard/accesslist/1.xml"
printf '2' >"$WORK/tolvard/accesslist/index.txt"
cat >"$WORK/tolvard/pbx.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>20000</port_begin><port_end>60000</port_end></pbx-config>
EOF
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/link_driver" --events /dev/null \
    --b2bua "sip:{user}@127.0.0.1:$UAS_PORT" -- --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port 28080 --https-port 28443 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
wait_udp "$TV_PORT" || { cat "$WORK/tolvard.out"; exit 1; }

# --- Kamailio ---------------------------------------------------------------------------
sed -e "s#LISTEN#127.0.0.1:$KAM_PORT#" -e "s#TARGET#127.0.0.1:$UAS_PORT#" -e "s#CHILDREN#$KAMAILIO_CHILDREN#" \
    -e "s#MPATH#$MPATH#" "$HERE/scripts/kamailio_b2b_proxy.cfg" >"$WORK/kamailio.cfg"
mkdir -p "$WORK/kamrun"
"${RUN[@]}" kamailio -f "$WORK/kamailio.cfg" -DD -E -m 64 -M 8 -P "$WORK/kamrun/kamailio.pid" -Y "$WORK/kamrun" \
    >"$WORK/kamailio.out" 2>&1 &
PIDS+=($!)
wait_udp "$KAM_PORT" || { cat "$WORK/kamailio.out"; exit 1; }

# --- the callee ---------------------------------------------------------------------------
(cd "$WORK" && exec "${RUN[@]}" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" -nostdin >"$WORK/uas.out" 2>&1 </dev/null) &
PIDS+=($!)
wait_udp "$UAS_PORT" || { cat "$WORK/uas.out"; exit 1; }

# Prints the calls per second; every call must complete.
measure() {   # port calls
    local port="$1" calls="$2" start end
    start=$(date +%s.%N)
    (cd "$WORK" && timeout 600 "${RUN[@]}" sipp -sn uac -s 41 "127.0.0.1:$port" -i 127.0.0.1 -p 5094 -m "$calls" \
        -r "$RATE" -l "$LIMIT" -d 100 -nostdin -timeout 300s -timeout_error -trace_err >"$WORK/sipp-$port.out" 2>&1 </dev/null)
    local rc=$?
    end=$(date +%s.%N)
    if [ $rc -ne 0 ]; then
        echo "sipp against port $port failed (status $rc)" >&2
        tail -15 "$WORK/sipp-$port.out" >&2
        ls "$WORK"/*errors.log >/dev/null 2>&1 && for f in "$WORK"/*errors.log; do tail -n 30 "$f"; done >&2
        echo 0
        return
    fi
    python3 -c "print('%.0f' % ($calls / ($end - $start)))"
}

measure "$TV_PORT" 200 >/dev/null     # warm-up
measure "$KAM_PORT" 200 >/dev/null
tv=$(measure "$TV_PORT" "$CALLS")
kam=$(measure "$KAM_PORT" "$CALLS")
kam2=$(measure "$KAM_PORT" "$CALLS")
tv2=$(measure "$TV_PORT" "$CALLS")
tv=$(( (tv + tv2) / 2 ))
kam=$(( (kam + kam2) / 2 ))

ratio=$(python3 -c "print('%.2f' % ($tv / $kam if $kam > 0 else 0))")
echo "$NAME: $CALLS calls (INVITE, 180, 200, ACK, BYE), at most $LIMIT open, offered at up to $RATE/s by sipp"
echo "  tolvard (two legs, link_driver B2BUA): $tv calls/s"
echo "  kamailio (record-routing tm proxy):     $kam calls/s"
echo "  ratio:     ${ratio}x (goal >= 0.2x)"
python3 -c "import sys; sys.exit(0 if $tv > 0 and $kam > 0 else 1)"
