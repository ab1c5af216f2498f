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
#   6. the log lines of all this;
#   7. binding by MAC (its own block): a phone stand-in with an unlisted MAC
#      is bound for good to the extension whose mac is "*" (its row file
#      shows the MAC afterwards), and a second one is not; a third is served
#      the "?" extension's file while sipp keeps that extension registered,
#      and challenged once sipp unregisters it;
#   8. ring tones (its own block): a call to the "?" extension, registered by
#      sipp with a User-Agent that a vendor line of the test's ring tones
#      matches, carries that line's Alert-Info; an intercom call to it the
#      intercom tone's Call-Info.
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
tv_require curl wget gnutls-cli certtool python3 xmllint stat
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
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"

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

# Binding by MAC: 43 binds the next unlisted phone for good ("*"), 44
# serves one while registered ("?"); both have SIP passwords and may
# intercom anyone, and "*90" is
# the domain's intercom code.
pnp_binding_entries() {
    local row ext mark
    for row in 4 5; do
        ext=$((39 + row)); mark='*'; [ "$row" = 5 ] && mark='?'
        printf '<SetEntry table="extensions" row="%d">%s%s%s%s</SetEntry>' "$row" "$(column web_pass "w${ext}pass")" \
            "$(column password "p${ext}")" "$(column mac "$mark")" "$(column picom "*")"
        printf '<SetEntry table="user_alias" row="%d">%s%s%s</SetEntry>' "$row" "$(column user "$row")" \
            "$(column domain 1)" "$(column name "$ext")"
        printf '<SetEntry table="users" row="%d">%s%s%s%s</SetEntry>' "$row" "$(column alias "$row")" \
            "$(column domain 1)" "$(column type extensions)" "$(column id "$row")"
    done
    printf '<SetEntry table="domains" row="1">%s</SetEntry>' "$(column code_intercom '*90')"
}
{
    printf '<?xml version="1.0" standalone="yes"?>\r\n<Config>'
    printf '<DeleteTable table="domains"/><DeleteTable table="domain_alias"/>'
    printf '<DeleteTable table="users"/><DeleteTable table="user_alias"/><DeleteTable table="extensions"/>'
    printf '<SetEntry table="domains" row="1">%s%s</SetEntry>' "$(column name localhost)" "$(column tz Europe/Berlin)"
    printf '<SetEntry table="domain_alias" row="1">%s%s</SetEntry>' "$(column domain 1)" "$(column name localhost)"
    for row in 1 2 3; do
        ext=$((39 + row))
        printf '<SetEntry table="extensions" row="%d">%s%s</SetEntry>' "$row" "$(column web_pass "w${ext}pass")" \
            "$(column password "s${ext}&lt;/x&gt;&amp;&quot;&apos;")"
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
    pnp_binding_entries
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
# The templates: each names its entry, the accounts and request values.
for name in anon phone secure; do
    printf 'entry=%s\naccounts={loop-start}{id},{loop-end}\nmac={attribute mac}\nfilename={attribute filename}\n' \
        "$name" >"$TV_DIR/html/$name"
done
cat >"$TV_DIR/html/phone" <<'EOF2'
entry=phone
accounts={loop-start}{id},{loop-end}
mac={attribute mac}
filename={attribute filename}
account={account}@{domain}
password={password}
tz={tz gmt-offset}/{tz gmt-hourminute}
server={ip-adr}:{sip-udp-port}
url={http-url}
EOF2
cat >"$TV_DIR/html/snom" <<'EOF2'
<?xml version="1.0" encoding="utf-8"?>
<settings mac="{mac}" model="{attribute model}">
{loop-start}  <line n="{lc}" user="{account}" domain="{domain}" pass="{password}">{display-name}{password}</line>
{loop-end}  <tz offset="{tz gmt-offset}"/>
  <server>{ip-adr}:{sip-udp-port}</server>
</settings>
EOF2
# Ring tones of the test: a line for sipp's registrations and one for all
# others, so the header tells which line decided.
cat >"$TV_DIR/html/ringtones.xml" <<'EOF3'
<?xml version="1.0" encoding="utf-8"?>
<ringtones>
  <tone name="intercom" type="intercom">
    <vendor type="call-info" ua="^sipp register">&lt;{from-uri}&gt;;answer-after=0;test=sipp</vendor>
    <vendor type="call-info" ua="">&lt;{from-uri}&gt;;answer-after=0;test=other</vendor>
  </tone>
  <tone name="internal" type="internal">
    <vendor type="alert-info" ua="^sipp register">&lt;http://tolvard.test/ring-sipp&gt;</vendor>
    <vendor type="alert-info" ua="">&lt;http://tolvard.test/ring-other&gt;</vendor>
  </tone>
</ringtones>
EOF3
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
    '^Content-Type: text/plain' '^accounts=1,2,$' '^filename=phone.cfg$' \
    '^account=40@localhost$' '^password=s40</x>&"'"'"'$' '^tz=3600/1:00$' '^server=127.0.0.1:[0-9]+$' "^url=http://127.0.0.1:$PORT/prov$"
auth=$(printf '41:w41pass' | base64 | sed 's/=/%3D/g')
expect "credentials as parameter" "$(fetch "$URL/phone.cfg?authorization=Basic%20$auth")" '^HTTP/1.1 200 ' '^accounts=1,2,$'
expect "wrong password" "$(fetch -u 40:wrong "$URL/phone.cfg")" '^HTTP/1.1 400 Check Authorization' \
    'Check the password settings on your device'
expect "HTTPS-only entry over HTTP" "$(fetch -u 40:w40pass "$URL/secure.cfg")" '^HTTP/1.1 404 ' 'File secure.cfg not found'
expect "name with ../" "$(fetch "$URL/../pbx.xml")" '^HTTP/1.1 404 '
expect "name of 400 characters" "$(fetch "$URL/$(head -c 400 /dev/zero | tr '\0' a)")" '^HTTP/1.1 404 '
expect "xml file" "$(fetch -u 40:w40pass "$URL/snom${MAC}.xml")" '^HTTP/1.1 200 ' '^Content-Type: text/xml' \
    '^<settings mac="[0-9A-F]{12}"' '<line n="1" user="40" domain="localhost" pass="s40&lt;/x&gt;&amp;&quot;&apos;">'

# 2. wget.
out=$(tv_ns timeout 20 wget -q -O - --user 42 --password w42pass "$URL/phone.cfg" 2>&1) || true
expect "wget with credentials, unbound account" "$out" '^accounts=3,$'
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
expect "phone by its hardware address" "$out" '^HTTP/1.1 200 ' '^accounts=1,2,$' "^mac=$MAC$" '^server=10.232.0.1:[0-9]+$'

# 5. HTTPS with the client certificate.
out=$(printf 'GET /provisioning/secure.cfg HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' |
    tv_ns timeout 20 gnutls-cli --insecure --priority "$PRIO" --x509certfile "$CERTS/phone.pem" \
        --x509keyfile "$CERTS/phone.key" -p "$TLS_PORT" 127.0.0.1 2>&1 | tr -d '\r') || true
expect "HTTPS with client certificate" "$out" '^HTTP/1.1 200 ' '^accounts=1,2,$'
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

# 7. and 8. Binding by MAC and ring tones, each phone stand-in on a veth
# pair of its own into the phone namespace (removed with it).
pnp_add_phone() {   # n mac exchange-ip phone-ip
    local v="pv$$$1"
    ip link add "$v" type veth peer name "${v}b"
    ip link set "$v" netns "$TV_NS"
    ip link set "${v}b" netns "$NS2"
    tv_ns ip addr add "$3/24" dev "$v"
    tv_ns ip link set "$v" up
    ip netns exec "$NS2" ip link set "${v}b" address "$2"
    ip netns exec "$NS2" ip addr add "$4/24" dev "${v}b"
    ip netns exec "$NS2" ip link set "${v}b" up
}
pnp_phone_fetch() {   # exchange-ip: the answer to phone.cfg, once the link carries it
    local out="" deadline=$(( $(date +%s) + 10 ))
    while [ -z "$out" ] && [ "$(date +%s)" -le "$deadline" ]; do
        out=$(ip netns exec "$NS2" timeout 10 curl -s -i "http://$1:$PORT/provisioning/phone.cfg" 2>&1 | tr -d '\r')
        [ -n "$out" ] || sleep 0.1
    done
    echo "$out"
}
pnp_unregister() {   # ext pass port
    cat >"$TV_DIR/unregister.xml" <<'EOF4'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="unregister with digest authentication">
  <send retrans="500"><![CDATA[
      REGISTER sip:[field2] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[field0]@[field2]>;tag=[pid]SIPpTag[call_number]
      To: <sip:[field0]@[field2]>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:[field0]@[local_ip]:[local_port]>
      Expires: 0
      Content-Length: 0
    ]]></send>
  <recv response="401" auth="true"/>
  <send retrans="500"><![CDATA[
      REGISTER sip:[field2] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[field0]@[field2]>;tag=[pid]SIPpTag[call_number]
      To: <sip:[field0]@[field2]>
      Call-ID: [call_id]
      CSeq: 2 REGISTER
      Contact: <sip:[field0]@[local_ip]:[local_port]>
      Expires: 0
      [field1]
      Content-Length: 0
    ]]></send>
  <recv response="200"/>
</scenario>
EOF4
    printf 'SEQUENTIAL\n%s;[authentication username=%s password=%s];localhost\n' "$1" "$1" "$2" >"$TV_DIR/unreg-$3.csv"
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/unregister.xml" 127.0.0.1:5060 -i 127.0.0.1 \
        -p "$3" -inf "$TV_DIR/unreg-$3.csv" -m 1 -nostdin -timeout 20s -timeout_error >"$TV_DIR/unreg-$3.out" 2>&1 \
        </dev/null) || { tv_fail "$1 did not unregister from port $3"; tail -20 "$TV_DIR/unreg-$3.out"; }
}

# 7. "*" binds the next unlisted phone for good, and only that one.
STAR_MAC=00041300002A
QUESTION_MAC=00041300003B
pnp_add_phone 1 00:04:13:00:00:2a 10.232.1.1 10.232.1.2
pnp_add_phone 2 00:04:13:00:00:3b 10.232.2.1 10.232.2.2
expect "unlisted phone bound by \"*\"" "$(pnp_phone_fetch 10.232.1.1)" '^HTTP/1.1 200 ' '^accounts=4,$' "^mac=$STAR_MAC$"
if grep -qs "<mac>$STAR_MAC</mac>" "$TV_DIR"/extensions/4.xml; then tv_log "ok: the MAC is in extension 43's row"
else tv_fail "extension 43's row does not hold $STAR_MAC: $(cat "$TV_DIR"/extensions/4.xml 2>&1)"; fi
expect "second unlisted phone, \"?\" extension not registered" "$(pnp_phone_fetch 10.232.2.1)" '^HTTP/1.1 401 '
sip_register_port 44 p44 5074
expect "unlisted phone served while the \"?\" extension is registered" "$(pnp_phone_fetch 10.232.2.1)" \
    '^HTTP/1.1 200 ' '^accounts=5,$' "^mac=$QUESTION_MAC$"

# 8. Ring tones by the callee's User-Agent: 43 calls 44 (registered by sipp
# as "sipp register test"), then intercoms it; 44's sipp refuses both.
sip_uas_answer_scenario "$TV_DIR/busy.xml" busy INVITE "486 Busy Here" ACK
(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/busy.xml" -i 127.0.0.1 -p 5074 -m 2 -nostdin \
    -timeout 30s -trace_msg -message_file "$TV_DIR/uas-44.msg" >"$TV_DIR/uas-44.out" 2>&1 </dev/null) &
UAS_PID=$!
sip_wait_udp tv_ns 5074 || tv_fail "sipp as 44 is not listening"
# The intercom is answered by the exchange at once: the caller takes the
# 200, stays three seconds and hangs up.
{
    sed -n '1,/<recv response="100"\/>/p' "$HERE/routing/dial.xml"
    cat <<'EOF5'
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
  <recv response="200" rrs="true"/>
  <send><![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0
    ]]></send>
  <pause milliseconds="3000"/>
  <send retrans="500"><![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 3 BYE
      Max-Forwards: 70
      Content-Length: 0
    ]]></send>
  <recv response="200" optional="true"/>
</scenario>
EOF5
} >"$TV_DIR/intercom.xml"
for call in "dial.xml 44" "intercom.xml *9044"; do
    set -- $call
    scenario="$HERE/routing/$1"; [ "$1" = intercom.xml ] && scenario="$TV_DIR/intercom.xml"
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$scenario" 127.0.0.1:5060 \
        -i 127.0.0.1 -p 5073 -s "$2" -set from 43 -set host localhost -au 43 -ap p43 -m 1 -nostdin \
        -timeout 20s >"$TV_DIR/dial-43-$1.out" 2>&1 </dev/null) || true
