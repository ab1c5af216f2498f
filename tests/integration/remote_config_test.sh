#!/usr/bin/env bash
# A remote configuration by SIP MESSAGE, in a network namespace with
# loopback only, against tolvard with the default configuration (40 and 41
# on "localhost") and message_management "true". A python3 http.server
# serves a Config document that sets blacklist_expires to 1234 and creates
# row 7 of the address book.
#   1. The MESSAGE of type "x-pbx-config" naming that document, from sipp
#      over UDP without registration or credentials: 403, the server is
#      never asked, nothing changes.
#   2. The exchange takes such a message only authenticated by the TLS
#      connection of a registered phone, and its TLS is 1.0 with RC4,
#      which sipp cannot speak: sipp speaks TCP to srtp/tls_bridge.py,
#      which carries the connection over one gnutls-cli TLS 1.0 / RC4
#      session to the exchange's TLS port. On that one connection 41
#      registers (digest), then sends the MESSAGE: 200, the exchange GETs
#      the document through its HTTP client, pbx.xml holds the new setting
#      and adrbook/7.xml the new row.
# Usage: tests/integration/remote_config_test.sh BUILD_DIR (needs
# sip-tester, gnutls-bin, python3, iproute2; a missing tool or answer fails
# the test). Every wait is bounded; the namespace and the scratch directory
# are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp gnutls-cli ip timeout
SIP_PORT=5060
TLS_PORT=5061
BRIDGE_PORT=5065
WEB_PORT=8210
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'
URL="http://127.0.0.1:$WEB_PORT/remote.xml"
tv_netns_setup
tv_default_dir 40 2 || exit 1
PEERS=()
cleanup_remote_config() {
    local p
    for p in "${PEERS[@]}"; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    tv_cleanup
}
trap cleanup_remote_config EXIT

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><web_client_delay>2</web_client_delay><message_management>true</message_management></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
mkdir -p "$TV_DIR/www"
cat >"$TV_DIR/www/remote.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Config>
  <SetSetting name="blacklist_expires">1234</SetSetting>
  <SetEntry table="adrbook" row="7"><Column name="domain">1</Column><Column name="first">Remote</Column><Column name="name">Loaded</Column><Column name="display_number">5550177</Column></SetEntry>
</Config>
XML

tv_ns "$PY" -u -m http.server "$WEB_PORT" --bind 127.0.0.1 --directory "$TV_DIR/www" >"$TV_DIR/web.log" 2>&1 &
PEERS+=($!)
tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp "$TLS_PORT" || { tv_fail "the exchange's TLS port did not open"; exit 1; }
tv_ns "$PY" "$HERE/srtp/tls_bridge.py" "$BRIDGE_PORT" "$TLS_PORT" "$PRIO" "$TV_DIR/gnutls.log" \
    >"$TV_DIR/bridge.out" 2>&1 &
PEERS+=($!)
for port in "$WEB_PORT" "$BRIDGE_PORT"; do
    tv_wait_port tcp "$port" || { tv_fail "the peer on $port did not start"; exit 1; }
done

LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
logged() { LOG | sip_has -F -- "$1"; }
setting_read_back() { sip_has -F '<blacklist_expires>1234</blacklist_expires>' <"$TV_DIR/pbx.xml"; }
# The row file is the table's binary record: its printable bytes hold the
# column names and values.
row_text() { tr -c '[:print:]' ' ' <"$TV_DIR/adrbook/7.xml" 2>/dev/null; }
row_read_back() {
    local text
    text="$(row_text)"
    sip_has -E 'first +Remote' <<<"$text" && sip_has -E 'name +Loaded' <<<"$text" &&
        sip_has -E 'display_number +5550177' <<<"$text"
}
fetched() { sip_has -F 'GET /remote.xml' <"$TV_DIR/web.log"; }
sipp_run() {   # name transport target scenario [sipp-arguments...]
    local name="$1" transport="$2" target="$3" scenario="$4"
    shift 4
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/remote_config/$scenario" "$target" \
        -t "$transport" -i 127.0.0.1 -set user 41 -set host localhost -set url "$URL" -m 1 -nostdin \
        -timeout 20s -timeout_error -trace_msg -message_file "$TV_DIR/$name.msg" "$@" \
        >"$TV_DIR/$name.out" 2>&1 </dev/null)
}

# 1. Unauthenticated over UDP: refused before the control side sees it.
if sipp_run plain u1 "127.0.0.1:$SIP_PORT" message.xml -p 5071; then
    tv_log "ok: plain: the unauthenticated configuration message got 403"
else
    tv_fail "plain: the unauthenticated configuration message did not get 403"; tail -n 30 "$TV_DIR/plain.out" "$TV_DIR/plain.msg"
fi
logged "Received configuration message for PBX" && tv_fail "plain: the control side took the message"
fetched && tv_fail "plain: the document was fetched"
setting_read_back && tv_fail "plain: the setting changed"

# 2. Registered over TLS (through the bridge), then the MESSAGE on the
# same connection.
if sipp_run tls t1 "127.0.0.1:$BRIDGE_PORT" register_message.xml -p 5072 -au 41 -ap "$P41"; then
    tv_log "ok: TLS: 41 registered, sent the configuration message and unregistered"
else
    tv_fail "TLS: the registration or the configuration message failed"; tail -n 40 "$TV_DIR/tls.out" "$TV_DIR/tls.msg"; exit 1
fi
# The MESSAGE's answer came before that of the last REGISTER.
if awk '/^SIP\/2.0 / { status = $2 } /^CSeq: 1 MESSAGE/ && status == 200 { ok = 1 } END { exit !ok }' \
    "$TV_DIR/tls.msg"; then
    tv_log "ok: TLS: the configuration message got 200"
else tv_fail "TLS: the configuration message did not get 200"; fi
tv_wait_for 10 logged "Packet authenticated by transport layer" ||
    tv_fail "TLS: the message was not authenticated by the connection"
tv_wait_for 10 logged "Received configuration message for PBX: $URL" ||
    tv_fail "TLS: the control side did not take the configuration message"
tv_wait_for 20 fetched && tv_log "ok: TLS: the exchange fetched the document" ||
    { tv_fail "TLS: the document was not fetched"; cat "$TV_DIR/web.log"; }
tv_wait_for 20 setting_read_back && tv_log "ok: TLS: pbx.xml holds blacklist_expires 1234" ||
    { tv_fail "TLS: the setting did not reach pbx.xml"; cat "$TV_DIR/pbx.xml"; }
tv_wait_for 20 row_read_back && tv_log "ok: TLS: adrbook/7.xml holds the new row" ||
    { tv_fail "TLS: the row was not written"; row_text; echo; }
logged "Loading Configuration: Server returned" && tv_fail "TLS: the loader saw a failed fetch"
# gnutls-cli writes its log when it ends, after sipp's connection closed.
sip_wait_log "$TV_DIR/gnutls.log" "Handshake was completed" 100
if sip_has -F "(TLS1.0-X.509)-(RSA)-(ARCFOUR-128)" <"$TV_DIR/gnutls.log"; then
    tv_log "ok: TLS: the connection was TLS 1.0 with RC4 to the exchange"
else tv_fail "TLS: no TLS 1.0 / RC4 session to the exchange"; tail -20 "$TV_DIR/gnutls.log"; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
