#!/usr/bin/env bash
# An INVITE whose offer no answer could carry audio for, in a network
# namespace with loopback only, against tolvard on a fresh working directory
# with the default configuration for the extensions 201 and 202:
#   1. sipp registered as 202 would answer any call (hold/uas_answer.xml);
#   2. sipp as 201 calls 202 offering only a codec the exchange does not
#      know (offers/uac_unusable.xml): after the digest challenge the INVITE
#      is refused with 415 at once;
#   3. the call never reached routing (no GetDialogState in the log) and
#      202 was never rung.
# Usage: tests/integration/bad_offer_test.sh BUILD_DIR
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
(cd "$TV_DIR" && exec timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p "$CALLEE_PORT" -mp 6100 -m 1 -nostdin -trace_msg -message_file "$TV_DIR/callee.msg" \
    >"$TV_DIR/callee.out" 2>&1 </dev/null) &
CALLEE=$!
tv_wait_port udp "$CALLEE_PORT" || tv_fail "the callee does not listen"

(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/offers/uac_unusable.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5070 -mp 6000 -s 202 -au 201 -ap "$P201" -m 1 -nostdin -timeout 10s -timeout_error \
    -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 </dev/null)
if [ $? = 0 ]; then
    tv_log "ok: the unusable offer was refused with 415"
else
    tv_fail "the caller did not get 415"
    grep -aE "^(SIP/2.0|INVITE|ACK)" "$TV_DIR/caller.msg" | head; tail -5 "$TV_DIR/caller.out"
fi
# The call never reached routing: the exchange never asked for its dialog
# state, so nothing can have gone to 202 later either.
if grep -aq "GetDialogState" "$TV_DIR"/log-*.txt; then
    tv_fail "the call went on to routing"
fi
if grep -aq "^INVITE" "$TV_DIR/callee.msg" 2>/dev/null; then
    tv_fail "202 was rung for a call that could carry no audio"
else
    tv_log "ok: 202 was never rung"
fi
kill "$CALLEE" 2>/dev/null; wait "$CALLEE" 2>/dev/null

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
