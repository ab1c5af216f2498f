#!/usr/bin/env bash
# A phone dials out through carriers, in a network namespace with loopback
# only, against tolvard on a fresh working directory with the default
# configuration of tools/make_default_config.sh for the extensions 201 and
# 202 on "localhost" (country code 49, area code 30), whose domain dial
# plan sends 089... to carrier A (failover "only_5xx") and then carrier B,
# 040... to carrier C (failover "except_busy") and then carrier B, and
# 069... to a trunk registered at Kamailio:
#   1. sipp as 201 dials 0891234567: the INVITE reaches carrier A (a sipp
#      UAS on 5091) with Request-URI and To 0049891234567 and From
#      0049301234567 (style "row2", 201's number from remote_party); A
#      challenges with 401 and checks the digest of reg_user / reg_pass
#      (sipp verifyauth) before it answers; the call is charged (carrier A
#      has rates: INFO "application/vnd.etsi.aoc+xml" bodies to the phone
#      that pass xmllint, 201's credit lower in the saved users table); the
#      phone's BYE ends the carrier's leg;
#   2. failover: carrier A answers 503, carrier B (5092) gets the INVITE,
#      challenges it with 407 (the Proxy-Authorization's digest of B's
#      reg_user / reg_pass checked here), answers, and hangs up itself: the
#      phone gets the BYE;
#   3. carrier C answers 486 under "except_busy": no failover, the phone
#      gets 486;
#   4. a registered trunk: tolvard's trunk registers at Kamailio (digest),
#      and 201's call to 0691234567 is challenged by Kamailio (407) and
#      relayed to a sipp callee, which gets the BYE;
#   5. baresip as 202 dials 0891234567 through carrier A and hangs up.
# Usage: tests/integration/trunk_out_test.sh BUILD_DIR
# (TRUNK_OUT_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, kamailio, baresip, libxml2-utils, python3, iproute2; a
# missing tool or a peer that does not answer fails the test). Every wait
# is bounded; the namespace and the scratch directory are removed at the
# end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp kamailio baresip xmllint python3 ip
SCEN="$HERE/trunk_out"
SIP_PORT=5060
KAM_PORT=5070
MPATH=""
for d in /usr/lib/x86_64-linux-gnu/kamailio/modules /usr/lib/kamailio/modules /usr/lib64/kamailio/modules; do
    [ -e "$d/registrar.so" ] && [ -e "$d/auth.so" ] && [ -e "$d/tm.so" ] && MPATH="$d/" && break
done
[ -n "$MPATH" ] || { tv_fail "Kamailio's modules registrar, auth, tm not found"; exit 1; }
tv_netns_setup

tv_default_dir 201 2 || exit 1
secret() { printf '%s%s' "$1" "$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"; }
PASS_A=$(secret PwA)
PASS_B=$(secret PwB)

rows="$(entry trunks 1 name CarrierA type gateway domain 1 reg_registrar 127.0.0.1:5091 reg_user carrierA \
            reg_pass "$PASS_A" glob row2 remote_party 201:0301234567 failover only_5xx cur EUR send_email false)"
rows+="$(entry trunks 2 name CarrierB type gateway domain 1 reg_registrar 127.0.0.1:5092 reg_user carrierB \
            reg_pass "$PASS_B" glob row2 send_email false)"
rows+="$(entry trunks 3 name CarrierC type gateway domain 1 reg_registrar 127.0.0.1:5093 failover except_busy \
            send_email false)"
rows+="$(entry trunks 4 name Kamailio type register domain 1 reg_account trunk1 reg_registrar "127.0.0.1:$KAM_PORT" \
            reg_pass secret1 expires 60 send_email false)"
