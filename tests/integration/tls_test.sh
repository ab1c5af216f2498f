#!/usr/bin/env bash
# TLS against real peers on loopback, in a namespace of its own:
#   1. gnutls-cli (TLS 1.0, RC4) against the tls_echo server: a full
#      handshake with each RC4 suite and the echo of a line;
#   2. resumption with -r (the second connection resumes);
#   3. --sni-hostname gets the "domain" certificate of that name;
#   4. a client certificate issued by the trusted client CA is accepted
#      (with its CertificateVerify);
#   5. renegotiation (-e, unsafe renegotiation allowed) is refused;
#   6. our client against gnutls-serv --echo, without and with a
#      certificate request (answered with certificate and proof), and
#      refusing a server whose certificate names another host;
#   7. openssl s_client offering only AES128-SHA gets alert 40.
# Usage: tls_test.sh BUILD_DIR (needs BUILD_DIR/tls_echo, gnutls-bin,
# openssl). Every peer is bounded in time; the trap removes them.
. "$(dirname "$0")/lib.sh"
set +e
ECHO="$TV_BUILD/tls_echo"
[ -x "$ECHO" ] || { tv_log "FAIL: $ECHO is not built"; exit 1; }
for tool in gnutls-cli gnutls-serv openssl ss; do
    command -v "$tool" >/dev/null || { tv_log "FAIL: $tool is not installed"; exit 1; }
done
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-tls.XXXXXX)"
W="$TV_DIR"
tv_netns_setup

# Certificates: a CA, a server certificate for sni.test and a client
# certificate, SHA-1 signed, PKCS#1 keys and PrintableString names (what
# the certificate store reads).
printf '[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n' >"$W/req.cnf"
mkcert() {   # name cn [ca]
    openssl genrsa -traditional -out "$W/$1.key" 1024 2>/dev/null
    if [ -z "${3:-}" ]; then
        openssl req -config "$W/req.cnf" -x509 -new -sha1 -days 30 -key "$W/$1.key" -subj "/CN=$2" -out "$W/$1.pem" \
            -addext basicConstraints=critical,CA:TRUE 2>/dev/null
    else
        openssl req -config "$W/req.cnf" -new -key "$W/$1.key" -subj "/CN=$2" -out "$W/$1.csr" 2>/dev/null
        openssl x509 -req -sha1 -days 30 -in "$W/$1.csr" -CA "$W/$3.pem" -CAkey "$W/$3.key" \
            -set_serial 0x$RANDOM -out "$W/$1.pem" 2>/dev/null
    fi
    [ -s "$W/$1.pem" ] || { tv_log "FAIL: cannot make certificate $1"; exit 1; }
}
mkcert ca "Tolvard Test CA"
mkcert sni sni.test ca
mkcert client "test client" ca
mkcert gserv gnutls.test ca

PORT=24433
tv_ns timeout 120 "$ECHO" server $PORT --cache --domain sni.test "$W/sni.pem" "$W/sni.key" \
    --client-ca "$W/ca.pem" "Tolvard Test CA" >"$W/server.out" 2>&1 &
tv_wait_port tcp $PORT || { tv_fail "echo server did not start"; cat "$W/server.out"; exit 1; }

cli() {   # priority extra-args...
    local prio="$1"; shift
    echo "hello over tls" | tv_ns timeout 20 gnutls-cli --insecure --priority "$prio" -p $PORT "$@" 127.0.0.1 2>&1
}
expect() {   # label file-or-text pattern
    if grep -qE -- "$3" <<<"$2"; then tv_log "ok: $1"; else tv_fail "$1: no '$3'"; echo "$2" | tail -30; fi
}
server_lines() { cat "$W/server.out"; }

# 1. Both suites, echo of a line.
out=$(cli "$PRIO")
expect "suite 0x00 0x05 handshake" "$out" "ARCFOUR-128.*SHA1|RSA.ARCFOUR.128.SHA1"
expect "echo" "$out" "^hello over tls"
out=$(cli "$PRIO:-SHA1")
expect "suite 0x00 0x04 handshake" "$out" "ARCFOUR-128.*MD5|RSA.ARCFOUR.128.MD5"
expect "echo with MD5" "$out" "^hello over tls"
expect "server saw both suites" "$(server_lines)" "suite=0004"

