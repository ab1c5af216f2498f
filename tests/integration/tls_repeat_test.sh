#!/usr/bin/env bash
# A request repeated on a new TLS connection, in a network namespace with
# loopback only, against tolvard on a fresh working directory with the
# default configuration: gnutls-cli (TLS 1.0 with RC4, what the exchange's
# TLS speaks) sends OPTIONS, gets 200 and closes; a second gnutls-cli, as a
# client that lost its connection and came back, sends the same OPTIONS
# (same branch, Call-ID, From tag and CSeq): the stored answer comes back on
# the new connection.
# Usage: tests/integration/tls_repeat_test.sh BUILD_DIR
# (needs gnutls-bin, iproute2; a missing tool or an answer that does not
# come fails the test). Every wait is bounded; the namespace and the scratch
# directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require gnutls-cli ip
TLS_PORT=5061
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'
tv_netns_setup
tv_default_dir 201 1 || exit 1
tv_start_default 5060 || exit 1
tv_wait_port tcp "$TLS_PORT" || { tv_fail "no TLS port"; exit 1; }

printf 'OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bK-tlsrepeat;rport\r\n' \
    >"$TV_DIR/request.txt"
printf 'From: <sip:probe@127.0.0.1>;tag=trepeat\r\nTo: <sip:pbx@127.0.0.1>\r\nCall-ID: tlsrepeat-1\r\n' \
    >>"$TV_DIR/request.txt"
printf 'CSeq: 7 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n' >>"$TV_DIR/request.txt"

# One connection: the request, then the connection stays open until an
# answer arrived (at most the common bound) and closes.
one_connection() {   # output-file
    (cat "$TV_DIR/request.txt"
     for _ in $(seq $((TV_WAIT * 10))); do grep -q '^SIP/2.0 ' "$1" 2>/dev/null && break; sleep 0.1; done) |
        tv_ns timeout $((TV_WAIT + 20)) gnutls-cli --insecure --priority "$PRIO" -p "$TLS_PORT" 127.0.0.1 >"$1" 2>&1
}
one_connection "$TV_DIR/first.out"
grep -q '^SIP/2.0 200' "$TV_DIR/first.out" && tv_log "ok: the first connection got 200" ||
    { tv_fail "the first OPTIONS got no 200"; tail -20 "$TV_DIR/first.out"; }
one_connection "$TV_DIR/second.out"
if grep -q '^SIP/2.0 200' "$TV_DIR/second.out" && grep -q '^Call-ID: tlsrepeat-1' "$TV_DIR/second.out"; then
    tv_log "ok: the repeat on the new connection was answered there"
else
    tv_fail "the repeated OPTIONS got no answer on the new connection"; tail -20 "$TV_DIR/second.out"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
