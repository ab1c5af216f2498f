#!/usr/bin/env bash
# Incoming calls from outside, in a network namespace with loopback only.
# The exchange runs inside link_driver (tests/frame/tools); a scripted
# call-control half (incoming/controller.py) answers GetDialogPolicy with a
# digest policy (realm "localhost", alice / secret) and GetDialogState with
# 180 (Ring180) and then 486 or 200. Then:
#   1. sipp UAC with [authentication]: 401 "Authentication Required", the
#      repeated INVITE 100, the driver's 180 and 486 (ACK ends the leg);
#      one GetDialogPolicy and one GetDialogState per call, From without
#      tag, Transport "udp:127.0.0.1:5070";
#   2. the same answered 200 (with SDP), ACK, BYE answered 200; DialogHangup
#      "bye", then "reject", then DialogEND;
#   3. sipp sending CANCEL after its 401: 481, no GetDialogState, the leg
#      released;
#   4. a Call-ID carrying element text: challenged, then read back by the
#      driver unchanged, no Trunk element added;
#   5. baresip as extension 40 calls 41: challenged, refused with
#      486, then answered with 200 (the call ends with BYE either side);
#   6. linphonec as extension 42 calls 41 the same way;
#   7. the driver's order checks (no event before UpdateCID, no command
#      after DialogEND) and "call_port_index: 0" at the end.
# Usage: tests/integration/incoming_test.sh BUILD_DIR
# (needs sip-tester, baresip, linphone-cli, python3, iproute2; a missing tool, a missing
# link_driver or a server that does not answer fails the test). Every wait
# is bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp python3 ip ss baresip linphonec
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
SCEN="$HERE/incoming"
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end>' trusted || exit 1
P40=$(tv_password 40)
P42=$(tv_password 42)
[ -n "$P40" ] && [ -n "$P42" ] || { tv_fail "no passwords printed"; exit 1; }

tv_start_driver || { TV_FAILED=1; exit 1; }
drv() { tv_drv "$@"; }
count_events() { grep -c "\"event\":\"$1\"" "$EVENTS" 2>/dev/null; }
drv ping | sip_has '"pong"' || { tv_fail "the driver does not answer on its script port"; exit 1; }

CTRL_PID=
start_controller() {   # mode [user password]
    stop_controller
    ip netns exec "$TV_NS" python3 "$SCEN/controller.py" "$DPORT" 60 "$1" localhost "${2:-alice}" "${3:-secret}" \
        >"$TV_DIR/controller-$1.out" 2>&1 &
    CTRL_PID=$!
    CTRL_OUT="$TV_DIR/controller-$1.out"
    controller_ready() { grep -q '"pong"' "$CTRL_OUT" 2>/dev/null; }
    tv_wait_for 10 controller_ready || tv_fail "the controller did not connect to the driver"
}
stop_controller() {
    [ -n "$CTRL_PID" ] && kill "$CTRL_PID" 2>/dev/null && wait "$CTRL_PID" 2>/dev/null
    CTRL_PID=
}
run_sipp() {   # name scenario calls [more sipp options]
    local name="$1" scenario="$2" calls="$3"
    shift 3
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$SCEN/$scenario" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -s 40 -m "$calls" -r 2 -au alice -ap secret -nostdin -timeout 30s -timeout_error \
        -trace_msg -trace_err "$@" >"$TV_DIR/sipp-$name.out" 2>&1 </dev/null)
}

# 1. Challenged, then refused by the driver with 486.
start_controller 486
if run_sipp busy auth_call.xml 3; then tv_log "ok: 401, 100, 180 and 486 for 3 calls"
else tv_fail "sipp: challenged call refused with 486"; tail -20 "$TV_DIR/sipp-busy.out"; fi
policies=$(count_events GetDialogPolicy); states=$(count_events GetDialogState)
if [ "$policies" -eq 3 ] && [ "$states" -eq 3 ]; then tv_log "ok: one GetDialogPolicy and one GetDialogState per call"
else tv_fail "expected 3 GetDialogPolicy and 3 GetDialogState, got $policies and $states"; fi
if grep '"event":"GetDialogPolicy"' "$EVENTS" | head -1 | sip_has '"Transport":"udp:127.0.0.1:5070"'; then
    tv_log "ok: GetDialogPolicy Transport udp:127.0.0.1:5070"
else tv_fail "GetDialogPolicy Transport: $(grep -m1 GetDialogPolicy "$EVENTS")"; fi
if grep '"event":"GetDialogState"' "$EVENTS" | head -1 | sip_has '"From":"\\"Alice\\" <sip:alice@127.0.0.1:5070>"'; then
    tv_log "ok: GetDialogState From without tag"
