#!/usr/bin/env bash
# The media path under load, with real calls through link_driver's B2BUA
# (an incoming leg from a sipp UAC, a second leg to a sipp UAS with
# -rtp_echo, ConnectCalls once it answers):
#   a. CALLS pass-through calls (default 256: 512 legs, 50 packets a second
#      each way): the packets the exchange relays a second and the media
#      thread's busy share (get_cpu_load_percent, read through the driver's
#      "load" line), against sipp's -rtp_echo alone on the same load (the
#      same UAC calling the UAS directly): packets a second, and packets
#      per second of busy CPU of the busiest thread of each (/proc), whose
#      ratio is the figure (goal at least 0.5 x);
#   c. CALLS transcoding calls (a PCMA caller, the UAS answering PCMU: all
#      512 legs send from the shared 10 ms batch): dumpcap records what the
#      exchange sends for WINDOW seconds, and each packet's time is set
#      against its stream's grid (the first packet's time plus the RTP time
#      stamp's distance at 8 kHz, the stream's median offset taken as its
#      phase, see scripts/media_grid.py); the share of packets more than
#      2 ms off (goal at most 1 %).
# The exchange runs with affinity_mask AFFINITY (default: every core this
# machine has; the setting's own default pins the media thread to core 0,
# where the media thread of every other exchange on the machine runs too).
#
#   bench/media_path_calls_bench.sh [BUILD_DIR]     (default: build)
#
# Knobs: CALLS (default 256), RATE (calls a second while setting up,
# default 50), WINDOW (seconds measured, default 8), AFFINITY, KEEP (a file
# that gets the packet times of c for a second look), PARTS (default "ac").
# Needs sip-tester, tshark (dumpcap), sox, python3, iproute2 and root.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
. "$ROOT/tests/integration/lib.sh"
set +e
CALLS="${CALLS:-256}"
RATE="${RATE:-50}"
WINDOW="${WINDOW:-8}"
PARTS="${PARTS:-ac}"
AFFINITY="${AFFINITY:-$(( (1 << $(nproc)) - 1 ))}"
SIP_PORT=5060
UAS_PORT=5090
UAC_MEDIA=6100
UAS_MEDIA=6200
SETTLE=$((CALLS / RATE + 6))        # seconds from the first call until all are up
HOLD_MS=$(((SETTLE + WINDOW + 8) * 1000))

tv_require sipp tshark dumpcap sox python3 ip
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }
tv_netns_setup
tv_driver_workdir "<affinity_mask>$AFFINITY</affinity_mask>"'<log_level>0</log_level><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>20000</port_begin><port_end>60000</port_end>' || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
sox -n -r 8000 -c 1 -t al "$TV_DIR/tone.al" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
SCEN="$HERE/scripts/sipp_media_uac.xml"
sed -e '/<!-- auth begin -->/,/<!-- auth end -->/d' "$SCEN" >"$TV_DIR/uac_direct.xml"
sed -e 's/RTP\/AVP 0$/RTP\/AVP 8/' -e 's/rtpmap:0 PCMU/rtpmap:8 PCMA/' -e 's/tone.ul,-1,0/tone.al,-1,8/' \
    "$SCEN" >"$TV_DIR/uac_pcma.xml"

tv_start_driver --b2bua "sip:{user}@127.0.0.1:$UAS_PORT" --policy 41=secret41 --realm localhost || exit 1
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" -mp "$UAS_MEDIA" \
    -rtp_echo -nostdin >"$TV_DIR/uas.out" 2>&1 </dev/null) &
UAS_PID=$!
tv_wait_port udp "$UAS_PORT" || { tv_fail "sipp UAS did not start"; exit 1; }
# sipp is started through ip netns exec, which execs it: same pid.
sleep 0.5

# Prints "TICKS" of the busiest thread of PID over SECONDS (clock ticks of
# user plus system time), measured while the caller's command runs.
thread_ticks() {   # pid -> lines "tid ticks"
    local t
    for t in /proc/"$1"/task/*; do
        awk -v tid="${t##*/}" '{ sub(/^.*\) /, ""); print tid, $12 + $13 }' "$t/stat" 2>/dev/null
    done
}
busiest_delta() {   # before-file after-file -> ticks of the thread that grew most
    python3 - "$1" "$2" <<'PY'
import sys
a = dict(l.split() for l in open(sys.argv[1]) if l.strip())
b = dict(l.split() for l in open(sys.argv[2]) if l.strip())
print(max([int(v) - int(a.get(k, v)) for k, v in b.items()] + [0]))
PY
}

