#!/usr/bin/env bash
# Completed calls per second through the real call objects: a sipp UAC as
# extension 201 (digest authentication) calls 202 through tolvard (two
# legs, the callee registered from sipp's UAS), against the same sipp UAC
# calling the same kind of sipp UAS directly, in one run. Every call must
# complete. Prints both rates and their ratio (goal: at least 0.5x, or at
# least 0.9x the 200 per second StartDialog ceiling when that is lower),
# then the CPU seconds of the call-control worker (http_thread_queue) per
# completed call against those of the SIP thread, read from /proc (goal:
# at most 0.5x).
#
#   bench/call_rate_bench.sh [BUILD_DIR]     (default: build)
#
# Needs sip-tester, python3, iproute2; runs in a private network namespace.
# Knobs: CALLS (calls per measurement, default 2000), RATE (calls a second
# sipp offers at most, default 400), LIMIT (calls open at a time, default
# 100).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
CALLS="${CALLS:-2000}"
RATE="${RATE:-400}"
LIMIT="${LIMIT:-100}"
NAME=call_rate_bench

bench_require "$NAME" sipp python3 ip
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
ceiling=$(python3 -c "print('%.2f' % ($tv / 200.0))")
echo "$NAME: $CALLS calls (INVITE, 401, INVITE, 180, 200, ACK, BYE through tolvard; INVITE, 180, 200, ACK, BYE direct), at most $LIMIT open, offered at up to $RATE/s by sipp"
echo "  through tolvard (call objects, two legs): $tv calls/s"
echo "  sipp UAC -> UAS directly:                 $dir calls/s"
echo "  ratio:     ${ratio}x (goal >= 0.5x), ${ceiling}x the 200/s StartDialog ceiling (goal >= 0.9x when lower)"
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
python3 -c "import sys; sys.exit(0 if $tv > 0 and $dir > 0 else 1)"
