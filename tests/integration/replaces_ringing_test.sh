#!/usr/bin/env bash
# Taking over a ringing call with INVITE and Replaces, in a network namespace
# with loopback only, against tolvard on a fresh working directory with the
# default configuration for the extensions 201 to 204 on "localhost":
#   1. sipp registered as 202 only rings (replaces/uas_ring.xml);
#   2. sipp as 201 calls 202 (replaces/uac_caller.xml, its own tone);
#   3. while 202 rings, sipp as 204 sends INVITE with Replaces naming 202's
#      dialog (replaces/uac_replaces.xml, another tone): 204 gets 200, 202
#      gets CANCEL, and 201 is answered with 200 as well;
#   4. RTP flows both ways between 201 and 204: each receives the other's
#      tone relayed unchanged (tshark).
# Usage: tests/integration/replaces_ringing_test.sh BUILD_DIR
# (needs sip-tester, tshark, sox, python3, iproute2; a missing tool or a
# peer that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark sox python3 ip
SIP_PORT=5060
RUNG_PORT=5082
CALLER_MEDIA=6000
TAKER_MEDIA=6200
tv_netns_setup

tv_default_dir 201 4 || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone201.ul" synth 10 sine 1000 vol 0.5 &&
    sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone204.ul" synth 10 sine 700 vol 0.5 ||
    { tv_fail "sox could not make the tones"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><log_event_sip>true</log_event_sip></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

CAP="$TV_DIR/call.pcap"
tv_ns timeout 90 tshark -q -i lo -f "udp" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark does not capture"; exit 1; }

printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg202.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$RUNG_PORT" -inf "$TV_DIR/reg202.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$TV_DIR/reg202.out" 2>&1 </dev/null) || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg202.out"; exit 1; }
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/replaces/uas_ring.xml" -i 127.0.0.1 \
    -p "$RUNG_PORT" -mp 6400 -m 1 -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/rung.msg" \
    >"$TV_DIR/rung.out" 2>&1 </dev/null) &
RUNG=$!
tv_wait_port udp "$RUNG_PORT" || tv_fail "202 does not listen"

(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/replaces/uac_caller.xml" \
    "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p 5070 -mp "$CALLER_MEDIA" -s 202 -au 201 -ap "$P201" -m 1 -nostdin \
    -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 </dev/null) &
CALLER=$!

# 202's dialog as the exchange opened it: its Call-ID and the exchange's tag.
tv_wait_for 20 grep -q "^INVITE sip:202" "$TV_DIR/rung.msg" ||
    { tv_fail "202 was never rung"; tail -n 5 "$TV_DIR/caller.out" "$TV_DIR/rung.out"; exit 1; }
tv_wait_for 5 grep -qi "^From:.*tag=" "$TV_DIR/rung.msg"
rung_cid=$(grep -ai -m1 '^Call-ID:' "$TV_DIR/rung.msg" | sed 's/^[^:]*: *//' | tr -d '\r')
rung_from_tag=$(grep -ai -m1 '^From:' "$TV_DIR/rung.msg" | sed 's/.*tag=\([^;>]*\).*/\1/' | tr -d '\r')
[ -n "$rung_cid" ] && [ -n "$rung_from_tag" ] || { tv_fail "no Call-ID or tag in 202's INVITE"; exit 1; }
tv_wait_for 10 grep -q "180 Ringing" "$TV_DIR/rung.msg" || tv_fail "202 did not ring"
printf 'SEQUENTIAL\n%s;ring202;%s\n' "$rung_cid" "$rung_from_tag" >"$TV_DIR/replaces.csv"

(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/replaces/uac_replaces.xml" \
    "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p 5074 -mp "$TAKER_MEDIA" -s 202 -au 204 -ap "$P204" -m 1 -nostdin \
    -inf "$TV_DIR/replaces.csv" -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/taker.msg" \
    >"$TV_DIR/taker.out" 2>&1 </dev/null)
taker_status=$?
wait "$CALLER"; caller_status=$?
wait "$RUNG"; rung_status=$?
[ "$taker_status" = 0 ] && tv_log "ok: 204 took the call over (200) and got BYE when 201 hung up" ||
    { tv_fail "204's scenario failed ($taker_status)"; tail -15 "$TV_DIR/taker.out"; }
[ "$caller_status" = 0 ] && tv_log "ok: 201 was answered after the take-over" ||
    { tv_fail "201 was not answered ($caller_status)"; grep -aE "^(SIP/2.0|INVITE|ACK|BYE)" "$TV_DIR/caller.msg" | head; }
[ "$rung_status" = 0 ] && tv_log "ok: 202's ringing dialog was cancelled" ||
    { tv_fail "202 was not cancelled ($rung_status)"; tail -15 "$TV_DIR/rung.out"; }
# Everything sent before the mark is in the file once the mark is.
tv_stop_capture "$TSHARK" "$CAP" 9 || tv_fail "the capture did not catch up"

python3 - "$CAP" "$TV_DIR/tone201.ul" "$TV_DIR/tone204.ul" "$CALLER_MEDIA" "$TAKER_MEDIA" <<'PY'
import subprocess, sys
cap, t201, t204, p201, p204 = sys.argv[1:6]
def tone(f):
    t = open(f, 'rb').read()
    return t + t[:160]   # sipp loops the file
def payloads(port):
    out = subprocess.run(['tshark', '-r', cap, '-d', 'udp.port==%s,rtp' % port, '-Y', 'udp.dstport == %s && rtp' % port,
                          '-T', 'fields', '-e', 'rtp.payload'], capture_output=True, text=True).stdout
    return [bytes.fromhex(l.replace(':', '')) for l in out.split() if l]
to201 = sum(1 for p in payloads(p201) if len(p) == 160 and p in tone(t204))
to204 = sum(1 for p in payloads(p204) if len(p) == 160 and p in tone(t201))
print("201 received %d packets of 204's tone; 204 received %d packets of 201's tone" % (to201, to204))
sys.exit(0 if to201 >= 50 and to204 >= 50 else 1)
PY
[ $? = 0 ] && tv_log "ok: media both ways between the caller and the phone that took the call" ||
    tv_fail "media between 201 and 204"

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
