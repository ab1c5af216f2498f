#!/usr/bin/env bash
# New calls offered well above what the exchange can set up, in a network
# namespace with loopback only, against tolvard on a fresh working
# directory with the extensions 201 and 202 on "localhost" (127.0.0.1
# white-listed, so the challenges of the flood do not block the caller):
#   1. sipp's UAS registers as 202 and answers every call; one call of
#      201 (digest authentication, tests/integration/overload/uac_auth.xml)
#      completes before the load;
#   2. 201 offers OVERLOAD_RATE calls a second (default 150) for
#      OVERLOAD_SECONDS (default 10), each hung up at once after the
#      answer: every call either completes (challenge, answer, ACK, BYE)
#      or is refused with 503 and a Retry-After (the backlog of call control
#      or no free leg); none fails (a second 401
#      for a valid answer, no answer) or is left open;
#   3. after the load a last call completes and the call objects and legs
#      end empty ("Removed call object %d, 0 call objects and 0 legs
#      remain" at application level 9).
# The counts go to the output. Usage: tests/integration/overload_test.sh
# BUILD_DIR (needs sip-tester, python3, iproute2; a missing tool or a peer
# that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +eu
trap "" PIPE

tv_require sipp ip
SIP_PORT=5060
UAC_PORT=5070
UAS_PORT=5074
RATE=${OVERLOAD_RATE:-150}
SECS=${OVERLOAD_SECONDS:-10}
tv_netns_setup

tv_default_dir 201 2 || exit 1
tv_trust_loopback
# No rate or CPU limit of their own: the refusals are the call-control
# backlog's and, when every leg is in use, the dispatcher's. Only the
# general and application events are logged.
off=""
for f in sip media email web register snmp ldap trunk soap tftp pstn tls; do off="$off<log_event_$f>false</log_event_$f>"; done
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end>%s</pbx-config>\n' \
    "$off" >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;3600\n' "$P202" >"$TV_DIR/reg.csv"
(cd "$TV_DIR" && timeout $((TV_WAIT + 10)) ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$UAS_PORT" -inf "$TV_DIR/reg.csv" -m 1 -nostdin -timeout "${TV_WAIT}s" -timeout_error \
    >"$TV_DIR/reg.out" 2>&1 </dev/null) || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg.out"; exit 1; }
(cd "$TV_DIR" && exec timeout $((SECS + 4 * TV_WAIT)) ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" \
    -mp 7000 -nostdin -max_socket 4096 >"$TV_DIR/uas.out" 2>&1 </dev/null) &
UAS=$!

calls() {   # name count rate seconds -> sipp's exit status; its log lines in NAME_logs.log
    (cd "$TV_DIR" && rm -f "$1"_*.log && timeout $(($4 + 10)) ip netns exec "$TV_NS" sipp \
        -sf "$HERE/overload/uac_auth.xml" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p "$UAC_PORT" -mp 6000 -s 202 \
        -set from 201 -set host localhost -au 201 -ap "$P201" -m "$2" -r "$3" -l 100000 -nostdin \
        -timeout "${4}s" -timeout_error -trace_logs -log_file "$TV_DIR/$1_logs.log" \
        -trace_err -error_file "$TV_DIR/$1_errors.log" >"$TV_DIR/$1.out" 2>&1 </dev/null)
}
counted() { grep -ac "^$2 " "$TV_DIR/$1_logs.log" 2>/dev/null; }
one_call() { calls warm 1 1 15 && [ "$(counted warm completed)" = 1 ]; }

# 1. One call before the load (the exchange may still be starting).
tv_wait_for "$TV_WAIT" one_call && tv_log "ok: a call completes before the load" ||
    { tv_fail "no call completes before the load"; tail -20 "$TV_DIR/warm.out"; tail -20 "$TV_DIR/warm_errors.log"; exit 1; }

# 2. The load.
total=$((RATE * SECS))
calls load "$total" "$RATE" $((SECS + 2 * TV_WAIT))
rc=$?
completed=$(counted load completed)
refused=$(counted load refused)
tv_log "offered $total calls at $RATE/s: $completed completed, $refused refused with 503 (sipp exit $rc)"

if [ "$rc" = 0 ] && [ $((completed + refused)) = "$total" ]; then
    tv_log "ok: every call completed or was refused with 503 and Retry-After"
else
    tv_fail "$((total - completed - refused)) of $total calls neither completed nor were refused"
    grep -aE "Successful call|Failed call|Unexpected|401" "$TV_DIR/load.out" | head -20
    grep -a "Aborting\|nexpected" "$TV_DIR/load_errors.log" 2>/dev/null | cut -c60-400 | sort | uniq -c | sort -rn | head -5
fi
# 3. Afterwards a call completes and nothing is left.
tv_wait_for "$TV_WAIT" one_call && tv_log "ok: a call completes after the load" || tv_fail "no call completes after the load"
no_legs() {
    grep -ah "Removed call object" "$TV_DIR"/log-*.txt 2>/dev/null | tail -1 | grep -q "0 call objects and 0 legs remain"
}
if tv_wait_for "$TV_WAIT" no_legs; then
    tv_log "ok: no call object or leg left"
else
    tv_fail "left after the load: $(grep -ah "Removed call object" "$TV_DIR"/log-*.txt | tail -1)"
fi
# The exchange's own count of its refusals (a repeated INVITE is refused
# again, so it may count more): each run of refusals, for the backlog or
# for want of a free leg, is logged when it starts and, with its number,
# when a call is admitted again (the call after the load).
starts() { cat "$TV_DIR"/log-*.txt 2>/dev/null | grep -ac "new calls are refused with 503"; }
ends() { cat "$TV_DIR"/log-*.txt 2>/dev/null | grep -ac "new calls were refused with 503"; }
caught_up() { local a b; a=$(starts); b=$(ends); [ "${a:-0}" -gt 0 ] && [ "${a:-0}" = "${b:-0}" ]; }
if [ "$refused" -gt 0 ]; then
    if tv_wait_for "$TV_WAIT" caught_up; then
        line=$(grep -ah "new calls \(are\|were\) refused" "$TV_DIR"/log-*.txt | cut -d' ' -f3- | head -4 | tr '\n' ';')
        n=$(grep -ah "new calls were refused with 503" "$TV_DIR"/log-*.txt | sed 's/.*, \([0-9]*\) new calls.*/\1/' | awk '{ n += $1 } END { print n + 0 }')
        tv_log "the exchange: $line"
        [ "${n:-0}" -ge "$refused" ] || tv_fail "the exchange counted $n refusals, sipp $refused"
    else
        tv_fail "a run of refusals logged without its end after the load"
    fi
else
    tv_log "note: no call was refused at $RATE/s (the exchange kept up)"
fi

kill "$UAS" 2>/dev/null; wait "$UAS" 2>/dev/null
tv_finish
