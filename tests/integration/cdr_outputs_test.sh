#!/usr/bin/env bash
# Call records leave the exchange as file lines, text records and e-mails,
# in a network namespace with loopback only, against tolvard on a fresh
# working directory with the default configuration of
# tools/make_default_config.sh for the extensions 201 to 203 on
# "localhost", whose domain lists "file:cdr/calls.csv",
# "cdr:127.0.0.1:12500" and "mailto:cdr1@sink.test;cdr2@sink.test" as its
# CDR destinations, with an aiosmtpd server on 127.0.0.1:2525 as the mail
# server and 202 asking for its records by e-mail (email_all):
#   1. two calls from sipp as 201 and as 203 to a sipp device of 202, the
#      callers' display names holding the separator "," and double quotes:
#      Python's csv module reads every row of cdr/calls.csv with 18 fields
#      and the display names intact;
#   2. a Python TCP collector on 127.0.0.1:12500 receives one line per leg
#      in the layout of setting cdr_format, each on a connection of its own;
#   3. sipp as 201 calls 0891234567 out through a sipp carrier: both
#      "mailto" addresses get every leg's trunk call e-mail (Python's email:
#      the system name before the subject, two base64 text/plain parts in
#      lines of at most 72 characters, the lines in their order), one of
#      them naming the carrier with its connect time;
#   4. 202's own records reach its address (first part text/plain with
#      charset us-ascii, lines in order);
#   5. 201 calls 0401234567: the first carrier answers 503, the call fails
#      over to the second, and the trunk-failover e-mail reaches the
#      administrators' address (email_list_performance).
# Left out here: the CO-line allocation e-mail, which takes the same way
# (send_admin_email) as the failover one.
# Usage: tests/integration/cdr_outputs_test.sh BUILD_DIR
# (CDR_OUTPUTS_KEEP=DIR keeps a copy of the working directory.)
# (needs sip-tester, python3, python3-aiosmtpd, iproute2; a missing tool
# or a peer that does not answer fails the test). Every wait is bounded;
# the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp "$PY" ip
"$PY" -c 'import aiosmtpd' 2>/dev/null || { tv_fail "python3-aiosmtpd is not installed"; exit 1; }
SCEN="$HERE/cdr_outputs"
SIP_PORT=5060
DEV=5074
COLLECTOR_PORT=12500
SMTP_PORT=2525
CARRIER_PORT=5091
FAILING_PORT=5093
tv_netns_setup

tv_default_dir 201 3 || exit 1
rows="$(entry trunks 1 name Carrier type gateway domain 1 reg_registrar 127.0.0.1:$CARRIER_PORT send_email false)"
rows+="$(entry trunks 2 name Failing type gateway domain 1 reg_registrar 127.0.0.1:$FAILING_PORT failover only_5xx \
            send_email false)"
rows+="$(entry dial_plan 1 name out domain 1)"
rows+="$(entry dial_plan_entry 1 id 1 preference 10 trunk 1 pattern '089*' replacement '089*')"
rows+="$(entry dial_plan_entry 2 id 1 preference 20 trunk 2 pattern '040*' replacement '040*')"
rows+="$(entry dial_plan_entry 3 id 1 preference 30 trunk 1 pattern '040*' replacement '040*')"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column cdr_adr "file:cdr/calls.csv cdr:127.0.0.1:$COLLECTOR_PORT mailto:cdr1@sink.test;cdr2@sink.test")$(column country_code 49)$(column area_code 30)$(column default_dialplan 1)|" \
    "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"extensions\" row=\"2\">|&$(column email_all true)$(column email_address ext202@sink.test)|" \
    "$TV_DIR/default.xml"
# The callers' display names, as the exchange puts them into the From of
# its calls.
sed -i -e 's|<Column name="display_name">Extension 201</Column>|<Column name="display_name">Smith, \&quot;Jo\&quot; Q</Column>|' \
    -e 's|<Column name="display_name">Extension 203</Column>|<Column name="display_name">Quote\&quot;d, Two</Column>|' \
    "$TV_DIR/default.xml"
grep -q 'name="cdr_adr"' "$TV_DIR/default.xml" && grep -q 'name="email_all"' "$TV_DIR/default.xml" &&
    grep -q 'table="dial_plan_entry"' "$TV_DIR/default.xml" && grep -q 'Smith, &quot;Jo' "$TV_DIR/default.xml" &&
    grep -q 'Quote&quot;d, Two' "$TV_DIR/default.xml" || { tv_fail "rows not changed in default.xml"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><cdr_format>%s</cdr_format><log_event_app>true</log_event_app><email_smtp>127.0.0.1:%s</email_smtp><email_from>pbx@localhost</email_from><email_global>true</email_global><sys_name>PBX1</sys_name><email_list_performance>admin@sink.test</email_list_performance></pbx-config>\n' \
    'rec;$i;$o;$(call_type);$d' "$SMTP_PORT" >"$TV_DIR/pbx.xml"

tv_ns timeout 120 "$PY" "$SCEN/collector.py" "$COLLECTOR_PORT" "$TV_DIR/collected.txt" 110 \
    >"$TV_DIR/collector.out" 2>&1 &
tv_wait_for 10 test -e "$TV_DIR/collected.txt.ready" || { tv_fail "the collector did not start"; exit 1; }
MAIL="$TV_DIR/mail"
tv_ns timeout 170 "$PY" "$SCEN/smtp_sink.py" "$SMTP_PORT" "$MAIL" 160 >"$TV_DIR/smtp_sink.out" 2>&1 &
tv_wait_for 15 test -e "$MAIL/.ready" || { tv_fail "the SMTP server did not start"; cat "$TV_DIR/smtp_sink.out"; exit 1; }
tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }

