#!/usr/bin/env bash
# The calling-card dialogue end to end, in a network namespace with loopback
# only, against tolvard on a fresh working directory with the default
# configuration for the extensions 201 and 202 on "localhost", three
# calling-card accounts (800; 801 with callback; 802 with a card server)
# and a domain dial plan that sends 089... to a carrier (a sipp UAS on
# 5091, with rates). The phone is sipp as 201, which plays its keys as RFC
# 4733 events (sipp's dtmf_2833_*.pcap captures):
#   1. 800: extension 201, its PIN, 0891234567, "#": the carrier gets the
#      INVITE for 0891234567 and answers, the call is charged (advice of
#      charge INFOs to the phone, 201's credit lower in the saved users
#      table), and the phone's BYE reaches the carrier;
#   2. 801 (callback card, left in early media): extension 201 and five
#      wrong PINs: "Extcall: Too many wrong PIN entries" and 486 to the
#      phone;
#   3. 802 with a calling-card server (python3 http.server): "201#" is sent
#      as CallingCardLogin (found, credit, no PIN), then "0891234567#" as
#      CallingCardCredit (60 s granted, three destinations): the first one
#      reaches the carrier; the server saw both SOAPAction and Content-Type
#      header pairs;
#   4. 802 with the account 909, for which the server answers 500:
#      "CallingCard: Received http code 500", the call goes on to the
#      wrong-id prompt until the phone hangs up.
#   5. baresip as 202 calls the card 800 and types the keys of 1 (its own
#      RFC 4733 events): the number reaches the carrier; baresip hangs up.
# Usage: tests/integration/extcall_test.sh BUILD_DIR
# (EXTCALL_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, baresip, python3, espeak-ng, sox, iproute2; a missing tool or a
# peer that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp baresip espeak-ng sox ip timeout
[ -x "$PY" ] || { tv_fail "$PY is missing"; exit 1; }
sip_require_dtmf_pcaps "0123456789*#" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
SCEN="$HERE/extcall"
SIP_PORT=5060
CARD_PORT=8099
tv_netns_setup
tv_default_dir 201 2 || exit 1
# Keys replayed from the same capture carry the same RTP timestamp, so two
# equal keys in a row count as one event: 201's PIN has no such pair.
PIN201=472583
sed -i "0,/<Column name=\"mb_pin\">[0-9]*</s//<Column name=\"mb_pin\">$PIN201</" "$TV_DIR/default.xml"
grep -q "name=\"mb_pin\">$PIN201<" "$TV_DIR/default.xml" || { tv_fail "201's PIN not set"; exit 1; }

rows=""
n=3
for card in 800:1:: 801:2:true: "802:3::http://127.0.0.1:$CARD_PORT/card"; do
    IFS=: read -r name id callback server <<<"$card"
    [ "$name" = 802 ] && server="http://127.0.0.1:$CARD_PORT/card"
    rows+="$(entry user_alias $n user $n domain 1 name "$name")"
    rows+="$(entry users $n alias $n domain 1 type callingcards id "$id")"
    rows+="$(entry callingcards "$id" callback "$callback" server "$server")"
    n=$((n + 1))
done
rows+="$(entry trunks 1 name Carrier type gateway domain 1 reg_registrar 127.0.0.1:5091 cur EUR send_email false)"
rows+="$(entry dial_plan 1 name out domain 1)"
rows+="$(entry dial_plan_entry 1 id 1 preference 10 trunk 1 pattern '089*' replacement '089*')"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column country_code 49)$(column area_code 30)$(column default_dialplan 1)|" \
    "$TV_DIR/default.xml"
sed -i -e "s|<SetEntry table=\"users\" row=\"1\">|&$(column credit 10)|" "$TV_DIR/default.xml"
grep -q 'table="callingcards"' "$TV_DIR/default.xml" && grep -q 'name="credit">10<' "$TV_DIR/default.xml" ||
    { tv_fail "rows not added to default.xml"; exit 1; }
