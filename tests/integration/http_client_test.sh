#!/usr/bin/env bash
# The HTTP client of a running tolvard against real peers, in a network
# namespace with loopback only, with dnsmasq answering "cfg.test" and
# "cfg2.test" (127.0.0.1) and the default configuration for the extensions
# 40 and 41 on "localhost". Four IVR nodes post IvrInput when 41 keys 1:
#   700 -> http://cfg.test:8200/ivr, a raw-socket Python server that answers
#          100 Continue, then the IVROutput in chunks with extensions: the
#          node reads Destination 100 (the name went through dnsmasq);
#   701 -> https://cfg.test:8443/, gnutls-serv --http with TLS 1.0 / RC4 and
#          a certificate for cfg.test signed by a CA the certificates table
#          trusts: the handshake with the server name and the name check
#          pass (gnutls-serv answers no POST: its close_notify ends the
#          exchange);
#   702 -> https://cfg2.test:8444/, gnutls-serv with a certificate for
#          other.test: "Certificate mismatch for cfg2.test", status 0;
#   703 -> http://127.0.0.1:8201/, a server that drips one byte every half
#          second: the exchange ends after five times web_client_delay (2 s)
#          with "HTTP client: Timeout on 127.0.0.1:8201", status 0.
# The remote configuration by an "x-pbx-config" MESSAGE is
# remote_config_test.sh.
# Usage: tests/integration/http_client_test.sh BUILD_DIR (needs sip-tester,
# gnutls-bin, dnsmasq-base, openssl, espeak-ng, sox, python3, iproute2; a
# missing tool or answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp gnutls-serv dnsmasq openssl espeak-ng sox ip timeout
sip_require_dtmf_pcaps "1" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
SIP_PORT=5060
tv_netns_setup
tv_default_dir 40 2 || exit 1
P100=$P40
PEERS=()
cleanup_http_client() {
    local p
    for p in "${PEERS[@]}" ${DNSMASQ_PID:-}; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    rm -rf "/etc/netns/$TV_NS" "${CERTS:-/nonexistent}"
    tv_cleanup
}
trap cleanup_http_client EXIT

"$PY" - "$TV_DIR/default.xml" <<'PY' || { tv_fail "could not write the nodes into default.xml"; exit 1; }
import sys
from xml.sax.saxutils import escape
path = sys.argv[1]
text = open(path).read()
old = '<Column name="name">40</Column>'
assert text.count(old) == 1
text = text.replace(old, '<Column name="name">100</Column>')
def entry(table, row, **cols):
    return '<SetEntry table="%s" row="%s">%s</SetEntry>' % (
        table, row, "".join('<Column name="%s">%s</Column>' % (k, escape(v)) for k, v in cols.items()))
rows = ""
uris = ["http://cfg.test:8200/ivr", "https://cfg.test:8443/", "https://cfg2.test:8444/", "http://127.0.0.1:8201/"]
for i, uri in enumerate(uris):
    row = str(3 + i)
    rows += entry("user_alias", row, user=row, domain="1", name=str(700 + i))
    rows += entry("users", row, alias=row, domain="1", type="ivrnodes", id=str(1 + i))
    rows += entry("ivrnodes", str(1 + i), wavfile="$a/ivr_menu.wav", match="!^(1)$!\\1!", timeout="30",
                  soap_uri=uri)
text = text.replace("</Config>", rows + "</Config>")
open(path, "w").write(text)
PY
tv_make_prompts "$TV_DIR/audio_en" ivr_menu="press one" || exit 1

# A CA of the test's own, trusted as "server" issuer, signs both servers'
# certificates (SHA-1, RSA 1024, as the exchange's client reads them).
CERTS="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-httpc-certs.XXXXXX)"
W="$CERTS"
printf '[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n' >"$W/req.cnf"
make_cert() {   # name cn
    openssl genrsa -traditional -out "$W/$1.key" 1024 2>/dev/null &&
    openssl req -config "$W/req.cnf" -new -key "$W/$1.key" -subj "/CN=$2" -out "$W/$1.csr" 2>/dev/null &&
    openssl x509 -req -sha1 -days 30 -in "$W/$1.csr" -CA "$W/ca.pem" -CAkey "$W/ca.key" -set_serial "0x$RANDOM" \
        -out "$W/$1.crt" 2>/dev/null
}
openssl genrsa -traditional -out "$W/ca.key" 1024 2>/dev/null &&
openssl req -config "$W/req.cnf" -x509 -new -sha1 -days 30 -key "$W/ca.key" -subj "/CN=web-ca" -out "$W/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE 2>/dev/null &&
make_cert good cfg.test && make_cert other other.test || { tv_fail "openssl could not make the certificates"; exit 1; }
mkdir -p "$TV_DIR/certificates"
{ printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><subject>web-ca</subject><type>server</type><public>'
  cat "$W/ca.pem"
  printf '</public></row>'; } >"$TV_DIR/certificates/1.xml"
