#!/usr/bin/env bash
# Calls between two real phones, in a network namespace with loopback only.
# baresip registers as extension 41 (listening on 5041) and linphonec as
# 42 (listening on 5042); the exchange runs inside link_driver in its
# B2BUA mode, whose target "sip:{user}@127.0.0.1:50{user}" reaches each
# callee directly. Both phones are driven through their command input:
#   1. refused: baresip calls 42, linphonec rings and declines; the callee
#      leg reports the 180 and the refusal, the caller leg gets the driver's
#      480 (baresip: "session closed: 480"); both legs post DialogEND;
#   2. caller hangs up: linphonec calls 41, baresip accepts, linphonec ends
#      the call; its leg posts DialogHangup "bye" then "reject", the
#      driver's 487 sends the BYE to baresip, whose leg posts "bye";
#   3. callee hangs up: baresip calls 42, linphonec answers and ends the
#      call; linphonec's leg posts DialogHangup "bye" then "reject",
#      baresip gets the BYE.
# The driver's order checks must count no violation.
# Usage: tests/integration/calls_test.sh BUILD_DIR
# (CALLS_KEEP=DIR keeps a copy of the scratch directory when a check fails.)
# (needs baresip, linphonec, python3, iproute2; a missing tool or
# link_driver, or a phone that does not answer, fails the test). Every wait
# is bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE   # a phone that ended early fails its checks, not the script

tv_require baresip linphonec python3 ip ss
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end><max_ring_duration>30</max_ring_duration>' trusted || exit 1

tv_start_driver --b2bua "sip:{user}@127.0.0.1:50{user}" || { TV_FAILED=1; exit 1; }
drv() { tv_drv "$@"; }
ev() { python3 "$HERE/outgoing/events.py" "$EVENTS" "$@"; }
drv ping | sip_has '"pong"' || { tv_fail "the driver does not answer on its script port"; exit 1; }

P41=$(tv_password 41)
P42=$(tv_password 42)
[ -n "$P41" ] && [ -n "$P42" ] || { tv_fail "no passwords for 41 and 42"; exit 1; }

# baresip as 41, reading its commands from a fifo held open on fd 7.
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 41 "$P41" "$SIP_PORT" 5041 150 "$TV_DIR/baresip.out"
exec 7>"$BHOME/in"
bare() { printf '%s\n' "$1" >&7; }

# linphonec as 42, the same way on fd 8.
LHOME="$TV_DIR/linphone"
tv_linphonec_start "$LHOME" 42 "$P42" "$SIP_PORT" 5042 150 "$TV_DIR/linphonec.out" inc_timeout=60
exec 8>"$LHOME/in"
lin() { printf '%s\n' "$1" >&8; }

two_registered() { [ "$(grep -c '"event":"RegisterRequest"' "$EVENTS" 2>/dev/null)" -ge 2 ]; }
tv_wait_for 20 two_registered && tv_log "ok: baresip and linphonec registered" || {
    tv_fail "the phones did not register"; tail -20 "$TV_DIR/baresip.out"; tail -20 "$TV_DIR/linphonec.out"; }

# The Nth call the driver bridged: the events of its caller leg (the one
# whose GetDialogState came Nth) after that GetDialogState, and the number
# of its callee leg (UpdateCID of b2bua-N@driver).
caller_trail() {   # n
    python3 - "$EVENTS" "$1" <<'EOF2'
import json, sys
n, leg = 0, None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    name = e.get("event")
    if leg is None:
        if name == "GetDialogState":
            n += 1
            if n == int(sys.argv[2]):
                leg = e.get("Call-ID")
        continue
    if e.get("Call-ID") != leg:
        continue
    if name == "DialogResponse":
        print("DialogResponse %s %s" % (e.get("Code"), e.get("Method")))
    elif name == "DialogHangup":
        print("DialogHangup %s" % e.get("Reason"))
    elif name == "DialogEND":
        print("DialogEND")
        sys.exit(0)
    else:
        print(name)
sys.exit(1)
EOF2
}
callee_leg() { ev leg "b2bua-$1@driver"; }

# Waits for the leg's DialogEND and compares its events with a pattern
# (an extended regular expression over the lines joined by ",").
expect_trail() {   # what leg|"caller N" pattern
    local trail
    if [ "${2%% *}" = caller ]; then
        tv_wait_for 30 caller_trail "${2#caller }" >/dev/null
        trail=$(caller_trail "${2#caller }" | tr '\n' ',')
    else
        tv_wait_for 30 ev trail "$2" >/dev/null
        trail=$(ev trail "$2" | tr '\n' ',')
    fi
    if grep -qE "^($3)\$" <<<"$trail"; then tv_log "ok: $1: $trail"
    else tv_fail "$1: events were [$trail], expected [$3]"; fi
}

