#!/usr/bin/env bash
# One INVITE transaction at a time in a call's dialog, and a relayed offer
# that is never answered, in a network namespace with loopback only, against
# tolvard on a fresh working directory with the default configuration for
# the extensions 201 and 202:
#   1. sipp as 202 answers a call from sipp as 201 and then never answers a
#      re-INVITE (reinvite/uas_silent.xml);
#   2. 201 offers video in a re-INVITE, which the exchange relays to 202 and
#      answers with 100 only; while it is pending 201 sends another
#      re-INVITE: 500 with a Retry-After of 0 to 10 s;
#   3. after about 32 s without 202's answer the pending re-INVITE gets 488
#      (not 408, which would end the dialog), and a plain re-INVITE then
#      gets 200; BYE ends the call (reinvite/uac_pending.xml).
# Usage: tests/integration/reinvite_pending_test.sh BUILD_DIR
# (needs sip-tester, iproute2; a missing tool or a peer that does not
# answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp ip
SIP_PORT=5060
CALLEE_PORT=5082
tv_netns_setup
tv_default_dir 201 2 || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><log_event_sip>true</log_event_sip></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg202.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$CALLEE_PORT" -inf "$TV_DIR/reg202.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$TV_DIR/reg202.out" 2>&1 </dev/null) || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg202.out"; exit 1; }
(cd "$TV_DIR" && exec timeout 80 ip netns exec "$TV_NS" sipp -sf "$HERE/reinvite/uas_silent.xml" -i 127.0.0.1 \
    -p "$CALLEE_PORT" -mp 6100 -m 1 -nostdin -timeout 70s -timeout_error -trace_msg \
    -message_file "$TV_DIR/callee.msg" >"$TV_DIR/callee.out" 2>&1 </dev/null) &
CALLEE=$!
tv_wait_port udp "$CALLEE_PORT" || tv_fail "the callee does not listen"

(cd "$TV_DIR" && timeout 80 ip netns exec "$TV_NS" sipp -sf "$HERE/reinvite/uac_pending.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5070 -mp 6000 -s 202 -au 201 -ap "$P201" -m 1 -nostdin -timeout 70s -timeout_error \
    -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 </dev/null)
caller_status=$?
wait "$CALLEE"; callee_status=$?
if [ "$caller_status" = 0 ]; then
    tv_log "ok: 500 to the second re-INVITE, 488 to the unanswered relayed offer, 200 to the next re-INVITE"
else
    tv_fail "the caller's scenario failed ($caller_status)"
    grep -aE "^(SIP/2.0|INVITE|ACK|BYE)|^CSeq" "$TV_DIR/caller.msg" | head -40; tail -5 "$TV_DIR/caller.out"
fi
[ "$callee_status" = 0 ] || { tv_fail "the callee's scenario failed ($callee_status)"; tail -8 "$TV_DIR/callee.out"; }
grep -aq "^INVITE.*" "$TV_DIR/callee.msg" && grep -aq "m=video" "$TV_DIR/callee.msg" ||
    tv_fail "the video offer was not relayed to 202"
# The 500's Retry-After: a whole number of seconds from 0 to 10.
retry=$(awk '/^SIP\/2.0 500/{r=1} r && tolower($0) ~ /^retry-after:/{sub(/^[^:]*: */, ""); print; exit}' \
    "$TV_DIR/caller.msg" | tr -d '\r')
if [[ "$retry" =~ ^[0-9]+$ ]] && [ "$retry" -le 10 ]; then
    tv_log "ok: Retry-After $retry"
else
    tv_fail "the 500 carried no Retry-After of 0 to 10 s (\"$retry\")"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
