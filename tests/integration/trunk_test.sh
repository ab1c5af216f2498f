#!/usr/bin/env bash
# Trunks from outside, in a network namespace with loopback only, driven
# through the trunk_driver test program (the trunk side of the SIP server
# with its SetupTrunk handler, receive path, timers and resolver):
#   1. Kamailio as the carrier's registrar with digest authentication (qop
#      auth): the trunk registers, refreshes at half the granted 10 s, and
#      registers again with a new Kamailio after a restart;
#   2. sipp registrars answering 401 (answered once with credentials, then
#      failure), 403, 503 and nothing (the local 408 after 32 s): each a
#      TrunkStatus "Registration failed, retry after 60 seconds";
#   3. a scripted STUN server found by SRV (_stun._udp., dnsmasq): the
#      REGISTER's Contact carries the mapped address; a silent STUN server
#      gets six requests a second apart, then "No answer from STUN server"
#      and the REGISTER goes out with the local address;
#   4. INVITEs from 127.0.0.2 and 127.0.0.3 with and without ";line=" are
#      identified as the right trunk (address found by discovery, also by
#      a name that dnsmasq resolves; the line key before the address);
#   5. the whole exchange: tolvard with a trunks row pointing at Kamailio
#      sets the trunk up at start, the trunk registers, and the TrunkStatus
#      lands in the row's status and minor cells.
# Usage: tests/integration/trunk_test.sh BUILD_DIR (needs BUILD_DIR/tolvard, BUILD_DIR/trunk_driver
# and kamailio, sip-tester, dnsmasq-base, python3, iproute2).
# Bounded in time; cleans up after itself.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
. "$HERE/sip_helpers.sh"
set +e

tv_require kamailio sipp dnsmasq python3 ip
DRIVER="$TV_BUILD/trunk_driver"
[ -x "$DRIVER" ] || { tv_fail "$DRIVER is missing"; exit 1; }
MPATH=""
for d in /usr/lib/x86_64-linux-gnu/kamailio/modules /usr/lib/kamailio/modules /usr/lib64/kamailio/modules; do
    [ -e "$d/registrar.so" ] && [ -e "$d/auth.so" ] && [ -e "$d/xlog.so" ] && MPATH="$d/" && break
done
[ -n "$MPATH" ] || { tv_fail "Kamailio's modules registrar, auth, xlog not found"; exit 1; }

tv_netns_setup
WORK=$(mktemp -d "${TMPDIR:-/tmp}"/trunk-test.XXXXXX)
PIDS=()
DNSMASQ_PID=""
KAM_PID=""
cleanup_trunk() {
    set +e
    for p in "${PIDS[@]}" $KAM_PID $DNSMASQ_PID; do kill "$p" 2>/dev/null; done
    [ -s "$WORK/dnsmasq.pid" ] && kill "$(cat "$WORK/dnsmasq.pid")" 2>/dev/null
    [ -s "$WORK/kamrun/kamailio.pid" ] && kill "$(cat "$WORK/kamrun/kamailio.pid")" 2>/dev/null
    wait 2>/dev/null
    [ -n "${TRUNK_TEST_KEEP:-}" ] && rm -rf "$TRUNK_TEST_KEEP" && cp -r "$WORK" "$TRUNK_TEST_KEEP"
    rm -rf "$WORK"
    tv_cleanup
}
trap cleanup_trunk EXIT

SIP_PORT=5060
KAM_PORT=5070

# --- peers ---------------------------------------------------------------------------
sip_start_dnsmasq "$TV_NS" "$WORK" --local=/test/ --log-queries \
    --host-record=gw.trunk.test,127.0.0.3 \
    --host-record=stun-host.trunk.test,127.0.0.1 \
    --srv-host=_stun._udp.stun.trunk.test,stun-host.trunk.test,3479,0,0
sip_wait_log "$WORK/dnsmasq.log" started || { tv_fail "dnsmasq did not start"; exit 1; }