# 2. Resumption.
out=$(cli "$PRIO" -r)
expect "resumed" "$out" "This is a resumed session"
expect "server resumed" "$(server_lines)" "resumed=1"

# 3. SNI chooses the domain certificate.
out=$(cli "$PRIO" --sni-hostname sni.test)
expect "sni certificate" "$out" "subject .CN=sni.test"
expect "server saw sni" "$(server_lines)" "sni=sni.test"

# 4. Client certificate with its proof.
out=$(cli "$PRIO" --x509certfile "$W/client.pem" --x509keyfile "$W/client.key")
expect "client certificate handshake" "$out" "Handshake was completed"
expect "client certificate accepted" "$(server_lines)" "client=test client"

# 5. Renegotiation refused.
out=$(cli "$PRIO:%UNSAFE_RENEGOTIATION" -e)
expect "first handshake before renegotiation" "$out" "Handshake was completed"
if grep -q "ReHandshake was completed" <<<"$out"; then tv_fail "renegotiation was accepted"; echo "$out" | tail -20
else expect "renegotiation refused" "$out" "ReHandshake has failed|[Rr]enegotiation|no_renegotiation|alert"; fi

# 7. openssl s_client offering only a suite we do not speak: alert 40.
out=$(echo | tv_ns timeout 20 openssl s_client -connect 127.0.0.1:$PORT -tls1 -cipher 'AES128-SHA:@SECLEVEL=0' 2>&1)
expect "openssl gets handshake_failure" "$out" "alert handshake failure|alert number 40"

# 6. Our client against gnutls-serv --echo.
GPORT=24434
serv() {   # extra args...
    GPORT=$((GPORT + 1))
    # ip netns exec runs timeout in its place, so $! is timeout's pid and
    # a kill reaches gnutls-serv through it.
    ip netns exec "$TV_NS" timeout 60 gnutls-serv --echo -p $GPORT --priority "$PRIO" --x509certfile "$W/gserv.pem" \
        --x509keyfile "$W/gserv.key" "$@" >"$W/gserv.out" 2>&1 &
    GSERV=$!
    tv_wait_port tcp $GPORT || tv_fail "gnutls-serv did not start"
}
serv --disable-client-cert
out=$(tv_ns timeout 20 "$ECHO" client $GPORT --sni gnutls.test --server-ca "$W/ca.pem" "Tolvard Test CA" 2>&1)
expect "our client against gnutls-serv" "$out" "^echo hello tolvard"
expect "server name checked" "$out" "server=gnutls.test"
kill "$GSERV" 2>/dev/null; wait "$GSERV" 2>/dev/null
# gnutls-serv requires the certificate and checks its CertificateVerify
# (it does not trust SHA-1 signatures, so the chain stays unverified).
serv --require-client-cert --x509cafile "$W/ca.pem"
out=$(tv_ns timeout 20 "$ECHO" client $GPORT --sni gnutls.test --server-ca "$W/ca.pem" "Tolvard Test CA" \
    --cert "$W/client.pem" "$W/client.key" 2>&1)
expect "our client with a certificate request" "$out" "^echo hello tolvard"
tv_wait_for 5 eval 'grep -q "Subject: CN=test client" "$W/gserv.out"'
expect "gnutls-serv got our certificate" "$(tr -d '\0' <"$W/gserv.out")" "Subject: CN=test client"
kill "$GSERV" 2>/dev/null; wait "$GSERV" 2>/dev/null
# A server name that the certificate does not carry: certificate_unknown.
serv --disable-client-cert
out=$(tv_ns timeout 20 "$ECHO" client $GPORT --sni other.test --server-ca "$W/ca.pem" "Tolvard Test CA" 2>&1)
expect "wrong server name refused" "$out" "^alert sent"
kill "$GSERV" 2>/dev/null; wait "$GSERV" 2>/dev/null

if [ "$TV_FAILED" != 0 ]; then tv_log "---- echo server ----"; tail -30 "$W/server.out"; fi
tv_finish
