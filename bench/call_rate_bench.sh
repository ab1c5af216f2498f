#!/usr/bin/env bash
# Completed calls per second through the real call objects: a sipp UAC as
# extension 201 (digest authentication) calls 202 through tolvard (two
# legs, the callee registered from sipp's UAS), against the same sipp UAC
# calling the same kind of sipp UAS directly, in one run. Every call must
# complete. Prints both rates and their ratio (goal: at least 0.5x), then
# the CPU seconds of the call-control worker (http_thread_queue) per
# completed call against those of the SIP thread, read from /proc (goal:
# at most 0.5x).
# Then ROUNDS rounds of rate ramps (steps of RAMP_STEP calls a second every
# second from RAMP_START, at most 5 % of the start) against the exchange,
# sipp to sipp directly and a Kamailio stateful proxy + registrar
# (scripts/kamailio_proxy_registrar.cfg, digest authentication of the
# INVITE, the callee registered) with each number of workers in
# KAM_WORKERS; each ramp ends at its first failed call, its figure is the
# best three-second mean of completed calls a second before it. Prints
# each round, the medians and spreads of the ratios (goal: at least 1.0x
# each Kamailio) and the exchange's CPU share (process and call-control
# worker) during its ramps and the CPU of each ramp's sipp UAC, so that a
# ramp limited by sipp shows it and the headroom left.
#
#   bench/call_rate_bench.sh [BUILD_DIR]     (default: build)
#
# Needs sip-tester, python3, iproute2, kamailio; runs in a private network
# namespace. Ramp knobs: ROUNDS (default 3), KAM_WORKERS (default "1 8"),
# RAMP_START (default 100), RAMP_STEP (default 5), RAMP_MAX (default 600),
# RAMP_SECONDS (a ramp's time limit, default 120); RAMPS=0 leaves them out,
# FIXED=0 the fixed-rate measurements and the ramp of held calls.
# Knobs: CALLS (calls per measurement, default 2000), RATE (calls a second
# sipp offers at most, default 120: below the ceiling, since the exchange
# refuses new calls with 503 above it), LIMIT (calls open at a time, default
# 100).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
CALLS="${CALLS:-2000}"
RATE="${RATE:-120}"
LIMIT="${LIMIT:-100}"
NAME=call_rate_bench

bench_require "$NAME" sipp python3 ip kamailio
bench_kamailio_modules "$NAME" tm rr textops registrar usrloc auth htable
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }

bench_workdir call-rate-bench
NS="tvrate$$"
sip_netns_create "$NS" || { echo "$NAME: needs a network namespace (root)"; exit 1; }
RUN=(ip netns exec "$NS")
TV_PORT=5060
UAS_PORT=5090
DIRECT_PORT=5092

wait_udp() {   # port
    sip_wait_udp "${RUN[@]}" "$1" || { echo "$NAME: nothing listens on UDP port $1"; return 1; }
}

# --- the exchange ---------------------------------------------------------------------
mkdir -p "$WORK/tolvard"
"$ROOT/tools/make_default_config.sh" "$WORK/tolvard/default.xml" 201 2 >"$WORK/passwords.txt"
password() { sed -n "s/^Extension $1@localhost: SIP password \([^,]*\),.*/\1/p" "$WORK/passwords.txt"; }
P201=$(password 201)
P202=$(password 202)
cat >"$WORK/tolvard/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>20000</port_begin><port_end>60000</port_end></pbx-config>
EOF2
# The load generators' address is white-listed, so that the refusals of an
# overloaded ramp (503) do not get loopback blocked as a failing source.
mkdir -p "$WORK/tolvard/accesslist"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$WORK/tolvard/accesslist/1.xml"
printf '2' >"$WORK/tolvard/accesslist/index.txt"
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port 28080 --https-port 28443 >"$WORK/tolvard.out" 2>&1) &
TV_PID=$!
PIDS+=($TV_PID)
wait_udp "$TV_PORT" || { cat "$WORK/tolvard.out"; exit 1; }
sleep 1

