#!/usr/bin/env bash
# The leg table from outside, in a network namespace with loopback only.
# The exchange runs inside link_driver (tests/frame/tools), which stands in
# for the call-control dispatch and writes every event as one JSON line;
# the configuration is that of tools/make_default_config.sh (extensions 40
# to 43 on "localhost"), 127.0.0.1 is white-listed, the RTP ports come from
# a private range and the new-call limits are off (max_udp_invite 0,
# performance_limit empty). Then:
#   1. a sipp UAC holds 520 INVITEs open: 512 get 100 Trying and a leg, the
#      other 8 get 503 "Service Unavailable" with a Retry-After; after the CANCELs every
#      leg posts exactly one DialogEND, the status dump shows
#      "call_port_index: 0", and the driver saw no event or command out of
#      order (and it does count a command sent after a DialogEND);
#   2. with log_sip_watchlist "127.0.0.2" a call from 127.0.0.2 is logged
#      ("SIP Rx udp:127.0.0.2:..."), one from 127.0.0.1 is not;
#   3. a sipp REGISTER loop with a wrong password from 127.0.0.3 gives
#      BlackListAdr, an accesslist row (mask 32, type false) and the
#      administrator's mail "Address 127.0.0.3 has been blacklisted".
# Usage: tests/integration/legs_test.sh BUILD_DIR
# (needs sip-tester, python3, iproute2; a missing tool, a missing
# link_driver or a server that does not answer fails the test). Every wait
# is bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp python3 ip ss
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
SCEN="$HERE/legs"
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>31000</port_begin><port_end>39000</port_end><log_sip_watchlist>127.0.0.2</log_sip_watchlist><email_list_performance>admin@legs.test</email_list_performance><email_from>pbx@legs.test</email_from>' trusted || exit 1
P43=$(tv_password 43)
[ -n "$P43" ] || { tv_fail "no passwords printed"; exit 1; }

tv_start_driver || { TV_FAILED=1; exit 1; }
drv() { tv_drv "$@"; }
LOG() { cat "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" 2>/dev/null; }
count_events() { grep -c "\"event\":\"$1\"" "$EVENTS" 2>/dev/null; }

drv ping | sip_has '"pong"' || { tv_fail "the driver does not answer on its script port"; exit 1; }

# A call-control half for the held calls: every new call gets its policy
# (no authentication) and then waits at 100 Trying until the caller
# cancels. Without it the legs would keep every request of the call,
# the CANCEL too, until the policy came.
timeout 150 ip netns exec "$TV_NS" python3 "$HERE/incoming/controller.py" "$DPORT" 140 100 - - - \
    >"$TV_DIR/controller.out" 2>&1 &
CONTROLLER=$!
tv_wait_for 5 grep -q pong "$TV_DIR/controller.out" || tv_fail "the controller got no answer from the driver"

# 1. 520 INVITEs held open at once.
(cd "$TV_DIR" && timeout 120 ip netns exec "$TV_NS" sipp -sf "$SCEN/hold_invite.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5070 -m 520 -r 400 -l 600 -nostdin -timeout 60s -timeout_error -trace_msg -trace_err \
    >"$TV_DIR/sipp-flood.out" 2>&1 </dev/null)
flood_rc=$?
msgs=$(ls "$TV_DIR"/hold_invite_*_messages.log 2>/dev/null | head -1)
# Calls, not messages: a retransmitted INVITE gets its 100 again.
calls_answered() {   # status line
    awk -v status="$1" 'index($0, status) == 1 { want = 1; next }
        want && /^Call-ID:/ { print $2; want = 0 }' "$msgs" 2>/dev/null | sort -u | wc -l
}
trying=$(calls_answered "SIP/2.0 100 Trying")
refused=$(calls_answered "SIP/2.0 503 Service Unavailable")
tv_log "520 INVITEs: ${trying:-0} answered 100 Trying, ${refused:-0} refused with 503 (sipp status $flood_rc)"
if [ "${trying:-0}" -eq 512 ] && [ "${refused:-0}" -eq 8 ] && [ "$flood_rc" -eq 0 ]; then
    tv_log "ok: 512 legs, the rest refused with 503 Service Unavailable"
else
    tv_fail "expected 512 times 100 Trying and 8 times 503"; tail -20 "$TV_DIR/sipp-flood.out"
fi
ends_done() { [ "$(count_events DialogEND)" -ge 512 ]; }
tv_wait_for 20 ends_done
ends=$(count_events DialogEND)
distinct=$(grep '"event":"DialogEND"' "$EVENTS" | sed 's/.*"Call-ID":"\([0-9]*\)".*/\1/' | sort -un | wc -l)
if [ "$ends" -eq 512 ] && [ "$distinct" -eq 512 ]; then
    tv_log "ok: one DialogEND per leg (512, legs 0 to 511)"
else
    tv_fail "DialogEND: $ends events for $distinct legs, expected 512 for 512"
fi
status=$(drv status)
if echo "$status" | sip_has -F 'call_port_index: 0\r\n'; then
    tv_log "ok: the status dump shows call_port_index: 0"
else
    tv_fail "status dump: $(echo "$status" | grep -o 'call_port_index: [0-9]*')"
fi

# 2. The watch list: 127.0.0.2 is logged, 127.0.0.1 is not.
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$SCEN/hold_invite.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.2 -p 5072 -m 1 -nostdin -timeout 20s -timeout_error >"$TV_DIR/sipp-watched.out" 2>&1 </dev/null) ||
    tv_fail "the call from 127.0.0.2 failed"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$SCEN/hold_invite.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5074 -m 1 -nostdin -timeout 20s -timeout_error >"$TV_DIR/sipp-unwatched.out" 2>&1 </dev/null) ||
    tv_fail "the call from 127.0.0.1 failed"
