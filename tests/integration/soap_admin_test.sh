#!/bin/bash
# SOAP administration with real peers in the test's own network namespace.
# curl posts envelopes as the administrator (from 127.0.0.2, the
# soap_trusted_ip address) and as a domain administrator (a session cookie
# from 127.0.0.1); every answer passes xmllint --noout:
#   1. CreateDomain with Cfn_Timeout 45 (read back with DBGet), a taken name
#      refused;
#   2. CreateExtension of 301 and 302 with SOAP-set passwords: 302 (a sipp
#      UAS) registers, 301 (sipp UAC) authenticates with its SOAP password
#      and calls 302, which answers;
#   3. CreateTrunk "Far" (a gateway to a sipp UAS on 5091; its row read back
#      with DBSearch), CreateDialplan "out" with an entry 089* to it,
#      SetExtensionParameterRequest dial_plan "out" for 303: 303's call to
#      0891234567 reaches the far end;
#   4. AgentLogin of 302 into the agent group 300: 303's call to 300 rings
#      302's sipp phone;
#   5. AddCredit 0.75 on 19.40 gives 20.15; a domain administrator is
#      refused another domain, the columns type and credit, and AddCredit;
#   6. bad input (names "a..b", "-x", "UPPER", 400 characters with "<";
#      amounts "1e9", "-5.5", "0.0000000001", twenty 9s, empty): refused or
#      escaped, no stored row of another domain changed, the exchange
#      answers, and the log never shows a SOAP-set password;
#   7. DeleteExtension of 301: its REGISTER then fails.
. "$(dirname "$0")/lib.sh"
tv_require curl xmllint sipp
set +e
trap "" PIPE
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
PORT=18296
SIP_PORT=5060
tv_netns_setup
tv_default_dir 201 1 || exit 1

