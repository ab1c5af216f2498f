#!/usr/bin/env bash
# INFO inside a dialog against OPTIONS outside any, on the same exchange in
# one run: link_driver with a scripted call-control half
# (tests/integration/incoming/controller.py answers each call 200; digits
# are not reported, so the driver's own event writing stays out of the
# figure). CALLS sipp calls at once each send 2000 dtmf-relay INFO
# requests one after the other in their answered dialog
# (scripts/sipp_info_loop.xml); then as many sipp "calls" each send 2000
# OPTIONS one after the other (scripts/sipp_options_loop.xml). Printed:
# both rates of answered requests and the ratio INFO/OPTIONS (goal at
# least 0.5 x: a digit by INFO costs the leg's dialog work, the report
# and the relay, but not more than twice a bare OPTIONS).
#
#   bench/media_info_bench.sh [BUILD_DIR]     (default: build)
#
# Needs sip-tester, python3, iproute2 and root (network namespace).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
. "$ROOT/tests/integration/lib.sh"
set +e
CALLS="${CALLS:-4}"
PER_CALL=2000

tv_require sipp python3 ip
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }
tv_netns_setup
tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end>' trusted || exit 1
tv_start_driver || { TV_FAILED=1; exit 1; }

ip netns exec "$TV_NS" python3 "$ROOT/tests/integration/incoming/controller.py" "$DPORT" 300 200 localhost alice secret \
    >"$TV_DIR/controller.out" 2>&1 &
CTRL_PID=$!
for _ in $(seq 100); do grep -q '"pong"' "$TV_DIR/controller.out" 2>/dev/null && break; sleep 0.1; done

run() {   # scenario local-port -> prints the seconds the run took; fails when sipp failed
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$TV_DIR" && timeout 250 ip netns exec "$TV_NS" sipp -sf "$HERE/scripts/$1" 127.0.0.1:5060 \
        -i 127.0.0.1 -p "$2" -s 40 -au alice -ap secret -base_cseq 10 -r "$CALLS" -l "$CALLS" -m "$CALLS" \
        -nostdin -timeout 240s -timeout_error >"$TV_DIR/sipp-$1.out" 2>&1 </dev/null) || return 1
    t1=$(date +%s.%N)
    python3 -c "print('%.3f' % ($t1 - $t0))"
}
info_s=$(run sipp_info_loop.xml 5070) || { tv_fail "sipp INFO loop"; tail -20 "$TV_DIR/sipp-sipp_info_loop.xml.out"; }
options_s=$(run sipp_options_loop.xml 5072) || { tv_fail "sipp OPTIONS loop"; tail -20 "$TV_DIR/sipp-sipp_options_loop.xml.out"; }
kill "$CTRL_PID" 2>/dev/null; wait "$CTRL_PID" 2>/dev/null
if [ -n "$info_s" ] && [ -n "$options_s" ]; then
    python3 - "$info_s" "$options_s" "$CALLS" "$PER_CALL" <<'PY'
import sys
info_s, options_s, calls, per = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
n = calls * per
info_rate, options_rate = n / info_s, n / options_s
print("INFO dtmf-relay answered: %.0f/s (%d in %.2f s, call set-up included); OPTIONS answered: %.0f/s "
      "(%d in %.2f s); ratio %.2f x (goal at least 0.5 x)" % (info_rate, n, info_s, options_rate, n, options_s,
                                                             info_rate / options_rate))
PY
fi
tv_finish