rows+="$(entry dial_plan 1 name out domain 1)"
rows+="$(entry dial_plan_entry 1 id 1 preference 10 trunk 1 pattern '089*' replacement '089*')"
rows+="$(entry dial_plan_entry 2 id 1 preference 20 trunk 2 pattern '089*' replacement '089*')"
rows+="$(entry dial_plan_entry 3 id 1 preference 30 trunk 3 pattern '040*' replacement '040*')"
rows+="$(entry dial_plan_entry 4 id 1 preference 40 trunk 2 pattern '040*' replacement '040*')"
rows+="$(entry dial_plan_entry 5 id 1 preference 50 trunk 4 pattern '069*' replacement '069*')"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column country_code 49)$(column area_code 30)$(column default_dialplan 1)|" \
    "$TV_DIR/default.xml"
sed -i -e "s|<SetEntry table=\"users\" row=\"1\">|&$(column credit 10)|" \
    -e "s|<SetEntry table=\"users\" row=\"2\">|&$(column credit 5)|" "$TV_DIR/default.xml"
grep -q 'name="default_dialplan"' "$TV_DIR/default.xml" && grep -q 'table="dial_plan_entry"' "$TV_DIR/default.xml" &&
    grep -q 'name="credit">10<' "$TV_DIR/default.xml" || { tv_fail "rows not added to default.xml"; exit 1; }

# Carrier A's rate for 089..., a table read after start-up from its row files.
mkdir -p "$TV_DIR/rates"
printf '<?xml version="1.0" encoding="utf-8"?>\n<row><trunk>1</trunk><name>Munich</name><prefix>089</prefix><price>0.10</price><period>2</period><upfront>0.05</upfront></row>\n' \
    >"$TV_DIR/rates/1.xml"
printf '1' >"$TV_DIR/rates/index.txt"

# Kamailio: the registered trunk's carrier, relaying to a sipp callee on 5094.
KAMRUN="$TV_DIR/kamrun"
mkdir -p "$KAMRUN"
sed -e "s#LISTEN#127.0.0.1:$KAM_PORT#" -e "s#MPATH#$MPATH#" -e "s#CALLEE#127.0.0.1:5094#" \
    "$SCEN/kamailio_proxy.cfg" >"$KAMRUN/kamailio.cfg"
tv_ns timeout 170 kamailio -f "$KAMRUN/kamailio.cfg" -DD -E -m 32 -M 4 -P "$KAMRUN/kamailio.pid" -Y "$KAMRUN" \
    >"$TV_DIR/kamailio.log" 2>&1 &
sip_wait_udp ip netns exec "$TV_NS" "$KAM_PORT" || { tv_fail "Kamailio did not start"; cat "$TV_DIR/kamailio.log"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
tv_wait_for 20 sh -c "cat '$TV_DIR'/log-*.txt 2>/dev/null | grep -qF 'Table rates: Finished reading 1 rows'" ||
    tv_fail "the rates table was not read"
# A carrier (sipp UAS) in the background on its port; its messages in
# TV_DIR/NAME.msg.
carrier() {   # name scenario port [sipp options...]
    local name="$1" scenario="$2" port="$3"
    shift 3
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$scenario" -i 127.0.0.1 -p "$port" -m 1 \
        -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/$name.msg" "$@" \
        >"$TV_DIR/$name.out" 2>&1 </dev/null) &
    CARRIER_PID=$!
    sip_wait_udp ip netns exec "$TV_NS" "$port"
}
# The phone's scenario for a call that the far end ends with BYE.
sed -e '/<!-- after answer -->/,/<!-- \/after answer -->/c\
  <recv request="BYE"/>\
  <send><![CDATA[\
      SIP/2.0 200 OK\
      [last_Via:]\
      [last_From:]\
      [last_To:]\
      [last_Call-ID:]\
      [last_CSeq:]\
      Content-Length: 0\
\
  ]]></send>' "$SCEN/phone_call.xml" >"$TV_DIR/phone_far_bye.xml"
