#!/usr/bin/env bash
# Registrations with digest authentication per second: tolvard (registrar,
# policy and decision over the internal link, the account tables) against
# Kamailio (registrar + pv_www_authenticate, users and passwords kept in
# memory, bindings in memory), both on loopback under the same sipp
# scenario and the same USERS users, measured in one run. One registration
# is two REGISTER transactions: the first is challenged (401), the second
# carries the credentials and is accepted (200). Every call of sipp is a new
# registration dialog (a new Call-ID), so tolvard asks its account policy
# and its decision for each. Prints both figures and their ratio (goal:
# tolvard >= 1.0 x Kamailio with one worker, >= 0.5 x with eight), and
# tolvard's resident memory before and with USERS registered contacts.
#
#   bench/sipserver_register_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build (-DCMAKE_BUILD_TYPE=Release). Needs
# sip-tester, kamailio and python3; runs in a private network namespace when
# it may create one (root), else on the host's loopback with high ports.
# The load generator's address (127.0.0.1) is white-listed in tolvard, so
# its failure blocking stays out of the measurement.
#
# Knobs: USERS (default 10000), RATE (registrations a second sipp offers at
# most, default 20000), LIMIT (registrations open at a time, default 50),
# KAMAILIO_CHILDREN (UDP worker processes of Kamailio, default 1: one
# receiving process as tolvard has one SIP network thread), SIPP_TRANSPORT
# (un: one sipp socket per call, the default; u1: one socket for all),
# SETTLE (seconds before the memory is read again, default 35), PROFILE=1
# (perf profile of tolvard's first round), STRACE=1 (its system calls).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
USERS="${USERS:-10000}"
RATE="${RATE:-20000}"
LIMIT="${LIMIT:-50}"
KAMAILIO_CHILDREN="${KAMAILIO_CHILDREN:-1}"
SIPP_TRANSPORT="${SIPP_TRANSPORT:-un}"
FIRST=20000
SCENARIO="$HERE/scripts/sipp_register.xml"
NAME=sipserver_register_bench

bench_require "$NAME" sipp kamailio python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_kamailio_modules "$NAME" registrar auth htable

bench_workdir register-bench

RUN=()
if ip netns add "tvreg$$" 2>/dev/null; then
    NS="tvreg$$"
    ip netns exec "$NS" ip link set lo up
    RUN=(ip netns exec "$NS")
    TV_PORT=5060
    KAM_PORT=5070
else
    TV_PORT=25060
    KAM_PORT=25070
fi

wait_udp() {   # port
    sip_wait_listen 300 udp "${RUN[@]}" "$1" && return 0
    echo "$NAME: nothing listens on UDP port $1"
    return 1
}

# --- the users -----------------------------------------------------------------------
# The same users for both servers: FIRST .. FIRST+USERS-1 on "localhost",
# the password of user n is "pw" followed by n.
python3 "$HERE/scripts/make_users.py" "$WORK/users.csv" "$WORK/tolvard" "$FIRST" "$USERS"

# --- the two servers -----------------------------------------------------------------
mkdir -p "$WORK/tolvard/accesslist"
cat >"$WORK/tolvard/pbx.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level></pbx-config>
EOF
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$WORK/tolvard/accesslist/1.xml"
printf '2' >"$WORK/tolvard/accesslist/index.txt"
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port 28080 --https-port 28443 >"$WORK/tolvard.out" 2>&1) &
TV_PID=$!   # the subshell becomes tolvard (exec, and ip netns exec execs too)
PIDS+=($TV_PID)
wait_udp "$TV_PORT" || { tail -20 "$WORK/tolvard.out"; exit 1; }

sed -e "s#LISTEN#127.0.0.1:$KAM_PORT#" -e "s#CHILDREN#$KAMAILIO_CHILDREN#" -e "s#MPATH#$MPATH#" \
    -e "s#FIRST#$FIRST#" -e "s#USERS#$USERS#" "$HERE/scripts/kamailio_register.cfg" >"$WORK/kamailio.cfg"
mkdir -p "$WORK/kamrun"
"${RUN[@]}" kamailio -f "$WORK/kamailio.cfg" -DD -E -m 256 -M 8 -P "$WORK/kamrun/kamailio.pid" -Y "$WORK/kamrun" \
    >"$WORK/kamailio.out" 2>&1 &
