#!/usr/bin/env bash
# A stranger's flood of INVITEs that never answer their challenge, in a
# network namespace with loopback only, against tolvard on a fresh working
# directory with the extensions 201 and 202 on "localhost" (127.0.0.1
# white-listed, so the failures of the flood do not block the phones) and
# no rate or CPU limit of its own (max_udp_invite 0):
#   1. sipp's UAS registers as 202 and answers every call; 201 registers
#      from its own port and one call of 201 to 202 (digest authentication,
#      overload/uac_auth.xml) completes;
#   2. a stranger sends STRANGER_CALLS (default 600, more than the 512
#      legs) INVITEs as 201 without credentials from one sipp scenario
#      (challenge_flood/stranger.xml) at STRANGER_RATE a second (default
#      200) and acknowledges each challenge without answering it;
#   3. right after it, within the 15 s that a leg waits for the answer to
#      its challenge, a call of the registered 201 to 202 completes (it is
#      not refused with 503), and the exchange never found every leg in use
#      ("Every leg is in use, new calls are refused with 503").
# Usage: tests/integration/challenge_flood_test.sh BUILD_DIR (needs
# sip-tester, iproute2; a missing tool or a peer that does not answer
# fails the test). Every wait is bounded; the namespace and the scratch
# directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +eu
trap "" PIPE

tv_require sipp ip
SIP_PORT=5060
UAC_PORT=5070
UAS_PORT=5074
STRANGER_PORT=5090
CALLS=${STRANGER_CALLS:-600}
RATE=${STRANGER_RATE:-200}
tv_netns_setup

tv_default_dir 201 2 || exit 1
tv_trust_loopback
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

register() {   # extension password port
    printf 'SEQUENTIAL\n%s;[authentication username=%s password=%s];localhost;3600\n' "$1" "$1" "$2" >"$TV_DIR/reg$1.csv"
    (cd "$TV_DIR" && timeout $((TV_WAIT + 10)) ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" \
        "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p "$3" -inf "$TV_DIR/reg$1.csv" -m 1 -nostdin -timeout "${TV_WAIT}s" \
        -timeout_error >"$TV_DIR/reg$1.out" 2>&1 </dev/null)
}
register 202 "$P202" "$UAS_PORT" || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg202.out"; exit 1; }
register 201 "$P201" "$UAC_PORT" || { tv_fail "201 did not register"; tail -20 "$TV_DIR/reg201.out"; exit 1; }
(cd "$TV_DIR" && exec timeout $((6 * TV_WAIT)) ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" \
    -mp 7000 -nostdin >"$TV_DIR/uas.out" 2>&1 </dev/null) &
UAS=$!

call() {   # name -> sipp's exit status; "completed" or "refused" in NAME_logs.log
    (cd "$TV_DIR" && rm -f "$1"_*.log && timeout $((TV_WAIT + 10)) ip netns exec "$TV_NS" sipp \
        -sf "$HERE/overload/uac_auth.xml" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p "$UAC_PORT" -mp 6000 -s 202 \
        -set from 201 -set host localhost -au 201 -ap "$P201" -m 1 -nostdin \
        -timeout "${TV_WAIT}s" -timeout_error -trace_logs -log_file "$TV_DIR/$1_logs.log" \
        -trace_err -error_file "$TV_DIR/$1_errors.log" >"$TV_DIR/$1.out" 2>&1 </dev/null)
}
counted() { grep -ac "^$2 " "$TV_DIR/$1_logs.log" 2>/dev/null; }
warm_call() { call warm && [ "$(counted warm completed)" = 1 ]; }

# 1. A call before the flood (the exchange may still be starting).
tv_wait_for "$TV_WAIT" warm_call && tv_log "ok: a call of the registered 201 completes before the flood" ||
    { tv_fail "no call completes before the flood"; tail -20 "$TV_DIR/warm.out"; exit 1; }

# 2. The stranger's flood.
(cd "$TV_DIR" && timeout $((CALLS / RATE + 2 * TV_WAIT)) ip netns exec "$TV_NS" sipp \
    -sf "$HERE/challenge_flood/stranger.xml" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p "$STRANGER_PORT" -mp 8000 -s 202 \
    -set from 201 -set host localhost -m "$CALLS" -r "$RATE" -l "$CALLS" -nostdin -timeout "$((CALLS / RATE + TV_WAIT))s" \
    -timeout_error -trace_logs -log_file "$TV_DIR/flood_logs.log" >"$TV_DIR/flood.out" 2>&1 </dev/null)
rc=$?
flood_end=$(date +%s)
challenged=$(counted flood challenged)
refused=$(counted flood refused)
tv_log "stranger: $CALLS INVITEs at $RATE/s, ${challenged:-0} challenged, ${refused:-0} refused with 503 (sipp exit $rc)"
[ "${challenged:-0}" -gt 0 ] || tv_fail "the stranger's INVITEs were not challenged"

# 3. The registered phone calls at once. A 503 for want of a free leg
#    ("Every leg is in use") is a leg kept for a stranger's challenge; one
#    because call control is behind on a loaded machine, or no answer at
#    all (a datagram lost on a loaded loopback), is tried again while the
#    strangers' legs would still wait (15 s after their challenge).
legs_full() { grep -aq "Every leg is in use" "$TV_DIR"/log-*.txt 2>/dev/null; }
result=""
for try in 1 2 3 4 5; do
    call phone
    if [ "$(counted phone completed)" = 1 ]; then result=completed; break; fi
    if [ "$(counted phone refused)" = 1 ] && legs_full; then result=refused; break; fi
    [ $(( $(date +%s) - flood_end )) -lt 10 ] || break
    sleep 1   # a refused or lost call is tried again a second later
done
case "$result" in
completed) tv_log "ok: the registered 201's call completes $(( $(date +%s) - flood_end )) s after the stranger's flood" ;;
refused) tv_fail "the registered 201's call was refused with 503 for want of a free leg after the stranger's flood" ;;
*) tv_fail "the registered 201's call did not complete after the stranger's flood"; tail -5 "$TV_DIR/phone.out" ;;
esac
if legs_full; then
    tv_fail "every leg was in use: $(grep -ah "Every leg is in use\|A leg is free again" "$TV_DIR"/log-*.txt | head -2 | tr '\n' ' ')"
else
    tv_log "ok: the exchange never found every leg in use"
fi
n=$(cat "$TV_DIR"/log-*.txt 2>/dev/null | grep -ac "Too many challenges waiting for an answer")
tv_log "legs of strangers freed by later challenges: ${n:-0}"

kill "$UAS" 2>/dev/null; wait "$UAS" 2>/dev/null
tv_finish