# And for an uncharged call that the phone ends.
sed -e '/<!-- charge -->/,/<!-- \/charge -->/d' "$SCEN/phone_call.xml" >"$TV_DIR/phone_uncharged.xml"
# Sipp as 201 dialling a number; succeeds when the scenario ran through.
phone() {   # name number [scenario]
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "${3:-$SCEN/phone_call.xml}" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5072 -s "$2" -set from 201 -set host localhost -au 201 -ap "$P201" -m 1 -nostdin \
        -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" >"$TV_DIR/$1.out" 2>&1 </dev/null)
}
# The Proxy-Authorization of the INVITE a carrier received holds the
# digest of that user and password (RFC 2617 without qop).
digest_ok() {   # name user password
    python3 - "$TV_DIR/$1.msg" "$2" "$3" <<'PY'
import hashlib, re, sys
text = open(sys.argv[1], errors="replace").read().replace("\r", "")
m = re.search(r"^Proxy-Authorization: Digest (.*)$", text, re.M)
if not m:
    sys.exit(1)
p = dict(re.findall(r'(\w+)="?([^",]*)"?', m.group(1)))
md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
ha1 = md5("%s:%s:%s" % (sys.argv[2], p.get("realm", ""), sys.argv[3]))
ha2 = md5("INVITE:%s" % p.get("uri", ""))
sys.exit(0 if p.get("username") == sys.argv[2] and p.get("response") == md5("%s:%s:%s" % (ha1, p.get("nonce", ""), ha2)) else 1)
PY
}
carrier_ok() {   # name pid
    wait "$2"
    local rc=$?
    [ "$rc" = 0 ] || { tv_fail "$1: sipp ended with $rc"; tail -15 "$TV_DIR/$1.out"; grep -aE "^(SIP/2.0|[A-Z]+ sip)" "$TV_DIR/$1.msg" | head -20; }
    [ "$rc" = 0 ]
}
wire_line() { grep -a -m1 -iE "^$2" "$TV_DIR/$1.msg" | tr -d '\r'; }
hdr_user() { sed -n 's/.*sip:\([^@]*\)@.*/\1/p'; }

# 1. Through carrier A with digest and charging.
carrier carrierA "$SCEN/carrier_uas.xml" 5091 -set user carrierA -set pass "$PASS_A" ||
    { tv_fail "carrier A did not start"; exit 1; }
CA=$CARRIER_PID
phone call1 0891234567 || { tv_fail "1: the phone's call through carrier A"; tail -20 "$TV_DIR/call1.out"; }
if carrier_ok carrierA "$CA"; then
    ruri=$(grep -a -m1 "^INVITE " "$TV_DIR/carrierA.msg" | tr -d '\r')
    from=$(wire_line carrierA "From:")
    to=$(wire_line carrierA "To:")
    ok=1
    [ "$ruri" = "INVITE sip:0049891234567@127.0.0.1:5091;user=phone SIP/2.0" ] || { ok=0; tv_fail "1: Request-URI '$ruri'"; }
    [ "$(printf '%s' "$from" | hdr_user)" = "0049301234567" ] || { ok=0; tv_fail "1: From '$from'"; }
    [ "$(printf '%s' "$to" | hdr_user)" = "0049891234567" ] || { ok=0; tv_fail "1: To '$to'"; }
    grep -aq "^Authorization: Digest.*username=\"carrierA\"" "$TV_DIR/carrierA.msg" || { ok=0; tv_fail "1: no credentials for carrierA"; }
    grep -aq "SIP/2.0 403 Wrong Digest" "$TV_DIR/carrierA.msg" && { ok=0; tv_fail "1: the digest did not verify"; }
    grep -aq "^BYE " "$TV_DIR/carrierA.msg" || { ok=0; tv_fail "1: the carrier got no BYE"; }
    [ "$ok" = 1 ] && tv_log "ok: 1: carrier A got R-URI/To 0049891234567, From 0049301234567, a verified digest, and the BYE"