mkdir -p "$TV_DIR/rates"
printf '<?xml version="1.0" encoding="utf-8"?>\n<row><trunk>1</trunk><name>Munich</name><prefix>089</prefix><price>0.10</price><period>2</period><upfront>0.05</upfront></row>\n' \
    >"$TV_DIR/rates/1.xml"
printf '1' >"$TV_DIR/rates/index.txt"

# The prompts of the dialogue, short, and the waiting noise.
tv_make_prompts "$TV_DIR/audio_en" ex_enter_extension_number=extension ex_enter_access_code=pin \
    ex_wrong_pin_try_again=wrong ex_enter_number=number ex_wrong_id=unknown ex_permission=denied \
    ex_not_allowed=no ex_empty=empty busy=busy pb_hold=hold ex_your_credit=credit ex_disconnected=over \
    mb_use_other_caller_id=other bi_press_2=two || exit 1
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/noise.wav" synth 1 whitenoise vol 0.05 ||
    { tv_fail "sox could not make the noise"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

tv_ns timeout 200 "$PY" "$SCEN/card_server.py" "$CARD_PORT" "$TV_DIR/card_requests.json" \
    >"$TV_DIR/card_server.out" 2>&1 &
sip_wait_listen 100 tcp tv_ns "$CARD_PORT" || { tv_fail "the card server did not start"; cat "$TV_DIR/card_server.out"; exit 1; }

tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
tv_wait_for 20 sh -c "cat '$TV_DIR'/log-*.txt 2>/dev/null | grep -qF 'Table rates: Finished reading 1 rows'" ||
    tv_fail "the rates table was not read"

carrier() {   # name
    (cd "$TV_DIR" && exec timeout 90 ip netns exec "$TV_NS" sipp -sf "$HERE/trunk_out/callee_uas.xml" -i 127.0.0.1 \
        -p 5091 -m 1 -nostdin -timeout 80s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null) &
    CARRIER_PID=$!
    sip_wait_udp ip netns exec "$TV_NS" 5091
}
carrier_ok() {   # name pid
    wait "$2"
    local rc=$?
    [ "$rc" = 0 ] || { tv_fail "$1: sipp ended with $rc"; tail -15 "$TV_DIR/$1.out"; }
    [ "$rc" = 0 ]
}

# The phone's scenario: how it is answered, its keys, and what follows.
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
EARLY='  <recv response="183"/>'
OK_INFO='  <recv request="INFO"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
    ]]>
  </send>'
BYE='  <send retrans="500">
    <![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: 3 BYE
      Max-Forwards: 70
      Content-Length: 0
    ]]>
  </send>
  <recv response="200"/>'
CHARGED="$OK_INFO
$OK_INFO
  <pause milliseconds=\"1000\"/>
$BYE"
REFUSED='  <recv response="486"/>
  <send>
    <![CDATA[
      ACK sip:[service]@[$host] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-1];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0
    ]]>
  </send>'
ENDS="  <pause milliseconds=\"3000\"/>
$BYE"

# Keys as RFC 4733 captures with a pause between them; "," waits longer.
keys_xml() { sip_keys_xml "$1" 450 2500; }
# Runs the phone; succeeds when its scenario ran through.
phone() {   # name card answer keys after
    "$PY" - "$SCEN/card_call.xml" "$TV_DIR/$1.xml" "$3" "$(keys_xml "$4")" "$5" <<'PY'
import sys
text = open(sys.argv[1]).read()
text = text.replace("@ANSWER@", sys.argv[3]).replace("@KEYS@", sys.argv[4]).replace("@AFTER@", sys.argv[5])
open(sys.argv[2], "w").write(text)
PY
    (cd "$TV_DIR" && timeout 120 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5072 -mp 6100 -s "$2" -set from 201 -set host localhost -au 201 -ap "$P201" -m 1 \
        -nostdin -timeout "${PHONE_TIMEOUT:-100}s" -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null)
}
credit_of_201() { sed -n 's/.*<credit>\([^<]*\)<.*/\1/p' "$TV_DIR/users/1.xml" 2>/dev/null; }

