#!/bin/bash
# TAPI line messages and CSTA requests in SOAP with real peers, in the
# test's own network namespace (extensions 61 to 63 on "localhost"):
# baresip registered as 61 answers every call by itself, sipp UAS phones
# are registered as 62 (answers) and 63 (rings only).
#   1. a sipp TAPI client of 61 (tapi/line_client.xml) subscribes to
#      "x-tapi" and sends MakeCall on line 3 to 62 as an in-dialog NOTIFY:
#      baresip is rung and answers, 62 gets the call; the client receives
#      the LINE_CALLSTATE messages of line 3 in order (RINGBACK while
#      baresip rings, CONNECTED); Drop ends the call (62 gets BYE) and
#      DISCONNECTED follows; CloseCall is answered with LINE_CLOSE;
#   2. SOAP from a trusted address (curl): MakeCall "doNotPrompt" for 61
#      to 62 rings baresip, which answers by itself, and 62 gets the call;
#      ClearCall with the answered call id ends it;
#   3. a sipp UAC (as 62) calls 63, whose phone rings; SOAP DirectedPickup
#      for 61 picks it up: baresip answers, the caller talks, 63 gets CANCEL;
#   4. a TAPI client of 62 subscribed all along gets none of 61's messages,
#      LINE_CLOSE included; every SOAP answer passes xmllint; the log has
#      "TAPI: Click to dial to 62".
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
tv_require baresip sipp sox xmllint curl
SIP_PORT=5060
PORT=18098
S="$HERE/tapi"

tv_netns_setup
tv_default_dir 61 3 || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><ip_http_port>%s</ip_http_port><ip_https_port></ip_https_port><soap_trusted_ip>127.0.0.1</soap_trusted_ip></pbx-config>\n' \
    "$PORT" >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp "$PORT" || { tv_fail "no web port"; exit 1; }
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || tv_fail "sox could not make the tone"
udp_bound() { tv_ns ss -lun "sport = :$1" | sip_has ":$1"; }
log_has() { grep -qa "$@" "$TV_DIR"/log-*.txt 2>/dev/null; }
phone() {   # name port scenario seconds
    (cd "$TV_DIR" && exec timeout "$4" ip netns exec "$TV_NS" sipp -sf "$3" -i 127.0.0.1 -p "$2" -mp $((6000 + $2 % 1000 * 4)) \
        -m 1 -nostdin -timeout "$(($4 - 5))s" -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null) &
    eval "PID_$1=\$!"
    tv_wait_for 10 udp_bound "$2" || tv_fail "$1 does not listen on $2"
}
phone_done() {   # name what
    local pid="PID_$1"
    if wait "${!pid}"; then tv_log "ok: $2"; else tv_fail "$2 (sipp $1)"; tail -5 "$TV_DIR/$1.out"; fi
}
answered() { grep -aciE "Call established" "$TV_DIR/baresip.out"; }
N=0
soap() {   # body: the answer in $A, the status in $ST
    N=$((N + 1))
    printf '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' \
        "$1" >"$TV_DIR/req-$N.xml"
    ST=$(tv_ns timeout 30 curl -s -o "$TV_DIR/ans-$N.xml" -w '%{http_code}' -H 'Content-Type: text/xml; charset=utf-8' \
        --data-binary "@$TV_DIR/req-$N.xml" "http://127.0.0.1:$PORT/soap" || true)
    A="$(cat "$TV_DIR/ans-$N.xml" 2>/dev/null)"
    xmllint --noout "$TV_DIR/ans-$N.xml" 2>/dev/null || tv_fail "SOAP answer $N is not well-formed: ${A:0:200}"
}

BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 61 "$P61" "$SIP_PORT" 5161 60 "$TV_DIR/baresip.out" ";answermode=auto"
exec 7>"$BHOME/in"
tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" || tv_fail "baresip did not register as 61"
sleep 1.2   # paced: the exchange blocks an address with several unauthenticated requests a second
sip_register_port 62 "$P62" 5162 "$SIP_PORT" || exit 1
sleep 1.2   # paced, as above
sip_register_port 63 "$P63" 5163 "$SIP_PORT" || exit 1
sleep 1.2   # paced, as above

# 1. The TAPI line client, and a TAPI client of 62 that must hear nothing of it.
printf 'SEQUENTIAL\n62;[authentication username=62 password=%s]\n' "$P62" >"$TV_DIR/watch.csv"
(cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$S/watcher.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5262 -inf "$TV_DIR/watch.csv" -m 1 -nostdin -timeout 90s -trace_msg -message_file "$TV_DIR/watch.msg" \
    >"$TV_DIR/watch.out" 2>&1 </dev/null) &
