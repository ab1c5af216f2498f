#!/usr/bin/env bash
# Requests inside a running dialog on a real call, in a network namespace
# with loopback only. The exchange runs inside link_driver (tests/frame/tools);
# the scripted call-control half incoming/controller.py challenges and
# answers each call with 200 and digit reporting. A sipp UAC
# (indialog/requests_call.xml) then holds and resumes the call by re-INVITE,
# sends UPDATE without and with a description, INFO with dtmf-relay, with a
# Record header and with advice of charge and a client code, PRACK naming
# no reliable response, REFER with and without Refer-Sub, then BYE; the
# scenario checks each answer (code, reason phrase, direction, Record echo,
# the REFER's NOTIFY), this script the events the exchange posted:
# DialogHold sendonly then sendrecv, DialogDTMF "#", DialogRec "on",
# CMC "4711", two DialogRefer, and exactly one NOTIFY. Then two registered
# sipp devices get one SendMessage (indialog/message_uas.xml).
# Usage: tests/integration/indialog_test.sh BUILD_DIR
# The leg's RTP toward sipp's media port, captured by tshark: at most a
# comfort-noise packet while held (2.5 s), and the first packet after the
# resume carries the marker bit.
# (needs sip-tester, tshark, python3, iproute2; a missing tool, a missing
# link_driver or a server that does not answer fails the test).
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp python3 ip ss tshark
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end>' trusted || exit 1

tv_start_driver || { TV_FAILED=1; exit 1; }
tv_drv ping | sip_has '"pong"' || { tv_fail "the driver does not answer on its script port"; exit 1; }

ip netns exec "$TV_NS" python3 "$HERE/incoming/controller.py" "$DPORT" 90 200dtmf localhost alice secret \
    >"$TV_DIR/controller.out" 2>&1 &
CTRL_PID=$!
controller_ready() { grep -q '"pong"' "$TV_DIR/controller.out" 2>/dev/null; }
tv_wait_for 10 controller_ready || tv_fail "the controller did not connect to the driver"

MEDIA_PORT=6100
tv_ns tshark -i lo -w "$TV_DIR/rtp.pcap" -f "udp dst port $MEDIA_PORT or udp src port $SIP_PORT" -q >"$TV_DIR/tshark.txt" 2>&1 &
TSHARK_PID=$!
tv_wait_capture "$TV_DIR/tshark.txt" || tv_fail "tshark did not start capturing"