# 1. Extension, PIN, number and "#" on card 800.
carrier carrier1 || { tv_fail "1: the carrier did not start"; exit 1; }
C1=$CARRIER_PID
phone call1 800 "$ANSWERED" "201,${PIN201},0891234567#" "$CHARGED" ||
    { tv_fail "1: the phone's card call"; tail -20 "$TV_DIR/call1.out"; grep -aE "^(SIP/2.0|[A-Z]+ sip)" "$TV_DIR/call1.msg" | head -20; }
ok=1
if carrier_ok carrier1 "$C1"; then
    grep -aq "^INVITE sip:[^ ]*891234567" "$TV_DIR/carrier1.msg" || { ok=0; tv_fail "1: the carrier's INVITE: $(grep -a -m1 '^INVITE' "$TV_DIR/carrier1.msg")"; }
    grep -aq "^BYE " "$TV_DIR/carrier1.msg" || { ok=0; tv_fail "1: the carrier got no BYE"; }
else
    ok=0
fi
charged() { credit=$(credit_of_201); [ -n "$credit" ] && [ "$credit" != 10 ]; }
credit=""
tv_wait_for 5 charged
"$PY" -c "import sys; sys.exit(0 if float('${credit:-10}') < 10 else 1)" 2>/dev/null ||
    { ok=0; tv_fail "1: 201's saved credit is '$credit'"; }
[ "$ok" = 1 ] && tv_log "ok: 1: card 800 with extension, PIN, number and #: out through the carrier, charged (credit $credit), ended"
keep() { [ -n "${EXTCALL_KEEP:-}" ] && rm -rf "$EXTCALL_KEEP" && cp -r "$TV_DIR" "$EXTCALL_KEEP"; }
[ -n "${EXTCALL_ONLY_FIRST:-}" ] && { keep; tv_finish; exit; }

# 2. Five wrong PINs on the callback card 801.
WRONG=572583   # not the PIN, and no equal keys in a row across entries
phone call2 801 "$EARLY" "201,${WRONG},${WRONG},${WRONG},${WRONG},${WRONG}" "$REFUSED"
rc=$?
ok=1
[ "$rc" = 0 ] || { ok=0; tv_fail "2: the phone's call did not end with 486 ($rc)"; tail -20 "$TV_DIR/call2.out"; grep -aE "^(SIP/2.0|[A-Z]+ sip)" "$TV_DIR/call2.msg" | head -20; }
grep -aq "^SIP/2.0 486 Busy Here" "$TV_DIR/call2.msg" || { ok=0; tv_fail "2: no '486 Busy Here' at the phone"; }
LOG | sip_has -F "Extcall: Too many wrong PIN entries" || { ok=0; tv_fail "2: no 'Too many wrong PIN entries' in the log"; }
[ "$ok" = 1 ] && tv_log "ok: 2: five wrong PINs on callback card 801 ended with 486"

# 3. The card server logs 201 in and grants talk time to three numbers.
carrier carrier3 || tv_fail "3: the carrier did not start"
C3=$CARRIER_PID
phone call3 802 "$ANSWERED" "201#,0891234567#" "$CHARGED" ||
    { tv_fail "3: the phone's card call"; tail -20 "$TV_DIR/call3.out"; }
ok=1
carrier_ok carrier3 "$C3" || ok=0
grep -aq "^INVITE sip:[^ ]*891234567" "$TV_DIR/carrier3.msg" || { ok=0; tv_fail "3: the carrier got no INVITE for the first destination"; }
"$PY" - "$TV_DIR/card_requests.json" <<'PY' || { ok=0; tv_fail "3: the server's requests: $(cat "$TV_DIR/card_requests.json")"; }
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1])]
login = [r for r in reqs if r["action"] == "CallingCardLogin" and r["type"] == "text/xml" and
         "<Account>201@localhost</Account>" in r["body"] and "<sns:CallingCardLogin>" in r["body"]]
credit = [r for r in reqs if r["action"] == "CallingCardCredit" and r["type"] == "application/xml" and
          "<Destination>0891234567</Destination>" in r["body"]]
