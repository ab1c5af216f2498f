#!/usr/bin/env bash
# Service flags against tolvard itself, in a network namespace with loopback
# only, on a fresh working directory with the default configuration of
# tools/make_default_config.sh (extensions 201 and 202 on "localhost") and
# two service flags added to it:
#   800 a manual flag that 201 may toggle (allow_ext "201", sound "night"),
#   801 a clock flag, Tuesdays 9:30-11:00 (off inside, on outside).
# The night prompts are spoken by espeak-ng and made 8 kHz mono 16 bit by
# sox.
#   1. sipp registers as 201 and calls 800 twice: each call is answered
#      (200), the prompt's RTP reaches sipp's media port, the exchange ends
#      the call with BYE after it, and srvflags.state in the saved table is
#      "true" after the first call and "false" after the second;
#   2. tolvard restarted under libfaketime on Tuesday 2025-03-04 09:29:00
#      UTC, one minute before the clock flag's edge: the clock flag's first
#      quarter-minute check stores "true" in last
#      and state; within 15 s after 09:30:00 both turn "false", and the
#      edge brings exactly one notification of the flag's watchers.
# Left out here: refused callers and clock-mode callers (unit tests).
# Usage: tests/integration/srvflag_test.sh BUILD_DIR
# (needs sip-tester, tshark, faketime, espeak-ng, sox, iproute2; a missing
# tool or a server that does not answer fails the test). Every wait is
# bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark faketime espeak-ng sox ip
[ -n "$(tv_faketime_lib)" ] || { tv_log "FAIL: libfaketime is not installed (package faketime)"; exit 1; }
SIP_PORT=5060
MEDIA_PORT=6030
tv_netns_setup

tv_default_dir 201 2 || exit 1
rows="<SetEntry table=\"srvflags\" row=\"1\">$(column allow_ext 201)$(column sound night)$(column display Night)</SetEntry>"
rows+="<SetEntry table=\"srvflags\" row=\"2\">$(column mode clock)$(column tue 9:30-11:00)$(column display Office)</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"3\">$(column user 3)$(column domain 1)$(column name 800)$(column display 800)</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"4\">$(column user 4)$(column domain 1)$(column name 801)$(column display 801)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"3\">$(column alias 3)$(column domain 1)$(column type srvflags)$(column id 1)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"4\">$(column alias 4)$(column domain 1)$(column type srvflags)$(column id 2)</SetEntry>"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
grep -q 'table="srvflags" row="2"' "$TV_DIR/default.xml" || { tv_fail "flags not added to default.xml"; exit 1; }
tv_make_prompts "$TV_DIR/audio_en" bi_night_on="night service on" bi_night_off="night service off" || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><timezone>GMT</timezone></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

CAP="$TV_DIR/rtp.pcap"
tv_ns timeout 200 tshark -q -i lo -f "udp dst port $MEDIA_PORT" -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"

# tolvard as tv_start_default starts it; with "fake", the wall clock set
# back to the morning of the test day (the monotonic clock stays real, so
# its timers run as usual; libfaketime must not stop a sanitizer build from
# starting).
start_exchange() {   # [fake]
    if [ "${1:-}" = fake ]; then
        tv_start_faked "2025-03-04 09:29:00" "$SIP_PORT" || exit 1
        return 0
    fi
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" env TZ=UTC \
        "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
}

LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
flag_cell() {   # row column
    sed -n "s/.*<$2>\([^<]*\)<.*/\1/p" "$TV_DIR/srvflags/$1.xml" 2>/dev/null
}
cell_is() { [ "$(flag_cell "$1" "$2")" = "$3" ]; }
# The log folds identical lines in a row into "Last message repeated N times"
# (N counting the first): those count too.
notifications() {
    LOG | awk '/notify_account_watchers 4 0/ { n++; last = 1; next }
               last && /Last message repeated [0-9]+ times/ { n += $(NF - 1) - 1 }
               { last = 0 }
               END { print n + 0 }'
}