# The peer's output, read from OFFSET (bytes) on, matches the pattern.
out_has() {   # file offset pattern
    tail -c +"$(( $2 + 1 ))" "$1" | sip_has -aE "$3"
}
size() { stat -c %s "$1"; }

# 1. Refused: linphonec declines the call from baresip.
B0=$(size "$TV_DIR/baresip.out"); L0=$(size "$TV_DIR/linphonec.out")
bare "/dial sip:42@localhost"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Receiving new incoming call from sip:41@" ||
    tv_fail "refused: linphonec does not ring"
E1=$(callee_leg 1)
[ -n "$E1" ] || tv_fail "refused: the driver bridged no call"
lin "terminate"
expect_trail "refused: callee leg" "$E1" "DialogResponse 180 INVITE( redirect)?,DialogResponse 603 INVITE,DialogHangup ,DialogEND,"
expect_trail "refused: caller leg" "caller 1" "DialogHangup reject,DialogEND,"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "ended \\(Call declined\\)" &&
    tv_log "ok: refused: linphonec declined" || tv_fail "refused: linphonec did not decline"
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "session closed: 480" &&
    tv_log "ok: refused: baresip got the 480" || tv_fail "refused: baresip got no 480"

# 2. Answered, the caller (linphonec) hangs up.
B0=$(size "$TV_DIR/baresip.out"); L0=$(size "$TV_DIR/linphonec.out")
lin "call sip:41@127.0.0.1:$SIP_PORT"
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "Incoming call from: +sip:42@" || tv_fail "caller-ends: baresip does not ring"
bare "/accept"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Call [0-9]+ with sip:41@[^ ]* connected" ||
    tv_fail "caller-ends: linphonec sees no answer"
E2=$(callee_leg 2)
# The caller hangs up once the callee has the exchange's ACK too.
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "Call established: sip:42@" || tv_fail "caller-ends: baresip sees no ACK"
lin "terminate"
expect_trail "caller-ends: caller leg" "caller 2" "DialogHangup bye,DialogHangup reject,DialogEND,"
expect_trail "caller-ends: callee leg" "$E2" "(DialogResponse 1[0-9][0-9] INVITE( redirect)?,)*DialogResponse 200 INVITE( redirect)?,DialogHangup bye,DialogEND,"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Call [0-9]+ with sip:41@[^ ]* ended \\(No error\\)" &&
    tv_log "ok: caller-ends: linphonec ended the call" || tv_fail "caller-ends: linphonec did not end the call"
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "session closed: Connection reset by peer" &&
    tv_log "ok: caller-ends: baresip got the BYE" || tv_fail "caller-ends: baresip still in the call"

# 3. Answered, the callee (linphonec) hangs up.
B0=$(size "$TV_DIR/baresip.out"); L0=$(size "$TV_DIR/linphonec.out")
bare "/dial sip:42@localhost"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Receiving new incoming call from sip:41@" ||
    tv_fail "callee-ends: linphonec does not ring"
lin "answer"
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "Call established: sip:42@" || tv_fail "callee-ends: baresip sees no answer"
E3=$(callee_leg 3)
# The callee hangs up once it has the exchange's ACK.
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Call [0-9]+ with sip:41@[^ ]* connected" ||
    tv_fail "callee-ends: linphonec sees no ACK"
lin "terminate"
expect_trail "callee-ends: callee leg" "$E3" "DialogResponse 180 INVITE( redirect)?,DialogResponse 200 INVITE( redirect)?,DialogHangup bye,DialogHangup reject,DialogEND,"
expect_trail "callee-ends: caller leg" "caller 3" "DialogHangup bye,DialogEND,"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Call [0-9]+ with sip:41@[^ ]* ended \\(No error\\)" &&
    tv_log "ok: callee-ends: linphonec ended the call" || tv_fail "callee-ends: linphonec did not end the call"
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "session closed: Connection reset by peer" &&
    tv_log "ok: callee-ends: baresip got the BYE" || tv_fail "callee-ends: baresip still in the call"

bare "/quit"
lin "quit"
exec 7>&- 8>&-

check=$(drv check)
if echo "$check" | sip_has -F '"violations":0'; then tv_log "ok: no event before its UpdateCID, no command after DialogEND"
else tv_fail "driver order checks: $check"; grep '"violation"' "$EVENTS" | head -5; fi

if [ "$TV_FAILED" != 0 ]; then
    [ -n "${CALLS_KEEP:-}" ] && cp -r "$TV_DIR" "$CALLS_KEEP"
    tv_log "---- events ----"; cut -c1-300 "$EVENTS" | grep -v Register | tail -60
    tv_log "---- baresip ----"; tail -40 "$TV_DIR/baresip.out"
    tv_log "---- linphonec ----"; tail -40 "$TV_DIR/linphonec.out"
fi
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