start_kamailio() {   # log file
    sed -e "s#LISTEN#127.0.0.1:$KAM_PORT#" -e "s#MPATH#$MPATH#" "$HERE/trunk/kamailio_trunk.cfg" >"$WORK/kamailio.cfg"
    mkdir -p "$WORK/kamrun"
    tv_ns kamailio -f "$WORK/kamailio.cfg" -DD -E -m 32 -M 4 -P "$WORK/kamrun/kamailio.pid" -Y "$WORK/kamrun" \
        >"$1" 2>&1 &
    KAM_PID=$!
    sip_wait_udp ip netns exec "$TV_NS" "$KAM_PORT"
}
start_kamailio "$WORK/kamailio1.log" || { tv_fail "Kamailio did not start"; cat "$WORK/kamailio1.log"; exit 1; }

register_scenario() {   # file code reason answers extra-header
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"uas_register_$2\">"
        for _ in $(seq "$4"); do
            cat <<XML
  <recv request="REGISTER"/>
  <send><![CDATA[
SIP/2.0 $2 $3
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
$5
Content-Length: 0

]]></send>
XML
        done
        echo "</scenario>"
    } >"$1"
}
start_sipp() {   # name scenario port
    (cd "$WORK" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$2" -i 127.0.0.1 -p "$3" -m 1 -nostdin \
        -trace_msg -message_file "$WORK/$1_messages.log" >"$WORK/$1.out" 2>&1 </dev/null) &
    PIDS+=($!)
}
register_scenario "$WORK/uas401.xml" 401 Unauthorized 2 'WWW-Authenticate: Digest realm="c.test", nonce="n[call_number]", qop="auth"'
register_scenario "$WORK/uas403.xml" 403 Forbidden 1 ""
register_scenario "$WORK/uas503.xml" 503 "Service Unavailable" 1 ""
register_scenario "$WORK/uas200stun.xml" 200 OK 1 "Contact: <sip:x@127.0.0.1>;expires=3600"
register_scenario "$WORK/uas200silent.xml" 200 OK 1 "Contact: <sip:x@127.0.0.1>;expires=3600"
start_sipp uas401 "$WORK/uas401.xml" 5081
start_sipp uas403 "$WORK/uas403.xml" 5082
start_sipp uas503 "$WORK/uas503.xml" 5083
start_sipp uassilent "$HERE/trunk/uas_silent.xml" 5084
start_sipp uasstun "$WORK/uas200stun.xml" 5085
start_sipp uasnostun "$WORK/uas200silent.xml" 5086
for p in 5081 5082 5083 5084 5085 5086; do
    sip_wait_udp ip netns exec "$TV_NS" "$p" || { tv_fail "sipp on port $p did not start"; exit 1; }
done
tv_ns python3 "$HERE/trunk/stun_server.py" 127.0.0.1 3479 answer "$WORK/stun_answer.log" 60 &
PIDS+=($!)
tv_ns python3 "$HERE/trunk/stun_server.py" 127.0.0.1 3480 silent "$WORK/stun_silent.log" 60 &
PIDS+=($!)
sip_wait_udp ip netns exec "$TV_NS" 3480 || { tv_fail "the STUN servers did not start"; exit 1; }

# --- the trunks ----------------------------------------------------------------------------
reg() {   # name account registrar-port more-elements
    echo "<Name>$1</Name><TrunkName>T$1</TrunkName><Account>$2</Account><Password>secret1</Password><Registrar>127.0.0.1:$3</Registrar>${4:-}"
}
tv_ns timeout 70 "$DRIVER" --nameserver 127.0.0.2 --port "$SIP_PORT" --log 8 --time 50 \
    --setup "$(reg 1 trunk1 $KAM_PORT '<Expires>10</Expires><Address>127.0.0.2</Address>')" \
    --setup "<Name>2</Name><TrunkName>T2</TrunkName><Address>gw.trunk.test</Address>" \
    --setup "$(reg 3 t3 5081)" --setup "$(reg 4 t4 5082)" --setup "$(reg 5 t5 5083)" --setup "$(reg 6 t6 5084)" \
    --setup "$(reg 7 t7 5085 '<Stun>stun.trunk.test</Stun>')" \
    --setup "$(reg 8 t8 5086 '<Stun>127.0.0.1:3480</Stun>')" \
    >"$WORK/driver.out" 2>"$WORK/driver.log" &
DRIVER_PID=$!
PIDS+=($DRIVER_PID)

sip_wait_log "$WORK/driver.out" "^linekey 2 " || { tv_fail "trunk_driver did not start"; cat "$WORK/driver.log"; exit 1; }
key1=$(awk '$1 == "linekey" && $2 == "1" {print $3}' "$WORK/driver.out")
key2=$(awk '$1 == "linekey" && $2 == "2" {print $3}' "$WORK/driver.out")
expected_key1=$(printf '1' | md5sum | cut -c1-8)
[ "$key1" = "$expected_key1" ] && tv_log "ok: line key is md5 of the name" || tv_fail "line key '$key1', expected '$expected_key1'"

count_200() { grep -c '^status 1|200 OK|Refresh interval 5 seconds$' "$WORK/driver.out"; }

# 1. Kamailio: registered, then refreshed at half the 10 s granted.
sip_wait_log "$WORK/driver.out" '^status 1|200 OK|Refresh interval 5 seconds$' 100 &&
    tv_log "ok: registered at Kamailio with digest authentication" ||
    { tv_fail "no registration at Kamailio"; cat "$WORK/driver.out"; tail -20 "$WORK/kamailio1.log"; }

# 4. Identification (trunk 2's name has been resolved by now).
invite() { tv_ns python3 "$HERE/trunk/send_invite.py" "$@"; }
invite 127.0.0.2 $SIP_PORT "sip:+4930100@127.0.0.1:$SIP_PORT" in-a
invite 127.0.0.3 $SIP_PORT "sip:+4930100@127.0.0.1:$SIP_PORT" in-b
invite 127.0.0.3 $SIP_PORT "sip:+4930100@127.0.0.1:$SIP_PORT;line=$key1" in-c
invite 127.0.0.2 $SIP_PORT "sip:+4930100@127.0.0.1:$SIP_PORT;line=$key2" in-d
invite 127.0.0.4 $SIP_PORT "sip:+4930100@127.0.0.1:$SIP_PORT" in-e
sip_wait_log "$WORK/driver.out" "^identify in-e " 30
for expect in "in-a 1" "in-b 2" "in-c 1" "in-d 2" "in-e -"; do
    grep -qx "identify $expect" "$WORK/driver.out" && tv_log "ok: identify $expect" ||
        { tv_fail "identify: expected '$expect'"; grep '^identify' "$WORK/driver.out"; }
done

# Refresh, then Kamailio restarts right after a success (the next refresh
# is 5 s away) and the trunk registers with the new one.
before=$(count_200)
tv_wait_for 30 eval '[ "$(count_200)" -gt "$before" ]'
if [ "$(count_200)" -gt "$before" ]; then tv_log "ok: refreshed ($(count_200) successes)"; else tv_fail "no refresh"; fi
kill "$(cat "$WORK/kamrun/kamailio.pid")" 2>/dev/null
wait "$KAM_PID" 2>/dev/null
start_kamailio "$WORK/kamailio2.log" || { tv_fail "Kamailio did not start again"; cat "$WORK/kamailio2.log"; }
after=$(count_200)
sip_wait_log "$WORK/kamailio2.log" "trunk-test: saved trunk1 " 300 &&
    tv_log "ok: registered again with the restarted Kamailio" ||
    { tv_fail "no registration with the restarted Kamailio"; tail -20 "$WORK/kamailio2.log"; }
tv_wait_for 15 eval '[ "$(count_200)" -gt "$after" ]'
[ "$(count_200)" -gt "$after" ] || tv_fail "no TrunkStatus 200 after the restart"
contact=$(grep -o 'trunk-test: saved trunk1 .*' "$WORK/kamailio2.log" | head -1)
case "$contact" in
*"<sip:trunk1@127.0.0.1:$SIP_PORT;transport=udp;line=$key1>"*) tv_log "ok: Contact with the line key" ;;
*) tv_fail "Contact at Kamailio: $contact" ;;
esac