(cd "$TV_DIR" && timeout 90 ip netns exec "$TV_NS" sipp -sf "$HERE/indialog/requests_call.xml" \
    "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p 5070 -mp $MEDIA_PORT -s 40 -m 1 -au alice -ap secret -nostdin \
    -timeout 60s -timeout_error -trace_msg -trace_err >"$TV_DIR/sipp-requests.out" 2>&1 </dev/null)
if [ $? = 0 ]; then
    tv_log "ok: hold, resume, UPDATE, INFO, PRACK and REFER answered as expected"
else
    tv_fail "sipp: in-dialog requests"
    tail -30 "$TV_DIR/sipp-requests.out"
    tail -40 "$TV_DIR"/requests_call_*_errors.log 2>/dev/null
fi

# The events of the call, in the order they were posted.
event_values() {   # event member
    grep "\"event\":\"$1\"" "$EVENTS" | sed -n "s/.*\"$2\":\"\\([^\"]*\\)\".*/\\1/p" | tr '\n' ' '
}
have_refers() { [ "$(grep -c '"event":"DialogRefer"' "$EVENTS")" -ge 2 ]; }
tv_wait_for 5 have_refers
check() {   # what expected actual
    if [ "$2" = "$3" ]; then tv_log "ok: $1: $3"; else tv_fail "$1: expected '$2', got '$3'"; fi
}
check "DialogHold states" "sendonly sendrecv " "$(event_values DialogHold State)"
check "DialogDTMF from the INFO" "# " "$(event_values DialogDTMF DTMF)"
check "DialogRec" "on " "$(event_values DialogRec State)"
check "CMC" "4711 " "$(event_values CMC Cmc)"
check "DialogRefer targets" "<sip:300@127.0.0.1> <sip:301@127.0.0.1> " "$(event_values DialogRefer ReferTo)"
n=$(grep -c '^NOTIFY ' "$TV_DIR"/requests_call_*_messages.log 2>/dev/null)
check "NOTIFY requests (none for Refer-Sub false)" "1" "${n:-0}"

kill $CTRL_PID 2>/dev/null; wait $CTRL_PID 2>/dev/null
# The capture ends once it holds the call's last answer (200 to the BYE).
tv_wait_for 10 tv_capture_has "$TV_DIR/rtp.pcap" 'sip.Status-Code == 200 && sip.CSeq.method == "BYE"' ||
    tv_fail "the capture holds no answer to the BYE"
kill $TSHARK_PID 2>/dev/null; wait $TSHARK_PID 2>/dev/null
# Time, marker bit and sequence number of each RTP packet of the leg, and
# the times of the leg's 200s to the hold (CSeq 3) and the resume (CSeq 4),
# all from the one capture.
tshark -r "$TV_DIR/rtp.pcap" -d udp.port==$MEDIA_PORT,rtp -T fields -e frame.time_epoch -e rtp.marker \
    -e rtp.seq -Y "rtp && udp.dstport == $MEDIA_PORT" >"$TV_DIR/rtp.txt" 2>/dev/null
tshark -r "$TV_DIR/rtp.pcap" -T fields -e frame.time_epoch -e sip.CSeq.seq \
    -Y 'sip.Status-Code == 200 && sip.CSeq.method == "INVITE"' >"$TV_DIR/oks.txt" 2>/dev/null
python3 - "$TV_DIR/rtp.txt" "$TV_DIR/oks.txt" <<'PY'
import sys
rows = []
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 2:
        rows.append((float(f[0]), f[1] in ("1", "True", "true")))
times = {}
for line in open(sys.argv[2]):
    f = line.split()
    if len(f) >= 2:
        times.setdefault(f[1], float(f[0]))
if "3" not in times or "4" not in times:
    print("FAIL: no 200 to the hold or to the resume in the capture")
    sys.exit(1)
held = [r for r in rows if times["3"] + 0.1 < r[0] < times["4"]]
after = [r for r in rows if r[0] > times["4"]]
# While held only a comfort-noise packet every 2 s.
if len(held) > 2:
    print("FAIL: the leg sent %d packets while held for %.1f s" % (len(held), times["4"] - times["3"]))
    sys.exit(1)
if not after or not after[0][1]:
    print("FAIL: the first packet after the resume %s the marker bit" % ("is missing" if not after else "lacks"))
    sys.exit(1)
print("ok: %d packets while held %.1f s; the first after the resume carries the marker bit"
      % (len(held), times["4"] - times["3"]))
PY
[ $? = 0 ] || tv_fail "RTP of the leg around the hold"
# SendMessage to two registered devices (extensions 40 and 41 of the
# default configuration: each registers with register/register.xml, then a
# sipp UAS on the same port waits for the MESSAGE): one Call-ID for both, the last Subject, one log line for
# the registration in between that does not exist.
password_of() { sed -n "s/^Extension $1@localhost: SIP password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt"; }
device() {   # user port: registers from that port, then waits there for the MESSAGE
    printf 'SEQUENTIAL\n%s;[authentication username=%s password=%s];localhost;300\n' "$1" "$1" "$(password_of "$1")" \
        >"$TV_DIR/dev$1.csv"
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" \
        "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p "$2" -inf "$TV_DIR/dev$1.csv" -cid_str "reg-$1@sipp" -m 1 \
        -nostdin -timeout 20s -timeout_error >"$TV_DIR/reg$1.out" 2>&1 </dev/null) ||
        { tv_fail "device $1 did not register"; tail -20 "$TV_DIR/reg$1.out"; return; }
    (cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/indialog/message_uas.xml" \
        -i 127.0.0.1 -p "$2" -m 1 -nostdin -timeout 50s -timeout_error -trace_msg \
        >"$TV_DIR/dev$1.out" 2>&1 </dev/null) &
    eval "DEV$1=\$!"
}
device 40 5081
device 41 5082
tv_wait_port udp 5081 && tv_wait_port udp 5082 || tv_fail "the devices do not listen"
tv_drv "<sns:SendMessage><ID>reg-40@sipp</ID><ID>gone@sipp</ID><ID>reg-41@sipp</ID><CallID>im-1@pbx</CallID><From>&lt;sip:42@localhost&gt;</From><To>&lt;sip:40@localhost&gt;</To><Method>MESSAGE</Method><Type>text/plain</Type><Body>hello there</Body><OtherHeader name=\"Subject\">first</OtherHeader><OtherHeader name=\"Subject\">second</OtherHeader></sns:SendMessage>" ping >/dev/null
for d in 40 41; do
    pid=DEV$d
    if [ -n "${!pid}" ] && wait "${!pid}"; then tv_log "ok: device $d registered and got the MESSAGE"
    else tv_fail "device $d: no MESSAGE as expected"; tail -20 "$TV_DIR/dev$d.out"; fi
done
# Each device got exactly one MESSAGE (answered at once, never repeated).
n=$(cat "$TV_DIR"/message_uas_*_messages.log 2>/dev/null | grep -c '^MESSAGE ')
check "MESSAGE requests received by the two devices" "2" "$n"
check "Subject headers in the two MESSAGEs" "2" "$n"

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
