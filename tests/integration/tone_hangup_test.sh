#!/usr/bin/env bash
# The call-progress tone detector ending real trunk calls, in a network
# namespace with loopback only. The exchange runs inside link_driver; a
# SetupTrunk makes the trunk "analog" with AnalogTrunk true, and each case
# places a call over it (StartDialog with Trunk) to a sipp UAS that answers
# with PCMU and streams a sox-made signal until the exchange hangs up:
#   1. 425 Hz, 480 ms on and 480 ms off: the leg ends with BYE, its
#      DialogHangup has the reason "busy", 4 to 8 s after the answer (by
#      the START and STOP of its voice-quality report);
#   2. 480 plus 620 Hz, 500 ms on and 500 ms off: the same;
#   3. a steady 425 Hz tone: "busy" as well, after about 3 s (2 to 5);
#   4. silence: the call is still up 10 s after the answer, when the
#      call-control half ends it, and no DialogHangup says "busy".
# Usage: tone_hangup_test.sh [build-dir]
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp sox python3 ip ss timeout
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }
UAS_PORT=5090
tv_netns_setup
tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>31000</port_begin><port_end>39000</port_end>' || exit 1
tv_start_driver || { TV_FAILED=1; exit 1; }
tv_drv "<sns:SetupTrunk><Name>analog</Name><TrunkName>analog</TrunkName><Address>127.0.0.1:$UAS_PORT</Address><Domains>127.0.0.1</Domains><AnalogTrunk>true</AnalogTrunk></sns:SetupTrunk>" >/dev/null

# Prints the first value of MEMBER of an EVENT line after line FROM of the
# driver's event log whose other members match, waiting up to WAIT s.
event_member() {   # from wait event member [name=value...]
    timeout $(($2 + 5)) python3 - "$EVENTS" "$@" <<'PY'
import json, sys, time
path, start, wait, event, member = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
want = dict(a.split("=", 1) for a in sys.argv[6:])
deadline = time.time() + wait
while True:
    for line in open(path).read().splitlines()[start:]:
        try:
            ev = json.loads(line)
        except ValueError:
            continue
        if ev.get("event") == event and all(ev.get(k) == v for k, v in want.items()) and member in ev:
            print(ev[member])
            sys.exit(0)
    if time.time() > deadline:
        sys.exit(1)
    time.sleep(0.1)
PY
}

set_state() {   # leg code
    tv_drv "<sns:SetDialogState><CallID>$1</CallID><PlayFile></PlayFile><PlayLoop>false</PlayLoop><PlayAlert>false</PlayAlert><ConfDest></ConfDest><AnalyseDTMF>false</AnalyseDTMF><StateCode>$2</StateCode><StateReason></StateReason><Moderator>false</Moderator></sns:SetDialogState>" >/dev/null
}

ul() { sox -n -r 8000 -c 1 -t ul "$@"; }

