#!/usr/bin/env bash
# Registrations with digest authentication per second: tolvard (registrar,
# policy and decision over the internal link, the account tables) against
# Kamailio (registrar + pv_www_authenticate, users and passwords kept in
# memory, bindings in memory), both on loopback under the same sipp
# scenario and the same USERS users, measured in one run. One registration
# is two REGISTER transactions: the first is challenged (401), the second
# carries the credentials and is accepted (200). Every call of sipp is a new
# registration dialog (a new Call-ID), so tolvard asks its account policy
# and its decision for each. In one run: the ratio of registrations a
# second with one sipp socket for all calls and with a socket per call,
# ROUNDS rounds each (tolvard and Kamailio back to back, the order turned
# every round), their median and spread, and tolvard's processor time
# (all threads) per registration over its rounds (goal: tolvard >= 1.0 x Kamailio
# with one worker, >= 0.5 x with eight); tolvard's resident memory per
# registration after the first and the second half of USERS registered
# users, with the pool's blocks in use per size class and the bytes it
# holds (read from tolvard's memory; needs root or ptrace rights); the
# system calls per registration of both servers (strace -c -f over
# STRACE_REGS registrations, one sipp socket).
#
#   bench/sipserver_register_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build (-DCMAKE_BUILD_TYPE=Release). Needs
# sip-tester, kamailio and python3; runs in a private network namespace when
# it may create one (root), else on the host's loopback with high ports.
# The load generator's address (127.0.0.1) is white-listed in tolvard, so
# its failure blocking stays out of the measurement.
#
# Knobs: USERS (registered users, default 20000), RATE_REGS (registrations
# a round, default 10000), ROUNDS (default 3), MODES (sipp transports,
# default "u1 un": one socket for all, one per call), STRACE_REGS (default
# 5000; 0 leaves the system calls out), RATE (registrations a second sipp offers at
# most, default 20000), LIMIT (registrations open at a time, default 50),
# KAMAILIO_CHILDREN (UDP worker processes of Kamailio, default 1: one
# receiving process as tolvard has one SIP network thread), SETTLE (seconds
# before the memory is read again, default 35), PROFILE=1 (perf record -g
# of tolvard over one more round with one sipp socket, or PROFILE_MODE; the
# report goes to PROFILE_OUT when set, the recording to PROFILE_OUT.data).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
USERS="${USERS:-20000}"
RATE_REGS="${RATE_REGS:-10000}"
ROUNDS="${ROUNDS:-3}"
MODES="${MODES:-u1 un}"
STRACE_REGS="${STRACE_REGS:-5000}"
RATE="${RATE:-20000}"
LIMIT="${LIMIT:-50}"
KAMAILIO_CHILDREN="${KAMAILIO_CHILDREN:-1}"
FIRST=20000
SCENARIO="$HERE/scripts/sipp_register.xml"
NAME=sipserver_register_bench

bench_require "$NAME" sipp kamailio python3
[ "$STRACE_REGS" -gt 0 ] && bench_require "$NAME" strace
[ "${PROFILE:-0}" = 1 ] && bench_require "$NAME" perf
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_kamailio_modules "$NAME" registrar auth htable

bench_workdir register-bench
# tolvard's tables on tmpfs: the start restores USERS rows, each a file
# written through fsync, which on a disk takes minutes and measures the disk.
TVDIR="$WORK/tolvard"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TVDIR="$(mktemp -d /dev/shm/tolvard-register-bench.XXXXXX)"
    trap 'bench_cleanup; rm -rf "$TVDIR"' EXIT
fi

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
    sip_wait_listen 1800 udp "${RUN[@]}" "$1" && return 0
    echo "$NAME: nothing listens on UDP port $1"
    return 1
}

# --- the users -----------------------------------------------------------------------
# The same users for both servers: FIRST .. FIRST+USERS-1 on "localhost",
# the password of user n is "pw" followed by n.
python3 "$HERE/scripts/make_users.py" "$WORK/users.csv" "$TVDIR" "$FIRST" "$USERS"
# The memory is read after each half; the rounds take the first RATE_REGS.
HALF=$((USERS / 2))
{ echo SEQUENTIAL; sed -n "2,$((HALF + 1))p" "$WORK/users.csv"; } >"$WORK/users-a.csv"
{ echo SEQUENTIAL; sed -n "$((HALF + 2)),$((USERS + 1))p" "$WORK/users.csv"; } >"$WORK/users-b.csv"
[ "$RATE_REGS" -gt "$USERS" ] && RATE_REGS=$USERS