done
wait "$UAS_PID" 2>/dev/null || true
invites=$(tr -d '\r' <"$TV_DIR/uas-44.msg" 2>/dev/null | grep -aiE '^(INVITE |Alert-Info:|Call-Info:)')
expect "call to 44: the Alert-Info of sipp's line" "$invites" '^Alert-Info: <http://tolvard.test/ring-sipp>$'
expect "intercom to 44: the Call-Info of sipp's line" "$invites" '^Call-Info: <sip:43@localhost>;answer-after=0;test=sipp$'
echo "$invites" | sip_has 'ring-other\|test=other' && tv_fail "a call carried the line for other phones"

# 7, continued: once 44 unregisters, the phone must identify itself again.
pnp_unregister 44 p44 5074
expect "unlisted phone challenged after the \"?\" extension unregistered" "$(pnp_phone_fetch 10.232.2.1)" \
    '^HTTP/1.1 401 '
for line in "TFTP: Bound (permanent) $STAR_MAC to sip:43@localhost" "TFTP: Bound (temporarily) $QUESTION_MAC to 5"; do
    LOG | sip_has -F -- "$line" || tv_fail "log line missing: $line"
done
# 9. Generated files: the fetched text equals the copy kept for each of its
# accounts; hostile values leave every XML file well-formed; copies are the
# owner's alone.
body=$(tv_ns timeout 20 curl -s -u 40:w40pass "$URL/phone.cfg" 2>&1) || true
for account in 40 41; do
    copy="$TV_DIR/generated/localhost/$account/phone.cfg"
    if [ "$body" = "$(cat "$copy" 2>/dev/null)" ]; then tv_log "ok: copy of phone.cfg for $account equals the answer"
    else tv_fail "copy $copy differs from the answer: $(cat "$copy" 2>&1 | head -5)"; fi
