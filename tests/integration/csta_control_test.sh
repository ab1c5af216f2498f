#!/bin/bash
# A CSTA client controls a call and a phone's features, with real peers in
# the test's own network namespace (extensions 41 to 43 on "localhost"):
#   1. baresip registers as 41 and answers every call by itself; a sipp UAS
#      registered as 42 answers and waits for the exchange's BYE;
#   2. the python3 client (csta/csta_control.py) on the web port logs in as
#      41 and monitors it; a MakeCall for 42 is refused
#      ("privilegeViolationOnSpecifiedDevice"); MakeCall "doNotPrompt" from
#      41 to 42 rings baresip, which answers, and 42 gets the INVITE: the
#      client sees EstablishedEvent; HoldCall gives a HeldEvent,
#      RetrieveCall a second EstablishedEvent; ClearConnection ends the
#      call (42 gets BYE) and ConnectionClearedEvent follows;
#   3. SetDoNotDisturb "true" gives a DoNotDisturbEvent and GetDoNotDisturb
#      reads it back; SetForwarding immediate to 43 gives a ForwardingEvent
#      and GetForwarding lists it; every answer and event passes
#      xmllint --noout;
#   4. with forwarding left on, a sipp UAC as 42 calling 41 reaches a sipp
#      UAS registered as 43, and baresip (41) is not rung again;
#   5. the log holds the refusal line.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
tv_require baresip sipp sox xmllint python3
SIP_PORT=5060
PORT=18096

tv_netns_setup
tv_default_dir 41 3 || exit 1
W41=$(tv_web_password 41)
[ -n "$W41" ] || { tv_fail "no web password for 41"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><ip_http_port>%s</ip_http_port><ip_https_port></ip_https_port></pbx-config>\n' \
    "$PORT" >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
tv_wait_port tcp "$PORT" || { tv_fail "no web port"; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
has() { grep -qaE "$2" "$1" 2>/dev/null; }

# 1. The phones.
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 41 "$P41" "$SIP_PORT" 5041 60 "$TV_DIR/baresip.out" ";answermode=auto"
exec 7>"$BHOME/in"
tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" || {
    tv_fail "baresip did not register as 41"; tail -10 "$TV_DIR/baresip.out"; }
sip_register_port 42 "$P42" 5074 "$SIP_PORT" || { tv_fail "42 did not register"; exit 1; }
(cd "$TV_DIR" && exec timeout 45 ip netns exec "$TV_NS" sipp -sf "$HERE/csta_control/destination.xml" -i 127.0.0.1 \
    -p 5074 -mp 6200 -m 1 -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/dest.msg" \
    >"$TV_DIR/dest.out" 2>&1 </dev/null) &
DEST=$!
udp_bound() { tv_ns ss -lun "sport = :$1" | sip_has ":$1"; }
tv_wait_for 10 udp_bound 5074 || tv_fail "42's sipp does not listen"

# 2-3. The client.
if tv_ns timeout 60 python3 "$HERE/csta/csta_control.py" 127.0.0.1 "$PORT" 41 "$W41" localhost 42 42 43 \
    >"$TV_DIR/client.out" 2>&1; then
    tv_log "ok: the client: $(grep -c '^ok:' "$TV_DIR/client.out") checks passed"
else
    tv_fail "the client: $(grep -a FAIL "$TV_DIR/client.out")"
fi
grep -a '^ok:' "$TV_DIR/client.out" | sed 's/^/  /'
if wait "$DEST"; then
    tv_log "ok: 42 got the INVITE, answered and was ended with BYE"
else
    tv_fail "42's call failed"; tail -5 "$TV_DIR/dest.out"
fi
has "$TV_DIR/baresip.out" "Incoming call from|answering call .* from|Call answered|call established" &&
    tv_log "ok: baresip (41) was rung by MakeCall" || tv_fail "baresip (41) was not rung"

# 4. A call to 41 goes to 43 now.
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || tv_fail "sox could not make the tone"
sip_register_port 43 "$P43" 5076 "$SIP_PORT" || tv_fail "43 did not register"
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/csta_control/destination.xml" -i 127.0.0.1 \
    -p 5076 -mp 6300 -m 1 -nostdin -timeout 30s -timeout_error >"$TV_DIR/fwd.out" 2>&1 </dev/null) &
FWD=$!
tv_wait_for 10 udp_bound 5076 || tv_fail "43's sipp does not listen"
rung=$(grep -acE "Incoming call from|answering call" "$TV_DIR/baresip.out")
[ "$rung" -ge 1 ] || tv_fail "the MakeCall ring is not in baresip's output"
(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/calls_e2e/uac_talk.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5073 -mp 46000 -s 41 -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 -nostdin \
    -timeout 30s -timeout_error >"$TV_DIR/uac.out" 2>&1 </dev/null) || { tv_fail "the call 42 -> 41 failed"; tail -5 "$TV_DIR/uac.out"; }
if wait "$FWD"; then
    tv_log "ok: with forwarding to 43, 42's call to 41 was answered by 43"
else
    tv_fail "43 did not get the forwarded call"; tail -5 "$TV_DIR/fwd.out"
fi
[ "$(grep -acE "Incoming call from|answering call" "$TV_DIR/baresip.out")" = "$rung" ] &&
    tv_log "ok: baresip (41) was not rung" || tv_fail "baresip (41) was rung although forwarded"

# 5. The log.
LOG | sip_has "CSTA: Permission denied for 42@localhost" && tv_log "ok: the refusal is logged" ||
    tv_fail "no refusal line"
printf '/quit\n' >&7 2>/dev/null
exec 7>&-
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