# --- the two servers -----------------------------------------------------------------
mkdir -p "$TVDIR/accesslist"
cat >"$TVDIR/pbx.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level></pbx-config>
EOF
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$TVDIR/accesslist/1.xml"
printf '2' >"$TVDIR/accesslist/index.txt"
(cd "$TVDIR" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$TVDIR" \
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
measure() {   # port calls transport users-file
    local port="$1" calls="$2" transport="$3" users="$4" start end
    start=$(date +%s.%N)
    (cd "$WORK" && timeout 900 "${RUN[@]}" sipp -sf "$SCENARIO" "127.0.0.1:$port" -i 127.0.0.1 -t "$transport" -max_socket 4096 \
        -inf "$users" -m "$calls" -r "$RATE" -rp 1000 -l "$LIMIT" -nostdin -timeout 600s -timeout_error \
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
# tolvard's processor time so far (user and system, all threads), in clock
# ticks: over a round, divided by its registrations, a measure of the work
# each costs that the machine's other load does not shift much.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$TV_PID/stat" 2>/dev/null || echo 0; }
CLK_TCK=$(getconf CLK_TCK)

# The pool's blocks in use per size class (carved less the shared free
# lists; thread caches hold at most 64 a class), and the bytes the pool
# holds in all (its counters: blocks carved and large buffers), read from
# tolvard's memory at the symbols: "capacity:blocks ... held:bytes". Empty
# when the symbols or the memory cannot be read (a build without the pool,
# no permission).
POOL_SYMS=$(nm "$BUILD/tolvard" 2>/dev/null | awk '$3 == "_ZN12_GLOBAL__N_14poolE" || $3 == "allocated_memory" || $3 == "freed_memory" {print $3 "=" $1}')
pool_blocks() {
    [ -n "$POOL_SYMS" ] || return 0
    python3 - "$TV_PID" "$BUILD/tolvard" $POOL_SYMS <<'EOF2' 2>/dev/null
import os, struct, sys
pid, exe = sys.argv[1], os.path.realpath(sys.argv[2])
syms = dict((a.split("=")[0], int(a.split("=")[1], 16)) for a in sys.argv[3:])
base = None
for line in open("/proc/%s/maps" % pid):
    f = line.split()
    if len(f) >= 6 and os.path.realpath(f[5]) == exe and int(f[2], 16) == 0:
        base = int(f[0].split("-")[0], 16)
        break
out = []
with open("/proc/%s/mem" % pid, "rb") as m:
    m.seek(base + syms["_ZN12_GLOBAL__N_14poolE"])
    raw = m.read(64 * 20)
    for k in range(20):
        cap, _, _, _, _, _, _, free, _, _, carved = struct.unpack_from("<QQiiiiQiiQi", raw, 64 * k)
        if cap != (1 << (k + 7)) - 84:
            sys.exit(0)   # not the layout this reader knows
        out.append("%d:%d" % (cap, carved - free))
    # Each counter at its own symbol: the linker orders them as it likes.
    m.seek(base + syms["allocated_memory"])
    allocated = struct.unpack("<Q", m.read(8))[0]
    m.seek(base + syms["freed_memory"])
    freed = struct.unpack("<Q", m.read(8))[0]
out.append("held:%d" % (allocated - freed))
print(" ".join(out))
EOF2
}

# --- memory per registration ----------------------------------------------------------
# The answer records of a round live 32 s; what stays after them (SETTLE) is
# what the registrations themselves keep.
before=$(rss_kib)
pool_before=$(pool_blocks)
first_rate=$(measure "$TV_PORT" "$HALF" u1 users-a.csv)
rss_half_now=$(rss_kib)
sleep "${SETTLE:-35}"
rss_half=$(rss_kib)
pool_half=$(pool_blocks)
second_rate=$(measure "$TV_PORT" "$((USERS - HALF))" u1 users-b.csv)
rss_all_now=$(rss_kib)
sleep "${SETTLE:-35}"
rss_all=$(rss_kib)
pool_all=$(pool_blocks)
measure "$KAM_PORT" "$USERS" u1 users.csv >/dev/null   # Kamailio's bindings too

# --- registrations a second --------------------------------------------------------------
# Every round registers RATE_REGS users again under new Call-IDs.
RESULTS=""
for mode in $MODES; do
    for round in $(seq 1 "$ROUNDS"); do
        if [ $((round % 2)) = 1 ]; then
            t0=$(cpu_ticks)
            tv=$(measure "$TV_PORT" "$RATE_REGS" "$mode" users.csv)
            t1=$(cpu_ticks)
            kam=$(measure "$KAM_PORT" "$RATE_REGS" "$mode" users.csv)
        else
            kam=$(measure "$KAM_PORT" "$RATE_REGS" "$mode" users.csv)
            t0=$(cpu_ticks)
            tv=$(measure "$TV_PORT" "$RATE_REGS" "$mode" users.csv)
            t1=$(cpu_ticks)
        fi
        us=$(( (t1 - t0) * 1000000 / CLK_TCK / RATE_REGS ))
        echo "  round $round, sipp transport $mode: tolvard $tv/s, kamailio $kam/s; tolvard CPU $us us a registration"
        RESULTS="$RESULTS $mode:$tv:$kam:$us"
    done
done

# --- system calls per registration ---------------------------------------------------------
# strace -c -f on every process (Kamailio's workers are processes) while
# STRACE_REGS registrations run with one sipp socket. strace slows both
# down; only the counts are read.
syscalls() {   # port name pid...
    local port="$1" name="$2"
    shift 2
    local args=() p
    for p in "$@"; do args+=(-p "$p"); done
    strace -c -f "${args[@]}" -o "$WORK/strace-$name.txt" >/dev/null 2>&1 &
    local tracer=$!
    sleep 1
    measure "$port" "$STRACE_REGS" u1 users.csv >/dev/null
    kill -INT "$tracer" 2>/dev/null
    wait "$tracer" 2>/dev/null
    python3 - "$WORK/strace-$name.txt" "$STRACE_REGS" "$name" <<'EOF2'
import sys
rows, total = [], 0
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 5 and f[0][0].isdigit():
        calls = int(f[3])
        if f[-1] == "total":
            total = calls
        else:
            rows.append((calls, f[-1]))
regs = float(sys.argv[2])
rows.sort(reverse=True)
print("  system calls of %s: %.1f per registration (%s)" % (sys.argv[3], total / regs,
      ", ".join("%s %.1f" % (n, c / regs) for c, n in rows[:6])))
EOF2
}
if [ "$STRACE_REGS" -gt 0 ]; then
    syscalls "$TV_PORT" tolvard "$TV_PID"
    KAM_MAIN=$(cat "$WORK/kamrun/kamailio.pid" 2>/dev/null)
    syscalls "$KAM_PORT" kamailio $KAM_MAIN $(cat /proc/"$KAM_MAIN"/task/*/children 2>/dev/null)
fi

# --- optional profile ------------------------------------------------------------------------
if [ "${PROFILE:-0}" = 1 ]; then
    perf record -F 999 --call-graph "${PROFILE_CALLGRAPH:-fp}" -p "$TV_PID" -o "$WORK/perf.data" >/dev/null 2>&1 &
    tracer=$!
    sleep 1
    measure "$TV_PORT" "$RATE_REGS" "${PROFILE_MODE:-u1}" users.csv >/dev/null
    kill -INT "$tracer" 2>/dev/null
    wait "$tracer" 2>/dev/null
    out="${PROFILE_OUT:-$WORK/perf.txt}"
    perf report -i "$WORK/perf.data" --no-children --sort comm,dso,symbol --stdio 2>/dev/null >"$out.full"
    grep -v '^#' "$out.full" | grep -E '^ +[0-9.]+%' | head -60 >"$out"
    perf report -i "$WORK/perf.data" --children --sort symbol --stdio -G 2>/dev/null >"$out.callers"
    # The recording itself, for reports by thread or by caller afterwards.
    [ -n "${PROFILE_OUT:-}" ] && cp "$WORK/perf.data" "$out.data"
    echo "  profile: $out"
    head -40 "$out"
    # Where the futex and sched_yield calls come from: their call chains,
    # callers first, over one more round.
    perf record -e syscalls:sys_enter_futex -e syscalls:sys_enter_sched_yield --call-graph dwarf,8192 -p "$TV_PID" \
        -o "$WORK/perf-sys.data" >/dev/null 2>&1 &
    tracer=$!
    sleep 1
    measure "$TV_PORT" "$RATE_REGS" "${PROFILE_MODE:-u1}" users.csv >/dev/null
    kill -INT "$tracer" 2>/dev/null
    wait "$tracer" 2>/dev/null
    perf report -i "$WORK/perf-sys.data" --no-children --sort symbol -G --stdio 2>/dev/null >"$out.syscalls"
    perf report -i "$WORK/perf-sys.data" --no-children --sort comm --stdio 2>/dev/null | grep -E "^# Samples|^ +[0-9.]+%"
    echo "  the call chains of futex and sched_yield: $out.syscalls"
fi

echo "$NAME: $USERS users, each registration a new dialog (REGISTER 401 + REGISTER 200), at most $LIMIT open;"
echo "  Kamailio with $KAMAILIO_CHILDREN UDP worker(s); $ROUNDS rounds of $RATE_REGS registrations per sipp transport"
if [ "$KAMAILIO_CHILDREN" -gt 1 ]; then goal="0.5"; else goal="1.0"; fi
python3 - "$goal" $RESULTS <<'EOF2'
import statistics, sys
goal = float(sys.argv[1])
by = {}
for r in sys.argv[2:]:
    mode, tv, kam, us = r.split(":")
    by.setdefault(mode, []).append((int(tv), int(kam), int(us)))
name = {"u1": "one sipp socket", "un": "a socket per call"}
ok = True
for mode, rounds in by.items():
    ratios = [tv / kam if kam else 0 for tv, kam, _ in rounds]
    ok = ok and all(tv > 0 and kam > 0 for tv, kam, _ in rounds)
    print("  %-18s tolvard %d/s, kamailio %d/s (medians); ratio median %.2fx, spread %.2f-%.2fx (goal >= %.1fx);"
          " tolvard CPU %d us a registration (median)"
          % (name.get(mode, mode) + ":", statistics.median(t for t, _, _ in rounds),
             statistics.median(k for _, k, _ in rounds), statistics.median(ratios), min(ratios), max(ratios), goal,
             statistics.median(u for _, _, u in rounds)))
sys.exit(0 if ok else 1)
EOF2
status=$?
echo "  tolvard RSS: ${before} KiB at start, ${rss_half} KiB with $HALF registered users" \
     "($(( (rss_half - before) * 1024 / HALF )) bytes per registration), ${rss_all} KiB with $USERS" \
     "($(( (rss_all - rss_half) * 1024 / (USERS - HALF) )) bytes per further registration; goal <= 3072)"
echo "  tolvard RSS right after each half, while the answer records live: ${rss_half_now} KiB" \
     "($(( (rss_half_now - before) * 1024 / HALF )) bytes per registration), ${rss_all_now} KiB" \
     "($(( (rss_all_now - rss_half) * 1024 / (USERS - HALF) )) bytes per further registration)"
if [ -n "$pool_before" ] && [ -n "$pool_all" ]; then
    python3 - "$HALF" "$((USERS - HALF))" "$pool_before" "$pool_half" "$pool_all" "${SETTLE:-35}" <<'EOF2'
import sys
first, second = int(sys.argv[1]), int(sys.argv[2])
parse = lambda t: [tuple(p.split(":")) for p in t.split()]
a, b, c = parse(sys.argv[3]), parse(sys.argv[4]), parse(sys.argv[5])
def row(x, y, n):
    parts = []
    for (cap, u), (_, v) in zip(x, y):
        d = int(v) - int(u)
        if cap == "held":
            parts.append("pool holds %d B" % round(d / n))
        elif abs(d) >= n / 100:
            parts.append("%s: %.2f (%d B)" % (cap, d / n, round(d * (int(cap) + 32) / n)))
    return ", ".join(parts)
print("  pool blocks in use per registration after %s s, by class capacity (blocks, bytes with header):" % sys.argv[6])
print("    first half: " + row(a, b, first))
print("    next half:  " + row(b, c, second))
EOF2
fi
[ "$first_rate" -gt 0 ] && [ "$second_rate" -gt 0 ] && exit $status
exit 1
