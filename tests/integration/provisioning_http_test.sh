#!/bin/bash
# Provisioning files over HTTP and HTTPS from the running exchange, with the
# plug-and-play description "pnp.xml" of its override directory, against
# real clients in the test's own network namespaces:
#   1. curl without credentials gets the Basic challenge; with an
#      extension's web password (as header and as the parameter
#      "authorization") the file for that extension's phone, which two
#      accounts share; a wrong password "400 Check Authorization" (after the
#      5-second pause); an entry for HTTPS only, a name with "../" and one
#      of 400 characters "404 Not Found";
#   2. wget with credentials gets the file of an unbound account alone, and
#      fails without them;
#   3. an anonymous entry is served without credentials; a file that starts
#      with "<" comes as text/xml, any other as text/plain;
#   4. a phone stand-in in a second namespace over a veth pair, with a
#      hardware address of a known vendor bound to two accounts, gets its
#      file without credentials (pnp_use_mac "true"; the ARP entry exists
#      there), naming its address;
#   5. gnutls-cli (TLS 1.0 / RC4) with a client certificate made by certtool
#      whose common name is that address in lower case gets the HTTPS-only
#      file without "Authorization";
#   6. the log lines of all this.
. "$(dirname "$0")/lib.sh"
tv_require curl wget gnutls-cli certtool python3
PORT=18092
TLS_PORT=18445
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'
MAC=000413AABBCC

tv_netns_setup
NS2="${TV_NS}-p"
VETH="pv$$"
cleanup_second_namespace() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_second_namespace EXIT
TV_DIR="$(mktemp -d /tmp/tolvard-test.XXXXXX)"

# The phone's certificate, issued by a CA the exchange trusts for clients.
CERTS="$TV_DIR/client-certs"
mkdir -p "$CERTS"
certtool --generate-privkey --rsa --bits 1024 --outfile "$CERTS/ca.key" >/dev/null 2>&1
printf 'cn = "Phone CA"\nca\ncert_signing_key\nexpiration_days = 30\n' >"$CERTS/ca.tmpl"
certtool --generate-self-signed --hash SHA1 --load-privkey "$CERTS/ca.key" --template "$CERTS/ca.tmpl" \
    --outfile "$CERTS/ca.pem" >/dev/null 2>&1
certtool --generate-privkey --rsa --bits 1024 --outfile "$CERTS/phone.key" >/dev/null 2>&1
printf 'cn = "%s"\ntls_www_client\nexpiration_days = 30\n' "${MAC,,}" >"$CERTS/phone.tmpl"
certtool --generate-certificate --hash SHA1 --load-privkey "$CERTS/phone.key" --load-ca-certificate "$CERTS/ca.pem" \
    --load-ca-privkey "$CERTS/ca.key" --template "$CERTS/phone.tmpl" --outfile "$CERTS/phone.pem" >/dev/null 2>&1
[ -s "$CERTS/phone.pem" ] || { tv_fail "certtool made no certificate"; exit 1; }

column() { printf '<Column name="%s">%s</Column>' "$1" "$2"; }
{
    printf '<?xml version="1.0" standalone="yes"?>\r\n<Config>'
    printf '<DeleteTable table="domains"/><DeleteTable table="domain_alias"/>'
    printf '<DeleteTable table="users"/><DeleteTable table="user_alias"/><DeleteTable table="extensions"/>'
    printf '<SetEntry table="domains" row="1">%s</SetEntry>' "$(column name localhost)"
    printf '<SetEntry table="domain_alias" row="1">%s%s</SetEntry>' "$(column domain 1)" "$(column name localhost)"
    for row in 1 2 3; do
        ext=$((39 + row))
        printf '<SetEntry table="extensions" row="%d">%s</SetEntry>' "$row" "$(column web_pass "w${ext}pass")"
        printf '<SetEntry table="user_alias" row="%d">%s%s%s</SetEntry>' "$row" "$(column user "$row")" \
            "$(column domain 1)" "$(column name "$ext")"
        printf '<SetEntry table="users" row="%d">%s%s%s%s</SetEntry>' "$row" "$(column alias "$row")" \
            "$(column domain 1)" "$(column type extensions)" "$(column id "$row")"
    done
    # 40 and 41 share the phone; 42 has none.
    printf '<SetEntry table="macs" row="1">%s%s</SetEntry>' "$(column adr $MAC)" "$(column user 1)"
    printf '<SetEntry table="macs" row="2">%s%s</SetEntry>' "$(column adr $MAC)" "$(column user 2)"
    printf '<SetEntry table="certificates" row="1">%s%s%s</SetEntry>' "$(column subject 'Phone CA')" \
        "$(column type client)" "$(column public "$(cat "$CERTS/ca.pem")")"
    printf '</Config>'
} >"$TV_DIR/default.xml"
mkdir -p "$TV_DIR/html"
cat >"$TV_DIR/html/pnp.xml" <<'EOF2'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <mac-range vendor="snom">000413</mac-range>
  <file name="anon" encoding="text"><pattern>anon.cfg</pattern><anonymous>true</anonymous></file>
  <file name="phone"><pattern>phone.cfg</pattern><protocol>http, https</protocol></file>
  <file name="secure"><pattern>secure.cfg</pattern><protocol>https</protocol></file>
  <file name="snom" encoding="xml"><pattern>snom############.xml</pattern></file>