fi
# Advice of charge: INFO bodies to the phone, each well-formed XML.
python3 - "$TV_DIR/call1.msg" "$TV_DIR/aoc" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read().replace("\r", "")
n = 0
for block in re.split(r"-{10,}[^\n]*\n", text):
    m = re.search(r"^INFO .*", block, re.M | re.S)
    if not m or "application/vnd.etsi.aoc+xml" not in block:
        continue
    message = m.group(0)
    body = message.split("\n\n", 1)[1].strip() if "\n\n" in message else ""
    n += 1
    open("%s-%d.xml" % (sys.argv[2], n), "w").write(body + "\n")
print(n)
PY
n_aoc=$(ls "$TV_DIR"/aoc-*.xml 2>/dev/null | wc -l)
if [ "$n_aoc" -ge 1 ] && xmllint --noout "$TV_DIR"/aoc-*.xml 2>"$TV_DIR/xmllint.out"; then
    tv_log "ok: 1: $n_aoc advice-of-charge INFO bodies, well-formed XML"
else
    tv_fail "1: advice of charge: $n_aoc bodies"; cat "$TV_DIR/xmllint.out"; grep -a -A12 "^INFO " "$TV_DIR/call1.msg" | head -30
fi
credit=""
for _ in $(seq $((TV_WAIT * 10))); do
    credit=$(sed -n 's/.*<credit>\([^<]*\)<.*/\1/p' "$TV_DIR/users/1.xml" 2>/dev/null)
    [ -n "$credit" ] && [ "$credit" != 10 ] && break
    sleep 0.1
done
if [ -n "$credit" ] && python3 -c "import sys; sys.exit(0 if float('$credit') < 10 else 1)" 2>/dev/null; then
    tv_log "ok: 1: 201's saved credit is $credit"
else
    tv_fail "1: 201's saved credit is '$credit'"
fi

# 2. Failover: A answers 503, B takes the call and hangs up.
sip_uas_answer_scenario "$TV_DIR/uas503.xml" "carrier out of service" INVITE "503 Service Unavailable" ACK
sed -e 's/SIP\/2.0 401 Unauthorized/SIP\/2.0 407 Proxy Authentication Required/' \
    -e 's/WWW-Authenticate:/Proxy-Authenticate:/' -e 's/<nop hide="true" test="authvalid" next="good"\/>/&<nop hide="true" next="good"\/>/' \
    -e '/<!-- hangup -->/,/<!-- \/hangup -->/c\
  <pause milliseconds="1500"/>\
  <send retrans="500"><![CDATA[\
      BYE [next_url] SIP/2.0\
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\
      From: [$to_hdr];tag=[pid]SIPpTag01[call_number]\
      To: [$from_hdr]\
      Call-ID: [call_id]\
      CSeq: 2 BYE\
      Max-Forwards: 70\
      Content-Length: 0\
\
  ]]></send>\
  <recv response="200"/>' "$SCEN/carrier_uas.xml" >"$TV_DIR/carrier_bye.xml"
carrier carrierA503 "$TV_DIR/uas503.xml" 5091 || { tv_fail "2: carrier A did not start"; }
CA=$CARRIER_PID
carrier carrierB "$TV_DIR/carrier_bye.xml" 5092 -set user carrierB -set pass "$PASS_B" || { tv_fail "2: carrier B did not start"; }
CB=$CARRIER_PID
phone call2 0891234567 "$TV_DIR/phone_far_bye.xml" || { tv_fail "2: the phone's call"; tail -20 "$TV_DIR/call2.out"; }
ok=1
carrier_ok carrierA503 "$CA" || ok=0
carrier_ok carrierB "$CB" || ok=0
grep -aq "^INVITE sip:0049891234567@127.0.0.1:5092;user=phone SIP/2.0" "$TV_DIR/carrierB.msg" || { ok=0; tv_fail "2: carrier B got no INVITE"; }
digest_ok carrierB carrierB "$PASS_B" || { ok=0; tv_fail "2: the Proxy-Authorization for carrier B does not verify"; grep -a "Proxy-Authorization" "$TV_DIR/carrierB.msg"; }
grep -aq "^BYE " "$TV_DIR/call2.msg" || { ok=0; tv_fail "2: the phone got no BYE from the exchange"; }
[ "$ok" = 1 ] && tv_log "ok: 2: 503 from carrier A, carrier B (407, digest verified) answered and its BYE reached the phone"

