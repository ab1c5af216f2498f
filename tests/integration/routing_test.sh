#!/usr/bin/env bash
# Routing and ringing through the call objects, in a network namespace with
# loopback only, against tolvard on a fresh working directory with the
# default configuration of tools/make_default_config.sh for the extensions
# 201 to 203 on "localhost" (201 may intercom everyone, its emergency
# destination is 200; the domain's emergency number is 911):
#   1. three baresip registered as 202 and sipp as 201 dialling 202: the
#      exchange sends three INVITEs, one to each registration, with three
#      distinct Call-IDs (tshark);
#   2. sipp as 201 dialling *90202 (intercom): again an INVITE to every
#      registration of 202;
#   3. sipp as 201 dialling 911: the emergency mail ("201 is calling 911!") waits in the e-mail spool
#      and "Calling emergency number 200 from extension 201" is logged;
#      the trunk-access handler gets the address of 200;
#   4. linphonec as 203 dialling 5551234, which no account has: the call
#      goes to the trunk-access handler with that number.
# Usage: tests/integration/routing_test.sh BUILD_DIR
# (needs sip-tester, baresip, linphone-cli, tshark, iproute2; a missing tool
# or a server that does not answer fails the test). Every wait is bounded;
# the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp baresip linphonec tshark ip
SCEN="$HERE/routing"
SIP_PORT=5060
tv_netns_setup

TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
"$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" 201 3 >"$TV_DIR/passwords.txt" ||
    { tv_fail "make_default_config.sh"; exit 1; }
P201=$(tv_password 201)
P202=$(tv_password 202)
P203=$(tv_password 203)
[ -n "$P201" ] && [ -n "$P202" ] && [ -n "$P203" ] || { tv_fail "no passwords for 201 to 203"; exit 1; }
# The domain's codes and emergency number, and 201's permissions, added to
# the rows the default configuration writes.
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column e911 911)$(column code_intercom '*90')$(column code_callcell '*00')|" \
    "$TV_DIR/default.xml"
sed -i "s|$(column display_name 'Extension 201')|&$(column picom '*')$(column edest 200)|" "$TV_DIR/default.xml"
grep -q 'name="picom"' "$TV_DIR/default.xml" && grep -q 'name="e911"' "$TV_DIR/default.xml" ||
    { tv_fail "codes not added to default.xml"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><log_event_email>true</log_event_email><email_list_performance>ops@example.org</email_list_performance><email_from>pbx@example.org</email_from></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
# Five phones share 127.0.0.1 and register at once; every request counts as
# a failed attempt of its address until a success clears the count, so a
# slow machine could block the address before the first 200. Blocking is not
# what this script checks: the address is white-listed.
tv_trust_loopback
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; exit 1; }

LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
log_holds() { LOG | sip_has -F -- "$1"; }
wait_log() { tv_wait_for "${2:-10}" log_holds "$1"; }   # text [seconds]; at least the common bound
run_sipp() {   # name dialled
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/dial.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -s "$2" -set from 201 -set host localhost -au 201 -ap "$P201" -m 1 -nostdin \
        -timeout 20s -trace_msg -message_file "$TV_DIR/sipp-$1.msg" >"$TV_DIR/sipp-$1.out" 2>&1 </dev/null)
    return 0
}

CAP="$TV_DIR/sip.pcap"
tv_ns timeout 200 tshark -q -i lo -f "udp" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"

# Three phones registered as 202, each on its own port, each answering
# nothing (the call rings until sipp cancels it).
PORTS="5072 5076 5078"
i=0
for port in $PORTS; do
    i=$((i + 1))
    dir="$TV_DIR/baresip$i"
    mkdir -p "$dir"
    cat >"$dir/config" <<EOF2
poll_method		poll
sip_listen		127.0.0.1:$port
module_path		/usr/lib/baresip/modules
module			g711.so
module_app		account.so
net_interface		lo
EOF2
    printf '<sip:202@localhost>;auth_pass=%s;outbound="sip:127.0.0.1:%d";regint=300\n' "$P202" "$SIP_PORT" \
        >"$dir/accounts"
    (cd "$dir" && HOME="$dir" exec timeout 120 ip netns exec "$TV_NS" baresip -f "$dir" </dev/null >"$dir/out.txt" 2>&1) &