sys.exit(0 if login and credit and reqs[0]["path"] == "/card" else 1)
PY
LOG | sip_has -F "SOAP: Authenticate user 201@localhost" || { ok=0; tv_fail "3: no 'SOAP: Authenticate user' line"; }
LOG | sip_has -F "SOAP: Request credit for 201@localhost" || { ok=0; tv_fail "3: no 'SOAP: Request credit for' line"; }
[ "$ok" = 1 ] && tv_log "ok: 3: card server login and credit (both header pairs), the granted number reached the carrier"

# 4. Status 500 from the card server.
phone call4 802 "$ANSWERED" "909#" "$ENDS" || { tv_fail "4: the phone's call"; tail -20 "$TV_DIR/call4.out"; }
if tv_wait_for 10 sh -c "cat '$TV_DIR'/log-*.txt | grep -qF 'CallingCard: Received http code 500'"; then
    tv_log "ok: 4: status 500 from the card server logged, the caller told the id is unknown"
else
    tv_fail "4: no 'CallingCard: Received http code 500'"
fi

# 5. baresip as 202 sends the same keys (its own RFC 4733 events) on card 800.
carrier carrier5 || tv_fail "5: the carrier did not start"
C5=$CARRIER_PID
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 202 "$P202" "$SIP_PORT" 5076 80 "$TV_DIR/baresip.out"
exec 7>"$BHOME/in"
tv_wait_for 15 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" || tv_fail "5: baresip did not register"
# baresip types each group of keys once its prompt plays, and each key
# once the exchange has the one before (the log's "Received DTMF" lines).
count_log() { LOG | grep -cF -- "$1"; }
log_grew() { [ "$(count_log "$1")" -gt "$2" ]; }
prompts=(ex_enter_extension_number ex_enter_access_code ex_enter_number)
before=()
for p in "${prompts[@]}"; do before+=("$(count_log "$p")"); done
printf '/dial sip:800@localhost\n' >&7
if tv_wait_for 20 grep -qaE "Call established|call established" "$TV_DIR/baresip.out"; then
    group=0
    tv_wait_for 10 log_grew "${prompts[0]}" "${before[0]}" || tv_fail "5: no ${prompts[0]} prompt"
    for k in $(printf '201,%s,0891234567#' "$PIN201" | fold -w1); do
        if [ "$k" = , ]; then
            group=$((group + 1))
            tv_wait_for 10 log_grew "${prompts[$group]}" "${before[$group]}" ||
                { tv_fail "5: no ${prompts[$group]} prompt"; break; }
            continue
        fi
        n=$(count_log "Received DTMF $k")
        printf '%s' "$k" >&7
        # The rest would wait in vain as well.
        tv_wait_for 10 log_grew "Received DTMF $k" "$n" || { tv_fail "5: the key $k did not arrive"; break; }
    done
    if tv_wait_for 20 grep -aq "^INVITE sip:[^ ]*891234567" "$TV_DIR/carrier5.msg"; then
        # baresip hangs up once the carrier's call is up (its ACK came).
        tv_wait_for 10 grep -aq "^ACK " "$TV_DIR/carrier5.msg" || tv_fail "5: the carrier's call was not answered"
        printf '/hangup\n' >&7
        if carrier_ok carrier5 "$C5" && grep -aq "^BYE " "$TV_DIR/carrier5.msg"; then
            tv_log "ok: 5: baresip's keys on card 800 took the call out through the carrier, hung up"
        else
            tv_fail "5: the carrier got no BYE from baresip's call"
        fi
    else
        tv_fail "5: baresip's keys did not take the call out"; tail -20 "$TV_DIR/baresip.out"
        LOG | grep -E "Received DTMF" | tail -20
    fi
else
    tv_fail "5: baresip's call was not established"; tail -20 "$TV_DIR/baresip.out"
fi
printf '/quit\n' >&7
exec 7>&-

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
LOG | sip_has -F "$PIN201" && tv_fail "201's PIN is in the log"
keep
tv_finish