# The agent group 300 (no agent logged in; 302 may log in) in the default
# configuration.
rows="<SetEntry table=\"acds\" row=\"1\">$(column jump '302')$(column algorithm idle)$(column timeout 20)$(column recover_time 0)</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"2\">$(column user 2)$(column domain 1)$(column name 300)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"2\">$(column alias 2)$(column domain 1)$(column type acds)$(column id 1)</SetEntry>"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
grep -q 'table="acds" row="1"' "$TV_DIR/default.xml" || { tv_fail "the agent group was not added"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><http_rate>1000</http_rate><soap_trusted_ip>127.0.0.2</soap_trusted_ip><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$PORT" --https-port 18646 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; exit 1; }

URL="http://127.0.0.1:$PORT/soap"
# The log thread writes a line a moment after the answer went out: a line
# that should be there is waited for; one that must not be there is looked
# for once, after a line written later has arrived.
log_has() { grep -q "$@" "$TV_DIR"/log-*.txt 2>/dev/null; }
in_log() { tv_wait_for 10 log_has "$@"; }
N=0
# post_as who body: the answer in $A, the status in $S; who is "admin"
# (the trusted address) or a cookie jar. Every answer must be well-formed.
post_as() {
    local who=$1 body=$2 opts
    N=$((N + 1))
    printf '%s' "$body" >"$TV_DIR/req-$N.xml"
    if [ "$who" = admin ]; then opts=(--interface 127.0.0.2); else opts=(-b "$who"); fi
    S=$(tv_ns timeout 30 curl -s "${opts[@]}" -o "$TV_DIR/ans-$N.xml" -w '%{http_code}' \
        -H 'Content-Type: text/xml; charset=utf-8' --data-binary "@$TV_DIR/req-$N.xml" "$URL" || true)
    A="$(cat "$TV_DIR/ans-$N.xml" 2>/dev/null)"
    if [ -z "$A" ] || ! xmllint --noout "$TV_DIR/ans-$N.xml" 2>"$TV_DIR/lint-$N.txt"; then
        tv_fail "answer $N (status $S) is empty or not well-formed XML: $(head -3 "$TV_DIR/lint-$N.txt" 2>/dev/null)"
    fi
}
env_of() { printf '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' "$1"; }
post() { post_as admin "$(env_of "$1")"; }
first() { printf '%s' "$A" | sed -n "s:.*<$1>\([^<]*\)</$1>.*:\1:p" | head -1; }
expect() {   # description condition-result
    if [ "$2" = 0 ]; then tv_log "ok: $1"; else tv_fail "$1: status $S, answer $A"; fi
}
has() { grep -qF -- "$1" <<<"$A"; }
secret() { printf '%s%s' "$1" "$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"; }

# 1. A domain.
post '<CreateDomain><x:Name xmlns:x="y">Soap.Example</x:Name><alias>soap2.example</alias><Cfn_Timeout>45</Cfn_Timeout></CreateDomain>'
DOM=$(first Index)
[ "$S" = 200 ] && [ -n "$DOM" ] && [ "$DOM" != 0 ]; expect "CreateDomain answers the new domain's index $DOM" $?
post "<DBGet><Table>domains</Table><Index>$DOM</Index><Column><Name>cfn_timeout</Name></Column></DBGet>"
[ "$(first Value)" = 45 ]; expect "Cfn_Timeout 45 overrides the default" $?
post '<CreateDomain><Name>soap2.example</Name></CreateDomain>'
[ "$(first Index)" = 0 ] && in_log "domain soap2.example creation failed"; expect "a taken name is refused" $?

# 2. Extensions with their passwords.
PW301=$(secret Pw301) PW302=$(secret Pw302) PW303=$(secret Pw303) PW350=$(secret Pw350)
for e in 301 302 303; do
    pw=$(eval echo "\$PW$e")
    post "<CreateExtension><Extension>$e</Extension><Domain>localhost</Domain><password>$pw</password><first_name>E$e</first_name></CreateExtension>"
    eval "U$e=\$(first Index)"
    [ -n "$(first Index)" ] && [ "$(first Index)" != 0 ]; expect "CreateExtension $e answers index $(first Index)" $?
done
post '<CreateExtension><Extension>301</Extension><Domain>localhost</Domain></CreateExtension>'
[ "$(first Index)" = 0 ] && in_log "User already exists 301"; expect "a taken extension is refused" $?

A302=5074 M302=6010
# register ext pass port: true when sipp's REGISTER got its 200 (scenario
# path absolute: sipp runs in the working directory).
register() {
    printf 'SEQUENTIAL\n%s;[authentication username=%s password=%s];localhost;300\n' "$1" "$1" "$2" >"$TV_DIR/reg-$3.csv"
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$3" -inf "$TV_DIR/reg-$3.csv" -m 1 -nostdin -timeout 10s -timeout_error \
        >"$TV_DIR/reg-$3.out" 2>&1 </dev/null)
}
uas() {   # name port media scenario
    (cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$4" -i 127.0.0.1 -p "$2" -mp "$3" \
        -rtp_echo -m 1 -nostdin -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null)
    echo $? >"$TV_DIR/$1.rc"
}
# A caller: extension ext calls number, authenticating with its password.
caller() {   # name ext pass number port media [talk-ms]
    sed "s|@MIDDLE@|  <pause milliseconds=\"${7:-1000}\"/>|" "$HERE/acd_queue/uac.xml" >"$TV_DIR/caller.xml"
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/caller.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$5" -mp "$6" -s "$4" -set from "$2" -set host localhost -au "$2" -ap "$3" -m 1 \
        -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" >"$TV_DIR/$1.out" 2>&1 </dev/null)
}
register 302 "$PW302" "$A302"; expect "302 registers with its SOAP-set password" $?
uas phone302 "$A302" "$M302" "$HERE/acd_queue/agent_answer.xml" &
UAS=$!
tv_wait_port udp "$A302" || tv_fail "302's sipp did not start"
caller c301 301 "$PW301" 302 5080 6100; expect "301 calls 302 with its SOAP-set password" $?
wait $UAS
[ "$(cat "$TV_DIR/phone302.rc")" = 0 ] && grep -q '^INVITE sip:' "$TV_DIR/phone302.msg"
expect "302's phone rang and answered" $?

# 3. A trunk and a dial plan to it.
post '<CreateTrunk><Name>Far</Name><Domain>localhost</Domain><Type>gateway</Type><reg_registrar>127.0.0.1:5091 x</reg_registrar><send_email>false</send_email></CreateTrunk>'
TRUNK=$(first Index)
[ -n "$TRUNK" ] && [ "$TRUNK" != 0 ] && ! has '<Ok>'; expect "CreateTrunk answers index $TRUNK" $?
post '<DBSearch><Table>trunks</Table><Column><Name>name</Name><Value>Far</Value></Column></DBSearch>'
[ "$(first Index)" = "$TRUNK" ]; expect "the trunk row is found by its name" $?
post "<DBGet><Table>trunks</Table><Index>$TRUNK</Index><Column><Name>reg_registrar</Name></Column><Column><Name>domain</Name></Column></DBGet>"
has '<Value>127.0.0.1:5091</Value>' && has '<Value>1</Value>'; expect "the trunk row holds the first word and the domain" $?
post '<CreateTrunk><Name>Far</Name></CreateTrunk>'
has '<Ok>false</Ok><Index>0</Index>'; expect "CreateTrunk without Domain: ok false, index 0" $?
post '<CreateDialplan><Name>out</Name><Domain>localhost</Domain><Entry><pattern>089*</pattern><replacement>089*</replacement><preference>10</preference><trunk>Far</trunk></Entry></CreateDialplan>'
PLAN=$(first Index)
[ -n "$PLAN" ] && [ "$PLAN" != 0 ]; expect "CreateDialplan answers plan $PLAN" $?
post '<CreateDialplan><Name>out</Name><Domain>localhost</Domain><Entry><pattern>089*</pattern></Entry></CreateDialplan>'
[ "$(first Index)" = 0 ] && in_log "dialplan pattern already exists 089\*"; expect "a held pattern is refused" $?
post '<SetExtensionParameterRequest><Extension>303@localhost</Extension><Parameter>dial_plan</Parameter><Value>out</Value></SetExtensionParameterRequest>'
has '<sns:SetExtensionParameterResponse></sns:SetExtensionParameterResponse>'; expect "dial_plan by name answers no Ok" $?
post "<DBGet><Table>users</Table><Index>$U303</Index><Column><Name>dial_plan</Name></Column></DBGet>"
[ "$(first Value)" = "$PLAN" ]; expect "303's dial plan is $PLAN" $?
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/trunk_out/callee_uas.xml" -i 127.0.0.1 -p 5091 \
    -m 1 -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/far.msg" >"$TV_DIR/far.out" 2>&1 </dev/null
    echo $? >"$TV_DIR/far.rc") &