done
registered() { local n=0; for d in "$TV_DIR"/baresip*; do grep -qaiE "registered successfully|200 OK" "$d/out.txt" && n=$((n + 1)); done; echo $n; }
tv_wait_for 20 eval '[ "$(registered)" = 3 ]'
[ "$(registered)" = 3 ] || { tv_fail "not all three baresip registered as 202 ($(registered))"; for f in "$TV_DIR"/baresip*/out.txt; do tail -n 5 "$f"; done; }

# The INVITEs the exchange sent to the phones' ports after a mark time.
invites_to_phones() {   # since-epoch-seconds
    tshark -r "$CAP" -Y "sip.Method == \"INVITE\" && udp.srcport == $SIP_PORT && frame.time_epoch >= $1" \
        -T fields -e udp.dstport -e sip.Call-ID 2>/dev/null
}
check_fork() {   # label since sipp-name
    local lines ports ids
    tv_capture_flushed "$CAP" || tv_fail "$1: the capture is incomplete"
    lines=$(invites_to_phones "$2" | sort -u)
    ports=$(printf '%s\n' "$lines" | awk 'NF==2 {print $1}' | sort -u | tr '\n' ' ')
    ids=$(printf '%s\n' "$lines" | awk 'NF==2 {print $2}' | sort -u | wc -l)
    if [ "$ports" = "5072 5076 5078 " ] && [ "$ids" = 3 ]; then
        tv_log "ok: $1: an INVITE to each of the three registrations, three distinct Call-IDs"
    else
        tv_fail "$1: INVITEs to the phones were [$lines]"; grep -aE "^(SIP/2.0|INVITE|CANCEL|ACK)" "$TV_DIR/sipp-$3.msg" | head -20
    fi
}

# 1. 201 dials 202.
t0=$(date +%s.%N)
run_sipp plain 202
check_fork "201 dialling 202" "$t0" plain

# 2. Intercom to 202.
t0=$(date +%s.%N)
run_sipp intercom '*90202'
check_fork "201 dialling *90202" "$t0" intercom

# 3. Emergency number.
run_sipp emergency 911
ok=1
wait_log "Calling emergency number 200 from extension 201" || { ok=0; tv_fail "911: no emergency line logged"; }
tv_wait_for 10 tv_spooled_mail "201 is calling 911!" || { ok=0; tv_fail "911: the emergency mail is not in the spool"; }
wait_log "number sip:200@localhost)" || { ok=0; tv_fail "911: the trunk-access handler did not get 200's address"; }
[ "$ok" = 1 ] || tail -20 "$TV_DIR/sipp-emergency.out"
[ "$ok" = 1 ] && tv_log "ok: 911: mail, emergency line, the trunk-access handler gets the address of 200"

# 4. linphonec as 203 dials a number no account has.
LHOME="$TV_DIR/linphone"
tv_linphonec_start "$LHOME" 203 "$P203" "$SIP_PORT" 5074 60 "$TV_DIR/linphonec.out"
exec 8>"$LHOME/in"
tv_wait_for 10 eval 'grep -qaE "[Rr]egistration .*successful|registered" "$TV_DIR/linphonec.out"'
printf 'call sip:5551234@localhost\n' >&8
if wait_log "number sip:5551234@localhost)" 15; then
    tv_log "ok: linphonec as 203 dialling 5551234: handed to the trunk-access handler"
else
    tv_fail "linphonec dialling 5551234: not handed to the trunk-access handler"; tail -20 "$TV_DIR/linphonec.out"
fi
printf 'quit\n' >&8
exec 8>&-
port_closed() { ! tv_ns ss -lun | awk '{print $4}' | grep -q ":$1\$"; }
tv_wait_for 10 port_closed 5074 || tv_fail "linphonec did not end"

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
