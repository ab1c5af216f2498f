#!/usr/bin/env bash
# Request dispatch and the new-call limits from outside, in a network
# namespace with loopback only, against the running tolvard (127.0.0.1
# white-listed by an accesslist row, so the failure blocking stays out of
# the way of the load):
#   1. sipsak OPTIONS: 200 "Ok" with the Allow list;
#   2. sipp OPTIONS and stray BYE scenarios (200, 481 for every call);
#   3. the dispatcher's own answers, one raw request each (stray ACK and
#      CANCEL, NOTIFY, PUBLISH, unknown method, no Via, no Call-ID, no
#      Contact, wildcard REGISTER, SUBSCRIBE refresh, configuration MESSAGE);
#   4. sipp INVITEs at -r 20 with max_udp_invite 10: some calls refused with
#      501 "Temporarily Unavailable", the others get their leg, whose
#      unknown caller is challenged as a known one would be (401); the
#      server keeps answering, and every challenged leg left unanswered
#      is released after its bound;
#   5. svmap (sipvicious) finds the server.
# Usage: tests/integration/dispatch_test.sh BUILD_DIR
# (needs sip-tester, sipsak, python3, iproute2, sipvicious; a missing one,
# a missing tolvard or a server that does not answer fails the test).
# Bounded in time; cleans up after itself.
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp sipsak python3 ip svmap

SIP_PORT=5060
tv_netns_setup

TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
tv_trust_loopback
# The new-call rate limit at its default, written out so the test does not
# depend on the default.
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config><max_udp_invite>10</max_udp_invite></pbx-config>' \
    >"$TV_DIR/pbx.xml"
ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" >"$TV_DIR/stdout.txt" 2>&1 &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; exit 1; }

# A server that opens its port but answers nothing fails here at once.
if ! timeout 10 ip netns exec "$TV_NS" sipsak -s "sip:probe@127.0.0.1:$SIP_PORT" >/dev/null 2>&1 &&
   ! timeout 10 ip netns exec "$TV_NS" sipsak -s "sip:probe@127.0.0.1:$SIP_PORT" >/dev/null 2>&1; then
    tv_fail "tolvard does not answer an OPTIONS request"
    exit 1
fi

out=$(timeout 10 ip netns exec "$TV_NS" sipsak -vv -s "sip:probe@127.0.0.1:$SIP_PORT" 2>&1)
if echo "$out" | sip_has "^SIP/2.0 200 Ok" &&
   echo "$out" | sip_has "^Allow: INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"; then
    tv_log "ok: sipsak OPTIONS"
else
    tv_fail "sipsak OPTIONS"; echo "$out" | head -20
fi

run_sipp() {   # name scenario calls rate [more sipp options]
    local name="$1" scenario="$2" calls="$3" rate="$4"
    shift 4
    (cd "$TV_DIR" && timeout 90 ip netns exec "$TV_NS" sipp -sf "$HERE/dispatch/$scenario" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -m "$calls" -r "$rate" -nostdin -timeout 60s -timeout_error -trace_err "$@" \
        >"$TV_DIR/sipp-$name.out" 2>&1 </dev/null)
}

if run_sipp options options.xml 200 100; then tv_log "ok: sipp OPTIONS, 200 calls"
else tv_fail "sipp OPTIONS"; tail -20 "$TV_DIR/sipp-options.out"; fi

if run_sipp bye stray_bye.xml 100 100; then tv_log "ok: sipp stray BYE, 100 calls"
else tv_fail "sipp stray BYE"; tail -20 "$TV_DIR/sipp-bye.out"; fi

if out=$(timeout 60 ip netns exec "$TV_NS" python3 "$HERE/dispatch/dispatch_checks.py" 127.0.0.1 "$SIP_PORT" 2>&1); then
    tv_log "ok: direct answers"
else
    tv_fail "direct answers"
fi
echo "$out" | sed 's/^/    /'

# 80 new calls at 20 a second against a limit of 10 a second.
if run_sipp invite invite.xml 80 20 -trace_counts -trace_msg; then
    counts=$(ls "$TV_DIR"/invite_*_counts.csv 2>/dev/null | head -1)
    refused=$(grep -c "SIP/2.0 501 Temporarily Unavailable" "$TV_DIR"/invite_*_messages.log 2>/dev/null)
    cancelled=$(grep -c "SIP/2.0 401 " "$TV_DIR"/invite_*_messages.log 2>/dev/null)
    tv_log "INVITEs at 20/s: $refused refused, $cancelled taken and challenged"
    if [ "${refused:-0}" -gt 0 ] && [ "${cancelled:-0}" -gt 0 ]; then
        tv_log "ok: sipp INVITEs at -r 20, limited by max_udp_invite"
    else
        tv_fail "sipp INVITEs: expected both refused and accepted calls"
    fi
else
    tv_fail "sipp INVITEs"; tail -20 "$TV_DIR/sipp-invite.out"
fi

# The server still takes calls once the second its limit counts in is over.
sleep 1.2   # the limit's one-second window runs out
if run_sipp invite2 invite.xml 5 5 -trace_msg; then tv_log "ok: calls after the burst"
else tv_fail "calls after the burst"; tail -20 "$TV_DIR/sipp-invite2.out"; fi

# No challenged leg outlives its bound: as many released as challenged.
challenged=$(cat "$TV_DIR"/invite*_messages.log 2>/dev/null | grep -c "SIP/2.0 401 ")
released() { cat "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" 2>/dev/null | grep -c "Challenge not answered, leg of"; }
all_released() { [ "$(released)" -ge "$challenged" ]; }
if [ "$challenged" -gt 0 ] && tv_wait_for 30 all_released; then
    tv_log "ok: the $challenged challenged legs were released after their bound"
else
    tv_fail "challenged legs: $challenged challenged, $(released) released"
fi

out=$(timeout 30 ip netns exec "$TV_NS" svmap -p "$SIP_PORT" 127.0.0.1 2>&1)
if echo "$out" | sip_has "127.0.0.1:$SIP_PORT"; then tv_log "ok: svmap finds the server"
else tv_fail "svmap"; echo "$out" | tail -20; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the server died during the test"
tv_finish
