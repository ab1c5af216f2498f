#!/usr/bin/env bash
# Hold, resume and transfer between two real phones, in a network namespace
# with loopback only. baresip registers as extension 41 (listening on
# 5041) and linphonec as 42 (listening on 5042); the exchange runs inside
# link_driver in its B2BUA mode (target "sip:{user}@127.0.0.1:50{user}").
# baresip calls 42 and linphonec answers; then, each phone driven through
# its command input:
#   1. baresip holds ("/hold") and resumes ("/resume"): its leg answers
#      both re-INVITEs itself and posts DialogHold "sendonly", then
#      "sendrecv";
#   2. linphonec pauses and resumes: its leg posts DialogHold with a held
#      direction, then "sendrecv";
#   3. baresip transfers the call to 43 ("/transfer"): its leg answers the
#      REFER 202, sends the NOTIFY with "SIP/2.0 200 Ok" and posts
#      DialogRefer naming 43 (the transfer itself is the call object's);
#      baresip takes the NOTIFY as success and ends its call;
#   4. both legs end.
# Usage: tests/integration/indialog_phones_test.sh BUILD_DIR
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
tv_drv ping | sip_has '"pong"' || { tv_fail "the driver does not answer on its script port"; exit 1; }

P41=$(tv_password 41)
P42=$(tv_password 42)
[ -n "$P41" ] && [ -n "$P42" ] || { tv_fail "no passwords for 41 and 42"; exit 1; }

# baresip as 41, reading its commands from a fifo held open on fd 7.
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 41 "$P41" "$SIP_PORT" 5041 150 "$TV_DIR/baresip.out"
BPID=$!
exec 7>"$BHOME/in"
bare() { printf '%s\n' "$1" >&7; }

# linphonec as 42, the same way on fd 8.
LHOME="$TV_DIR/linphone"
tv_linphonec_start "$LHOME" 42 "$P42" "$SIP_PORT" 5042 150 "$TV_DIR/linphonec.out" inc_timeout=60
LPID=$!
exec 8>"$LHOME/in"
lin() { printf '%s\n' "$1" >&8; }

two_registered() { [ "$(grep -c '"event":"RegisterRequest"' "$EVENTS" 2>/dev/null)" -ge 2 ]; }
tv_wait_for 20 two_registered && tv_log "ok: baresip and linphonec registered" || {
    tv_fail "the phones did not register"; tail -20 "$TV_DIR/baresip.out"; tail -20 "$TV_DIR/linphonec.out"; }

# The peer's output, read from OFFSET (bytes) on, matches the pattern.
out_has() {   # file offset pattern
    tail -c +"$(( $2 + 1 ))" "$1" | sip_has -aE "$3"
}
size() { stat -c %s "$1"; }
# The values of one member of every event of that name, in order.
event_values() {   # event member
    grep "\"event\":\"$1\"" "$EVENTS" | sed -n "s/.*\"$2\":\"\\([^\"]*\\)\".*/\\1/p" | tr '\n' ' '
}
count_is() {   # event n: at least n such events
    [ "$(grep -c "\"event\":\"$1\"" "$EVENTS")" -ge "$2" ]
}

B0=$(size "$TV_DIR/baresip.out"); L0=$(size "$TV_DIR/linphonec.out")
bare "/dial sip:42@localhost"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Receiving new incoming call from sip:41@" || tv_fail "linphonec does not ring"
lin "answer"
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "established" || tv_fail "baresip sees no answer"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Media streams established" || tv_fail "linphonec's media did not start"
# baresip prints the line that says it ended the transferred call (read in
# 3.) only for a call that has lasted more than a second: the call lasts two.
sleep 2

# Each hold or resume starts once the one before is through: baresip
# updates its stream ("stream: update") when the answer to its re-INVITE
# comes; linphonec says when it is paused and when its media run again.
# 1. baresip holds and resumes.
B0=$(size "$TV_DIR/baresip.out")
bare "/hold"
tv_wait_for 10 count_is DialogHold 1 || tv_fail "hold: no DialogHold"
tv_wait_for 10 out_has "$TV_DIR/baresip.out" "$B0" "stream: update" || tv_fail "hold: baresip got no answer"
B0=$(size "$TV_DIR/baresip.out")
bare "/resume"
tv_wait_for 10 count_is DialogHold 2 || tv_fail "resume: no second DialogHold"
tv_wait_for 10 out_has "$TV_DIR/baresip.out" "$B0" "stream: update" || tv_fail "resume: baresip got no answer"
states=$(event_values DialogHold State)
if [ "$states" = "sendonly sendrecv " ]; then tv_log "ok: baresip's hold and resume: DialogHold $states"
else tv_fail "baresip's hold and resume: DialogHold [$states], expected [sendonly sendrecv ]"; fi

# 2. linphonec pauses and resumes.
L0=$(size "$TV_DIR/linphonec.out")
lin "pause"
tv_wait_for 10 count_is DialogHold 3 || tv_fail "pause: no DialogHold"
tv_wait_for 10 out_has "$TV_DIR/linphonec.out" "$L0" "is now paused" || tv_fail "pause: linphonec got no answer"
L0=$(size "$TV_DIR/linphonec.out")
lin "resume"
tv_wait_for 10 count_is DialogHold 4 || tv_fail "resume: no DialogHold"
tv_wait_for 10 out_has "$TV_DIR/linphonec.out" "$L0" "Media streams established" || tv_fail "resume: linphonec got no answer"
set -- $(event_values DialogHold State)
case "$3" in sendonly|inactive|recvonly) tv_log "ok: linphonec's pause: DialogHold $3" ;;
    *) tv_fail "linphonec's pause: DialogHold [$3]" ;; esac
[ "$4" = sendrecv ] && tv_log "ok: linphonec's resume: DialogHold sendrecv" || tv_fail "linphonec's resume: DialogHold [$4]"

# 3. baresip transfers the call to 43.
B0=$(size "$TV_DIR/baresip.out")
bare "/transfer sip:43@localhost"
if tv_wait_for 10 count_is DialogRefer 1; then
    refer=$(event_values DialogRefer ReferTo)
    case "$refer" in *43@localhost*) tv_log "ok: transfer: DialogRefer to $refer" ;;
        *) tv_fail "transfer: DialogRefer to [$refer]" ;; esac
else
    tv_fail "transfer: no DialogRefer"
fi
# The NOTIFY's "SIP/2.0 200 Ok" tells baresip that the transfer succeeded:
# it ends its call, and the legs end with it.
tv_wait_for 10 out_has "$TV_DIR/baresip.out" "$B0" "Call with sip:42@localhost terminated" &&
    tv_log "ok: transfer: baresip took the NOTIFY's 200 Ok and ended its call" ||
    tv_fail "transfer: baresip did not end its call after the NOTIFY"

# 4. Both legs end (baresip hangs up, if it has not already).
bare "/hangup"
tv_wait_for 20 count_is DialogEND 2 && tv_log "ok: both legs ended" || tv_fail "the legs did not end"

bare "/quit"; lin "quit"
exec 7>&- 8>&-
# The exchange is still there after the phones have quit (and signed off).
tv_wait_for 10 tv_gone "$BPID" && tv_wait_for 10 tv_gone "$LPID" || tv_fail "the phones did not quit"
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
