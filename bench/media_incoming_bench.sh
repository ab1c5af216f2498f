#!/usr/bin/env bash
# Incoming calls at the limits of the leg table, through link_driver with a
# scripted call-control half (tests/integration/incoming/controller.py,
# mode hold486: 180 at once, 486 two seconds later):
#   1. a sipp INVITE ramp (RATE_START calls a second, RATE_STEP more every
#      second, up to RATE_MAX): the legs in use when the first 501
#      "Temporarily Unavailable" went out, against the 512 slots (goal
#      1.0 x: no call is refused while a slot is free), and the offered
#      rate at that moment;
#   2. StartDialogs a second (each in its own envelope, legs taken and
#      reported with UpdateCID) against the 200 a second that the drain's
#      5 ms pause after every StartDialog allows (goal at least 0.9 x).
#
#   bench/media_incoming_bench.sh [BUILD_DIR]     (default: build)
#
# Needs sip-tester, python3, iproute2 and root (network namespace).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
. "$ROOT/tests/integration/lib.sh"
set +e
RATE_START="${RATE_START:-50}"
RATE_STEP="${RATE_STEP:-50}"
RATE_MAX="${RATE_MAX:-800}"
STARTS="${STARTS:-400}"

tv_require sipp python3 ip
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }
tv_netns_setup
TV_DIR="$(mktemp -d /tmp/tolvard-bench.XXXXXX)"
"$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" >/dev/null || { tv_fail "make_default_config.sh"; exit 1; }
mkdir -p "$TV_DIR/accesslist"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$TV_DIR/accesslist/1.xml"
printf '2' >"$TV_DIR/accesslist/index.txt"
cat >"$TV_DIR/pbx.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end></pbx-config>
XML
EVENTS="$TV_DIR/events.json"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/link_driver" --events "$EVENTS" \
    --port-file "$TV_DIR/driver.port" -- --no-daemon --dir "$TV_DIR" --default default.xml \
    >"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp 5060 || { TV_FAILED=1; exit 1; }
for _ in $(seq 50); do [ -s "$TV_DIR/driver.port" ] && break; sleep 0.1; done
DPORT=$(cat "$TV_DIR/driver.port" 2>/dev/null)
[ -n "$DPORT" ] || { tv_fail "the driver wrote no port"; exit 1; }

# 1. The ramp.
ip netns exec "$TV_NS" python3 "$ROOT/tests/integration/incoming/controller.py" "$DPORT" 120 hold486 - - - \
    >"$TV_DIR/controller.out" 2>&1 &
CTRL_PID=$!
for _ in $(seq 100); do grep -q '"pong"' "$TV_DIR/controller.out" 2>/dev/null && break; sleep 0.1; done
(cd "$TV_DIR" && timeout 100 ip netns exec "$TV_NS" sipp -sf "$HERE/scripts/sipp_incoming_ramp.xml" \
    127.0.0.1:5060 -i 127.0.0.1 -p 5070 -r "$RATE_START" -rate_increase "$RATE_STEP" -fd 1 \
    -rate_max "$RATE_MAX" -m 6000 -l 3000 -nostdin -timeout 90s -trace_msg >"$TV_DIR/sipp.out" 2>&1 </dev/null)
sleep 3
kill "$CTRL_PID" 2>/dev/null; wait "$CTRL_PID" 2>/dev/null
msgs=$(ls "$TV_DIR"/sipp_incoming_ramp_*_messages.log 2>/dev/null | head -1)
python3 - "$EVENTS" "$msgs" "$RATE_START" "$RATE_STEP" "$RATE_MAX" <<'PY'
import json, re, sys
events, msgs, start, step, top = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
# The controller sees the events in order; the legs in use at each point
# are the new legs (GetDialogPolicy) minus the released ones (DialogEND).
in_use = peak = 0
for line in open(events):
    ev = json.loads(line).get("event")
    if ev == "GetDialogPolicy":
        in_use += 1
        peak = max(peak, in_use)
    elif ev == "DialogEND":
        in_use -= 1
first = None
t0 = None
stamp = re.compile(r"^-+ (\d{4}-\d\d-\d\d\s+(\d\d):(\d\d):(\d\d\.\d+))")
text = open(msgs).read().splitlines() if msgs else []
current = None
for line in text:
    m = stamp.match(line)
    if m:
        current = int(m.group(2)) * 3600 + int(m.group(3)) * 60 + float(m.group(4))
        if t0 is None:
            t0 = current
    elif line.startswith("SIP/2.0 501") and first is None:
        first = current
refused = sum(1 for l in text if l.startswith("SIP/2.0 501"))
if first is None:
    print("INVITE ramp: no 501 seen (peak legs in use %d); raise RATE_MAX" % peak)
    sys.exit(1)
rate = min(top, start + step * int(first - t0))
print("INVITE ramp: first 501 after %.1f s at an offered %d calls a second; legs in use %d of 512, ratio %.2f x;"
      " %d refused in all" % (first - t0, rate, peak, peak / 512.0, refused))
PY
ramp_rc=$?
sleep 3

# 2. StartDialogs a second.
ip netns exec "$TV_NS" python3 "$HERE/scripts/incoming_start_dialogs.py" "$DPORT" "$STARTS"
start_rc=$?
[ $ramp_rc -eq 0 ] && [ $start_rc -eq 0 ] || TV_FAILED=1
tv_finish