# Starts CALLS calls of SCENARIO toward PORT (the caller in the background,
# its pid in UAC_PID).
start_calls() {   # name scenario port [auth...]
    local name="$1" scen="$2" port="$3"
    shift 3
    (cd "$TV_DIR" && exec timeout $((HOLD_MS / 1000 + 60)) ip netns exec "$TV_NS" sipp -sf "$scen" \
        "127.0.0.1:$port" -s 41 "$@" -i 127.0.0.1 -p 5070 -mp "$UAC_MEDIA" -m "$CALLS" -l "$CALLS" \
        -r "$RATE" -d "$HOLD_MS" -rtp_threadtasks 64 -nostdin -timeout $((HOLD_MS / 1000 + 40))s \
        -trace_err >"$TV_DIR/uac-$name.out" 2>&1 </dev/null) &
    UAC_PID=$!
}
finish_calls() {   # name
    wait "$UAC_PID"
    local rc=$?
    if [ $rc -ne 0 ]; then
        tv_fail "$1: the caller's sipp failed (status $rc)"
        tail -20 "$TV_DIR/uac-$1.out"
        for f in "$TV_DIR"/*errors.log; do [ -e "$f" ] && tail -20 "$f"; done
    fi
    return $rc
}
# Records WINDOW seconds of UDP on loopback into FILE; the busiest-thread
# ticks of PID over the same time into the variable TICKS.
record() {   # file pid
    local before="$TV_DIR/ticks.before" after="$TV_DIR/ticks.after"
    (exec ip netns exec "$TV_NS" dumpcap -q -i lo -f udp -B 64 -s 80 -a "duration:$WINDOW" -w "$1" \
        >"$TV_DIR/dumpcap.out" 2>&1) &
    local cap=$!
    sleep 0.3
    thread_ticks "$2" >"$before"
    sleep "$WINDOW"
    thread_ticks "$2" >"$after"
    wait "$cap"
    TICKS=$(busiest_delta "$before" "$after")
}
HZ=$(getconf CLK_TCK)

if [[ "$PARTS" == *a* ]]; then
# --- a. pass-through through the exchange --------------------------------------------
tv_log "a: $CALLS pass-through calls through the exchange"
start_calls tolvard "$SCEN" "$SIP_PORT" -au 41 -ap secret41
sleep "$SETTLE"
record "$TV_DIR/a-tolvard.pcap" "$TV_PID"
TV_TICKS=$TICKS
LOADS=$(tv_drv load | sed -n 's/.*"percent":\([0-9]*\).*/\1/p')
finish_calls tolvard
TV_PKTS=$(tshark -r "$TV_DIR/a-tolvard.pcap" -Y "udp.length==180 && udp.srcport>=20000 && udp.srcport<60000" \
    -T fields -e frame.number 2>/dev/null | wc -l)
sleep 2

# --- a. the same load on sipp alone ----------------------------------------------------
tv_log "a: $CALLS calls straight to sipp -rtp_echo"
start_calls direct "$TV_DIR/uac_direct.xml" "$UAS_PORT"
sleep "$SETTLE"
record "$TV_DIR/a-direct.pcap" "$UAS_PID"
UAS_TICKS=$TICKS
finish_calls direct
SIPP_PKTS=$(tshark -r "$TV_DIR/a-direct.pcap" -Y "udp.length==180 && udp.srcport==$UAS_MEDIA" \
    -T fields -e frame.number 2>/dev/null | wc -l)
sleep 2

python3 - "$TV_PKTS" "$TV_TICKS" "$SIPP_PKTS" "$UAS_TICKS" "$WINDOW" "$HZ" "$CALLS" "${LOADS:-}" <<'PY' || TV_FAILED=1
import sys
tv, tvt, sp, spt, win, hz, calls, load = sys.argv[1:9]
tv, tvt, sp, spt, win, hz = int(tv), int(tvt), int(sp), int(spt), float(win), float(hz)
tv_rate, sp_rate = tv / win, sp / win
tv_cpu, sp_cpu = tvt / hz / win, spt / hz / win
print("a: %s calls, 50 packets/s each way" % calls)
print("   tolvard relays  %7.0f packets/s (both ways); media thread busy %s %% (get_cpu_load_percent),"
      " busiest thread %.0f %% of a core" % (tv_rate, load or "?", tv_cpu * 100))
print("   sipp -rtp_echo echoes %7.0f packets/s; busiest thread %.0f %% of a core" % (sp_rate, sp_cpu * 100))
if tv_rate <= 0 or sp_rate <= 0:
    print("   no packets measured")
    sys.exit(1)
per_tv = tv_rate / max(tv_cpu, 1.0 / hz / win)
per_sp = sp_rate / max(sp_cpu, 1.0 / hz / win)
print("   packets per busy CPU second: tolvard %.0f, sipp %.0f, ratio %.2f x (goal >= 0.5 x)"
      % (per_tv, per_sp, per_tv / per_sp))
print("   packets a second at the same offered load: ratio %.2f x (tolvard relays both directions)"
      % (tv_rate / sp_rate))
PY

fi

if [[ "$PARTS" == *c* ]]; then
# --- c. 512 sending legs on the batch grid -------------------------------------------------
tv_log "c: $CALLS transcoding calls (PCMA caller, PCMU callee)"
start_calls pcma "$TV_DIR/uac_pcma.xml" "$SIP_PORT" -au 41 -ap secret41
sleep "$SETTLE"
record "$TV_DIR/c.pcap" "$TV_PID"
C_LOADS=$(tv_drv load | sed -n 's/.*"percent":\([0-9]*\).*/\1/p')
finish_calls pcma
tshark -r "$TV_DIR/c.pcap" -o rtp.heuristic_rtp:TRUE -Y "rtp && udp.srcport>=20000 && udp.srcport<60000" \
    -T fields -e frame.time_epoch -e udp.srcport -e rtp.ssrc -e rtp.timestamp -e rtp.p_type \
    >"$TV_DIR/c.txt" 2>/dev/null
python3 "$HERE/scripts/media_grid.py" "$TV_DIR/c.txt" "${C_LOADS:-}" || TV_FAILED=1
[ -n "${KEEP:-}" ] && cp "$TV_DIR/c.txt" "$KEEP"
fi
kill "$UAS_PID" 2>/dev/null
tv_finish
