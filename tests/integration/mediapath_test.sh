#!/usr/bin/env bash
# Black-box test of the media path: a call through the exchange between two
# sipp peers, with the call-control half played by link_driver in B2BUA
# mode (it answers the caller's policy, places the second leg and sends
# ConnectCalls once that leg answers).
#
#   1. The caller (user 41, digest authentication) streams a 1 kHz PCMU tone
#      for 4 s; the callee is sipp's UAS with -rtp_echo. The two legs relay
#      in pass-through mode: the callee receives the tone and its echo comes
#      back to the caller, both through the exchange's media ports.
#   2. tshark shows the caller's stream arriving at the callee with the
#      payload unchanged (the exchange only re-stamps the header), and the
#      echo arriving at the caller.
#   3. The same call with a caller that speaks only PCMA while the callee
#      answers PCMU: both legs fall back to transcoding; the callee gets
#      PCMU whose audio is still the 1 kHz tone (sox's rough frequency), and
#      the caller gets its echo as PCMA.
#   4. Paging: a pass-through call to the first callee as in 1, then a
#      second leg (StartDialog) to another sipp UAS, and ChangeRTPDest adds
#      it to the caller's destinations: both callees hear the caller's
#      stream, unchanged, through the exchange (the relay goes on after the
#      first pass-through destination).
#
# Usage: mediapath_test.sh [build-dir]
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"

tv_require sipp tshark sox python3 ip ss
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
UAS_PORT=5090
UAC_MEDIA=6100
UAS_MEDIA=6200
SCEN="$HERE/mediapath"
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>31000</port_begin><port_end>39000</port_end>' || exit 1
# 5 s of a 1 kHz tone as raw mu-law, what sipp's rtp_stream plays.
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }

tv_start_driver --b2bua "sip:{user}@127.0.0.1:$UAS_PORT" --policy 41=secret41 --realm localhost || { TV_FAILED=1; exit 1; }

# The callee: sipp's UAS, echoing every RTP packet it gets.
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" \
    -mp "$UAS_MEDIA" -rtp_echo -nostdin -bg >"$TV_DIR/uas.out" 2>&1 </dev/null) || true
tv_wait_port udp "$UAS_PORT" || { tv_fail "sipp UAS did not start"; exit 1; }

sox -n -r 8000 -c 1 -t al "$TV_DIR/tone.al" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
sed -e 's/RTP\/AVP 0$/RTP\/AVP 8/' -e 's/rtpmap:0 PCMU/rtpmap:8 PCMA/' -e 's/tone.ul,-1,0/tone.al,-1,8/' \
    "$SCEN/uac_stream.xml" >"$TV_DIR/uac_pcma.xml"

rtp_fields() {   # pcap filter -> "src.port dst.port payload-type payload" lines
    ip netns exec "$TV_NS" tshark -r "$1" -d "udp.port==$UAC_MEDIA,rtp" \
        -d "udp.port==$UAS_MEDIA,rtp" -Y "$2" -T fields -e udp.srcport -e udp.dstport -e rtp.p_type \
        -e rtp.payload 2>>"$TV_DIR/tshark-read.err" || true
}