sipp_run() {   # name scenario port sipp-arguments...
    local name="$1" scenario="$2" port="$3"
    shift 3
    (cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$scenario" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 \
        -p "$port" -m 1 -nostdin -trace_msg -message_file "$TV_DIR/sipp-$name.msg" "$@" \
        >"$TV_DIR/sipp-$name.out" 2>&1 </dev/null)
}
show_sipp() { tail -n 15 "$TV_DIR/sipp-$1.out"; grep -aE "^(SIP/2.0|[A-Z]+ sip)" "$TV_DIR/sipp-$1.msg" | head -30; }
rtp_packets() { tshark -r "$CAP" 2>/dev/null | wc -l; }

# 1. With the real clock: 201 registers and calls the manual flag twice.
start_exchange
printf 'SEQUENTIAL\n201;[authentication username=201 password=%s];localhost;300\n' "$P201" >"$TV_DIR/reg201.csv"
if sipp_run register "$HERE/register/register.xml" 5070 -inf "$TV_DIR/reg201.csv" -timeout 20s; then
    tv_log "ok: 201 registered"
else
    tv_fail "201 did not register"; show_sipp register
fi
n=0
for expected in true false; do
    n=$((n + 1))
    before=$(rtp_packets)
    if sipp_run "call$n" "$HERE/transfer/uac_ended.xml" 5070 -mp "$MEDIA_PORT" -s 800 -set from 201 \
        -set host localhost -au 201 -ap "$P201" -timeout 30s; then
        tv_log "ok: call $n: answered, then ended by the exchange with BYE"
    else
        tv_fail "call $n to the flag did not go as expected"; show_sipp "call$n"
    fi
    prompt_seen() { [ $(( $(rtp_packets) - before )) -ge 20 ]; }
    tv_wait_for 10 prompt_seen
    after=$(rtp_packets)
    [ $((after - before)) -ge 20 ] && tv_log "ok: call $n: $((after - before)) RTP packets of the prompt" ||
        tv_fail "call $n: only $((after - before)) packets reached the media port"
    tv_wait_for 5 cell_is 1 state "$expected" && tv_log "ok: call $n: saved state \"$expected\"" ||
        tv_fail "call $n: saved state '$(flag_cell 1 state)', expected '$expected'"
done

tv_stop_tolvard
# The clock flag starts the faked run with neither value stored.
sed -i -e 's|<last>[^<]*</last>||' -e 's|<state>[^<]*</state>||' "$TV_DIR/srvflags/2.xml"
grep -q "<last>" "$TV_DIR/srvflags/2.xml" && tv_fail "could not clear the clock flag's row"

# 2. Under the faked clock the first check runs at start-up, outside the
# hours.
START=$(date +%s)
start_exchange fake
tv_wait_for 20 cell_is 2 last true && cell_is 2 state true &&
    tv_log "ok: clock flag: last and state \"true\" before 09:30" ||
    tv_fail "clock flag before the edge: last '$(flag_cell 2 last)', state '$(flag_cell 2 state)'"
BEFORE=$(notifications)

# The edge at 09:30:00 (60 s after the start), seen within 15 s.
EDGE=$((START + 60))
now=$(date +%s)
[ "$now" -lt "$EDGE" ] || tv_fail "the start took past the edge"
tv_wait_for $((EDGE - now + 15 + 3)) cell_is 2 state false
seen=$(date +%s)
if cell_is 2 state false && cell_is 2 last false && [ "$seen" -le $((EDGE + 15 + 3)) ]; then
    tv_log "ok: clock flag: last and state \"false\" $((seen - EDGE)) s after the edge"
else
    tv_fail "clock flag after the edge: last '$(flag_cell 2 last)', state '$(flag_cell 2 state)', $((seen - EDGE)) s"
fi
# The next check (15 s later) finds nothing new: a fixed time past it,
# in which no notification must come.
sleep 16
# A folded repeat is written once another line comes: the stop writes it.
tv_stop_tolvard
AFTER=$(notifications)
[ $((AFTER - BEFORE)) = 1 ] && tv_log "ok: clock flag: one notification for the edge" ||
    tv_fail "clock flag: $((AFTER - BEFORE)) notifications for the edge"
tv_finish
