#!/usr/bin/env bash
# Digest authentication against real SIP peers on loopback:
#   1. sipp REGISTER with [authentication] (-au/-ap) against the digest
#      test responder: 401 with a challenge, then 200;
#   2. the same with a wrong password: 401 with the Warning, no challenge;
#   3. a source outside the trusted list: 403 before any digest check;
#   4. sipsak in usrloc mode (-U) with -a;
#   5. a sipp UAS that challenges with qop="auth" and checks the answers of
#      our client side with verifyauth (first answer, then a remembered
#      challenge with nc=00000002).
# Usage: digest_test.sh BUILD_DIR   (needs BUILD_DIR/digest_responder,
# the packages sip-tester and sipsak). Bounded in time; cleans up after itself.
set -u
. "$(dirname "$0")/sip_helpers.sh"
BUILD=${1:?build directory}
RESPONDER="$BUILD/digest_responder"
if [ ! -x "$RESPONDER" ]; then
    echo "digest_test: $RESPONDER is missing (build target digest_responder)"
    exit 1
fi
for tool in sipp sipsak; do
    if ! command -v $tool >/dev/null; then echo "digest_test: $tool is not installed"; exit 1; fi
done

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    sip_kill_pids
    rm -rf "$WORK"
}
trap cleanup EXIT
failed=0
pass() { echo "  ok: $1"; }
fail() { echo "  FAILED: $1"; failed=1; }

# A free UDP port on loopback.
free_port() {
    python3 - <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
PY
}

start_responder() {   # port trusted
    "$RESPONDER" serve "$1" 100 secret pbx.test "$2" >"$WORK/responder-$1.log" 2>&1 &
    PIDS+=($!)
    sip_wait_log "$WORK/responder-$1.log" serving && return 0
    echo "responder on $1 did not start"; cat "$WORK/responder-$1.log"; return 1
}

run_sipp() {   # name, then sipp arguments
    local name=$1; shift
    (cd "$WORK" && timeout 30 sipp "$@" -i 127.0.0.1 -m 1 -nostdin -timeout 20s -timeout_error \
        -trace_err -trace_msg >"$WORK/$name.out" 2>&1 </dev/null)
}

show_sipp_logs() { sip_show_sipp "$WORK" "$1" "*$1*" 20 60; }

# --- scenarios -------------------------------------------------------------
cat >"$WORK/register_ok.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register_ok">
  <send retrans="500"><![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
Max-Forwards: 70
Expires: 3600
Content-Length: 0

]]></send>
  <recv response="401" auth="true">
    <action>
      <ereg regexp="nonce=\"[0-9a-f]{32}\",domain=\"sip:" search_in="hdr" header="WWW-Authenticate:" check_it="true" assign_to="n"/>
    </action>
  </recv>
  <send retrans="500"><![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
[authentication]
Max-Forwards: 70
Expires: 3600
Content-Length: 0

]]></send>
  <recv response="200"/>
  <Reference variables="n"/>
</scenario>
XML

cat >"$WORK/register_wrong.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register_wrong">
  <send retrans="500"><![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="401" auth="true"/>
  <send retrans="500"><![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
[authentication]
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="401">
    <action>
      <ereg regexp="^ *399 pbx.test Password does not match" search_in="hdr" header="Warning:" check_it="true" assign_to="w"/>
    </action>
  </recv>
  <Reference variables="w"/>
</scenario>
XML

cat >"$WORK/register_forbidden.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register_forbidden">
  <send retrans="500"><![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="403"/>
</scenario>
XML

cat >"$WORK/uas_verify.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas_verify">
  <recv request="REGISTER"/>
  <send><![CDATA[
SIP/2.0 401 Unauthorized
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
WWW-Authenticate: Digest realm="sipp.test",nonce="[pid]n[call_number]x",qop="auth-int,auth",opaque="op1",algorithm=MD5
Content-Length: 0

]]></send>
  <recv request="REGISTER">
    <action>
      <verifyauth assign_to="first_ok" username="100" password="secret"/>
      <ereg regexp="qop=\"auth\",nc=00000001,cnonce=\"[0-9a-f]{8}\",opaque=\"op1\",algorithm=MD5" search_in="hdr" header="Authorization:" check_it="true" assign_to="q1"/>
    </action>
  </recv>
  <nop hide="true" test="first_ok" next="ok1"/>
  <send next="refused"><![CDATA[
SIP/2.0 403 Bad Credentials
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <label id="ok1"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
[last_Contact:]
Content-Length: 0

]]></send>
  <recv request="REGISTER">
    <action>
      <verifyauth assign_to="second_ok" username="100" password="secret"/>
      <ereg regexp="nc=00000002" search_in="hdr" header="Authorization:" check_it="true" assign_to="q2"/>
    </action>
  </recv>
  <nop hide="true" test="second_ok" next="ok2"/>
  <send next="refused"><![CDATA[
SIP/2.0 403 Bad Credentials
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <label id="ok2"/>
  <send next="end"><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
[last_Contact:]
Content-Length: 0

]]></send>
  <label id="refused"/>
  <label id="end"/>
  <Reference variables="q1,q2"/>
</scenario>
XML

PORT=$(free_port)
start_responder "$PORT" "" || exit 1

echo "== sipp REGISTER with [authentication]"
if run_sipp register_ok -sf register_ok.xml "127.0.0.1:$PORT" -s 100 -au 100 -ap secret; then
    pass "challenge and 200"
else
    fail "sipp register with the right password"; show_sipp_logs register_ok
fi

echo "== sipp REGISTER with a wrong password"
if run_sipp register_wrong -sf register_wrong.xml "127.0.0.1:$PORT" -s 100 -au 100 -ap wrong; then
    pass "401 with Warning"
else
    fail "sipp register with a wrong password"; show_sipp_logs register_wrong
fi

echo "== sipsak usrloc mode"
SLPORT=$(free_port)
if timeout 20 sipsak -U -s "sip:100@127.0.0.1:$PORT" -u 100 -a secret -l "$SLPORT" -vv >"$WORK/sipsak.out" 2>&1; then
    pass "sipsak registered"
else
    fail "sipsak -U -a"; tail -40 "$WORK/sipsak.out"
fi

echo "== source outside the trusted list"
PORT2=$(free_port)
start_responder "$PORT2" "192.0.2.1" || exit 1
if run_sipp register_forbidden -sf register_forbidden.xml "127.0.0.1:$PORT2" -s 100; then
    pass "403 Forbidden"
else
    fail "trusted list"; show_sipp_logs register_forbidden
fi

echo "== our credentials checked by a sipp UAS (qop=auth, verifyauth)"
UPORT=$(free_port)
(cd "$WORK" && timeout 30 sipp -sf uas_verify.xml -i 127.0.0.1 -p "$UPORT" -m 1 -nostdin -timeout 20s \
    -timeout_error -trace_err -trace_msg >"$WORK/uas_verify.out" 2>&1 </dev/null) &
SIPP_UAS=$!
sip_wait_listen 100 udp "$UPORT" || fail "the sipp UAS does not listen on $UPORT"
if timeout 20 "$RESPONDER" register "$UPORT" 100 secret 2 >"$WORK/client.out" 2>&1; then
    pass "client answers accepted (nc 1 and 2)"
else
    fail "client answers"; cat "$WORK/client.out"; show_sipp_logs uas_verify
fi
if wait $SIPP_UAS; then pass "sipp UAS scenario complete"; else fail "sipp UAS"; show_sipp_logs uas_verify; fi

exit $failed