# 3. STUN: mapped address in the Contact; the silent server's schedule.
sip_wait_log "$WORK/uasstun_messages.log" "REGISTER sip:" 100 || tv_fail "no REGISTER after STUN"
grep -q "^Contact: <sip:t7@198.51.100.4:40000;transport=udp;line=" "$WORK/uasstun_messages.log" &&
    tv_log "ok: Contact carries the STUN mapped address" ||
    { tv_fail "Contact without the mapped address"; grep -i "^contact" "$WORK/uasstun_messages.log"; }
n=$(wc -l <"$WORK/stun_silent.log")
span=$(awk 'NR == 1 {first = $1} {last = $1} END {printf "%.0f", (last - first) * 10}' "$WORK/stun_silent.log")
ids=$(awk '{print $2}' "$WORK/stun_silent.log" | sort -u | wc -l)
if [ "$n" -eq 6 ] && [ "$span" -ge 45 ] && [ "$span" -le 70 ] && [ "$ids" -eq 1 ]; then
    tv_log "ok: six STUN requests over 5 s, one transaction id"
else
    tv_fail "silent STUN server saw $n requests over $span tenths of a second, $ids ids"; cat "$WORK/stun_silent.log"
fi
sip_wait_log "$WORK/uasnostun_messages.log" "REGISTER sip:" 50 &&
    grep -q "^Contact: <sip:t8@127.0.0.1:$SIP_PORT;" "$WORK/uasnostun_messages.log" &&
    tv_log "ok: REGISTER with the local address after STUN gave up" || tv_fail "no REGISTER after STUN gave up"