# One call over the trunk to a UAS streaming DIR/tone.ul. Sets LEG, REASON
# (of its DialogHangup, empty for none) and SECONDS_UP (from the
# StartDialog to the end of the UAS, which answers at once).
trunk_call() {   # name
    local name="$1" D="$TV_DIR/$1"
    (cd "$D" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/digits/uas_tone.xml" -i 127.0.0.1 \
        -p "$UAS_PORT" -mp 6200 -m 1 -nostdin -timeout 45s -trace_err >"$D/uas.out" 2>&1 </dev/null) &
    UAS=$!
    tv_wait_port udp "$UAS_PORT" || { tv_fail "$name: sipp UAS did not start"; return; }
    local before start end
    before=$(wc -l <"$EVENTS")
    start=$(date +%s.%N)
    tv_drv "<sns:StartDialog><CallID>$name@test</CallID><AlertInfo></AlertInfo><URI>&lt;sip:99@127.0.0.1:$UAS_PORT&gt;</URI><From>&lt;sip:41@localhost&gt;</From><To>&lt;sip:99@127.0.0.1:$UAS_PORT&gt;</To><OutboundProxy></OutboundProxy><Trunk>analog</Trunk><AnalyseDTMF>false</AnalyseDTMF><CodecLock>false</CodecLock></sns:StartDialog>" >/dev/null
    LEG=$(event_member "$before" 15 UpdateCID New Old="$name@test")
    if [ -z "$LEG" ] || ! event_member "$before" 15 DialogResponse Code Call-ID="$LEG" Code=200 >/dev/null; then
        tv_fail "$name: the trunk call was not answered (leg '$LEG')"
        kill "$UAS" 2>/dev/null; wait "$UAS" 2>/dev/null
        return
    fi
    ENDED_BY_CONTROL=0
    if [ "$name" = silence ]; then
        # Silence must not end the call: a fixed time in which it must not.
        sleep 10
        kill -0 "$UAS" 2>/dev/null && ENDED_BY_CONTROL=1 && set_state "$LEG" 487
    fi
    wait "$UAS"
    local rc=$?
    end=$(date +%s.%N)
    SECONDS_UP=$(python3 -c "print('%.1f' % ($end - $start))")
    [ "$rc" = 0 ] || { tv_fail "$name: the UAS got no BYE (sipp status $rc)"; tail -5 "$D/uas.out"; }
    REASON=$(event_member "$before" 3 DialogHangup Reason Call-ID="$LEG")
    # The leg's own time from answer to hang-up: the voice-quality report's
    # START and STOP (whole seconds), free of the test's own delays.
    LEG_SECONDS=$(event_member "$before" 3 DialogHangup Report Call-ID="$LEG" | python3 -c '
import re, sys, datetime
m = re.search(r"START=(\S+) STOP=(\S+)", sys.stdin.read())
t = lambda s: datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%SZ")
print(int((t(m.group(2)) - t(m.group(1))).total_seconds()) if m else -1)')
    tv_log "$name: leg $LEG up ${LEG_SECONDS} s by its report (${SECONDS_UP} s in the test), DialogHangup reason '${REASON}'"
}

busy_case() {   # name -- the tone file made in TV_DIR/name
    trunk_call "$1"
    # Five bursts (tone_repeat) of about a second each: 4 to 8 s by the
    # report's whole seconds.
    if [ "$REASON" = busy ] && [ "$LEG_SECONDS" -ge "${2:-4}" ] && [ "$LEG_SECONDS" -le "${3:-8}" ]; then
        tv_log "ok: $1: the exchange hung up with the reason \"busy\" after ${LEG_SECONDS} s"
    else tv_fail "$1: expected a hang-up with reason \"busy\" after ${2:-4} to ${3:-8} s (reason '${REASON}', ${LEG_SECONDS} s)"; fi
}

mkdir -p "$TV_DIR/busy425" "$TV_DIR/busy480620" "$TV_DIR/steady" "$TV_DIR/silence"
ul "$TV_DIR/on.ul" synth 0.48 sine 425 vol 0.5 && ul "$TV_DIR/off.ul" trim 0 0.48 &&
    cat "$TV_DIR/on.ul" "$TV_DIR/off.ul" >"$TV_DIR/busy425/tone.ul" || { tv_fail "sox"; exit 1; }
ul "$TV_DIR/on.ul" synth 0.5 sine 480 sine 620 channels 1 vol 0.5 && ul "$TV_DIR/off.ul" trim 0 0.5 &&
    cat "$TV_DIR/on.ul" "$TV_DIR/off.ul" >"$TV_DIR/busy480620/tone.ul" || { tv_fail "sox"; exit 1; }
ul "$TV_DIR/steady/tone.ul" synth 5 sine 425 vol 0.5 || { tv_fail "sox"; exit 1; }
ul "$TV_DIR/silence/tone.ul" trim 0 5 || { tv_fail "sox"; exit 1; }

busy_case busy425
busy_case busy480620
busy_case steady 2 5     # more than 37 blocks of 80 ms
trunk_call silence
if [ "$REASON" != busy ] && [ "$ENDED_BY_CONTROL" = 1 ]; then
    tv_log "ok: silence: the call stayed up until the call-control half ended it"
else tv_fail "silence: the call ended after ${SECONDS_UP} s with reason '${REASON}'"; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