tv_wait_for 15 grep -sqa "^SIP/2.0 200" "$TV_DIR/watch.msg" || tv_fail "62's TAPI client did not subscribe"
sleep 1.2   # paced, as above: the next phone is challenged too
phone dest1 5162 "$HERE/csta_control/destination.xml" 40
printf 'SEQUENTIAL\n61;[authentication username=61 password=%s];62\n' "$P61" >"$TV_DIR/line.csv"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$S/line_client.xml" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 \
    -p 5261 -inf "$TV_DIR/line.csv" -m 1 -nostdin -timeout 50s -timeout_error -trace_msg \
    -message_file "$TV_DIR/line.msg" >"$TV_DIR/line.out" 2>&1 </dev/null) &&
    tv_log "ok: the TAPI client's MakeCall, Drop and CloseCall were answered" ||
    { tv_fail "the TAPI client"; tail -5 "$TV_DIR/line.out"; }
phone_done dest1 "62 got the TAPI MakeCall's call and its BYE after Drop"
got=$(awk '/message received/ { r = 1 } /message sent/ { r = 0 } r && /^(Param1|Message: LINE_CLOSE|Line)/' "$TV_DIR/line.msg" |
    tr -d '\r' | paste -sd' ')
want="Line: 3 Param1: LINECALLSTATE_RINGBACK Line: 3 Param1: LINECALLSTATE_CONNECTED Line: 3 Param1: LINECALLSTATE_DISCONNECTED Message: LINE_CLOSE Line: 3"
[ "$got" = "$want" ] && tv_log "ok: LINE_CALLSTATE RINGBACK, CONNECTED, DISCONNECTED, then LINE_CLOSE, all for line 3" ||
    tv_fail "TAPI messages: $got"
[ "$(answered)" -ge 1 ] && tv_log "ok: baresip (61) answered the TAPI call" || tv_fail "baresip did not answer"
log_has "TAPI: Click to dial to 62" && tv_log "ok: the click-to-dial line" || tv_fail "no click-to-dial line"
# The SendNotify of LINE_CLOSE went out before the client's own NOTIFY arrived.
grep -qa "LINE_CLOSE\|LINE_CALLSTATE" "$TV_DIR/watch.msg" && tv_fail "62's TAPI client got 61's line messages" ||
    tv_log "ok: 62's TAPI client got none of 61's line messages (LINE_CLOSE stays with the account)"

# 2. SOAP MakeCall "doNotPrompt", then ClearCall.
phone dest2 5162 "$HERE/csta_control/destination.xml" 40
before=$(answered)
soap '<MakeCall><callingDevice>61</callingDevice><calledDirectoryNumber>62</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>'
call=$(sed -n 's:.*<csta\:callID>\([^<]*\)</csta\:callID>.*:\1:p' "$TV_DIR/ans-$N.xml")
[ "$ST" = 200 ] && [ -n "$call" ] && echo "$A" | sip_has "<csta:deviceID>61@localhost</csta:deviceID>" &&
    tv_log "ok: SOAP MakeCall answered with call id $call" || tv_fail "SOAP MakeCall: $ST ${A:0:300}"
tv_wait_for 20 grep -sqa "INVITE sip:62" "$TV_DIR/dest2.msg" && tv_wait_for 10 grep -sqa "^ACK" "$TV_DIR/dest2.msg" &&
    tv_log "ok: 62 got the SOAP MakeCall's call" || tv_fail "62 did not get the SOAP MakeCall's call"
[ "$(answered)" -gt "$before" ] && tv_log "ok: baresip answered the SOAP MakeCall by itself" ||
    tv_fail "baresip did not answer the SOAP MakeCall"
soap "<ClearCall><callToBeCleared>$call</callToBeCleared></ClearCall>"
[ "$ST" = 200 ] && echo "$A" | sip_has "<csta:ClearCallResponse></csta:ClearCallResponse>" &&
    tv_log "ok: SOAP ClearCall answered" || tv_fail "SOAP ClearCall: $ST ${A:0:300}"
phone_done dest2 "62 got BYE after ClearCall"

# 3. A call to 63 rings there; SOAP DirectedPickup takes it to 61.
phone ring63 5163 "$S/ringing.xml" 40
before=$(answered)
(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/calls_e2e/uac_talk.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5172 -mp 46000 -s 63 -set from 62 -set host localhost -au 62 -ap "$P62" -m 1 -nostdin \
    -timeout 30s -timeout_error >"$TV_DIR/uac.out" 2>&1 </dev/null) &
UAC=$!
tv_wait_for 20 grep -sqa "INVITE sip:63" "$TV_DIR/ring63.msg" || tv_fail "63 was not rung"
soap '<DirectedPickup><callToBePickedUp></callToBePickedUp><requestingDevice>61@localhost</requestingDevice><ringingUser>63</ringingUser></DirectedPickup>'
[ "$ST" = 200 ] && echo "$A" | sip_has "<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>" &&
    tv_log "ok: SOAP DirectedPickup answered" || tv_fail "SOAP DirectedPickup: $ST ${A:0:300}"
wait "$UAC" && tv_log "ok: the caller of 63 was answered and talked" || { tv_fail "the call to 63 failed"; tail -5 "$TV_DIR/uac.out"; }
phone_done ring63 "63 rang and got CANCEL"
[ "$(answered)" -gt "$before" ] && tv_log "ok: baresip (61) answered the pickup by itself" ||
    tv_fail "baresip did not answer the pickup"

printf '/quit\n' >&7 2>/dev/null
exec 7>&-
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
