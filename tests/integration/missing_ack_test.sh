#!/usr/bin/env bash
# A caller that never acknowledges the answer, in a network namespace with
# loopback only, against tolvard on a fresh working directory with the
# default configuration for the extensions 201 and 202:
#   1. sipp as 202 answers (hold/uas_answer.xml);
#   2. sipp as 201 calls, gets 200 and never sends ACK
#      (noack/uac_no_ack.xml);
#   3. the exchange repeats the 200 for 64 x T1 (32 s), not the ring time on
#      top, and then ends the call: 201 gets BYE between 28 and 45 s after
#      the first 200, and the 200 went out at most 15 times.
# Usage: tests/integration/missing_ack_test.sh BUILD_DIR
# (needs sip-tester, tshark, python3, iproute2; a missing tool or a peer that does
# not answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark python3 ip
SIP_PORT=5060
CALLEE_PORT=5082
tv_netns_setup
tv_default_dir 201 2 || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><log_event_sip>true</log_event_sip></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

CAP="$TV_DIR/sip.pcap"
tv_ns timeout 90 tshark -q -i lo -f "udp port 5070" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark does not capture"; exit 1; }

printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg202.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$CALLEE_PORT" -inf "$TV_DIR/reg202.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$TV_DIR/reg202.out" 2>&1 </dev/null) || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg202.out"; exit 1; }
(cd "$TV_DIR" && exec timeout 80 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p "$CALLEE_PORT" -mp 6100 -m 1 -nostdin -timeout 70s -timeout_error >"$TV_DIR/callee.out" 2>&1 </dev/null) &
CALLEE=$!
tv_wait_port udp "$CALLEE_PORT" || tv_fail "the callee does not listen"

(cd "$TV_DIR" && timeout 80 ip netns exec "$TV_NS" sipp -sf "$HERE/noack/uac_no_ack.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5070 -mp 6000 -s 202 -au 201 -ap "$P201" -m 1 -nostdin -timeout 70s -timeout_error \
    -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 </dev/null)
if [ $? = 0 ]; then
    tv_log "ok: the caller that never sent ACK got BYE"
else
    tv_fail "the caller got no BYE in time"; tail -5 "$TV_DIR/caller.out"
fi
wait "$CALLEE"
# Everything sent before the mark is in the file once the mark is.
tv_stop_capture "$TSHARK" "$CAP" 5070 || tv_fail "the capture did not catch up"

# Times of the 200s to the INVITE and of the BYE, toward the caller.
rows=$(tshark -r "$CAP" -Y 'udp.dstport == 5070 && ((sip.Status-Code == 200 && sip.CSeq.method == "INVITE") || sip.Method == "BYE")' \
    -T fields -e frame.time_epoch -e sip.Method 2>/dev/null)
first_ok=$(printf '%s\n' "$rows" | awk -F'\t' '$2 == "" {print $1; exit}')
oks=$(printf '%s\n' "$rows" | awk -F'\t' '$1 != "" && $2 == ""' | wc -l)
bye=$(printf '%s\n' "$rows" | awk -F'\t' '$2 == "BYE" {print $1; exit}')
if [ -z "$first_ok" ] || [ -z "$bye" ]; then
    tv_fail "no 200 or no BYE toward the caller in the capture"
else
    gap=$(python3 -c "print(round($bye - $first_ok, 1))")
    tv_log "the 200 went out $oks times; BYE $gap s after the first"
    python3 -c "import sys; sys.exit(0 if 28 <= $gap <= 45 else 1)" || tv_fail "BYE after $gap s, not 64 x T1"
    [ "$oks" -le 15 ] || tv_fail "the 200 went out $oks times"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
