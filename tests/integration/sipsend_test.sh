#!/usr/bin/env bash
# Sending SIP against sipp on loopback, inside a private network namespace,
# through the sipsend_driver test program (send_packet, retransmission,
# challenges):
#   1. a sipp UAS that answers an INVITE with 180 and 200 gets the ACK;
#   2. sipp UASs that stay silent: the INVITE goes out at 0, 0.5, 1.5, 3.5,
#      7.5, 15.5 and 31.5 s, a MESSAGE every 0.5, 1, 2, 4, 4 ... s (11
#      times), both measured on the wire with tshark, and each ends in the
#      local 408 "Request Timeout";
#   3. a sipp UAS that answers REGISTER with 401 checks the retry's digest
#      (verifyauth) and answers 200;
#   4. a sipp UAS that answers INVITE with 407 gets the ACK of the challenge
#      first (same branch and CSeq number), then the INVITE with a
#      Proxy-Authorization for the challenge (sipp's verifyauth reads only
#      Authorization, so the digest itself is checked in step 3).
# Usage: sipsend_test.sh BUILD_DIR (needs BUILD_DIR/sipsend_driver and the
# packages sip-tester, tshark, iproute2, python3). About 40 seconds.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/sip_helpers.sh"

DRIVER="$TV_BUILD/sipsend_driver"
for tool in sipp tshark python3; do
    command -v $tool >/dev/null || { tv_log "$tool is not installed"; exit 1; }
done
[ -x "$DRIVER" ] || { tv_log "$DRIVER is missing"; exit 1; }

tv_netns_setup
WORK=$(mktemp -d "${TMPDIR:-/tmp}"/sipsend-test.XXXXXX)
PIDS=()
cleanup_send() {
    set +e   # every step runs; the script's own status stands
    sip_kill_pids
    rm -rf "$WORK"
    tv_cleanup
}
trap cleanup_send EXIT

uas() {   # scenario port requests -> pid in LAST_PID
    (cd "$WORK" && exec ip netns exec "$TV_NS" timeout 60 sipp -sf "$1.xml" -i 127.0.0.1 -p "$2" -m "$3" -nostdin \
        -timeout 50s -timeout_error -trace_msg -trace_err >"$WORK/$1.out" 2>&1 </dev/null) &
    LAST_PID=$!
    PIDS+=($LAST_PID)
}
drive() { tv_ns timeout 60 "$DRIVER" "$@"; }
show_sipp() { sip_show_sipp "$WORK" "$1" "$1*" 15 40; }

# --- scenarios ---------------------------------------------------------------------
cat >"$WORK/uas_call.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas_call">
  <recv request="INVITE"/>
  <send><![CDATA[
SIP/2.0 180 Ringing
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:uas@[local_ip]:[local_port]>
Content-Length: 0

]]></send>
  <recv request="ACK"/>
</scenario>
XML

cat >"$WORK/uas_silent.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas_silent">
  <recv request="." regexp_match="true"/>
  <pause milliseconds="36000"/>
</scenario>
XML

