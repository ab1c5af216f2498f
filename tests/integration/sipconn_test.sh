#!/usr/bin/env bash
# SIP over TCP and TLS from outside, in a network namespace with loopback only,
# against tolvard started on a fresh working directory with the default
# configuration (extensions 40 to 43, generated passwords; 127.0.0.1
# white-listed so that the failure blocking stays out of the way):
#   1. sipp -t t1 registers 40 with digest over one TCP connection, stays
#      silent for 10 s (beyond the 8 s of a connection without
#      registration) and is still served on it; when sipp closes the
#      connection its registration is removed ("Registration %s closed
#      connection, removing it");
#   2. baresip registers 41 over TCP;
#   3. linphonec registers 42 over TCP;
#   4. raw streams (conn_checks.py stream): two messages in one segment,
#      one cut into single bytes, CR LF keep-alives, STUN in the stream,
#      an OPTIONS in a tunnel packet, a tunnel packet shorter than its
#      header;
#   5. bounds (conn_checks.py bounds): a silent client, a slow sender and
#      endless bytes without a header end are all disconnected in time;
#   6. many connections from one address: a new one is still served;
#   7. TLS: gnutls-cli with TLS 1.0 and RC4 (the only suites of the
#      exchange) speaks raw SIP over the TLS port; a TLS 1.2-only client
#      is refused;
#   8. the exchange's own TLS client (the test tool sipconn_tls_client)
#      reaches gnutls-serv, and reports its certificate when untrusted;
#   9. the log holds the time-out lines and no password.
# Usage: tests/integration/sipconn_test.sh BUILD_DIR
# (needs BUILD_DIR/sipconn_tls_client and sip-tester, baresip, linphone-cli,
# gnutls-bin, openssl, python3, iproute2). Every wait
# is bounded; the namespace and the scratch directory go at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp baresip linphonec python3 ip gnutls-cli gnutls-serv openssl
[ -x "$TV_BUILD/sipconn_tls_client" ] || { tv_log "FAIL: $TV_BUILD/sipconn_tls_client is not built"; exit 1; }

SIP_PORT=5060
TLS_PORT=5061
SCEN="$HERE/sipconn"
tv_netns_setup

TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
"$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" >"$TV_DIR/passwords.txt" || {
    tv_fail "make_default_config.sh"; exit 1; }
password_of() { sed -n "s/^Extension $1@localhost: SIP password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt"; }
P40=$(password_of 40); P41=$(password_of 41); P42=$(password_of 42)
[ -n "$P40" ] && [ -n "$P42" ] || { tv_fail "no passwords printed"; exit 1; }
tv_trust_loopback