else tv_fail "GetDialogState From: $(grep -m1 GetDialogState "$EVENTS")"; fi
msgs=$(ls "$TV_DIR"/auth_call_*_messages.log 2>/dev/null | head -1)
if grep -q '^WWW-Authenticate: Digest realm="localhost"' "$msgs" && ! grep -q '^SIP/2.0 407' "$msgs"; then
    tv_log "ok: 401 with WWW-Authenticate for realm localhost, never 407"
else tv_fail "no WWW-Authenticate with realm localhost"; fi
if grep -q '^Supported: 100rel, replaces, norefersub' "$msgs"; then tv_log "ok: Supported header on the answers"
else tv_fail "no Supported header on the answers"; fi
rm -f "$TV_DIR"/auth_call_*_messages.log

# 2. Answered with 200, ended by the caller's BYE.
start_controller 200
ends_before=$(count_events DialogEND)
if run_sipp answered auth_call.xml 2; then tv_log "ok: answered calls ended by BYE"
else tv_fail "sipp: answered call"; tail -20 "$TV_DIR/sipp-answered.out"; fi
ends_done() { [ "$(count_events DialogEND)" -ge $((ends_before + 2)) ]; }
tv_wait_for 5 ends_done
byes=$(grep -c '"event":"DialogHangup".*"Reason":"bye"' "$EVENTS")
if [ "$byes" -ge 2 ]; then tv_log "ok: DialogHangup bye for each answered call"
else tv_fail "DialogHangup bye: $byes"; fi
order=$(grep -E '"event":"(DialogHangup|DialogEND)"' "$EVENTS" | tail -3 | sed 's/.*"event":"\([A-Za-z]*\)".*"Call-ID":"[0-9]*"\(,"Reason":"\([a-z]*\)"\)\{0,1\}.*/\1 \3/' | tr '\n' ',')
if [ "$order" = "DialogHangup bye,DialogHangup reject,DialogEND ," ]; then tv_log "ok: bye, reject, DialogEND in order"
else tv_fail "order of the last call's end: $order"; fi

# 3. CANCEL after the 401: 481, the call never reaches the call objects.
states_before=$(count_events GetDialogState)
ends_before=$(count_events DialogEND)
if run_sipp cancel cancel_after_401.xml 2; then tv_log "ok: CANCEL after 401 answered 481"
else tv_fail "sipp: CANCEL after 401"; tail -20 "$TV_DIR/sipp-cancel.out"; fi
tv_wait_for 3 ends_done
if [ "$(count_events GetDialogState)" -eq "$states_before" ]; then tv_log "ok: no GetDialogState for the cancelled calls"
else tv_fail "GetDialogState posted for a call cancelled after its challenge"; fi
if [ "$(count_events DialogEND)" -ge $((ends_before + 2)) ]; then tv_log "ok: the cancelled legs were released"
else tv_fail "the legs cancelled after their challenge were not released"; fi

# 4. A Call-ID with element text.
start_controller 486
if run_sipp cid auth_call.xml 1 -cid_str 'x</SIP-ID><Trunk>lo</Trunk><SIP-ID>%u-%p@%s'; then
    tv_log "ok: the call with element text in its Call-ID"
else tv_fail "sipp: Call-ID with element text"; tail -20 "$TV_DIR/sipp-cid.out"; fi
line=$(grep '"event":"GetDialogState"' "$EVENTS" | grep -F 'x</SIP-ID><Trunk>lo</Trunk><SIP-ID>' | tail -1)
if [ -n "$line" ] && ! echo "$line" | sip_has '"Trunk"'; then tv_log "ok: SIP-ID read back unchanged, no Trunk added"
else tv_fail "SIP-ID with element text: ${line:-no GetDialogState}"; fi
stop_controller

