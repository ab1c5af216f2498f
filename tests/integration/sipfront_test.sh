#!/usr/bin/env bash
# The SIP front door from outside, in a network namespace with loopback
# only (127.0.0.1 white-listed, 127.0.0.2 not):
#   1. sipp PING scenario: 200 "Keep Alive" for every PING with a Via;
#   2. sipp NOTIFY keep-alive scenario over UDP: 200 "Keep Alive";
#   3. a scripted STUN client: Binding Response with our mapped address,
#      no answer to a malformed request;
#   4. a burst of REGISTERs from 127.0.0.2 blocks it after the fifth;
#      ten from the white-listed 127.0.0.1 do not.
# Runs against BUILD_DIR/tolvard; a missing tolvard fails the test.
# Usage: tests/integration/sipfront_test.sh BUILD_DIR   (needs sip-tester,
# python3, iproute2). Bounded in time; cleans up after itself.
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp python3 ip

SIP_PORT=5060
tv_netns_setup

# A scratch working directory whose access list white-lists 127.0.0.1
# (the load generator), as an administrator's accesslist row would.
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
tv_trust_loopback
ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" >"$TV_DIR/stdout.txt" 2>&1 &
TV_PID=$!
tv_log "testing tolvard"

tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; exit 1; }

run_sipp() {   # name scenario
    local name="$1" scenario="$2"
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/sipfront/$scenario" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -m 50 -r 50 -nostdin -timeout 30s -timeout_error -trace_err \
        >"$TV_DIR/sipp-$name.out" 2>&1 </dev/null)
}

if run_sipp ping ping.xml; then tv_log "ok: sipp PING scenario"
else tv_fail "sipp PING scenario"; tail -20 "$TV_DIR/sipp-ping.out"; fi

if run_sipp notify notify_keepalive.xml; then tv_log "ok: sipp NOTIFY keep-alive scenario"
else tv_fail "sipp NOTIFY keep-alive scenario"; tail -20 "$TV_DIR/sipp-notify.out"; fi

checks="$HERE/sipfront/front_checks.py"
if out=$(timeout 30 ip netns exec "$TV_NS" python3 "$checks" stun 127.0.0.1 "$SIP_PORT" 2>&1); then tv_log "ok: $out"
else tv_fail "STUN: $out"; fi

if out=$(timeout 30 ip netns exec "$TV_NS" python3 "$checks" block 127.0.0.1 "$SIP_PORT" 127.0.0.2 2>&1); then
    tv_log "ok: $out"
else tv_fail "blocking: $out"; fi

if out=$(timeout 30 ip netns exec "$TV_NS" python3 "$checks" trusted 127.0.0.1 "$SIP_PORT" 127.0.0.1 2>&1); then
    tv_log "ok: $out"
else tv_fail "white list: $out"; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the server died during the test"
tv_finish
