#!/usr/bin/env bash
# T.38 fax relay of a leg against a UDPTL peer, and DNS lookups over the
# control link against a real name server.
# T.38: the test tool t38_leg_driver switches one leg to T.38 (StartT38; the
# re-INVITE is only logged) with the real media thread reading its UDPTL
# socket; the Python peer tests/integration/t38/udptl_peer.py checks the
# no-signal indicator, the answer to a calling tone, the redundancy, sends
# a TSI frame (the driver must report its number as the station) and
# hostile datagrams; tshark decodes both directions as UDPTL/T.38 ("-d udp.port==P,t38":
# the name under which this tshark registers its UDPTL dissector).
# DNS: dnsmasq on
# 127.0.0.2:53 inside a private network namespace serves A, SRV and NAPTR
# records, a name with none and a domain whose server never answers; the
# test tool dns_link_driver writes DNSRequest commands as the call-control
# half does, lets the server half handle them and prints each DNSResponse.
#   1. A, SRV and NAPTR answers with their Type echoed; "SRV" in capitals
#      and an odd Type are A lookups; no Type reads "a".
#   2. Two requests for one name in one batch: dnsmasq sees one query, each
#      request gets its own answer with its own Arg.
#   3. A name already cached is answered while its request is handled
#      ("now"), without a new query.
#   4. A name without records: an empty Result; a name whose server never
#      answers: an empty Result after the resolver's last retry.
#   5. An empty Adr gets no answer; a very long name gets one answer.
# Usage: t38dns_test.sh BUILD_DIR (needs BUILD_DIR/dns_link_driver,
# BUILD_DIR/t38_leg_driver and the packages dnsmasq-base, tshark, python3,
# iproute2).
. "$(dirname "$0")/lib.sh"

DRIVER="$TV_BUILD/dns_link_driver"
LEG_DRIVER="$TV_BUILD/t38_leg_driver"
for tool in dnsmasq tshark python3; do
    command -v $tool >/dev/null || { tv_log "FAIL: $tool is not installed"; exit 1; }
done
for prog in "$DRIVER" "$LEG_DRIVER"; do
    [ -x "$prog" ] || { tv_log "FAIL: $prog is missing"; exit 1; }
done

tv_netns_setup
WORK=$(mktemp -d "${TMPDIR:-/tmp}"/t38dns-test.XXXXXX)
DNSMASQ_PID=""
TSHARK_PID=""
cleanup_t38dns() {
    set +e
    [ -n "$DNSMASQ_PID" ] && kill "$DNSMASQ_PID" 2>/dev/null
    # The capture too, when a failure ends the script before it is stopped:
    # the wait would otherwise never end.
    [ -n "$TSHARK_PID" ] && kill "$TSHARK_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
    tv_cleanup
}
trap cleanup_t38dns EXIT

# A sanitizer report of a test tool fails the test like one of tolvard's.
check_sanitizer() {   # file
    if grep -sqE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$1"; then
        tv_fail "sanitizer report in $(basename "$1")"
        grep -hE -A20 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$1" | head -40
    fi
}

echo "== T.38 against a UDPTL peer"
PEER_PORT=47002
NUMBER="+49 30 5550123"
tv_ns tshark -i lo -w "$WORK/udptl.pcap" -f "udp" -q >"$WORK/tshark.txt" 2>&1 &
TSHARK_PID=$!
tv_wait_capture "$WORK/tshark.txt" || tv_fail "tshark did not start capturing"
: >"$WORK/leg.txt"
# The driver runs until its input ends, which is when the peer is done (a
# slow machine may take long to start the peer), 25 s at most.
# -k: a driver that does not end on SIGTERM is killed, so the wait below is bounded.
mkfifo "$WORK/leg.in"
tv_ns timeout -k 5 30 "$LEG_DRIVER" --peer-port $PEER_PORT --seconds 25 --name "Fax Test" \
    <"$WORK/leg.in" >"$WORK/leg.txt" 2>"$WORK/leg.err" &