sip_register_port 202 "$P202" "$DEV" "$SIP_PORT" || exit 1

sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/200/" -e "s/^RING_BODY$/      Content-Length: 0/" \
    "$HERE/answer/uas_answer.xml.in" >"$TV_DIR/device.xml"
# The caller's scenario with a display name in its From (XML-escaped).
caller_scenario() {   # file display-name
    local shown
    shown=$(printf '%s' "$2" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/[\/|]/\\&/g')
    sed -e "s|From: <sip:\[\$from\]@\[\$host\]>|From: $shown <sip:[\$from]@[\$host]>|" \
        "$HERE/answer/uac_call.xml" >"$1"
}
# A far end in the background: a sipp UAS with its scenario on its port.
far_end() {   # name scenario port
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$2" -i 127.0.0.1 -p "$3" \
        -m 1 -nostdin -timeout 30s -timeout_error >"$TV_DIR/dev-$1.out" 2>&1 </dev/null) &
    FAR_PID=$!
    tv_wait_port udp "$3" || tv_fail "far end $1: sipp does not listen on $3"
}
call() {   # name from password display-name [number]
    caller_scenario "$TV_DIR/caller-$1.xml" "$4"
    far_end "$1" "$TV_DIR/device.xml" "$DEV"
    dial "$1" "$2" "$3" "${5:-202}" "$FAR_PID"
}
dial() {   # name from password number far-end-pids...
    local name="$1" from="$2" pass="$3" number="$4"
    shift 4
    [ -e "$TV_DIR/caller-$name.xml" ] || cp "$HERE/answer/uac_call.xml" "$TV_DIR/caller-$name.xml"
    set -- "$name" "$from" "$pass" "$number" "$@"
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/caller-$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -s "$4" -set from "$2" -set host localhost -au "$2" -ap "$3" -m 1 -nostdin \
        -timeout 25s -timeout_error -trace_msg -message_file "$TV_DIR/call-$1.msg" >"$TV_DIR/call-$1.out" 2>&1 \
        </dev/null)
    local rc=$? drc=0 pid
    shift 4
    for pid in "$@"; do wait "$pid" || drc=$?; done
    [ "$rc" = 0 ] && [ "$drc" = 0 ] && return 0
    tv_fail "$name: caller $rc, far end $drc"; tail -10 "$TV_DIR/call-$name.out" "$TV_DIR"/dev-"$name"*.out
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

# 3. A call out through the carrier: the trunk call e-mails to both
# "mailto" addresses.
far_end carrier "$HERE/trunk_out/callee_uas.xml" "$CARRIER_PORT"
dial out 201 "$P201" 0891234567 "$FAR_PID"
mails() { "$PY" "$SCEN/check_mail.py" "$MAIL" "$@"; }
tv_wait_for 15 sh -c "[ \$(grep -c . '$CSV' 2>/dev/null || echo 0) -ge $((rows + 2)) ]"
legs=$(grep -c . "$CSV")
if tv_wait_for 60 sh -c "'$PY' '$SCEN/check_mail.py' '$MAIL' trunk cdr1@sink.test cdr2@sink.test PBX1 Carrier $legs >/dev/null" &&
    found=$(mails trunk cdr1@sink.test cdr2@sink.test PBX1 Carrier "$legs"); then
    tv_log "ok: 3: $found"
else
    tv_fail "3: trunk call e-mails: $(mails trunk cdr1@sink.test cdr2@sink.test PBX1 Carrier "$legs")"; ls "$MAIL"
fi

# 4. 202's own records.
if found=$(mails extension ext202@sink.test); then
    tv_log "ok: 4: $found"
else
    tv_fail "4: $found"
fi

# 5. Failover from the failing carrier to the carrier, and its e-mail.
sip_uas_answer_scenario "$TV_DIR/uas503.xml" "carrier out of service" INVITE "503 Service Unavailable" ACK
far_end failover-503 "$TV_DIR/uas503.xml" "$FAILING_PORT"
p503=$FAR_PID
far_end failover-ok "$HERE/trunk_out/callee_uas.xml" "$CARRIER_PORT"
dial failover 201 "$P201" 0401234567 "$p503" "$FAR_PID"
if tv_wait_for 30 sh -c "'$PY' '$SCEN/check_mail.py' '$MAIL' subject admin@sink.test PBX1 Failing 503 >/dev/null" &&
    found=$(mails subject admin@sink.test PBX1 Failing 503); then
    tv_log "ok: 5: the failover e-mail: $found"
else
    tv_fail "5: $(mails subject admin@sink.test PBX1 Failing 503)"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${CDR_OUTPUTS_KEEP:-}" ] && rm -rf "$CDR_OUTPUTS_KEEP" && cp -r "$TV_DIR" "$CDR_OUTPUTS_KEEP"
tv_finish
