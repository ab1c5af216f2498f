#!/usr/bin/env bash
# Call records leave the exchange as file lines and text records, in a
# network namespace with loopback only, against tolvard on a fresh working
# directory with the default configuration of tools/make_default_config.sh
# for the extensions 201 to 203 on "localhost", whose domain lists
# "file:cdr/calls.csv" and "cdr:127.0.0.1:12500" as its CDR destinations:
#   1. two calls from sipp as 201 and as 203 to a sipp device of 202, the
#      callers' display names holding the separator "," and double quotes:
#      Python's csv module reads every row of cdr/calls.csv with 18 fields
#      and the display names intact;
#   2. a Python TCP collector on 127.0.0.1:12500 receives one line per leg
#      in the layout of setting cdr_format, each on a connection of its own.
# Usage: tests/integration/cdr_outputs_test.sh BUILD_DIR
# (needs sip-tester, python3, iproute2; a missing tool or a peer that does
# not answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp "$PY" ip
SCEN="$HERE/cdr_outputs"
SIP_PORT=5060
DEV=5074
COLLECTOR_PORT=12500
tv_netns_setup

tv_default_dir 201 3 || exit 1
column() { printf '<Column name="%s">%s</Column>' "$1" "$2"; }
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column cdr_adr "file:cdr/calls.csv cdr:127.0.0.1:$COLLECTOR_PORT")|" \
    "$TV_DIR/default.xml"
# The callers' display names, as the exchange puts them into the From of
# its calls.
sed -i -e 's|<Column name="display_name">Extension 201</Column>|<Column name="display_name">Smith, \&quot;Jo\&quot; Q</Column>|' \
    -e 's|<Column name="display_name">Extension 203</Column>|<Column name="display_name">Quote\&quot;d, Two</Column>|' \
    "$TV_DIR/default.xml"
grep -q 'name="cdr_adr"' "$TV_DIR/default.xml" && grep -q 'Smith, &quot;Jo' "$TV_DIR/default.xml" &&
    grep -q 'Quote&quot;d, Two' "$TV_DIR/default.xml" || { tv_fail "rows not changed in default.xml"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><cdr_format>%s</cdr_format><log_event_app>true</log_event_app></pbx-config>\n' \
    'rec;$i;$o;$(call_type);$d' >"$TV_DIR/pbx.xml"

tv_ns timeout 120 "$PY" "$SCEN/collector.py" "$COLLECTOR_PORT" "$TV_DIR/collected.txt" 110 \
    >"$TV_DIR/collector.out" 2>&1 &
tv_wait_for 10 test -e "$TV_DIR/collected.txt.ready" || { tv_fail "the collector did not start"; exit 1; }
tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
sleep 1

printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$DEV" -inf "$TV_DIR/reg.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$TV_DIR/reg.out" 2>&1 </dev/null) || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg.out"; exit 1; }

sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/200/" -e "s/^RING_BODY$/      Content-Length: 0/" \
    "$HERE/answer/uas_answer.xml.in" >"$TV_DIR/device.xml"
# The caller's scenario with a display name in its From (XML-escaped).
caller_scenario() {   # file display-name
    local shown
    shown=$(printf '%s' "$2" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/[\/|]/\\&/g')
    sed -e "s|From: <sip:\[\$from\]@\[\$host\]>|From: $shown <sip:[\$from]@[\$host]>|" \
        "$HERE/answer/uac_call.xml" >"$1"
}
call() {   # name from password display-name
    caller_scenario "$TV_DIR/caller-$1.xml" "$4"
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/device.xml" -i 127.0.0.1 -p "$DEV" \
        -m 1 -nostdin -timeout 30s -timeout_error >"$TV_DIR/dev-$1.out" 2>&1 </dev/null) &
    local dev=$!
    sleep 0.3
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/caller-$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -s 202 -set from "$2" -set host localhost -au "$2" -ap "$3" -m 1 -nostdin \
        -timeout 25s -timeout_error -trace_msg -message_file "$TV_DIR/call-$1.msg" >"$TV_DIR/call-$1.out" 2>&1 \
        </dev/null)
    local rc=$?
    wait "$dev"
    local drc=$?
    [ "$rc" = 0 ] && [ "$drc" = 0 ] && return 0
    tv_fail "$1: caller $rc, device $drc"; tail -10 "$TV_DIR/call-$1.out" "$TV_DIR/dev-$1.out"
    return 1
}
NAME1='"Smith, \"Jo\" Q"'
NAME2='"Quote\"d, Two"'
call one 201 "$P201" "$NAME1"
call two 203 "$P203" "$NAME2"

# 1. The file: every row read by csv with 18 fields, the names intact.
CSV="$TV_DIR/cdr/calls.csv"
tv_wait_for 10 sh -c "[ \$(grep -c . '$CSV' 2>/dev/null || echo 0) -ge 4 ]"
if rows=$("$PY" "$SCEN/check_csv.py" "$CSV" 18 'Smith, "Jo" Q' 'Quote"d, Two' 2>"$TV_DIR/check_csv.out") &&
    [ "$rows" -ge 4 ]; then
    tv_log "ok: 1: csv reads $rows rows of cdr/calls.csv, each with 18 fields, the display names intact"
else
    tv_fail "1: the call-record file: $(cat "$TV_DIR/check_csv.out")"; cat "$CSV"
fi

# 2. The collector: one line per leg, each on its own connection.
tv_wait_for 15 sh -c "[ \$(grep -c '^rec;' '$TV_DIR/collected.txt' 2>/dev/null || echo 0) -ge ${rows:-4} ]"
lines=$(grep -c '^rec;' "$TV_DIR/collected.txt" 2>/dev/null)
bad=$(grep -cv "^rec;[^;]*;[IO];[^;]*;[0-9]*"$'\r'"\$" "$TV_DIR/collected.txt" 2>/dev/null)
if [ "${lines:-0}" = "${rows:-x}" ] && [ "$bad" = 0 ]; then
    tv_log "ok: 2: the collector received $lines formatted lines, one per leg"
else
    tv_fail "2: the collector received ${lines:-0} lines for ${rows:-?} legs ($bad malformed)"
    cat -A "$TV_DIR/collected.txt" | head -20
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