# 5. baresip as extension 40.
B="$TV_DIR/baresip"
mkdir -p "$B"
cat >"$B/config" <<CONF
poll_method		poll
sip_listen		127.0.0.1:5072
module_path		/usr/lib/baresip/modules
module			g711.so
module			ausine.so
module			aubridge.so
module			menu.so
module_app		account.so
audio_source		ausine,440
audio_player		aubridge,x
net_interface		lo
CONF
printf '<sip:40@localhost>;auth_pass=%s;outbound="sip:127.0.0.1:%d";regint=0\n' "$P40" "$SIP_PORT" >"$B/accounts"
for mode in 486 200; do
    start_controller "$mode" 40 "$P40"
    hangups_before=$(grep -c '"event":"DialogHangup".*"Reason":"bye"' "$EVENTS")
    (cd "$B" && HOME="$B" timeout 20 ip netns exec "$TV_NS" baresip -f "$B" -s -e "/dial sip:41@localhost" -t 5 \
        </dev/null >"$B/out-$mode.txt" 2>&1)
    if [ "$mode" = 486 ]; then
        if grep -q "^SIP/2.0 401 Authentication Required" "$B/out-$mode.txt" &&
           grep -q "session closed: 486 Busy Here" "$B/out-$mode.txt"; then
            tv_log "ok: baresip challenged, then refused with 486"
        else tv_fail "baresip refused call"; grep -E "^SIP/2.0|closed" "$B/out-$mode.txt" | head; fi
    else
        hangups_now=$(grep -c '"event":"DialogHangup".*"Reason":"bye"' "$EVENTS")
        if grep -q "^SIP/2.0 200 Ok" "$B/out-$mode.txt" && grep -q "^ACK sip:40@" "$B/out-$mode.txt" &&
           [ "$hangups_now" -gt "$hangups_before" ]; then
            tv_log "ok: baresip answered with 200 (Contact user 40), ACK, BYE"
        else tv_fail "baresip answered call"; grep -E "^SIP/2.0|^ACK|^BYE|closed" "$B/out-$mode.txt" | head; fi
    fi
done

# 6. linphonec as extension 42.
L="$TV_DIR/linphone"
mkdir -p "$L/.local/share/linphone"
cat >"$L/linphonerc" <<CONF
[sip]
sip_port=5074
sip_tcp_port=0
sip_tls_port=0
use_ipv6=0
default_proxy=0
register_only_when_network_is_up=0
guess_hostname=0

[auth_info_0]
username=42
userid=42
passwd=$P42
realm=localhost
domain=localhost

[proxy_0]
reg_proxy=<sip:127.0.0.1:$SIP_PORT;transport=udp>
reg_identity=sip:42@localhost
reg_expires=120
reg_sendregister=0
publish=0

[sound]
playback_dev_id=
capture_dev_id=
CONF
# linphonec's commands, each once what it needs has happened: the call once
# its SIP port listens, "terminate" once the call was refused or answered,
# "quit" once the answered call's BYE reached the exchange.
hangups() { grep -c '"event":"DialogHangup".*"Reason":"bye"' "$EVENTS"; }
lin_feed() {   # mode
    tv_wait_port udp 5074 >/dev/null
    echo "call sip:41@localhost"
    if [ "$1" = 486 ]; then
        tv_wait_for 20 grep -q "receiving call response \[486\]" "$L/log-$1.txt"
        echo "terminate"
    else
        tv_wait_for 20 grep -qi "connected" "$L/out-$1.txt"
        echo "terminate"
        tv_wait_for 10 eval '[ "$(hangups)" -gt "$hangups_before" ]'
    fi
    echo quit
}
for mode in 486 200; do
    start_controller "$mode" 42 "$P42"
    hangups_before=$(hangups)
    (cd "$L" && lin_feed "$mode" |
        HOME="$L" timeout 30 ip netns exec "$TV_NS" linphonec -c "$L/linphonerc" -d 6 -l "$L/log-$mode.txt" \
            >"$L/out-$mode.txt" 2>&1)
    if [ "$mode" = 486 ]; then
        if grep -q "ringing" "$L/out-$mode.txt" && grep -q "receiving call response \[486\]" "$L/log-$mode.txt"; then
            tv_log "ok: linphonec rang, then refused with 486"
        else tv_fail "linphonec refused call"; cat "$L/out-$mode.txt"; grep -E "486|Busy" "$L/log-$mode.txt" | head -5; fi
    else
        hangups_now=$(grep -c '"event":"DialogHangup".*"Reason":"bye"' "$EVENTS")
        if grep -qi "connected" "$L/out-$mode.txt" && [ "$hangups_now" -gt "$hangups_before" ]; then
            tv_log "ok: linphonec answered, ended with BYE"
        else tv_fail "linphonec answered call"; tail -8 "$L/out-$mode.txt"; fi
    fi
done
stop_controller

# 7. Order checks and the leg table at the end, once the last call's legs
# are released.
legs_released() { drv status | sip_has -F 'call_port_index: 0\r\n'; }
tv_wait_for 10 legs_released
check=$(drv check)
if echo "$check" | sip_has -F '"violations":0'; then tv_log "ok: driver order checks"
else tv_fail "driver order checks: $check"; fi
status=$(drv status)
if echo "$status" | sip_has -F 'call_port_index: 0\r\n'; then tv_log "ok: every leg released"
else tv_fail "legs left: $(echo "$status" | grep -o 'call_port_index: [0-9]*')"; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