</plug-and-play>
EOF2
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><pnp_use_mac>true</pnp_use_mac></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$PORT" --https-port "$TLS_PORT" --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
tv_wait_port tcp "$TLS_PORT" || { TV_FAILED=1; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
URL="http://127.0.0.1:$PORT/provisioning"
fetch() { tv_ns timeout 20 curl -s -i --path-as-is "$@" 2>&1 | tr -d '\r' || true; }
expect() {   # what answer pattern...
    local what="$1" answer="$2" p
    shift 2
    for p in "$@"; do
        echo "$answer" | sip_has -E -- "$p" || { tv_fail "$what: no '$p' in:"; echo "$answer" | head -20; return; }
    done
    tv_log "ok: $what"
}

# 1. curl.
expect "challenge without credentials" "$(fetch "$URL/phone.cfg")" '^HTTP/1.1 401 ' '^Www-Authenticate: Basic REALM="[^"]+"'
expect "account login, shared phone" "$(fetch -u 40:w40pass "$URL/phone.cfg")" '^HTTP/1.1 200 ' \
    '^Content-Type: text/plain' '^accounts=1,2$' '^filename=phone.cfg$'
auth=$(printf '41:w41pass' | base64 | sed 's/=/%3D/g')
expect "credentials as parameter" "$(fetch "$URL/phone.cfg?authorization=Basic%20$auth")" '^HTTP/1.1 200 ' '^accounts=1,2$'
expect "wrong password" "$(fetch -u 40:wrong "$URL/phone.cfg")" '^HTTP/1.1 400 Check Authorization' \
    'Check the password settings on your device'
expect "HTTPS-only entry over HTTP" "$(fetch -u 40:w40pass "$URL/secure.cfg")" '^HTTP/1.1 404 ' 'File secure.cfg not found'
expect "name with ../" "$(fetch "$URL/../pbx.xml")" '^HTTP/1.1 404 '
expect "name of 400 characters" "$(fetch "$URL/$(head -c 400 /dev/zero | tr '\0' a)")" '^HTTP/1.1 404 '
expect "xml file" "$(fetch -u 40:w40pass "$URL/snom${MAC}.xml")" '^HTTP/1.1 200 ' '^Content-Type: text/xml' \
    '^<file entry="snom" accounts="1,2"'

# 2. wget.
out=$(tv_ns timeout 20 wget -q -O - --user 42 --password w42pass "$URL/phone.cfg" 2>&1) || true
expect "wget with credentials, unbound account" "$out" '^accounts=3$'
if tv_ns timeout 20 wget -q -O - "$URL/phone.cfg" >/dev/null 2>&1; then tv_fail "wget without credentials got the file"
else tv_log "ok: wget without credentials refused"; fi

# 3. Anonymous entry.
expect "anonymous entry" "$(fetch "$URL/anon.cfg")" '^HTTP/1.1 200 ' '^Content-Type: text/plain' '^accounts=$' '^mac=$'

# 4. The phone in a second namespace.
ip netns add "$NS2"
ip link add "$VETH" type veth peer name "${VETH}b"
ip link set "$VETH" netns "$TV_NS"
ip link set "${VETH}b" netns "$NS2"
tv_ns ip addr add 10.232.0.1/24 dev "$VETH"
tv_ns ip link set "$VETH" up
ip netns exec "$NS2" ip link set "${VETH}b" address 00:04:13:aa:bb:cc
ip netns exec "$NS2" ip addr add 10.232.0.2/24 dev "${VETH}b"
ip netns exec "$NS2" ip link set "${VETH}b" up
ip netns exec "$NS2" ip link set lo up
out=""
for _ in $(seq 30); do
    out=$(ip netns exec "$NS2" timeout 10 curl -s -i "http://10.232.0.1:$PORT/provisioning/phone.cfg" 2>&1 | tr -d '\r')
    [ -n "$out" ] && break
    sleep 0.2
done
expect "phone by its hardware address" "$out" '^HTTP/1.1 200 ' '^accounts=1,2$' "^mac=$MAC$" '^ip=10.232.0.2$'

# 5. HTTPS with the client certificate.
out=$(printf 'GET /provisioning/secure.cfg HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' |
    tv_ns timeout 20 gnutls-cli --insecure --priority "$PRIO" --x509certfile "$CERTS/phone.pem" \
        --x509keyfile "$CERTS/phone.key" -p "$TLS_PORT" 127.0.0.1 2>&1 | tr -d '\r') || true
expect "HTTPS with client certificate" "$out" '^HTTP/1.1 200 ' '^accounts=1,2$'
out=$(printf 'GET /provisioning/secure.cfg HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' |
    tv_ns timeout 20 gnutls-cli --insecure --priority "$PRIO" -p "$TLS_PORT" 127.0.0.1 2>&1 | tr -d '\r') || true
expect "HTTPS without certificate" "$out" '^HTTP/1.1 401 '

# 6. Log lines.
for line in 'Received request for file phone.cfg' 'PnP file is phone' 'No Auth: Challenge the sender' \
    'Invalid Auth from user 40@localhost: 400 Check Authorization to the sender' \
    'Error finding secure.cfg, Send back 404 Not Found' 'Sending text config file phone' \
    'Sending xml config file snom' "MAC for IP 10.232.0.2 is $MAC" 'User 40@localhost authenticated by client certificate'; do
    LOG | sip_has -F -- "$line" || tv_fail "log line missing: $line"
done
tv_log "log lines checked"
tv_finish
