#!/usr/bin/env bash
# The DNS resolver and destination resolution against a real name server:
# dnsmasq on 127.0.0.2:53 inside a private network namespace (the host's own
# resolver is never asked), driven through the sipsend_driver test program.
#   1. A, AAAA, SRV, NAPTR and CNAME answers land in the cache as the
#      resolver stores them; a name that does not exist gets a negative entry;
#      a dotless name is completed with the search domain.
#   2. Requests routed by NAPTR -> SRV -> A, by the SRV fall-back of a domain
#      without NAPTR records, through a CNAME and by an ENUM record that
#      rewrites the request URI reach a sipp UAS and get its 200.
#   3. An SRV target whose port is closed (ICMP port unreachable) is left
#      for the next target.
#   4. The queries of one request (NAPTR, SRV, A) leave from different
#      source ports, and dnsmasq's answers are taken on each query's socket.
# Usage: dns_test.sh BUILD_DIR (needs BUILD_DIR/sipsend_driver and the
# packages dnsmasq-base, sip-tester, iproute2).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/sip_helpers.sh"

DRIVER="$TV_BUILD/sipsend_driver"
for tool in dnsmasq sipp; do
    command -v $tool >/dev/null || { tv_log "$tool is not installed"; exit 1; }
done
[ -x "$DRIVER" ] || { tv_log "$DRIVER is missing"; exit 1; }

tv_netns_setup
WORK=$(mktemp -d "${TMPDIR:-/tmp}"/dns-test.XXXXXX)
DNSMASQ_PID=""
SIPP_PID=""
cleanup_dns() {
    set +e   # every step runs; the script's own status stands
    [ -n "$SIPP_PID" ] && kill "$SIPP_PID" 2>/dev/null
    [ -n "$DNSMASQ_PID" ] && kill "$DNSMASQ_PID" 2>/dev/null
    [ -s "$WORK/dnsmasq.pid" ] && kill "$(cat "$WORK/dnsmasq.pid")" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
    tv_cleanup
}
trap cleanup_dns EXIT

UAS_PORT=5099
CLOSED_PORT=5098

# --- the name server ----------------------------------------------------------
sip_start_dnsmasq "$TV_NS" "$WORK" --local=/test/ --log-queries \
    --host-record=sip.example.test,127.0.0.1 \
    --host-record=v6.example.test,::1 \
    --host-record=pbx.corp.test,127.0.0.1 \
    --cname=alias.example.test,sip.example.test \
    --srv-host=_sip._udp.example.test,sip.example.test,$UAS_PORT,10,0 \
    --naptr-record=naptr.test,10,50,s,SIP+D2U,,_sip._udp.example.test \
    --srv-host=_sip._udp.fail.test,sip.example.test,$CLOSED_PORT,10,0 \
    --srv-host=_sip._udp.fail.test,sip.example.test,$UAS_PORT,20,0 \
    --naptr-record=3.2.1.0.3.9.4.e164.test,100,10,u,E2U+sip,'!^.*$!sip:enum@127.0.0.1:'$UAS_PORT'!'
sip_wait_log "$WORK/dnsmasq.log" started || true

drive() {   # arguments for the driver; output to stdout
    tv_ns timeout 40 "$DRIVER" --nameserver 127.0.0.2 --search corp.test "$@"
}

expect_dns() {   # name type expected-line
    local got
    got=$(drive dns "$1" "$2" 2>"$WORK/driver.err") || true
    if [ "$got" = "$3" ]; then tv_log "ok: $1 $2"; else tv_fail "$1 $2: got '$got', expected '$3'"; cat "$WORK/driver.err"; fi
}

echo "== cache contents from dnsmasq"
expect_dns sip.example.test A "A sip.example.test = 127.0.0.1"
expect_dns v6.example.test AAAA "AAAA v6.example.test = [::1]"
expect_dns alias.example.test A "A alias.example.test = 127.0.0.1"
expect_dns _sip._udp.example.test SRV "SRV _sip._udp.example.test = 10 0 sip.example.test $UAS_PORT"
expect_dns naptr.test NAPTR "NAPTR naptr.test = 10 50 s SIP+D2U - _sip._udp.example.test"
expect_dns missing.example.test A "A missing.example.test negative"
expect_dns pbx A "A pbx = 127.0.0.1"
expect_dns Sip.Example.TEST A "A Sip.Example.TEST = 127.0.0.1"

# --- routing to a UAS ------------------------------------------------------------
sip_uas_answer_scenario "$WORK/uas_ok.xml" uas_ok .

start_uas() {   # number of requests
    (cd "$WORK" && exec ip netns exec "$TV_NS" timeout 60 sipp -sf uas_ok.xml -i 127.0.0.1 -p $UAS_PORT -m "$1" \
        -nostdin -trace_msg >"$WORK/sipp.out" 2>&1 </dev/null) &
    SIPP_PID=$!
    tv_wait_port udp "$UAS_PORT" || tv_fail "the sipp UAS does not listen on $UAS_PORT"
}

expect_route() {   # what, method, uri, log pattern that must appear
    local out
    out=$(drive --log 9 send "$2" "$3" 2>"$WORK/route.log")
    if [ "$out" = "final 200 OK" ] && grep -q -- "$4" "$WORK/route.log"; then
        tv_log "ok: $1"
    else
        tv_fail "$1: '$out'"; grep -E "Resolve|DNS|refused" "$WORK/route.log" | tail -30
    fi
}

echo "== requests routed through DNS to sipp"
start_uas 5
expect_route "NAPTR -> SRV -> A" OPTIONS sip:naptr.test "Resolve 1: srv udp _sip._udp.example.test"
ports=$(grep -o 'DNS: Query socket [0-9]* on port [0-9]*' "$WORK/route.log" | awk '{print $NF}' | sort -u | wc -l)
if [ "$ports" -ge 3 ]; then
    tv_log "ok: the queries of one request left from $ports source ports"
else
    tv_fail "the queries of one request left from $ports source port(s)"
    grep "DNS:" "$WORK/route.log" | head -20
fi
expect_route "SRV fall-back without NAPTR" MESSAGE sip:bob@example.test "Resolve 1: udp 127.0.0.1 $UAS_PORT"
expect_route "CNAME" OPTIONS "sip:bob@alias.example.test:$UAS_PORT" "DNS: Add CNAME alias.example.test sip.example.test"
expect_route "ENUM U record" MESSAGE "sip:+4930123@e164.test;enum=true" "Resolve 1: url sip:enum@127.0.0.1:$UAS_PORT"
expect_route "ICMP port unreachable moves on" OPTIONS sip:bob@fail.test "Connection refused on udp:127.0.0.1:$CLOSED_PORT"
wait "$SIPP_PID" || { tv_fail "sipp UAS"; tail -20 "$WORK/sipp.out"; }
SIPP_PID=""

tv_finish