(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --log 9 >"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$SIP_PORT" || { TV_FAILED=1; exit 1; }
# grep on the files themselves: a pipe from cat into grep -q fails under
# pipefail when grep stops early.
in_log() { grep -qsF -- "$1" "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt"; }
wait_log() {   # text seconds
    tv_wait_for "${2:-5}" in_log "$1"   # at least the common bound
}

# 1. sipp over one TCP connection.
printf 'SEQUENTIAL\n40;[authentication username=40 password=%s];localhost;300\n' "$P40" >"$TV_DIR/ext40.csv"
if (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$SCEN/register_stay.xml" "127.0.0.1:$SIP_PORT" \
        -t t1 -i 127.0.0.1 -p 5070 -inf ext40.csv -m 1 -nostdin -timeout 40s -timeout_error -trace_err -trace_logs \
        >"$TV_DIR/sipp-tcp.out" 2>&1 </dev/null) &&
   grep -q "refresh answered after the pause" "$TV_DIR"/register_stay_*_logs.log; then
    tv_log "ok: sipp -t t1 registered over TCP and was still served on its connection after 10 s of silence"
    sipp_pid=$(ls "$TV_DIR"/register_stay_*_logs.log | sed 's/.*register_stay_\([0-9]*\)_logs.log/\1/')
    if wait_log "Registration 1-$sipp_pid@127.0.0.1 closed connection, removing it" 5; then
        tv_log "ok: the registration went with its connection"
    else
        tv_fail "no \"Registration ... closed connection\" for sipp's Call-ID 1-$sipp_pid@127.0.0.1"
    fi
else
    tv_fail "sipp REGISTER over TCP"; tail -20 "$TV_DIR/sipp-tcp.out"; cat "$TV_DIR"/register_stay_*_errors.log 2>/dev/null | tail -20
fi

# 2. baresip over TCP.
B="$TV_DIR/baresip"
tv_baresip_register "$B" tcp "$P41" "$SIP_PORT"
if grep -q "41@localhost.* 200 Ok" "$B/out.txt" && grep -q "^REGISTER .*TCP\|Via: SIP/2.0/TCP" "$B/out.txt"; then
    tv_log "ok: baresip registered 41 over TCP"
else
    tv_fail "baresip did not register over TCP"; grep -E "^(REGISTER|SIP/2.0|Via)|41@localhost" "$B/out.txt" | head -20
fi

# 3. linphonec over TCP.
L="$TV_DIR/linphone"
tv_linphonec_register "$L" tcp "$P42" "$SIP_PORT"
if grep -q "registered, identity=sip:42@localhost" "$L/out.txt" && grep -q "SIP/2.0/TCP" "$L/log.txt"; then
    tv_log "ok: linphonec registered 42 over TCP"
else
    tv_fail "linphonec did not register over TCP"; tail -5 "$L/out.txt"; grep -E "moving from state|belle-sip-error" "$L/log.txt" | tail -5
fi

# 4. to 6. Raw streams, bounds and many connections.
for check in "stream" "bounds 8" "many 40"; do
    set -- $check
    what=$1
    shift
    if tv_ns timeout 90 python3 "$SCEN/conn_checks.py" "$what" 127.0.0.1 "$SIP_PORT" "$@" >"$TV_DIR/check-$what.out" 2>&1; then
        sed 's/^/    /' "$TV_DIR/check-$what.out"
    else
        tv_fail "conn_checks.py $what"; cat "$TV_DIR/check-$what.out"
    fi
done

# 7. TLS (TLS 1.0 with RC4, which only gnutls-cli of the Debian clients can
# still be told to speak): raw SIP over the exchange's TLS port, two
# requests in one write, both answered inside TLS.
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'
tls_request() {   # call-id
    printf 'OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bK-%s;rport\r\n' "$1"
    printf 'From: <sip:probe@127.0.0.1>;tag=t%s\r\nTo: <sip:pbx@127.0.0.1>\r\nCall-ID: %s\r\n' "$1" "$1"
    printf 'CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n'
}
(tls_request tls-one; tls_request tls-two) >"$TV_DIR/tls-request.txt"
# The connection stays open until both answers arrived (the common bound).
(cat "$TV_DIR/tls-request.txt"
 for _ in $(seq $((TV_WAIT * 10))); do
     [ "$(grep -c '^SIP/2.0 200' "$TV_DIR/gnutls-cli.out" 2>/dev/null)" -ge 2 ] && break
     sleep 0.1
 done) |
    tv_ns timeout $((TV_WAIT + 20)) gnutls-cli --insecure --priority "$PRIO" -p "$TLS_PORT" 127.0.0.1 >"$TV_DIR/gnutls-cli.out" 2>&1
if grep -q "Handshake was completed" "$TV_DIR/gnutls-cli.out" &&
   [ "$(grep -c '^SIP/2.0 200' "$TV_DIR/gnutls-cli.out")" = 2 ] &&
   grep -q '^Call-ID: tls-one' "$TV_DIR/gnutls-cli.out" && grep -q '^Call-ID: tls-two' "$TV_DIR/gnutls-cli.out"; then
    tv_log "ok: gnutls-cli (TLS 1.0, RC4) spoke raw SIP over TLS: two OPTIONS answered with 200"
else
    tv_fail "raw SIP over TLS with gnutls-cli"; tail -30 "$TV_DIR/gnutls-cli.out"
fi
# A TLS 1.2-only client gets no connection.
tv_ns timeout 10 gnutls-cli --insecure --priority 'NORMAL:-VERS-ALL:+VERS-TLS1.2' -p "$TLS_PORT" 127.0.0.1 \
    </dev/null >"$TV_DIR/gnutls-cli-12.out" 2>&1
if grep -q "Handshake was completed" "$TV_DIR/gnutls-cli-12.out"; then
    tv_fail "a TLS 1.2-only client completed a handshake"
else
    tv_log "ok: a TLS 1.2-only client is refused"
fi

# 8. The exchange's own TLS client (sipconn_tls_client: send_packet to a
# tls URI) against gnutls-serv --echo: with the server's issuer trusted the
# OPTIONS comes back through the connection; without, the certificate is
# rejected and reported once as ReportRejectedCertificate with type "rs".
W="$TV_DIR/tlspeer"
mkdir -p "$W"
printf '[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n' >"$W/req.cnf"
openssl genrsa -traditional -out "$W/ca.key" 1024 2>/dev/null &&
openssl req -config "$W/req.cnf" -x509 -new -sha1 -days 30 -key "$W/ca.key" -subj "/CN=peer-ca" -out "$W/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE 2>/dev/null &&
openssl genrsa -traditional -out "$W/srv.key" 1024 2>/dev/null &&
openssl req -config "$W/req.cnf" -new -key "$W/srv.key" -subj "/CN=127.0.0.1" -out "$W/srv.csr" 2>/dev/null &&
openssl x509 -req -sha1 -days 30 -in "$W/srv.csr" -CA "$W/ca.pem" -CAkey "$W/ca.key" -set_serial 0x1234 \
    -out "$W/srv.pem" 2>/dev/null || tv_fail "openssl could not make the peer's certificates"
# It lives as long as both clients below may take (each bounded by the
# shared wait); a starved machine took more than a minute for them.
tv_ns timeout $((3 * TV_WAIT + 60)) gnutls-serv --echo -p 5091 --x509certfile "$W/srv.pem" --x509keyfile "$W/srv.key" \
    --priority "$PRIO" >"$W/serv.out" 2>&1 &
SERV=$!
tv_wait_port tcp 5091 || tv_fail "gnutls-serv did not start"
if tv_ns timeout $((TV_WAIT + 15)) "$TV_BUILD/sipconn_tls_client" 5091 "$W/ca.pem" >"$W/trusted.out" 2>&1 &&
   grep -q "^received: OPTIONS sip:peer@127.0.0.1:5091;transport=tls SIP/2.0 (tls)" "$W/trusted.out"; then
    tv_log "ok: the exchange's TLS client reached gnutls-serv (its OPTIONS came back through the connection)"
else
    # The client's lines in the failure itself: test.sh's summary shows a
    # script's verdict lines, and the server logs at the end of the script
    # push anything else out of sight.
    tv_fail "the exchange's TLS client did not reach gnutls-serv: $(tr '\n' ' ' <"$W/trusted.out" | cut -c1-400); gnutls-serv: $(tail -3 "$W/serv.out" | tr '\n' ' ')"
fi
if tv_ns timeout $((TV_WAIT + 15)) "$TV_BUILD/sipconn_tls_client" 5091 >"$W/untrusted.out" 2>&1 &&
   [ "$(grep -c '^report: .*<Type>rs</Type>' "$W/untrusted.out")" = 1 ] && grep -q '^closed' "$W/untrusted.out"; then
    tv_log "ok: an untrusted server certificate is reported once (rs) and the connection ends"
else
    tv_fail "an untrusted server certificate was not reported once: $(tr '\n' ' ' <"$W/untrusted.out" | cut -c1-400); gnutls-serv $(kill -0 "$SERV" 2>/dev/null && echo running || echo gone): $(tail -3 "$W/serv.out" | tr '\n' ' ')"
fi
kill "$SERV" 2>/dev/null

# 9. The log lines of the bounds, and no password.
for line in "SIP TCP/TLS timeout on 127.0.0.1:" "SIP transport layer timeout" "Received too long packet"; do
    in_log "$line" || tv_fail "the log has no \"$line\""
done
for p in "$P40" "$P41" "$P42"; do
    if in_log "$p"; then tv_fail "a SIP password appears in the log"; fi
done
kill -0 "$TV_PID" 2>/dev/null || tv_fail "tolvard is no longer running"

tv_stop_tolvard
tv_finish