FAR=$!
tv_wait_port udp 5091 || tv_fail "the far end did not start"
caller c303 303 "$PW303" 0891234567 5082 6110; expect "303 dials 0891234567" $?
wait $FAR
[ "$(cat "$TV_DIR/far.rc")" = 0 ] && grep -q '^INVITE sip:0891234567@' "$TV_DIR/far.msg"
expect "the call reached the trunk's far end" $?

# 4. An agent.
post '<AgentLogin><Agent>302</Agent><Domain>localhost</Domain><Acd>303</Acd></AgentLogin>'
has '<Ok>false</Ok>' && in_log 'ACD (303) not found'; expect "AgentLogin into an extension is refused" $?
post '<AgentLogin><Agent>302</Agent><Domain>localhost</Domain><Acd>300</Acd></AgentLogin>'
has '<Ok>true</Ok>'; expect "AgentLogin of 302 into 300" $?
post '<AgentLogin><Agent>302</Agent><Domain>localhost</Domain><Acd>300</Acd></AgentLogin>'
has '<Ok>true</Ok>'; expect "an agent already in: true" $?
uas agent302 "$A302" "$M302" "$HERE/acd_queue/agent_answer.xml" &
UAS=$!
tv_wait_port udp "$A302" || tv_fail "302's sipp did not start"
caller c303q 303 "$PW303" 300 5084 6120 6000; expect "303 calls the agent group" $?
wait $UAS
grep -q '^INVITE sip:' "$TV_DIR/agent302.msg"; expect "the call to the group rang 302's phone" $?

# 5. Credit and a domain administrator.
post "<DBSet><Table>users</Table><Index>$U303</Index><Column><Name>credit</Name><Value>19.40</Value></Column></DBSet>"
post '<AddCredit><Extension>303</Extension><Domain>localhost</Domain><Amount>0.75</Amount></AddCredit>'
[ "$(first CreditBalance)" = 20.15 ]; expect "AddCredit 0.75 on 19.40" $?
post "<CreateExtension><Extension>350</Extension><Domain>localhost</Domain><admin>true</admin><web_pass>$PW350</web_pass></CreateExtension>"
JAR="$TV_DIR/domain.jar"
tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null "http://127.0.0.1:$PORT/" || true
tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null \
    -d "login=1&login_account=350&login_password=$PW350&login_type=auto" "http://127.0.0.1:$PORT/login.htm" || true