# 2. Failures: each reported once with the retry, the 408 after 32 s.
wait "$DRIVER_PID"
for expect in "3|401 Unauthorized" "4|403 Forbidden" "5|503 Service Unavailable" "6|408 Request Timeout"; do
    if [ "$(grep -c "^status $expect|Registration failed, retry after 60 seconds\$" "$WORK/driver.out")" = 1 ]; then
        tv_log "ok: $expect"
    else
        tv_fail "expected one 'status $expect|Registration failed, retry after 60 seconds'"; grep "^status ${expect%%|*}" "$WORK/driver.out"
    fi
done
auths=$(grep -c "^Authorization: Digest" "$WORK/uas401_messages.log")
[ "$auths" = 1 ] && tv_log "ok: the 401 was answered once" || tv_fail "$auths REGISTERs with credentials to the 401 registrar"
grep -q "Registration on trunk 6 (T6) failed. Retry in 60 seconds" "$WORK/driver.log" || tv_fail "no failure log line for trunk 6"
# The log reaches its file when the driver writes it out: read at the end.
grep -q "No answer from STUN server 127.0.0.1:3480" "$WORK/driver.log" &&
    tv_log "ok: No answer from STUN server" || tv_fail "no 'No answer from STUN server' line"
grep -q "Trunk 2 (T2) is associated with the following addresses: 127.0.0.3" "$WORK/driver.log" ||
    tv_fail "trunk 2 did not discover gw.trunk.test"
grep -q "ERROR: AddressSanitizer\|runtime error" "$WORK/driver.log" && { tv_fail "driver reported an error"; grep "ALERT\|Sanitizer\|runtime error" "$WORK/driver.log" | head; }

# 5. The whole exchange, on the SIP port the driver has left.
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
"$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" >/dev/null || { tv_fail "make_default_config.sh"; exit 1; }
row="$(printf '<SetEntry table="trunks" row="1">%s%s%s%s%s%s%s%s</SetEntry>' \
    "$(column name Carrier)" "$(column type register)" "$(column domain 1)" "$(column reg_account trunk1)" \
    "$(column reg_registrar "127.0.0.1:$KAM_PORT")" "$(column reg_pass secret1)" "$(column expires 10)" \
    "$(column send_email false)")"
sed -i "s|</Config>|$row</Config>|" "$TV_DIR/default.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    >"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp 5060 || { tv_fail "tolvard did not open its SIP port"; exit 1; }
saved_before=$(grep -c "trunk-test: saved trunk1 " "$WORK/kamailio2.log")
tv_wait_for 15 grep -sqF '200 OK' "$TV_DIR/trunks/1.xml"
if grep -qF '200 OK' "$TV_DIR/trunks/1.xml" 2>/dev/null && grep -qF 'Refresh interval 5 seconds' "$TV_DIR/trunks/1.xml"; then
    tv_log "ok: tolvard's trunk registered and its status is in the row"
else
    tv_fail "trunk row without the status: $(cat "$TV_DIR/trunks/1.xml" 2>/dev/null)"
fi
tv_wait_for 5 eval '[ "$(grep -c "trunk-test: saved trunk1 " "$WORK/kamailio2.log")" -gt "$saved_before" ]'
[ "$(grep -c "trunk-test: saved trunk1 " "$WORK/kamailio2.log")" -gt "$saved_before" ] &&
    tv_log "ok: Kamailio saved tolvard's binding" || tv_fail "Kamailio saved no binding of tolvard"
tv_stop_tolvard

tv_finish