LEG_PID=$!
exec 9>"$WORK/leg.in"
LEG_PORT=""
for _ in $(seq $((TV_WAIT * 10))); do
    LEG_PORT=$(sed -n 's/^port //p' "$WORK/leg.txt")
    [ -n "$LEG_PORT" ] && break
    sleep 0.1
done
if [ -z "$LEG_PORT" ]; then
    tv_fail "the leg did not start T.38: $(cat "$WORK/leg.err")"
else
    tv_ns timeout 20 python3 "$(dirname "$0")/t38/udptl_peer.py" $PEER_PORT "$LEG_PORT" "$NUMBER" \
        >"$WORK/peer.txt" 2>&1 || tv_fail "the UDPTL peer found faults"
    cat "$WORK/peer.txt"
fi
exec 9>&-
wait $LEG_PID || tv_fail "t38_leg_driver ended with status $?"
cat "$WORK/leg.txt"
check_sanitizer "$WORK/leg.err"
tv_capture_flushed "$WORK/udptl.pcap" || tv_fail "the capture of the leg is incomplete"
kill $TSHARK_PID 2>/dev/null; wait $TSHARK_PID 2>/dev/null || true
grep -qxF "station $NUMBER" "$WORK/leg.txt" && tv_log "ok: TSI number is the station" ||
    tv_fail "station identifier: $(grep station "$WORK/leg.txt")"
grep -qxF "remote 127.0.0.1:$PEER_PORT" "$WORK/leg.txt" && tv_log "ok: remote address" ||
    tv_fail "remote: $(grep remote "$WORK/leg.txt")"
if [ -n "$LEG_PORT" ]; then
    tshark -r "$WORK/udptl.pcap" -d udp.port==$LEG_PORT,t38 -d udp.port==$PEER_PORT,t38 \
        -T fields -e udp.srcport -e t38.seq_number -e t38.t30_indicator -e t38.secondary_ifp_packets \
        >"$WORK/decoded.txt" 2>"$WORK/decoded.err" || true; true
    # From the leg: no-signal (0) and CED (2) indicators; from the peer: CNG
    # (1). The indicator column lists the primary IFP's first, then those of
    # the redundant IFPs.
    awk -v p=$LEG_PORT '$1 == p && $3 ~ /^0(,|$)/' "$WORK/decoded.txt" | sip_has . &&
        tv_log "ok: tshark decodes the leg's no-signal indicators" || tv_fail "no decoded no-signal indicator"
    awk -v p=$LEG_PORT '$1 == p && $3 ~ /^2(,|$)/' "$WORK/decoded.txt" | sip_has . &&
        tv_log "ok: tshark decodes the leg's CED indicators" || tv_fail "no decoded CED indicator"
    awk -v p=$PEER_PORT '$1 == p && $3 ~ /^1(,|$)/' "$WORK/decoded.txt" | sip_has . &&
        tv_log "ok: tshark decodes the peer's CNG indicator" || tv_fail "no decoded CNG indicator"
    n=$(tshark -r "$WORK/udptl.pcap" -d udp.port==$LEG_PORT,t38 -Y "udp.srcport == $LEG_PORT && _ws.malformed" 2>/dev/null | wc -l)
    [ "$n" = 0 ] || tv_fail "$n packets of the leg decode as malformed"
fi

sip_start_dnsmasq "$TV_NS" "$WORK" --local=/test/ --log-queries \
    --server=/dead.invalid/127.0.0.9 \
    --host-record=sip.example.test,192.0.2.10 \
    --host-record=twice.example.test,192.0.2.11 \
    --srv-host=_sip._udp.example.test,sip.example.test,5070,10,0 \
    --naptr-record=naptr.example.test,10,50,s,SIP+D2U,,_sip._udp.example.test
tv_wait_for 5 grep -sq started "$WORK/dnsmasq.log" || tv_fail "dnsmasq did not start"

DRIVER_STATUS=0
drive() {   # requests as arguments, one per line; output in out.txt
    printf '%s\n' "$@" >"$WORK/in.txt"
    DRIVER_STATUS=0
    tv_ns timeout 90 "$DRIVER" --nameserver 127.0.0.2 --limit 40 <"$WORK/in.txt" >"$WORK/out.txt" \
        2>"$WORK/err.txt" || DRIVER_STATUS=$?
    check_sanitizer "$WORK/err.txt"
}