# --- the callees ------------------------------------------------------------------------
printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;3600\n' "$P202" >"$WORK/reg.csv"
(cd "$WORK" && timeout 30 "${RUN[@]}" sipp -sf "$ROOT/tests/integration/register/register.xml" "127.0.0.1:$TV_PORT" \
    -i 127.0.0.1 -p "$UAS_PORT" -inf "$WORK/reg.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$WORK/reg.out" 2>&1 </dev/null) || { echo "$NAME: 202 did not register"; tail -20 "$WORK/reg.out"; exit 1; }
for port in "$UAS_PORT" "$DIRECT_PORT"; do
    (cd "$WORK" && exec "${RUN[@]}" sipp -sn uas -i 127.0.0.1 -p "$port" -nostdin >"$WORK/uas-$port.out" 2>&1 </dev/null) &
    PIDS+=($!)
    wait_udp "$port" || { cat "$WORK/uas-$port.out"; exit 1; }
done

# CPU ticks of each thread of the exchange, in thread-id order (the frame
# starts main, the stop-signal thread, then media, SIP, SIP worker,
# http_thread_queue worker, ... in this order).
thread_ticks() {
    for t in $(ls /proc/"$TV_PID"/task 2>/dev/null | sort -n); do
        awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$TV_PID/task/$t/stat" 2>/dev/null
    done | tr '\n' ' '
}

# Prints the calls per second; every call must complete.
measure() {   # name calls sipp-arguments...
    local name="$1" calls="$2" start end
    shift 2
    start=$(date +%s.%N)
    (cd "$WORK" && timeout 600 "${RUN[@]}" sipp "$@" -i 127.0.0.1 -p 5094 -m "$calls" -r "$RATE" -l "$LIMIT" \
        -d 100 -nostdin -timeout 300s -timeout_error -trace_err >"$WORK/sipp-$name.out" 2>&1 </dev/null)
    local rc=$?
    end=$(date +%s.%N)
    if [ $rc -ne 0 ]; then
        echo "sipp $name failed (status $rc)" >&2
        tail -15 "$WORK/sipp-$name.out" >&2
        echo 0
        return
    fi
    python3 -c "print('%.0f' % ($calls / ($end - $start)))"
}
through() {
    measure "$1" "$2" -sf "$HERE/scripts/sipp_call_auth_uac.xml" "127.0.0.1:$TV_PORT" -s 202 -set from 201 \
        -set host localhost -au 201 -ap "$P201"
}
direct() { measure "$1" "$2" -sn uac "127.0.0.1:$DIRECT_PORT" -s 202; }

if [ "${FIXED:-1}" = 1 ]; then
through warm 200 >/dev/null
direct warm 200 >/dev/null
before=$(thread_ticks)
tv=$(through t1 "$CALLS")
after=$(thread_ticks)
dir=$(direct d1 "$CALLS")
dir2=$(direct d2 "$CALLS")
tv2=$(through t2 "$CALLS")
tv=$(( (tv + tv2) / 2 ))
dir=$(( (dir + dir2) / 2 ))

ratio=$(python3 -c "print('%.2f' % ($tv / $dir if $dir > 0 else 0))")
echo "$NAME: $CALLS calls (INVITE, 401, INVITE, 180, 200, ACK, BYE through tolvard; INVITE, 180, 200, ACK, BYE direct), at most $LIMIT open, offered at up to $RATE/s by sipp"
echo "  through tolvard (call objects, two legs): $tv calls/s"
echo "  sipp UAC -> UAS directly:                 $dir calls/s"
echo "  ratio:     ${ratio}x (goal >= 0.5x)"
python3 - "$before" "$after" "$CALLS" <<'EOF2'
import sys
b = [int(x) for x in sys.argv[1].split()]
a = [int(x) for x in sys.argv[2].split()]
calls = int(sys.argv[3])
if len(a) != len(b) or len(a) < 6:
    print("  thread CPU: the exchange's threads changed during the run; not measured")
    sys.exit(0)
d = [y - x for x, y in zip(b, a)]
sip, worker = d[3], d[5]
print("  CPU ticks during %d calls by thread (id order): %s" % (calls, " ".join(map(str, d))))
if sip > 0:
    print("  call-control worker %.3f ms/call, SIP thread %.3f ms/call: %.2fx (goal <= 0.5x)"
          % (worker * 10.0 / calls, sip * 10.0 / calls, worker / float(sip)))
else:
    print("  SIP thread used no measurable CPU")