done
xml=$(tv_ns timeout 20 curl -s -u 40:w40pass "$URL/snom${MAC}.xml?model=%3C%2Fx%3E%26%22%27" 2>&1) || true
if echo "$xml" | xmllint --noout - 2>"$TV_DIR/xmllint.out"; then tv_log "ok: the fetched XML file is well-formed"
else tv_fail "xmllint refused the fetched XML file: $(head -3 "$TV_DIR/xmllint.out")"; echo "$xml" | head -10; fi
expect "hostile query text escaped" "$xml" 'model="&lt;/x&gt;&amp;&quot;&apos;"'
n=0
while IFS= read -r f; do
    n=$((n + 1))
    xmllint --noout "$f" 2>"$TV_DIR/xmllint.out" || tv_fail "xmllint refused $f: $(head -3 "$TV_DIR/xmllint.out")"
done < <(find "$TV_DIR/generated" -name '*.xml')
[ "$n" -ge 2 ] && tv_log "ok: $n generated XML files checked" || tv_fail "only $n generated XML files"
for f in "$TV_DIR/generated/localhost/40/phone.cfg" "$TV_DIR/generated/localhost/41/snom${MAC}.xml"; do
    [ "$(stat -c %a "$f" 2>&1)" = 600 ] || tv_fail "mode of $f: $(stat -c %a "$f" 2>&1)"
done
for d in "$TV_DIR/generated" "$TV_DIR/generated/localhost" "$TV_DIR/generated/localhost/40"; do
    [ "$(stat -c %a "$d" 2>&1)" = 700 ] || tv_fail "mode of $d: $(stat -c %a "$d" 2>&1)"
done
tv_finish
