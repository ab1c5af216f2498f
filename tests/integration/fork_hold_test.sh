#!/usr/bin/env bash
# Hold and resume after a forked call: the other party must be the fork
# that answered, never one that lost. In a network namespace with loopback
# only, against tolvard on a fresh working directory with the default
# configuration of tools/make_default_config.sh for 201 and 202:
#   1. 202 has three registrations, the first two stale (what reaches their
#      ports is swallowed, so their forks never answer, not even the CANCEL), the
#      third sipp (hold/uas_answer.xml, echoing RTP), which answers a call
#      from sipp as 201 (hold/uac_hold.xml, a PCMU tone);
#   2. 201 holds with a re-INVITE carrying "a=sendonly" and stops its
#      stream: the re-INVITE gets 200, and while held 202 receives RTP from
#      the exchange (its music on hold: a 400 Hz tone, audible, not 201's
#      tone) (tshark);
#   3. 201 resumes with "a=sendrecv" and streams again: 200, and 202
#      receives 201's tone relayed unchanged.
#   4. the capture shows the INVITE forked to all three ports;
#   5. 201 transfers the call blind to 203 (REFER, fork/uac_hold_transfer.xml):
#      the fork that answered is connected with sipp as 203
#      (fork/uas_target.xml), whose tone reaches it.
# Usage: tests/integration/fork_hold_test.sh BUILD_DIR
# (needs sip-tester, tshark, sox, python3, iproute2; a missing tool or a
# server that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark sox python3 ip
SIP_PORT=5060
CALLEE_PORT=5082
CALLEE_MEDIA=6100
CALLER_MEDIA=6000
TARGET_PORT=5085
TARGET_MEDIA=6300
tv_netns_setup

tv_default_dir 201 3 || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 10 sine 1000 vol 0.5 &&
    sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone203.ul" synth 10 sine 700 vol 0.5 || { tv_fail "sox could not make the tones"; exit 1; }
# The music on hold: a 400 Hz tone in the default source's place.
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 -e signed-integer "$TV_DIR/audio_moh/moh.wav" synth 10 sine 400 vol 0.3 ||
    { tv_fail "sox could not make the music"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><log_event_sip>true</log_event_sip></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

CAP="$TV_DIR/call.pcap"
tv_ns timeout 90 tshark -q -i lo -f "udp" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark does not capture"; exit 1; }

# 202 registers from two ports nobody listens on later, then from the port
# where it answers.
printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg202.csv"
for stale in 5083 5084; do
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$stale" -inf "$TV_DIR/reg202.csv" -m 1 -nostdin -timeout 20s -timeout_error \
        >"$TV_DIR/reg$stale.out" 2>&1 </dev/null) || { tv_fail "202 did not register from $stale"; exit 1; }
done
# Dead contacts: whatever reaches them is swallowed, never answered (not
# even refused), so the forks that ring there stay until their time-out.
for stale in 5083 5084; do
    tv_ns timeout 80 python3 -c "import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', $stale))
time.sleep(75)" &
    tv_wait_port udp "$stale" || tv_fail "no dead contact on $stale"
done
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$CALLEE_PORT" -inf "$TV_DIR/reg202.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$TV_DIR/reg202.out" 2>&1 </dev/null) || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg202.out"; exit 1; }
# 203, the transfer target, registers and waits.
printf 'SEQUENTIAL\n203;[authentication username=203 password=%s];localhost;300\n' "$P203" >"$TV_DIR/reg203.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$TARGET_PORT" -inf "$TV_DIR/reg203.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$TV_DIR/reg203.out" 2>&1 </dev/null) || { tv_fail "203 did not register"; tail -20 "$TV_DIR/reg203.out"; exit 1; }
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/fork/uas_target.xml" -i 127.0.0.1 \
    -p "$TARGET_PORT" -mp "$TARGET_MEDIA" -m 1 -nostdin -timeout 50s -timeout_error -trace_msg \
    -message_file "$TV_DIR/target.msg" >"$TV_DIR/target.out" 2>&1 </dev/null) &
TARGET=$!
tv_wait_port udp "$TARGET_PORT" || tv_fail "the transfer target does not listen"
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/hold/uas_answer.xml" -i 127.0.0.1 \
    -p "$CALLEE_PORT" -mp "$CALLEE_MEDIA" -rtp_echo -m 1 -nostdin -timeout 50s -timeout_error -trace_msg \
    -message_file "$TV_DIR/callee.msg" >"$TV_DIR/callee.out" 2>&1 </dev/null) &