grep -q session "$JAR"; expect "the domain administrator logs in" $?
da() { post_as "$JAR" "$(env_of "$1")"; }
da '<CreateExtension><Extension>360</Extension><Domain>localhost</Domain></CreateExtension>'
[ -n "$(first Index)" ] && [ "$(first Index)" != 0 ]; expect "a domain administrator creates in its own domain" $?
for req in '<CreateExtension><Extension>361</Extension><Domain>soap.example</Domain></CreateExtension>' \
    '<CreateExtension><Extension>362</Extension><Domain>localhost</Domain><type>acds</type></CreateExtension>' \
    '<CreateExtension><Extension>363</Extension><Domain>localhost</Domain><credit>100</credit></CreateExtension>' \
    "<SetExtensionParameterRequest><Extension>303@localhost</Extension><Parameter>domain</Parameter><Value>$DOM</Value></SetExtensionParameterRequest>" \
    '<AddCredit><Extension>303</Extension><Domain>localhost</Domain><Amount>5</Amount></AddCredit>'; do
    da "$req"
    ! has '<Index>' && ! has '<Ok>'; expect "a domain administrator is refused: ${req:0:60}" $?
done
post "<DBGet><Table>users</Table><Index>$U303</Index><Column><Name>domain</Name></Column><Column><Name>credit</Name></Column></DBGet>"
has '<Value>1</Value>' && has '<Value>20.15</Value>'; expect "303 kept its domain and credit" $?
in_log "SOAP: Permission denied for CreateExtension"; expect "the refusals are logged" $?

# 6. Bad input.
LONG="$(head -c 400 /dev/zero | tr '\0' 'a')"
for name in 'a..b' '-x' 'UPPER' "&lt;$LONG"; do
    post "<CreateDomain><Name>$name</Name></CreateDomain>"
    [ "$S" = 200 ]; expect "CreateDomain ${name:0:12} answered" $?
    post "<CreateTrunk><Name>$name</Name><Domain>localhost</Domain></CreateTrunk>"
    [ "$S" = 200 ]; expect "CreateTrunk ${name:0:12} answered" $?
    post "<CreateExtension><Extension>$name</Extension><Domain>localhost</Domain></CreateExtension>"
    [ "$S" = 200 ]; expect "CreateExtension ${name:0:12} answered" $?
done
post '<CreateTrunk><Name>&lt;b&gt;</Name><Domain>localhost</Domain></CreateTrunk>'
[ "$(first Index)" = 0 ] && in_log 'There was a problem in creating the trunk'; expect "a trunk name with markup is refused" $?
for amount in 1e9 -5.5 0.0000000001 99999999999999999999 ''; do
    post "<AddCredit><Extension>303</Extension><Domain>localhost</Domain><Amount>$amount</Amount></AddCredit>"
    case "$amount" in
    -5.5) [ -n "$(first CreditBalance)" ] ;;
    *) has '<Ok>false</Ok>' && ! has CreditBalance ;;
    esac
    expect "AddCredit of '$amount'" $?
done
post '<DeleteTrunk><Name>far</Name><Domain>localhost</Domain></DeleteTrunk>'
has '<Ok>false</Ok>' && in_log 'trunk(far) does not exists in domain (localhost)'; expect "DeleteTrunk names match exactly" $?
post '<DBIndex><Table>users</Table></DBIndex>'
[ "$S" = 200 ] && kill -0 "$TV_PID"; expect "the exchange answers after the bad input" $?
post "<CreateExtension><Domain>localhost</Domain><password>$PW350</password></CreateExtension>"
[ "$(first Index)" = 0 ]; expect "CreateExtension without a name" $?
in_log 'Invalid SOAP message' && in_log '<password>\*\*\*\*</password>'; expect "passwords are logged as ****" $?
for pw in "$PW301" "$PW302" "$PW303" "$PW350"; do
    if log_has -F -- "$pw"; then tv_fail "a SOAP-set password is in the log"; fi
done

# 7. Delete, last: a failing REGISTER may put the address on the access list.
post '<DeleteExtension><Extension>301</Extension><Domain>localhost</Domain></DeleteExtension>'
has '<Ok>true</Ok>'; expect "DeleteExtension of 301" $?
post '<DeleteExtension><Extension>300</Extension><Domain>localhost</Domain></DeleteExtension>'
has '<Ok>false</Ok>' && in_log 'User does not exist'; expect "DeleteExtension of an agent group is refused" $?
if register 301 "$PW301" 5076; then
    tv_fail "the deleted extension still registers"
else
    # An unknown account is refused exactly as a wrong password (nothing
    # tells an outsider which accounts exist); the log says which it was.
    ! grep -q '200 OK' "$TV_DIR/reg-5076.out" && in_log -F 'REGISTER for unknown account sip:301@localhost answered as a wrong password'
    expect "the deleted extension's REGISTER is refused as an unknown account" $?
fi
# SOAP_ADMIN_KEEP=DIR keeps a copy of the working directory and traces.
[ -n "${SOAP_ADMIN_KEEP:-}" ] && cp -r "$TV_DIR" "$SOAP_ADMIN_KEEP"
tv_finish