EOF2
# Legs in use at the first refusal: calls held open (RAMP_HOLD ms) are
# offered at RAMP_RATE a second until the server half runs out of its 512
# leg slots; every answered call holds two legs.
RAMP_CALLS="${RAMP_CALLS:-400}"
RAMP_RATE="${RAMP_RATE:-100}"
RAMP_HOLD="${RAMP_HOLD:-30000}"
(cd "$WORK" && timeout 300 "${RUN[@]}" sipp -sf "$HERE/scripts/sipp_call_auth_uac.xml" "127.0.0.1:$TV_PORT" -s 202 \
    -set from 201 -set host localhost -au 201 -ap "$P201" -i 127.0.0.1 -p 5096 -m "$RAMP_CALLS" -r "$RAMP_RATE" \
    -l "$RAMP_CALLS" -d "$RAMP_HOLD" -nostdin -timeout 120s -trace_stat -stf "$WORK/ramp.csv" -fd 1 \
    >"$WORK/sipp-ramp.out" 2>&1 </dev/null)
python3 - "$WORK/ramp.csv" <<'EOF2'
import csv, sys
rows = list(csv.reader(open(sys.argv[1]), delimiter=";"))
head, data = rows[0], rows[1:]
def col(name):
    i = head.index(name)
    return [int(r[i]) for r in data if len(r) > i and r[i].isdigit()]
# The largest number of answered calls open before the first failed call.
failed, current = col("FailedCall(C)"), col("CurrentCall")
success = col("SuccessfulCall(C)")
open_at_refusal = None
for f, c in zip(failed, current):
    if f > 0:
        open_at_refusal = c
        break
if open_at_refusal is None:
    print("  ramp: no call refused in %d offered (legs in use stayed under the slots)" % (success[-1] if success else 0))
else:
    legs = 2 * open_at_refusal
    print("  ramp: first refusal with about %d calls open, %d legs in use: %.2fx the 512 slots (goal 1.0x)"
          % (open_at_refusal, legs, legs / 512.0))
EOF2
else
    tv=1 dir=1   # the ramps alone (FIXED=0)
fi
[ "${RAMPS:-1}" = 0 ] && { python3 -c "import sys; sys.exit(0 if $tv > 0 and $dir > 0 else 1)"; exit; }

# --- ramps ---------------------------------------------------------------------------------
ROUNDS="${ROUNDS:-3}"
KAM_WORKERS="${KAM_WORKERS:-1 8}"
RAMP_START="${RAMP_START:-100}"
RAMP_STEP="${RAMP_STEP:-5}"
RAMP_MAX="${RAMP_MAX:-600}"
RAMP_SECONDS="${RAMP_SECONDS:-120}"
python3 -c "import sys; sys.exit(0 if $RAMP_STEP <= 0.05 * $RAMP_START else 1)" ||
    { echo "$NAME: RAMP_STEP is more than 5 % of RAMP_START"; exit 1; }
# A Kamailio per number of workers, 202 registered there from its own sipp UAS.
KAM_TARGETS=()
i=0
for w in $KAM_WORKERS; do
    kport=$((5070 + 2 * i))
    uport=$((5100 + 2 * i))
    mkdir -p "$WORK/kam$w"
    sed -e "s#LISTEN#127.0.0.1:$kport#" -e "s#CHILDREN#$w#" -e "s#MPATH#$MPATH#" -e "s#U1#201#" -e "s#P1#$P201#" \
        -e "s#U2#202#" -e "s#P2#$P202#" "$HERE/scripts/kamailio_proxy_registrar.cfg" >"$WORK/kam$w/kamailio.cfg"
    "${RUN[@]}" kamailio -f "$WORK/kam$w/kamailio.cfg" -DD -E -m 256 -M 8 -P "$WORK/kam$w/kamailio.pid" -Y "$WORK/kam$w" \
        >"$WORK/kam$w/kamailio.out" 2>&1 &
    PIDS+=($!)
    wait_udp "$kport" || { tail -20 "$WORK/kam$w/kamailio.out"; exit 1; }
    (cd "$WORK" && timeout 30 "${RUN[@]}" sipp -sf "$HERE/scripts/sipp_register.xml" "127.0.0.1:$kport" \
        -i 127.0.0.1 -p "$uport" -inf "$WORK/reg.csv" -m 1 -nostdin -timeout 20s -timeout_error \
        >"$WORK/kam$w/reg.out" 2>&1 </dev/null) || { echo "$NAME: 202 did not register at Kamailio"; tail -20 "$WORK/kam$w/reg.out"; exit 1; }
    (cd "$WORK" && exec "${RUN[@]}" sipp -sn uas -i 127.0.0.1 -p "$uport" -nostdin >"$WORK/kam$w/uas.out" 2>&1 </dev/null) &
    PIDS+=($!)
    wait_udp "$uport" || exit 1
    KAM_TARGETS+=("kam$w:$kport")
    i=$((i + 1))
