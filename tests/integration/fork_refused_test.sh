#!/usr/bin/env bash
# A forked call with one dead contact: the fork to a port that answers
# with ICMP port unreachable fails at once as a transport failure (a local
# 503, RFC 3261 8.1.3.1) instead of being resent until a time-out, so the
# busy answer of the live phone decides the call at once. In a network
# namespace with loopback only, against tolvard on a fresh working
# directory with the default configuration for 201 and 202:
#   1. 202 registers from a port that is closed afterwards (nothing listens,
#      so the kernel answers with port unreachable) and from the port of
#      sipp (fork_refused/uas_busy.xml: 180, then 486 two seconds later);
#   2. sipp as 201 (fork_refused/uac_call.xml) calls 202: the call forks to
#      both contacts and 201 has its final answer (the busy answer, or the
#      mailbox that takes a busy call) within 8 s of its INVITE (before, the
#      dead fork held the call for the 20 s of the ring time-out);
#   3. the capture (tshark) shows the INVITE to the dead port sent at most
#      twice (before, it was resent for 20 s).
# Usage: tests/integration/fork_refused_test.sh BUILD_DIR
# (needs sip-tester, tshark, python3, iproute2; a missing tool or a server
# that does not answer fails the test).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark python3 ip
SIP_PORT=5060
CALLER_PORT=5070
LIVE_PORT=5082
DEAD_PORT=5083
tv_netns_setup

tv_default_dir 201 2 || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1
# sipp leaves its port closed when it ends: the dead contact.
sip_register_port 202 "$P202" "$DEAD_PORT" || exit 1
sip_register_port 202 "$P202" "$LIVE_PORT" || exit 1

CAP="$TV_DIR/call.pcap"
tv_ns timeout 90 tshark -q -i lo -f "udp" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark does not capture"; exit 1; }
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/fork_refused/uas_busy.xml" -i 127.0.0.1 \
    -p "$LIVE_PORT" -mp 6100 -m 1 -nostdin -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/callee.msg" \
    >"$TV_DIR/callee.out" 2>&1 </dev/null) &
CALLEE=$!
tv_wait_port udp "$LIVE_PORT" || tv_fail "the live phone does not listen"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/fork_refused/uac_call.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$CALLER_PORT" -mp 6000 -s 202 -au 201 -ap "$P201" -m 1 -nostdin -timeout 50s -timeout_error \
    -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 </dev/null)
caller_status=$?
wait "$CALLEE"
callee_status=$?
[ "$caller_status" = 0 ] && tv_log "ok: the caller got its final answer" ||
    { tv_fail "the caller's scenario failed ($caller_status)"; grep -aE "^(SIP/2.0|INVITE|ACK|BYE)" "$TV_DIR/caller.msg" | head -20; }
[ "$callee_status" = 0 ] && tv_log "ok: the live phone rang and answered busy" ||
    { tv_fail "the live phone's scenario failed ($callee_status)"; tail -20 "$TV_DIR/callee.out"; }
tv_stop_capture "$TSHARK" "$CAP" 9 || tv_fail "the capture did not catch up"

python3 - "$CAP" "$CALLER_PORT" "$LIVE_PORT" "$DEAD_PORT" <<'PY'
import subprocess, sys
cap, caller, live, dead = sys.argv[1:5]
out = subprocess.run(['tshark', '-r', cap, '-Y', 'sip', '-T', 'fields', '-E', 'separator=\t',
                      '-e', 'frame.time_relative', '-e', 'udp.srcport', '-e', 'udp.dstport', '-e', 'sip.Method',
                      '-e', 'sip.Status-Code', '-e', 'sip.CSeq.method', '-e', 'sip.CSeq.seq'],
                     capture_output=True, text=True).stdout
rows = [(l.split('\t') + [''] * 7)[:7] for l in out.splitlines()]
invite = [float(r[0]) for r in rows if r[1] == caller and r[3] == 'INVITE' and r[6] == '2']
final = [float(r[0]) for r in rows if r[2] == caller and r[5] == 'INVITE' and r[4] and int(r[4]) >= 200 and r[6] == '2']
forks = {p: sum(1 for r in rows if r[2] == p and r[3] == 'INVITE') for p in (live, dead)}
print('INVITEs to the live and the dead contact:', forks)
ok = True
if not invite or not final:
    print('FAIL: the caller\'s INVITE or its final answer is missing'); sys.exit(1)
took = final[0] - invite[0]
print('the caller had its final answer after %.1f s' % took)
if took > 8:
    print('FAIL: the dead fork held the call'); ok = False
if forks[live] < 1 or forks[dead] < 1:
    print('FAIL: the call did not fork to both contacts'); ok = False
if forks[dead] > 2:
    print('FAIL: the INVITE to the dead contact was resent'); ok = False
sys.exit(0 if ok else 1)
PY
[ $? = 0 ] && tv_log "ok: the dead fork failed at once and the busy answer decided the call" ||
    tv_fail "the dead contact held the forked call"
grep -rqa "Transport failure of INVITE" "$TV_DIR" 2>/dev/null &&
    tv_log "ok: the transport failure is logged" || tv_fail "no \"Transport failure of INVITE\" in the log"

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