# 3. Busy under "except_busy": the phone gets 486, nothing goes to B.
sip_uas_answer_scenario "$TV_DIR/uas486.xml" "callee busy" INVITE "486 Busy Here" ACK
before_b=$(LOG | grep -c "on trunk CarrierB")
carrier carrierC "$TV_DIR/uas486.xml" 5093 || tv_fail "3: carrier C did not start"
CC=$CARRIER_PID
phone call3 0401234567
ok=1
carrier_ok carrierC "$CC" || ok=0
grep -aq "^SIP/2.0 486 " "$TV_DIR/call3.msg" || { ok=0; tv_fail "3: the phone did not get 486"; grep -a "^SIP/2.0" "$TV_DIR/call3.msg"; }
# No failover may follow the 486: a fixed time in which none must start.
sleep 1
[ "$(LOG | grep -c "on trunk CarrierB")" = "$before_b" ] || { ok=0; tv_fail "3: the busy call went on to carrier B"; }
[ "$ok" = 1 ] && tv_log "ok: 3: 486 under except_busy reached the phone, no failover"

# 4. The registered trunk through Kamailio.
if tv_wait_for 20 grep -q "trunk-out: saved trunk1 " "$TV_DIR/kamailio.log"; then
    tv_log "ok: 4: the trunk registered at Kamailio"
else
    tv_fail "4: no registration at Kamailio"; tail -20 "$TV_DIR/kamailio.log"
fi
carrier callee "$SCEN/callee_uas.xml" 5094 || tv_fail "4: the callee did not start"
CK=$CARRIER_PID
phone call4 0691234567 "$TV_DIR/phone_uncharged.xml" || { tv_fail "4: the phone's call through Kamailio"; tail -20 "$TV_DIR/call4.out"; }
ok=1
carrier_ok callee "$CK" || ok=0
grep -q "trunk-out: relayed sip:069" "$TV_DIR/kamailio.log" || { ok=0; tv_fail "4: Kamailio relayed no INVITE"; tail -20 "$TV_DIR/kamailio.log"; }
[ "$ok" = 1 ] && tv_log "ok: 4: challenged and relayed by Kamailio to the callee, which got the BYE"

# 5. baresip as 202 through carrier A.
carrier carrierA2 "$SCEN/carrier_uas.xml" 5091 -set user carrierA -set pass "$PASS_A" || tv_fail "5: carrier A did not start"
CA=$CARRIER_PID
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 202 "$P202" "$SIP_PORT" 5076 40 "$TV_DIR/baresip.out"
exec 7>"$BHOME/in"
tv_wait_for 15 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" || tv_fail "5: baresip did not register"
printf '/dial sip:0891234567@localhost\n' >&7
if tv_wait_for 20 grep -qaE "Call established|call established" "$TV_DIR/baresip.out"; then
    # The carrier has the call once its ACK arrived.
    tv_wait_for 10 grep -aq "^ACK " "$TV_DIR/carrierA2.msg" || true
    printf '/hangup\n' >&7
    if carrier_ok carrierA2 "$CA" && grep -aq "^BYE " "$TV_DIR/carrierA2.msg"; then
        tv_log "ok: 5: baresip as 202 called out through carrier A and hung up"
    else
        tv_fail "5: carrier A got no BYE from baresip's call"
    fi
else
    tv_fail "5: baresip's call was not established"; tail -20 "$TV_DIR/baresip.out"
fi
printf '/quit\n' >&7
exec 7>&-

cat "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" | sip_has -F -e "$PASS_A" -e "$PASS_B" && tv_fail "a trunk password is in the log"
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${TRUNK_OUT_KEEP:-}" ] && rm -rf "$TRUNK_OUT_KEEP" && cp -r "$TV_DIR" "$TRUNK_OUT_KEEP"
tv_finish