expect_line() {   # text
    if grep -qxF -- "$1" "$WORK/out.txt"; then tv_log "ok: $1"; else tv_fail "missing line: $1"; fi
}

queries_for() {   # type name
    grep -cF "query[$1] $2 from" "$WORK/dnsmasq.log" || true
}

echo "== record types"
drive \
    $'sip.example.test\ta\tr1 x' \
    $'_sip._udp.example.test\tsrv\tr2' \
    $'naptr.example.test\tnaptr\tr3' \
    $'sip.example.test\tSRV\tr4' \
    $'sip.example.test\t-\tr5' \
    $'sip.example.test\t<odd>\tr6' \
    wait
cat "$WORK/out.txt"
[ "$DRIVER_STATUS" = 0 ] || tv_fail "driver status $DRIVER_STATUS: $(cat "$WORK/err.txt")"
expect_line "later Adr=<sip.example.test> Type=<a> Result=<192.0.2.10> Arg=<r1 x>"
expect_line "later Adr=<_sip._udp.example.test> Type=<srv> Result=<10 0 sip.example.test 5070> Arg=<r2>"
expect_line "later Adr=<naptr.example.test> Type=<naptr> Result=<10 50 s SIP+D2U - _sip._udp.example.test> Arg=<r3>"
expect_line "later Adr=<sip.example.test> Type=<SRV> Result=<192.0.2.10> Arg=<r4>"
expect_line "later Adr=<sip.example.test> Type=<a> Result=<192.0.2.10> Arg=<r5>"
expect_line "later Adr=<sip.example.test> Type=<<odd>> Result=<192.0.2.10> Arg=<r6>"
n=$(queries_for SRV sip.example.test)
[ "$n" = 0 ] || tv_fail "Type SRV asked dnsmasq for SRV records ($n queries)"
n=$(queries_for A sip.example.test)
[ "$n" = 1 ] || tv_fail "four A requests for one name made $n queries"

echo "== joined requests, then the cache"
drive \
    $'twice.example.test\ta\tfirst' \
    $'twice.example.test\ta\tsecond' \
    wait \
    $'twice.example.test\ta\tthird' \
    wait
cat "$WORK/out.txt"
[ "$DRIVER_STATUS" = 0 ] || tv_fail "driver status $DRIVER_STATUS"
expect_line "later Adr=<twice.example.test> Type=<a> Result=<192.0.2.11> Arg=<first>"
expect_line "later Adr=<twice.example.test> Type=<a> Result=<192.0.2.11> Arg=<second>"
expect_line "now Adr=<twice.example.test> Type=<a> Result=<192.0.2.11> Arg=<third>"
n=$(queries_for A twice.example.test)
[ "$n" = 1 ] || tv_fail "three requests for one name made $n queries"

echo "== names without answer, empty and long names"
long=$(for c in l m n o p; do printf "$c%.0s" $(seq 60); printf .; done)test   # 305 bytes: longer than a name on the wire
drive \
    $'none.example.test\ta\tn1' \
    $'slow.dead.invalid\tnaptr\tn2' \
    $'\ta\tempty' \
    "$long"$'\ta\tlong' \
    wait
cat "$WORK/out.txt"
[ "$DRIVER_STATUS" = 0 ] || tv_fail "driver status $DRIVER_STATUS"
expect_line "later Adr=<none.example.test> Type=<a> Result=<> Arg=<n1>"
expect_line "later Adr=<slow.dead.invalid> Type=<naptr> Result=<> Arg=<n2>"
expect_line "later Adr=<$long> Type=<a> Result=<> Arg=<long>"
if grep -q 'Arg=<empty>' "$WORK/out.txt"; then tv_fail "an empty Adr was answered"; fi
n=$(grep -c 'Adr=' "$WORK/out.txt" || true)
[ "$n" = 3 ] || tv_fail "expected 3 answers, got $n"

tv_finish