# A capture outlives the call's bound (40 s) by the wait for its mark, and
# is stopped as soon as the mark is in: on a slow machine a capture ended
# by its own bound lost the mark.
CAPTURE_BOUND=$((40 + TV_WAIT))
call() {   # name scenario -> the capture in $TV_DIR/<name>.pcap
    (exec timeout $CAPTURE_BOUND ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$TV_DIR/$1.pcap" \
        >"$TV_DIR/tshark-$1.out" 2>&1) &
    local tshark=$!
    tv_wait_capture "$TV_DIR/tshark-$1.out" || { tv_fail "tshark did not start capturing"; exit 1; }
    local rc=0
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$2" "127.0.0.1:$SIP_PORT" \
        -s 41 -au 41 -ap secret41 -i 127.0.0.1 -p 5070 -mp "$UAC_MEDIA" -m 1 -nostdin \
        -timeout 30s -timeout_error >"$TV_DIR/uac-$1.out" 2>&1 </dev/null) || rc=$?
    tv_capture_flushed "$TV_DIR/$1.pcap" || tv_fail "$1: the capture of the call is incomplete"
    kill "$tshark" 2>/dev/null; wait "$tshark" 2>/dev/null || true
    if [ "$rc" = 0 ]; then tv_log "ok: $1: the call went through and ended with BYE"
    else tv_fail "$1: the caller's scenario failed (sipp status $rc)"; tail -30 "$TV_DIR/uac-$1.out"; fi
}

# 1, 2: pass-through.
call passthrough "$SCEN/uac_stream.xml"
P="$TV_DIR/passthrough.pcap"
to_callee=$(rtp_fields "$P" "rtp && udp.dstport==$UAS_MEDIA && udp.srcport!=$UAC_MEDIA" | wc -l)
to_caller=$(rtp_fields "$P" "rtp && udp.dstport==$UAC_MEDIA && udp.srcport!=$UAS_MEDIA" | wc -l)
tv_log "pass-through: $to_callee RTP packets to the callee, $to_caller echoed to the caller"
if [ "$to_callee" -ge 100 ]; then tv_log "ok: the callee hears the caller through the exchange"
else tv_fail "the callee got $to_callee RTP packets from the exchange (expected at least 100)"; fi
if [ "$to_caller" -ge 100 ]; then tv_log "ok: the echo comes back to the caller through the exchange"
else tv_fail "the caller got $to_caller RTP packets from the exchange (expected at least 100)"; fi
sent=$(rtp_fields "$P" "rtp && udp.srcport==$UAC_MEDIA" | awk '{print $3, $4}' | sort -u | md5sum)
# Besides the caller's payloads only encoded silence, which the callee's leg
# sends while nothing is relayed to it yet (on a loaded machine its first
# packet may go out before the caller's first one comes in).
relayed=$(rtp_fields "$P" "rtp && udp.dstport==$UAS_MEDIA && udp.srcport!=$UAC_MEDIA" | awk '{print $3, $4}' |
    grep -Ev '^0 (ff:?)+$' | sort -u | md5sum)
if [ "$sent" = "$relayed" ]; then tv_log "ok: payloads relayed unchanged"
else tv_fail "the relayed payloads differ from the caller's"; fi

# 3: PCMA caller, PCMU callee.
call transcoding "$TV_DIR/uac_pcma.xml"
P="$TV_DIR/transcoding.pcap"
rtp_fields "$P" "rtp && udp.dstport==$UAS_MEDIA && udp.srcport!=$UAC_MEDIA" >"$TV_DIR/to_callee.txt"
rtp_fields "$P" "rtp && udp.dstport==$UAC_MEDIA && udp.srcport!=$UAS_MEDIA" >"$TV_DIR/to_caller.txt"
pcmu=$(awk '$3 == 0' "$TV_DIR/to_callee.txt" | wc -l)
pcma=$(awk '$3 == 8' "$TV_DIR/to_caller.txt" | wc -l)
tv_log "transcoding: $pcmu PCMU packets to the callee, $pcma PCMA packets echoed to the caller"
if [ "$pcmu" -ge 100 ]; then tv_log "ok: the caller's PCMA reaches the callee as PCMU"
else tv_fail "the callee got $pcmu PCMU packets (expected at least 100)"; fi
if [ "$pcma" -ge 100 ]; then tv_log "ok: the callee's PCMU echo reaches the caller as PCMA"
else tv_fail "the caller got $pcma PCMA packets (expected at least 100)"; fi
awk '$3 == 0 {print $4}' "$TV_DIR/to_callee.txt" | tr -d ':\n' | python3 -c \
    'import sys, binascii; sys.stdout.buffer.write(binascii.unhexlify(sys.stdin.read().strip()))' \
    >"$TV_DIR/callee.ul" 2>/dev/null || true
freq=$(sox -t ul -r 8000 -c 1 "$TV_DIR/callee.ul" -n stat 2>&1 | sed -n 's/^Rough *frequency: *//p')
tv_log "transcoded audio at the callee: rough frequency ${freq:-none} Hz"
if [ -n "$freq" ] && [ "$freq" -ge 950 ] && [ "$freq" -le 1050 ]; then tv_log "ok: the callee hears the 1 kHz tone"
else tv_fail "the transcoded audio is not the 1 kHz tone (rough frequency ${freq:-none})"; fi

# 4: paging to two callees.
UAS2_PORT=5092
UAS2_MEDIA=6300
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS2_PORT" \
    -mp "$UAS2_MEDIA" -rtp_echo -nostdin -bg >"$TV_DIR/uas2.out" 2>&1 </dev/null) || true
tv_wait_port udp "$UAS2_PORT" || { tv_fail "the second sipp UAS did not start"; exit 1; }
sed -e 's/<pause milliseconds="4000"\/>/<pause milliseconds="8000"\/>/' "$SCEN/uac_stream.xml" >"$TV_DIR/uac_page.xml"

# Prints the first value of MEMBER of an EVENT line after line FROM of the
# driver's event log whose other members match (name=value pairs), waiting
# up to 15 s.
event_member() {   # from event member [name=value...]
    timeout 20 python3 - "$EVENTS" "$@" <<'PY'
import json, sys, time
path, start, event, member = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
want = dict(a.split("=", 1) for a in sys.argv[5:])
deadline = time.time() + 15
while time.time() < deadline:
    for line in open(path).read().splitlines()[start:]:
        try:
            ev = json.loads(line)
        except ValueError:
            continue
        if ev.get("event") == event and all(ev.get(k) == v for k, v in want.items()) and member in ev:
            print(ev[member])
            sys.exit(0)
    time.sleep(0.1)
sys.exit(1)
PY
}

(exec timeout $CAPTURE_BOUND ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$TV_DIR/paging.pcap" \
    >"$TV_DIR/tshark-paging.out" 2>&1) &
tshark_pid=$!
tv_wait_capture "$TV_DIR/tshark-paging.out" || { tv_fail "tshark did not start capturing"; exit 1; }
before=$(wc -l <"$EVENTS")
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac_page.xml" "127.0.0.1:$SIP_PORT" \
    -s 41 -au 41 -ap secret41 -i 127.0.0.1 -p 5070 -mp "$UAC_MEDIA" -m 1 -nostdin \
    -timeout 30s -timeout_error >"$TV_DIR/uac-paging.out" 2>&1 </dev/null) &
uac_pid=$!
caller=$(event_member "$before" GetDialogState Call-ID) || true
callee=$(event_member "$before" UpdateCID New) || true
[ -n "$callee" ] && { event_member "$before" DialogResponse Code Call-ID="$callee" Code=200 >/dev/null || callee=""; }
if [ -z "$caller" ] || [ -z "$callee" ]; then
    tv_fail "paging: the first call was not connected (caller '$caller', callee '$callee')"
else
    tv_drv "<sns:StartDialog><CallID>page-2@test</CallID><AlertInfo></AlertInfo><URI>&lt;sip:41@127.0.0.1:$UAS2_PORT&gt;</URI><From>&lt;sip:41@localhost&gt;</From><To>&lt;sip:41@127.0.0.1:$UAS2_PORT&gt;</To><OutboundProxy></OutboundProxy><AnalyseDTMF>false</AnalyseDTMF><CodecLock>false</CodecLock></sns:StartDialog>" >/dev/null
    second=$(event_member "$before" UpdateCID New Old=page-2@test) || true
    if [ -n "$second" ] && event_member "$before" DialogResponse Code Call-ID="$second" Code=200 >/dev/null; then
        tv_drv "<sns:ChangeRTPDest><CallID>$caller</CallID><Add>$second</Add></sns:ChangeRTPDest>" >/dev/null
        tv_log "paging: caller leg $caller, callees $callee and $second"
    else
        tv_fail "paging: the second callee did not answer (leg '$second')"
    fi
fi
rc=0
wait "$uac_pid" || rc=$?
[ "$rc" = 0 ] || { tv_fail "paging: the caller's scenario failed (sipp status $rc)"; tail -30 "$TV_DIR/uac-paging.out"; }
[ -n "${second:-}" ] && tv_drv "<sns:SetDialogState><CallID>$second</CallID><PlayFile></PlayFile><PlayLoop>false</PlayLoop><PlayAlert>false</PlayAlert><ConfDest></ConfDest><AnalyseDTMF>false</AnalyseDTMF><StateCode>487</StateCode><StateReason></StateReason><Moderator>false</Moderator></sns:SetDialogState>" >/dev/null
tv_capture_flushed "$TV_DIR/paging.pcap" || tv_fail "paging: the capture of the calls is incomplete"
kill "$tshark_pid" 2>/dev/null; wait "$tshark_pid" 2>/dev/null || true
P="$TV_DIR/paging.pcap"
page_fields() {   # filter -> "src.port dst.port payload-type payload" lines
    ip netns exec "$TV_NS" tshark -r "$P" -d "udp.port==$UAC_MEDIA,rtp" -d "udp.port==$UAS_MEDIA,rtp" \
        -d "udp.port==$UAS2_MEDIA,rtp" -Y "$1" -T fields -e udp.srcport -e udp.dstport -e rtp.p_type \
        -e rtp.payload 2>>"$TV_DIR/tshark-read.err" || true
}
sent=$(page_fields "rtp && udp.srcport==$UAC_MEDIA" | awk '{print $3, $4}' | sort -u)
for port in "$UAS_MEDIA" "$UAS2_MEDIA"; do
    page_fields "rtp && udp.dstport==$port && udp.srcport!=$UAC_MEDIA" >"$TV_DIR/page-$port.txt"
    n=$(wc -l <"$TV_DIR/page-$port.txt")
    if [ "$n" -ge 100 ]; then tv_log "ok: paging: the callee on media port $port hears the caller ($n packets)"
    else tv_fail "paging: the callee on media port $port got $n RTP packets (expected at least 100)"; fi
    # Besides the caller's payloads only encoded silence, which a leg
    # sends while nothing is relayed to it (before the page reaches it).
    awk '{print $3, $4}' "$TV_DIR/page-$port.txt" | sort -u | comm -13 <(echo "$sent") - |
        grep -Ev '^0 (ff:?)+$' >"$TV_DIR/extra-$port.txt" || true
    extra=$(wc -l <"$TV_DIR/extra-$port.txt")
    if [ "$n" -gt 0 ] && [ "$extra" = 0 ]; then tv_log "ok: paging: payloads to port $port relayed unchanged"
    else tv_fail "paging: $extra payloads to port $port differ from the caller's"; cut -c1-80 "$TV_DIR/extra-$port.txt" | head -5; fi
done

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