printf '2' >"$TV_DIR/certificates/index.txt"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><web_client_delay>2</web_client_delay><log_event_app>true</log_event_app><log_event_soap>true</log_event_soap></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# The names: ip netns exec puts this file over /etc/resolv.conf.
mkdir -p "/etc/netns/$TV_NS"
echo "nameserver 127.0.0.2" >"/etc/netns/$TV_NS/resolv.conf"
sip_start_dnsmasq "$TV_NS" "$TV_DIR" --local=/test/ --log-queries --address=/cfg.test/127.0.0.1 \
    --address=/cfg2.test/127.0.0.1
PRIORITY="NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL"
tv_ns gnutls-serv --http -p 8443 --x509certfile "$W/good.crt" --x509keyfile "$W/good.key" --priority "$PRIORITY" \
    >"$TV_DIR/tls-good.out" 2>&1 &
PEERS+=($!)
tv_ns gnutls-serv --http -p 8444 --x509certfile "$W/other.crt" --x509keyfile "$W/other.key" --priority "$PRIORITY" \
    >"$TV_DIR/tls-other.out" 2>&1 &
PEERS+=($!)
tv_ns "$PY" "$HERE/http_client/raw_server.py" 8200 chunked "$TV_DIR/raw.log" >"$TV_DIR/raw.out" 2>&1 &
PEERS+=($!)
tv_ns "$PY" "$HERE/http_client/raw_server.py" 8201 drip "$TV_DIR/drip.log" >"$TV_DIR/drip.out" 2>&1 &
PEERS+=($!)
for port in 8200 8201 8443 8444; do
    sip_wait_listen 100 tcp tv_ns "$port" || { tv_fail "the peer on $port did not start"; exit 1; }
done
sip_wait_udp tv_ns 53 >/dev/null 2>&1

LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
logged() { LOG | sip_has -F -- "$1"; }
keys_xml() { sip_keys_xml "$1" 450 2500; }
ANSWERED='  <recv response="183" optional="true"/>
  <recv response="200" rrs="true"/>
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0
    ]]>
  </send>'
# 41 calls the node, keys 1 and waits; what happens to the call afterwards
# is not looked at here, only what the client did.
caller() {   # node
    "$PY" - "$HERE/extcall/card_call.xml" "$TV_DIR/c$1.xml" "$ANSWERED" "$(keys_xml 1)" '  <pause milliseconds="1000"/>' <<'PY'
import sys
text = open(sys.argv[1]).read()
text = text.replace("@ANSWER@", sys.argv[3]).replace("@KEYS@", sys.argv[4]).replace("@AFTER@", sys.argv[5])
open(sys.argv[2], "w").write(text)
PY
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/c$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5071 -mp 6100 -s "$1" -set from 41 -set host localhost -au 41 -ap "$P41" -m 1 \
        -nostdin -timeout 20s -trace_msg -message_file "$TV_DIR/c$1.msg" >"$TV_DIR/c$1.out" 2>&1 </dev/null)
}

tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }

# 1. DNS, 100 Continue, chunks with extensions.
caller 700
tv_wait_for 20 logged "Received response code 200 with destination 100" ||
    tv_fail "700: the chunked answer after 100 Continue was not read"
grep -q "^POST /ivr HTTP/1.1" "$TV_DIR/raw.log" || tv_fail "700: the raw server got no POST"
grep -q "cfg.test" "$TV_DIR/dnsmasq.log" || tv_fail "700: dnsmasq was not asked for cfg.test"

# 2. HTTPS with the trusted certificate for the name. gnutls-serv --http
# answers GET only: the POST ends with its close_notify after the handshake
# and the name check passed, which the client takes as the end of the
# response (no status line: 0).
caller 701
tv_wait_for 20 logged "HTTP client: Received 0 from 127.0.0.1:8443" ||
    { tv_fail "701: the HTTPS exchange did not end cleanly"; LOG | grep -aE "HTTP|TLS|IVR|cfg" | grep -v '^\[9\]' | tail -20; }
grep -q "Given server name\[1\]: cfg.test" "$TV_DIR/tls-good.out" || tv_fail "701: no server name sent"
grep -q "Version: TLS1.0" "$TV_DIR/tls-good.out" || tv_fail "701: the handshake did not finish"
logged "Certificate mismatch for cfg.test" && tv_fail "701: the right certificate was refused"
logged "HTTP client: TLS failed" && tv_fail "701: TLS failed"

# 3. A certificate for another name.
caller 702
tv_wait_for 20 logged "Certificate mismatch for cfg2.test" || tv_fail "702: no certificate mismatch"
tv_wait_for 10 logged "IVR Node: Received http code 0" || tv_fail "702: the node did not get status 0"

# 4. A server that never finishes: bounded by five times the delay.
START=$(date +%s)
caller 703
tv_wait_for 20 logged "HTTP client: Timeout on 127.0.0.1:8201" || tv_fail "703: the drip was not ended"
[ "$(LOG | grep -c 'IVR Node: Received http code 0')" -ge 2 ] || tv_fail "703: the node did not get status 0"
ELAPSED=$(($(date +%s) - START))
[ "$ELAPSED" -le 25 ] || tv_fail "703: the drip held the client $ELAPSED s"
kill -0 "$TV_PID" 2>/dev/null || tv_fail "tolvard ended"
tv_finish