watched_logged() { LOG | sip_has -F "SIP Rx udp:127.0.0.2:5072:"; }
if tv_wait_for 5 watched_logged; then tv_log "ok: the watched peer 127.0.0.2 is logged"
else tv_fail "no log line for the watched peer 127.0.0.2"; fi
if LOG | sip_has -F "udp:127.0.0.1:5074:"; then tv_fail "the unwatched peer 127.0.0.1 was logged"
else tv_log "ok: the unwatched peer 127.0.0.1 is not logged"; fi

kill "$CONTROLLER" 2>/dev/null; wait "$CONTROLLER" 2>/dev/null

# 3. Wrong passwords from 127.0.0.3 until it is blacklisted.
printf 'SEQUENTIAL\n43;[authentication username=43 password=%s];localhost;300\n' "${P43}x" >"$TV_DIR/wrong43.csv"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/register/wrong_password.xml" \
    "127.0.0.1:$SIP_PORT" -i 127.0.0.3 -p 5076 -inf "$TV_DIR/wrong43.csv" -m 20 -r 10 -recv_timeout 2000 \
    -nostdin -timeout 30s >"$TV_DIR/sipp-loop.out" 2>&1 </dev/null)
blacklisted() { grep -q '"event":"BlackListAdr","Adr":"127.0.0.3","State":"true","Reason":"sip"' "$EVENTS"; }
if tv_wait_for 5 blacklisted; then tv_log "ok: BlackListAdr for 127.0.0.3"
else tv_fail "no BlackListAdr for 127.0.0.3"; fi
row_written() { grep -ls "<adr>127.0.0.3</adr>" "$TV_DIR"/accesslist/*.xml >/dev/null 2>&1; }
if tv_wait_for 5 row_written; then
    row=$(grep -ls "<adr>127.0.0.3</adr>" "$TV_DIR"/accesslist/*.xml | head -1)
    if grep -q "<mask>32</mask>" "$row" && grep -q "<type>false</type>" "$row" && grep -q "<reason>sip</reason>" "$row"
    then tv_log "ok: accesslist row for 127.0.0.3 (mask 32, type false, reason sip)"
    else tv_fail "accesslist row: $(cat "$row")"; fi
else
    tv_fail "no accesslist row for 127.0.0.3"
fi
mailed() { tv_spooled_mail 'Address 127.0.0.3 has been blacklisted'; }
if tv_wait_for 5 mailed; then tv_log "ok: the administrator's mail for 127.0.0.3"
else tv_fail "no mail about 127.0.0.3"; fi

# The order checks of the driver over the whole run.
check=$(drv check)
if echo "$check" | sip_has -F '"violations":0'; then tv_log "ok: no event before its UpdateCID, no command after DialogEND"
else tv_fail "driver order checks: $check"; grep '"violation"' "$EVENTS" | head -5; fi

# The check itself: a command naming an ended leg counts as a fault.
check=$(drv '<sns:SetDialogState><CallID>5</CallID><StateCode>487</StateCode></sns:SetDialogState>' check)
if echo "$check" | sip_has -F '"violations":1'; then tv_log "ok: the driver counts a command after DialogEND"
else tv_fail "the driver missed a command after DialogEND: $check"; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