cat >"$WORK/uas_401.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas_401">
  <recv request="REGISTER"/>
  <send><![CDATA[
SIP/2.0 401 Unauthorized
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
WWW-Authenticate: Digest realm="sipp.test",nonce="[pid]n[call_number]x",algorithm=MD5
Content-Length: 0

]]></send>
  <recv request="REGISTER">
    <action>
      <verifyauth assign_to="auth_ok" username="alice" password="secret"/>
    </action>
  </recv>
  <nop hide="true" test="auth_ok" next="good"/>
  <send next="end"><![CDATA[
SIP/2.0 403 Bad Credentials
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <label id="good"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <label id="end"/>
</scenario>
XML

cat >"$WORK/uas_407.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas_407">
  <recv request="INVITE">
    <action>
      <ereg regexp="branch=([^;]*)" search_in="hdr" header="Via:" assign_to="all1,branch1"/>
      <ereg regexp="^ *([0-9]+)" search_in="hdr" header="CSeq:" assign_to="all2,cseq1"/>
    </action>
  </recv>
  <send><![CDATA[
SIP/2.0 407 Proxy Authentication Required
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Proxy-Authenticate: Digest realm="proxy.test",nonce="[pid]p[call_number]",algorithm=MD5
Content-Length: 0

]]></send>
  <recv request="ACK">
    <action>
      <ereg regexp="branch=([^;]*)" search_in="hdr" header="Via:" assign_to="all3,branch2"/>
      <ereg regexp="^ *([0-9]+) ACK" search_in="hdr" header="CSeq:" assign_to="all4,cseq2"/>
      <test assign_to="same_branch" variable="branch1" compare="equal" variable2="branch2"/>
      <test assign_to="same_cseq" variable="cseq1" compare="equal" variable2="cseq2"/>
    </action>
  </recv>
  <recv request="INVITE">
    <action>
      <ereg regexp="^ *Digest .*username=\"alice\"" search_in="hdr" header="Proxy-Authorization:" check_it="true" assign_to="a1"/>
      <ereg regexp="realm=\"proxy.test\"" search_in="hdr" header="Proxy-Authorization:" check_it="true" assign_to="a2"/>
      <ereg regexp="response=\"[0-9a-f]{32}\"" search_in="hdr" header="Proxy-Authorization:" check_it="true" assign_to="a3"/>
    </action>
  </recv>
  <nop hide="true" test="same_branch" next="check_cseq"/>
  <nop hide="true" next="fail"/>
  <label id="check_cseq"/>
  <nop hide="true" test="same_cseq" next="good"/>
  <label id="fail"/>
  <send next="end"><![CDATA[
SIP/2.0 403 Bad ACK Or Credentials
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <label id="good"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:uas@[local_ip]:[local_port]>
Content-Length: 0

]]></send>
  <recv request="ACK"/>
  <label id="end"/>
  <Reference variables="all1,all2,all3,all4,a1,a2,a3"/>
</scenario>
XML

# --- 1. an answered call ------------------------------------------------------------
echo "== INVITE answered by sipp"
uas uas_call 5090 1
tv_wait_port udp 5090 || tv_fail "sipp does not listen on 5090"
out=$(drive send INVITE sip:bob@127.0.0.1:5090 2>&1) || true
if [ "$out" = "final 200 OK" ] && wait $LAST_PID; then tv_log "ok: 180, 200 and our ACK"
else tv_fail "answered INVITE: $out"; show_sipp uas_call; fi

# --- 2. retransmission schedules on the wire ------------------------------------
echo "== silent UASs: retransmissions measured with tshark (about 35 s)"
ip netns exec "$TV_NS" timeout 120 tshark -i lo -l -f "udp dst port 5097 or udp dst port 5095" \
    -T fields -e frame.time_epoch -e udp.dstport -e sip.Method >"$WORK/wire.txt" 2>"$WORK/tshark.err" &
TSHARK=$!
PIDS+=($TSHARK)
# tshark may take long to start on a loaded machine; the schedule check
# needs it capturing before the first request goes out.
tv_wait_capture "$WORK/tshark.err" || tv_fail "tshark did not start capturing"
# A mark to 5097 printed proves the capture records (its line has no method,
# so the schedule check passes over it).
WIRE_MARK="^[0-9.]+$(printf '\t')5097$(printf '\t')?\$"
tv_capture_printed "$WORK/wire.txt" 5097 "$WIRE_MARK" || tv_fail "the capture does not record"
uas uas_silent 5097 1
INVITE_UAS=$LAST_PID
(cd "$WORK" && exec ip netns exec "$TV_NS" timeout 60 sipp -sf uas_silent.xml -i 127.0.0.1 -p 5095 -m 1 -nostdin \
    >"$WORK/uas_silent2.out" 2>&1 </dev/null) &
MESSAGE_UAS=$!
PIDS+=($MESSAGE_UAS)
tv_wait_port udp 5097 && tv_wait_port udp 5095 || tv_fail "the silent UASs do not listen"
drive send INVITE sip:bob@127.0.0.1:5097 >"$WORK/invite.out" 2>&1 &
D1=$!
drive send MESSAGE sip:bob@127.0.0.1:5095 >"$WORK/message.out" 2>&1 &
D2=$!
wait $D1 $D2 || true
kill $INVITE_UAS $MESSAGE_UAS 2>/dev/null || true
wait $INVITE_UAS $MESSAGE_UAS 2>/dev/null || true
# A second mark printed after the requests: the capture holds all of them.
tv_capture_mark 5097 9 >/dev/null
sb_marks() { [ "$(grep -cE "$WIRE_MARK" "$WORK/wire.txt")" -ge 2 ]; }
tv_wait_for "$TV_WAIT" sb_marks || tv_fail "the capture did not print its last mark"
# Either may have ended on its own bound already (a slow start of tshark
# under load): its status must not end the script unseen.
kill $TSHARK 2>/dev/null || true; wait $TSHARK 2>/dev/null || true
grep -q "final 408 Request Timeout" "$WORK/invite.out" && tv_log "ok: INVITE ends in the local 408" \
    || tv_fail "INVITE: $(cat "$WORK/invite.out")"
grep -q "final 408 Request Timeout" "$WORK/message.out" && tv_log "ok: MESSAGE ends in the local 408" \
    || tv_fail "MESSAGE: $(cat "$WORK/message.out")"
python3 - "$WORK/wire.txt" <<'PY' || tv_fail "retransmission schedule"
import sys
expected = {
    "5097": ("INVITE", [0, 0.5, 1.5, 3.5, 7.5, 15.5, 31.5]),
    "5095": ("MESSAGE", [0, 0.5, 1.5, 3.5, 7.5, 11.5, 15.5, 19.5, 23.5, 27.5, 31.5]),
}
seen = {}
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    if len(f) < 3 or not f[2]:
        continue
    seen.setdefault(f[1], []).append((float(f[0]), f[2]))
ok = True
for port, (method, times) in expected.items():
    got = seen.get(port, [])
    if not got or any(m != method for _, m in got):
        print("port %s: unexpected packets %s" % (port, got)); ok = False; continue
    rel = [round(t - got[0][0], 2) for t, _ in got]
    good = len(rel) == len(times) and all(abs(a - b) < 0.2 for a, b in zip(rel, times))
    print("%s sent at %s" % (method, rel))
    ok = ok and good
sys.exit(0 if ok else 1)
PY

# --- 3. REGISTER challenged with 401 ---------------------------------------------------
echo "== 401 answered once with credentials"
uas uas_401 5093 1
tv_wait_port udp 5093 || tv_fail "sipp does not listen on 5093"
out=$(drive --user alice --pass secret send REGISTER sip:127.0.0.1:5093 2>&1) || true
if [ "$out" = "final 200 OK" ] && wait $LAST_PID; then tv_log "ok: authorised REGISTER accepted by verifyauth"
else tv_fail "401: $out"; show_sipp uas_401; fi

# --- 4. INVITE challenged with 407 --------------------------------------------------------
echo "== 407: ACK of the challenge first, then the INVITE with credentials"
uas uas_407 5091 1
tv_wait_port udp 5091 || tv_fail "sipp does not listen on 5091"
out=$(drive --user alice --pass secret send INVITE sip:bob@127.0.0.1:5091 2>&1) || true
if [ "$out" = "final 200 OK" ] && wait $LAST_PID; then tv_log "ok: ACK with the INVITE's branch and CSeq, then the authorised INVITE"
else tv_fail "407: $out"; show_sipp uas_407; fi

tv_finish