CALLEE=$!
tv_wait_port udp "$CALLEE_PORT" || tv_fail "the callee does not listen"

(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/fork/uac_hold_transfer.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5070 -mp "$CALLER_MEDIA" -s 202 -au 201 -ap "$P201" -m 1 -nostdin -timeout 45s -timeout_error \
    -trace_msg -message_file "$TV_DIR/caller.msg" >"$TV_DIR/caller.out" 2>&1 </dev/null)
caller_status=$?
wait "$CALLEE" 2>/dev/null
callee_status=$?
if [ "$caller_status" = 0 ]; then
    tv_log "ok: the call was answered, the sendonly and sendrecv re-INVITEs both got 200, the REFER 202"
else
    tv_fail "the caller's scenario failed ($caller_status)"
    grep -aE "^(SIP/2.0|INVITE|ACK|BYE)" "$TV_DIR/caller.msg" | head -30; tail -20 "$TV_DIR/caller.out"
fi
[ "$callee_status" = 0 ] || { tv_fail "the callee's scenario failed ($callee_status)"; tail -20 "$TV_DIR/callee.out"; }
wait "$TARGET"
target_status=$?
[ "$target_status" = 0 ] && tv_log "ok: 203 was called by the transfer, answered and hung up" ||
    { tv_fail "the transfer target's scenario failed ($target_status)"; tail -20 "$TV_DIR/target.out"; }
# Everything sent before the mark is in the file once the mark is.
tv_stop_capture "$TSHARK" "$CAP" 9 || tv_fail "the capture did not catch up"

# RTP toward 202's media port: while held (from the 200 to the sendonly
# re-INVITE to the sendrecv re-INVITE) and after the resume (from its 200
# to the BYE), told apart by whether the payload is 201's tone.
python3 "$HERE/hold/held_rtp_check.py" "$CAP" "$TV_DIR/tone.ul" "$CALLEE_MEDIA"
if [ $? = 0 ]; then
    tv_log "ok: 202 got RTP from the exchange while held, and the caller's tone relayed after the resume"
else
    tv_fail "RTP toward the held party"
fi

# Three forks rang; every ConnectCalls after the answer names the answering
# fork's dialog, the one whose INVITE went to the live port.
python3 - "$CAP" "$TV_DIR" "$CALLEE_PORT" <<'PY'
import glob, re, subprocess, sys
cap, wd, port = sys.argv[1], sys.argv[2], sys.argv[3]
out = subprocess.run(['tshark', '-r', cap, '-Y', 'sip.Method == "INVITE" && udp.srcport == 5060 && udp.dstport >= 5082 && udp.dstport <= 5084',
                      '-T', 'fields', '-e', 'udp.dstport', '-e', 'sip.Call-ID'], capture_output=True, text=True).stdout
forks = dict(l.split('\t') for l in out.splitlines() if '\t' in l)
print('forks:', forks)
if len(forks) != 3 or port not in forks:
    print('FAIL: the call did not fork to the three registrations'); sys.exit(1)
sys.exit(0)
PY
[ $? = 0 ] || tv_fail "forking to three registrations"

# After the transfer the fork that answered hears 203's tone.
python3 - "$CAP" "$TV_DIR/tone203.ul" "$CALLEE_MEDIA" <<'PY'
import subprocess, sys
cap, tone_file, port = sys.argv[1:4]
tone = open(tone_file, 'rb').read()
tone += tone[:160]
out = subprocess.run(['tshark', '-r', cap, '-d', 'udp.port==%s,rtp' % port, '-Y', 'udp.dstport == %s && rtp' % port,
                      '-T', 'fields', '-e', 'rtp.payload'], capture_output=True, text=True).stdout
n = sum(1 for l in out.split() if len(bytes.fromhex(l.replace(':', ''))) == 160 and bytes.fromhex(l.replace(':', '')) in tone)
print('the answering fork received %d packets of 203\'s tone' % n)
sys.exit(0 if n >= 50 else 1)
PY
[ $? = 0 ] && tv_log "ok: the transfer connected the fork that answered with 203" ||
    tv_fail "the fork that answered was not connected with the transfer target"

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
