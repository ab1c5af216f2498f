#!/bin/bash
# A CSTA client watches a call, with real peers in the test's own network
# namespace:
#   1. two python3 CSTA clients (csta/csta_watch.py), one on the plain web
#      port and one through gnutls-cli on the TLS port, are refused
#      MonitorStart without a session, refused a wrong web password, log in
#      as 40, read the caps, the device list (answer, then the "9999"
#      follow-up) and 40's logical device information; the plain client
#      monitors 40, the TLS client 41 (a device's events go to its monitor
#      with the smallest id only); every answer and event passes
#      xmllint --noout;
#   2. baresip registers as 40: BackInServiceEvent;
#   3. a sipp UAC as 41 calls 40 and baresip answers: 40's DeliveredEvent,
#      EstablishedEvent and ConnectionClearedEvent in order, and 41's
#      ServiceInitiated, Originated, Delivered, Established and
#      ConnectionCleared events over TLS;
#   4. baresip quits and unregisters: OutOfServiceEvent;
#   5. a client that sends 20000 requests and never reads is closed
#      instead of held (at most 1 MiB pending);
#   6. the exchange's log holds the session lines and no event was dropped
#      for a live session.
. "$(dirname "$0")/lib.sh"
tv_require baresip sipp sox xmllint gnutls-cli python3
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
SIP_PORT=5060
PORT=18095
TLS_PORT=18445
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'

tv_netns_setup
tv_default_dir 40 2 || exit 1
WEB40=$(tv_web_password 40)
[ -n "$WEB40" ] || { tv_fail "no web password for 40"; exit 1; }
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><ip_http_port>%s</ip_http_port><ip_https_port>%s</ip_https_port></pbx-config>\n' \
    "$PORT" "$TLS_PORT" >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
tv_wait_port tcp "$PORT" || { tv_fail "no web port"; exit 1; }
tv_wait_port tcp "$TLS_PORT" || { tv_fail "no TLS web port"; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
has() { grep -qaE "$2" "$1" 2>/dev/null; }
count() { grep -caE "$2" "$1" 2>/dev/null; }

# 1. The two clients, in the background until STOP appears.
STOP="$TV_DIR/stop"
for mode in tcp tls; do
    p=$PORT dev=40; [ "$mode" = tls ] && p=$TLS_PORT dev=41
    tv_ns timeout 80 python3 "$HERE/csta/csta_watch.py" "$mode" 127.0.0.1 "$p" 40 "$WEB40" localhost "$STOP" 75 "$dev" "$PRIO" \
        >"$TV_DIR/$mode.out" 2>&1 &
    eval "PID_$mode=\$!"
done
for mode in tcp tls; do
    tv_wait_for 20 has "$TV_DIR/$mode.out" '^ready' && tv_log "ok: $mode client logged in and monitors its device" ||
        tv_fail "$mode client not ready: $(cat "$TV_DIR/$mode.out")"
done

# 2. baresip registers as 40 and answers by itself.
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 40 "$P40" "$SIP_PORT" 5041 70 "$TV_DIR/baresip.out" ";answermode=auto"
exec 7>"$BHOME/in"
tv_wait_for 20 has "$TV_DIR/tcp.out" '^event BackInServiceEvent 40 ' && tv_log "ok: baresip registered: BackInServiceEvent" ||
    tv_fail "no BackInServiceEvent: $(grep -a event "$TV_DIR/tcp.out" | cut -c1-60)"

# 3. sipp as 41 calls 40.
(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/calls_e2e/uac_talk.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5071 -mp 46000 -s 40 -set from 41 -set host localhost -au 41 -ap "$P41" -m 1 -nostdin \
    -timeout 30s -timeout_error >"$TV_DIR/uac.out" 2>&1 </dev/null) && tv_log "ok: 41 called 40, baresip answered" ||
    { tv_fail "the call 41 -> 40 failed"; tail -15 "$TV_DIR/uac.out"; }
tv_wait_for 10 has "$TV_DIR/tcp.out" "^event ConnectionClearedEvent 40 " || tv_fail "no ConnectionClearedEvent for 40"
tv_wait_for 10 has "$TV_DIR/tls.out" "^event ConnectionClearedEvent 41 " || tv_fail "no ConnectionClearedEvent for 41"
order=$(grep -aoE '^event [A-Za-z]+ 41' "$TV_DIR/tls.out" | cut -d' ' -f2 | tr '\n' ' ')
[ "$order" = "ServiceInitiatedEvent OriginatedEvent DeliveredEvent EstablishedEvent ConnectionClearedEvent " ] &&
    tv_log "ok: 41's events over TLS: $order" || tv_fail "41's events over TLS: $order"
# Ordered as the call ran.
order=$(grep -aoE '^event [A-Za-z]+ 40' "$TV_DIR/tcp.out" | cut -d' ' -f2 | tr '\n' ' ')
[ "$order" = "BackInServiceEvent DeliveredEvent EstablishedEvent ConnectionClearedEvent " ] &&
    tv_log "ok: 40's events in order: $order" || tv_fail "40's events: $order"

# 4. baresip quits and unregisters.
printf '/quit\n' >&7 2>/dev/null
tv_wait_for 15 has "$TV_DIR/tcp.out" '^event OutOfServiceEvent 40 ' && tv_log "ok: baresip unregistered: OutOfServiceEvent" ||
    tv_fail "no OutOfServiceEvent"
exec 7>&-
touch "$STOP"
for mode in tcp tls; do
    eval "pid=\$PID_$mode"
    if wait "$pid"; then
        tv_log "ok: $mode client: $(tail -1 "$TV_DIR/$mode.out")"
    else
        tv_fail "$mode client: $(grep -a FAIL "$TV_DIR/$mode.out")"
    fi
done

# 5. A client that asks and never reads is closed, not held.
out=$(tv_ns timeout 60 python3 "$HERE/csta/csta_no_reader.py" 127.0.0.1 "$PORT" 2>&1) &&
    tv_log "ok: a client that never reads is closed: $out" || tv_fail "a client that never reads: $out"
LOG | sip_has "has too much unsent output, closing" || tv_fail "no line for the unsent output"

# 6. The log.
LOG | sip_has "CSTA: StartApplicaitonSession Request failed for 40@localhost" && tv_log "ok: failed logins logged" ||
    tv_fail "no failed-login line"
LOG | sip_has "CSTA: Permission denied for MonitorStart" && tv_log "ok: refusals logged" || tv_fail "no refusal line"
LOG | sip_has "CSTA: Invalid or no session to send event" && tv_fail "an event found no session"
if [ "$TV_FAILED" != 0 ]; then
    for mode in tcp tls; do tv_log "---- $mode client ----"; cut -c1-150 "$TV_DIR/$mode.out"; done
fi
tv_finish