PIDS+=($!)
wait_udp "$KAM_PORT" || { tail -20 "$WORK/kamailio.out"; exit 1; }

# --- the load --------------------------------------------------------------------------
# Prints the registrations completed per second; every one must complete.
measure() {   # port calls
    local port="$1" calls="$2" start end
    start=$(date +%s.%N)
    (cd "$WORK" && timeout 900 "${RUN[@]}" sipp -sf "$SCENARIO" "127.0.0.1:$port" -i 127.0.0.1 -t "$SIPP_TRANSPORT" -max_socket 4096 -inf users.csv \
        -m "$calls" -r "$RATE" -rp 1000 -l "$LIMIT" -nostdin -timeout 600s -timeout_error \
        >"$WORK/sipp-$port.out" 2>&1 </dev/null)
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

before=$(rss_kib)
# Optional: a profile (perf, PROFILE=1) or the system calls (strace -c -f,
# STRACE=1) of tolvard during its first round. Both slow tolvard down, so
# the figures of such a run are not the ones to compare.
TRACER=""
if [ "${PROFILE:-0}" = 1 ]; then
    perf record -F 499 -g -p "$TV_PID" -o "$WORK/perf.data" >/dev/null 2>&1 &
    TRACER=$!
elif [ "${STRACE:-0}" = 1 ]; then
    strace -c -f -p "$TV_PID" -o "$WORK/strace.txt" >/dev/null 2>&1 &
    TRACER=$!
fi
[ -n "$TRACER" ] && sleep 1
tv=$(measure "$TV_PORT" "$USERS")
with_contacts=$(rss_kib)
if [ -n "$TRACER" ]; then
    kill -INT "$TRACER" 2>/dev/null
    wait "$TRACER" 2>/dev/null
    if [ -s "$WORK/strace.txt" ]; then
        calls=$(awk '$NF=="total" {print $4}' "$WORK/strace.txt")
        echo "  system calls of tolvard during the round: $calls ($(python3 -c "print('%.1f' % ($calls / $USERS))") per registration)"
        head -25 "$WORK/strace.txt"
    fi
    if [ -s "$WORK/perf.data" ]; then
        perf report -i "$WORK/perf.data" --no-children --sort symbol --stdio 2>/dev/null | grep -v '^#' | grep '%' | head -40
    fi
fi
# The answer records of the round live 32 s; what stays after them is what
# the registrations themselves keep.
sleep "${SETTLE:-35}"
settled=$(rss_kib)
kam=$(measure "$KAM_PORT" "$USERS")
# A second round in the other order evens out drift of the machine.
kam2=$(measure "$KAM_PORT" "$USERS")
tv2=$(measure "$TV_PORT" "$USERS")
# The second round registers every user again under new Call-IDs while the
# first round's records still live: what it adds, once its answer records
# have ended, is what a registration keeps (the memory freed by the first
# round's transient records is used again).
sleep "${SETTLE:-35}"
second=$(rss_kib)
tv=$(( (tv + tv2) / 2 ))
kam=$(( (kam + kam2) / 2 ))

ratio=$(python3 -c "print('%.2f' % ($tv / $kam if $kam > 0 else 0))")
echo "$NAME: $USERS users, each round one new registration dialog per user (REGISTER 401 + REGISTER 200),"
echo "  at most $LIMIT open at a time; Kamailio with $KAMAILIO_CHILDREN UDP worker(s)"
echo "  tolvard:   $tv registrations/s ($((tv * 2)) REGISTER transactions/s)"
echo "  kamailio:  $kam registrations/s ($((kam * 2)) REGISTER transactions/s)"
if [ "$KAMAILIO_CHILDREN" -gt 1 ]; then goal="0.5"; else goal="1.0"; fi
echo "  ratio:     ${ratio}x (goal >= ${goal}x against $KAMAILIO_CHILDREN worker(s))"
echo "  tolvard RSS: ${before} KiB at start, ${with_contacts} KiB with $USERS registered contacts" \
     "($(( (with_contacts - before) * 1024 / USERS )) bytes per registration), ${settled} KiB once the" \
     "answer records ended ($(( (settled - before) * 1024 / USERS )) bytes per registration);" \
     "${second} KiB with $((USERS * 2)) after the second round ($(( (second - settled) * 1024 / USERS ))" \
     "bytes per further registration)"

python3 -c "import sys; sys.exit(0 if $tv > 0 and $kam > 0 else 1)"
