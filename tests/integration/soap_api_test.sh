#!/bin/bash
# The SOAP API with real peers in the test's own network namespace:
#   1. curl posts envelopes from loopback (a soap_trusted_ip address, no
#      session: the administrator): DBIndex, DBSearch, DBGet and DBSet, in
#      any envelope prefix and case, with a Header, several requests in one
#      Body; every answer passes xmllint;
#   2. from a second namespace over a veth pair (untrusted): no cookie goes
#      to the login page; an administrator's cookie reads tables; a domain
#      administrator's cookie counts its own domain's registrations only; a
#      user's cookie is refused the tables ("SOAP: Permission denied");
#   3. two sipp phones register, one with a User-Agent holding markup:
#      CountRegistrations says 2, GetRegistrations passes xmllint with the
#      text escaped;
#   4. bad input: not XML, 10 000 nested elements, a DOCTYPE with entities,
#      an Index of -5 and 99999999999, Max -1, Table "legs", a huge body,
#      markup and quotes in values; the exchange stays up and the log never
#      shows the password;
#   5. after a DBSet of the extension's password sipp registers with the
#      new password only.
. "$(dirname "$0")/lib.sh"
tv_require curl xmllint sipp
# Each check below reports its own result through expect; a failed check
# must not end the script before the others have run.
set +e
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
PORT=18295
NS2="tv-soapapi2-$$"
VETH="tvsapi$$"
cleanup_all() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_all EXIT

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
[ -n "$ADMIN_PASS" ] && [ -n "$W40" ] && [ -n "$W41" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
ADMIN_MD5=$(printf '%s' "$ADMIN_PASS" | md5sum | cut -d' ' -f1)
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><http_rate>1000</http_rate><pw_user>admin</pw_user><pw_pass>%s</pw_pass><soap_trusted_ip>127.0.0.1</soap_trusted_ip></pbx-config>\n' \
    "$ADMIN_MD5" >"$TV_DIR/pbx.xml"

(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$PORT" --https-port 18645 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
tv_wait_port udp 5060 || { TV_FAILED=1; exit 1; }

URL="http://127.0.0.1:$PORT"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
# Reads the whole log (a "grep -q" at the end of a pipe would cut cat off,
# which pipefail counts as a failure).
# The log thread writes a line a moment after the answer went out: a
# line that should be there is waited for; one that must not be there is
# looked for once, after a line written later has arrived.
log_has() { grep -q "$@" "$TV_DIR"/log-*.txt 2>/dev/null; }
in_log() { tv_wait_for 10 log_has "$@"; }
N=0
# post [curl-options...] BODY: the answer in $A, the status in $S; every
# non-empty answer must be well-formed XML.
post_with() {   # runner body [curl options...]
    local runner=$1 body=$2
    shift 2
    N=$((N + 1))
    printf '%s' "$body" >"$TV_DIR/req-$N.xml"
    S=$($runner timeout 30 curl -s -o "$TV_DIR/ans-$N.xml" -w '%{http_code}' -H 'Content-Type: text/xml; charset=utf-8' \
        --data-binary "@$TV_DIR/req-$N.xml" "$@" || true)
    A="$(cat "$TV_DIR/ans-$N.xml" 2>/dev/null)"
    if [ -n "$A" ] && [ "${S:0:1}" = 2 ] && ! xmllint --noout "$TV_DIR/ans-$N.xml" 2>"$TV_DIR/lint-$N.txt"; then
        tv_fail "answer $N is not well-formed XML: $(head -3 "$TV_DIR/lint-$N.txt")"
    fi
}
post() { post_with tv_ns "$1" "$URL/soap" "${@:2}"; }
env_of() { printf '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' "$1"; }
# The text of the first element of that name in $A.
first() { printf '%s' "$A" | sed -n "s:.*<$1>\([^<]*\)</$1>.*:\1:p" | head -1; }
expect() {   # description condition-result
    if [ "$2" = 0 ]; then tv_log "ok: $1"; else tv_fail "$1: status $S, answer $A"; fi
}
has() { grep -qF -- "$1" <<<"$A"; }

# 1. From loopback, the administrator.
post "$(env_of '<DBIndex><Table>users</Table></DBIndex>')"
BASE="$A"
[ "$S" = 200 ] && has '<sns:DBIndexResponse><Index>'; expect "DBIndex from a trusted address" $?
for e in '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Header><invokeID>7</invokeID></SOAP-ENV:Header><SOAP-ENV:Body><sns:dbindex xmlns:sns="x"><sns:Table>users</sns:Table></sns:dbindex></SOAP-ENV:Body></SOAP-ENV:Envelope>' \
    '<envelope><body><DBINDEX><table>users</table></DBINDEX></body></envelope>'; do
    post "$e"
    [ "$S" = 200 ] && [ "$A" = "$BASE" ]; expect "the same answer for another prefix, case and a Header" $?
done
# The account of 41, its extension row, through the tables themselves.
post "$(env_of '<DBSearch><Table>user_alias</Table><Column><Name>name</Name><Value>41</Value></Column></DBSearch>')"
ALIAS41=$(first Index)
post "$(env_of "<DBGet><Table>user_alias</Table><Index>$ALIAS41</Index><Column><Name>user</Name></Column></DBGet>")"
U41=$(first Value)
post "$(env_of "<DBGet><Table>users</Table><Index>$U41</Index><Column><Name>id</Name></Column></DBGet>")"
X41=$(first Value)
post "$(env_of '<DBSearch><Table>user_alias</Table><Column><Name>name</Name><Value>40</Value></Column></DBSearch>')"
ALIAS40=$(first Index)
post "$(env_of "<DBGet><Table>user_alias</Table><Index>$ALIAS40</Index><Column><Name>user</Name></Column></DBGet>")"
U40=$(first Value)
post "$(env_of "<DBGet><Table>users</Table><Index>$U40</Index><Column><Name>id</Name></Column></DBGet>")"
X40=$(first Value)
[ -n "$X41" ] && [ -n "$X40" ]; expect "DBSearch and DBGet find extension rows $X40 and $X41" $?
# Extension 41 becomes a domain administrator; DBSet then DBGet answers the DBGet.
post "$(env_of "<DBSet><Table>extensions</Table><Index>$X41</Index><Column><Name>admin</Name><Value>true</Value></Column></DBSet><DBGet><Table>extensions</Table><Index>$X41</Index><Column><Name>admin</Name></Column></DBGet>")"
[ "$A" = "$(printf '<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:sns="http://tolvard.org/pbx"><env:Body><sns:DBGetResponse><Column><Name>admin</Name><Value>true</Value></Column></sns:DBGetResponse></env:Body></env:Envelope>\r\n')" ]
expect "DBSet then DBGet in one Body answers the DBGet" $?
post "$(env_of '<SubtractCredit/>')"
[ "$S" = 200 ] && [ -z "$A" ]; expect "an unknown request: 200 and no body" $?

# 2. From a second namespace, with cookies.
ip netns add "$NS2"
ip link add "$VETH" type veth peer name "${VETH}b"
ip link set "$VETH" netns "$TV_NS"
ip link set "${VETH}b" netns "$NS2"
tv_ns ip addr add 10.234.0.1/24 dev "$VETH"
tv_ns ip link set "$VETH" up
ip netns exec "$NS2" ip addr add 10.234.0.2/24 dev "${VETH}b"
ip netns exec "$NS2" ip link set "${VETH}b" up
ns2() { ip netns exec "$NS2" "$@"; }
FAR="http://10.234.0.1:$PORT"
login() {   # jar account password
    rm -f "$1"
    ns2 timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$FAR/" || true
    ns2 timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -d "login=1&login_account=$2&login_password=$3&login_type=auto" \
        "$FAR/login.htm" || true
    grep -q session "$1" || tv_fail "login of $2"
}
far() { post_with ns2 "$1" "$FAR/soap" -b "$2"; }
JA="$TV_DIR/admin.jar" JD="$TV_DIR/domain.jar" JU="$TV_DIR/user.jar"
login "$JA" admin "$ADMIN_PASS"
login "$JD" 41 "$W41"
login "$JU" 40 "$W40"
DBGET_PASS="$(env_of "<DBGet><Table>extensions</Table><Index>$X40</Index><Column><Name>password</Name></Column></DBGet>")"
S=$(ns2 timeout 30 curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: text/xml' --data-binary "$DBGET_PASS" "$FAR/soap" || true)
[ "$S" = 302 ] && in_log "SOAP: Request from untrusted IP address 10.234.0.2"
expect "no cookie from an untrusted address: the login page" $?
far "$DBGET_PASS" "$JA"
[ "$(first Value)" = "$P40" ]; expect "an administrator's cookie reads the extension password" $?
for who in domain user; do
    far "$DBGET_PASS" "$TV_DIR/$who.jar"
    [ "$S" = 200 ] && has '<sns:DBGetResponse></sns:DBGetResponse>' && ! has "$P40"
    expect "a $who cookie is refused the password" $?
done
[ "$(LOG | grep -c "SOAP: Permission denied for DBGet")" -ge 2 ]; expect "refusals logged" $?
far "$(env_of '<CountRegistrations><Domain>localhost</Domain></CountRegistrations>')" "$JD"
[ "$(first Result)" = 0 ]; expect "a domain administrator counts the own domain" $?
far "$(env_of '<CountRegistrations></CountRegistrations>')" "$JD"
has '<sns:CountRegistrationsResponse></sns:CountRegistrationsResponse>'; expect "a domain administrator may not count the whole system" $?
far "$(env_of '<CountRegistrations><Domain>localhost</Domain></CountRegistrations>')" "$JU"
has '<sns:CountRegistrationsResponse></sns:CountRegistrationsResponse>'; expect "a user may not count registrations" $?

# CSTA requests in SOAP: a device without domain is completed with
# "localhost"; a user's cookie acts on its own account only.
post "$(env_of '<csta:SetDoNotDisturb xmlns:csta="http://www.ecma-international.org/standards/ecma-323/csta/ed4"><csta:device>41</csta:device><csta:doNotDisturbOn>true</csta:doNotDisturbOn></csta:SetDoNotDisturb>')"
[ "$S" = 200 ] && has '<SOAP-ENV:Body><csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse></SOAP-ENV:Body>'
expect "SetDoNotDisturb for 41 from a trusted address" $?
post "$(env_of '<GetDoNotDisturb><device>41@localhost</device></GetDoNotDisturb>')"
has '<csta:doNotDisturbOn>true</csta:doNotDisturbOn>'; expect "GetDoNotDisturb reads it back" $?
post "$(env_of '<ClearCall><callToBeCleared>no-such-call</callToBeCleared></ClearCall>')"
[ "$S" = 500 ] && has '<csta:operation>invalidConnectionIdentifier</csta:operation>'
expect "ClearCall of an unknown call is the CSTA fault" $?
far "$(env_of '<GetForwarding><device>40</device></GetForwarding>')" "$JU"
[ "$S" = 200 ] && has '<csta:forwardStatus>false</csta:forwardStatus>'; expect "a user reads its own forwarding" $?
for req in '<SetDoNotDisturb><device>41</device><doNotDisturbOn>false</doNotDisturbOn></SetDoNotDisturb>' \
    '<MakeCall><callingDevice>41</callingDevice><calledDirectoryNumber>40</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>'; do
    far "$(env_of "$req")" "$JU"
    [ "$S" = 500 ] && has '<csta:operation>privilegeViolationOnSpecifiedDevice</csta:operation>'
    expect "a user may not act on 41" $?
done
post "$(env_of '<GetDoNotDisturb><device>41</device></GetDoNotDisturb>')"
has '<csta:doNotDisturbOn>true</csta:doNotDisturbOn>' && in_log "SOAP: Permission denied for MakeCall"
expect "the refusals changed nothing and were logged" $?

# 3. Registrations.
# register scenario ext pass port: true when sipp got the 200.
register() {
    printf 'SEQUENTIAL\n%s;[authentication username=%s password=%s];localhost;300\n' "$2" "$2" "$3" >"$TV_DIR/reg-$4.csv"
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$1" 127.0.0.1:5060 -i 127.0.0.1 -p "$4" \
        -inf "$TV_DIR/reg-$4.csv" -cid_str "reg-$4-%u@sipp" -m 1 -nostdin -timeout 10s -timeout_error \
        >"$TV_DIR/reg-$4.out" 2>&1 </dev/null)
}
register "$HERE/register/register.xml" 40 "$P40" 5071; expect "40 registers" $?
# A User-Agent that would close the Device element and open a Registration.
sed 's/User-Agent: sipp register test/User-Agent: evil<\/Device><\/Registration><Registration><Device>x \&amp; "q"/' \
    "$HERE/register/register.xml" >"$TV_DIR/register-evil.xml"
register "$TV_DIR/register-evil.xml" 41 "$P41" 5072; expect "41 registers with markup in its User-Agent" $?
post "$(env_of '<CountRegistrations><User>40</User></CountRegistrations>')"
[ "$(first Result)" = 2 ]; expect "CountRegistrations counts both phones" $?
post "$(env_of '<x:GetRegistrations xmlns:x="y"><x:Extension>41</x:Extension><x:Domain>localhost</x:Domain></x:GetRegistrations>')"
[ "$(printf '%s' "$A" | grep -o '<Registration>' | wc -l)" = 1 ] && has '&lt;/Registration&gt;&lt;Registration&gt;' &&
    has '<sns:GetRegResponse>'
expect "GetRegistrations lists the phone with its User-Agent escaped" $?
post "$(env_of '<GetRegistrations><Extension>99</Extension><Domain>localhost</Domain></GetRegistrations>')"
has '<Ok>false</Ok>' && in_log 'User (99) not found'; expect "GetRegistrations of an unknown account" $?
# 4. Bad input.
post "this is not xml"
[ "$S" = 500 ] && [ -z "$A" ] && in_log "SOAP: Unrecognized type , expect envelope"; expect "not XML: 500" $?
post '<Foo/>'
[ "$S" = 500 ] && in_log "SOAP: Unrecognized type Foo, expect envelope"; expect "root Foo: 500" $?
DEEP=$(printf '%.0s<a>' $(seq 10000))$(printf '%.0s</a>' $(seq 10000))
post "$(env_of "<DBIndex><Table>users</Table>$DEEP</DBIndex>$DEEP")"
[ "$S" = 200 ] && [ "$A" = "$BASE" ]; expect "10 000 nested elements" $?
post '<?xml version="1.0"?><!DOCTYPE e [<!ENTITY a "aaaaaaaaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]><Envelope><Body><DBGet><Table>&b;</Table></DBGet></Body></Envelope>'
[ "$S" = 500 ] && ! has aaaa; expect "a DOCTYPE with entities is never expanded" $?
for idx in -5 99999999999; do
    post "$(env_of "<DBSet><Table>domains</Table><Index>$idx</Index><Column><Name>tz</Name><Value>x</Value></Column></DBSet>")"
    [ "$(first Index)" = 0 ]; expect "DBSet at Index $idx writes nothing" $?
done
post "$(env_of '<DBSearch><Table>user_alias</Table><Max>-1</Max></DBSearch>')"
[ "$(printf '%s' "$A" | grep -o '<Index>' | wc -l)" -ge 2 ]; expect "Max -1 lists every row" $?
post "$(env_of '<DBGet><Table>legs</Table><Index>1</Index><Column><Name>id</Name></Column></DBGet>')"
has '<sns:DBGetResponse></sns:DBGetResponse>'; expect "Table legs is not reachable" $?
post "$(env_of "<DBSet><Table>domains</Table><Index>1</Index><Column><Name>tz</Name><Value>&lt;/Value&gt;&amp;&quot;'; DROP</Value></Column></DBSet><DBGet><Table>domains</Table><Index>1</Index><Column><Name>tz</Name></Column></DBGet>")"
has "<Value>&lt;/Value&gt;&amp;&quot;&apos;; DROP</Value>"; expect "markup in a value is stored as text and escaped" $?
head -c 3000000 /dev/zero | tr '\0' 'a' >"$TV_DIR/huge.txt"
{ printf '<Envelope><Body><DBGet><Table>'; cat "$TV_DIR/huge.txt"; printf '</Table></DBGet></Body></Envelope>'; } >"$TV_DIR/huge.xml"
S=$(tv_ns timeout 30 curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: text/xml' --data-binary "@$TV_DIR/huge.xml" "$URL/soap" || true)
# Above the web connection's input limit (1 MiB): the connection is cut.
[ "$S" = 000 ] || [ "${S:0:1}" = 4 ]; expect "a 3 MB body is not taken (status $S)" $?
# Just below it: a table name of 900 000 bytes names no table.
head -c 900000 /dev/zero | tr '\0' 'a' >"$TV_DIR/big.txt"
post "$(env_of "<DBGet><Table>$(cat "$TV_DIR/big.txt")</Table><Index>1</Index><Column><Name>id</Name></Column></DBGet>")"
has '<sns:DBGetResponse></sns:DBGetResponse>'; expect "a 900 kB table name is answered with the empty element" $?
post "$(env_of '<DBIndex><Table>users</Table></DBIndex>')"
[ "$A" = "$BASE" ] && kill -0 "$TV_PID"; expect "the exchange answers after the bad input" $?
# Last, as a phone failing its password gets its address blocked for a
# while (the access list), which would also refuse the web requests.
NEWPASS="n3w-$$-secret"
post "$(env_of "<DBSet><Table>extensions</Table><Index>$X40</Index><Column><Name>password</Name><Value>$NEWPASS</Value></Column></DBSet>")"
[ "$(first Index)" = "$X40" ]; expect "DBSet of the password" $?
if register "$HERE/register/register.xml" 40 "$P40" 5073; then
    tv_fail "the old password still registers"
else
    tv_log "ok: the old password no longer registers"
fi
register "$HERE/register/register.xml" 40 "$NEWPASS" 5074; expect "the new password registers" $?

in_log 'Receive SOAP request via HTTP interface' && in_log '<Value>\*\*\*\*</Value>'
expect "the request body is logged with the password hidden" $?
if log_has -F -- "$NEWPASS"; then tv_fail "the new password is in the log"; else tv_log "ok: the log never shows the password"; fi
tv_finish