done

process_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$TV_PID/stat"; }
worker_ticks() {
    local t
    t=$(ls /proc/"$TV_PID"/task | sort -n | sed -n 6p)
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$TV_PID/task/$t/stat"
}
# Prints "ceiling offered failed seconds" of one ramp.
ramp() {   # name port [sipp-arguments...]
    local name="$1" port="$2"
    shift 2
    (cd "$WORK" && python3 "$HERE/scripts/sipp_ramp.py" "$WORK/ramp-$name.csv" "$RAMP_SECONDS" -- "${RUN[@]}" sipp "$@" \
        "127.0.0.1:$port" -s 202 -i 127.0.0.1 -p 5098 -r "$RAMP_START" -rate_increase "$RAMP_STEP" -rate_interval 1 \
        -rate_max "$RAMP_MAX" -l 2000 -d 100 -nostdin -timeout 300s -trace_stat -stf "$WORK/ramp-$name.csv" -fd 1)
}
auth_uac=(-sf "$HERE/scripts/sipp_call_auth_uac.xml" -set from 201 -set host localhost -au 201 -ap "$P201")
RAMP_RESULTS=""
for round in $(seq 1 "$ROUNDS"); do
    peers=("tolvard:$TV_PORT" "direct:$DIRECT_PORT" "${KAM_TARGETS[@]}")
    # The order turns every round.
    n=${#peers[@]}
    line="  ramp round $round:"
    for k in $(seq 0 $((n - 1))); do
        entry="${peers[$(( (k + round - 1) % n ))]}"
        name="${entry%%:*}"
        port="${entry##*:}"
        case "$name" in
            tolvard)
                p0=$(process_ticks); w0=$(worker_ticks)
                res=$(ramp "$name-$round" "$port" "${auth_uac[@]}")
                p1=$(process_ticks); w1=$(worker_ticks)
                secs=$(echo "$res" | awk '{print $4}')
                cpu=$(python3 -c "print('%.0f/%.0f' % (($p1 - $p0) / $secs, ($w1 - $w0) / $secs))")
                ;;
            direct) res=$(ramp "$name-$round" "$port" -sn uac) ;;
            *) res=$(ramp "$name-$round" "$port" "${auth_uac[@]}") ;;
        esac
        set -- $res
        line="$line $name $1/s (failed at $2 offered: $3; sipp UAC CPU ${5:-?}% of a core)"
        RAMP_RESULTS="$RAMP_RESULTS $round:$name:$1"
        [ "$name" = tolvard ] && line="$line [tolvard CPU % of a core, process/worker: $cpu]"
    done
    echo "$line"
done
python3 - $RAMP_RESULTS <<'EOF2'
import statistics, sys
by = {}
for r in sys.argv[1:]:
    rnd, name, rate = r.split(":")
    by.setdefault(int(rnd), {})[name] = float(rate)
names = sorted({n for d in by.values() for n in d if n != "tolvard"})
ok = True
for n in names:
    ratios = [d["tolvard"] / d[n] for d in by.values() if d.get(n)]
    rates = [d[n] for d in by.values()]
    tv = [d["tolvard"] for d in by.values()]
    goal = "" if n == "direct" else " (goal >= 1.0x)"
    if not ratios:
        ok = False
        continue
    print("  ramp ceiling tolvard %.0f/s against %s %.0f/s (medians): ratio median %.2fx, spread %.2f-%.2fx%s"
          % (statistics.median(tv), n, statistics.median(rates), statistics.median(ratios), min(ratios), max(ratios), goal))
sys.exit(0 if ok else 1)
EOF2
