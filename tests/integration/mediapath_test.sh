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

call() {   # name scenario -> the capture in $TV_DIR/<name>.pcap
    (exec timeout 40 ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$TV_DIR/$1.pcap" \
        >"$TV_DIR/tshark-$1.out" 2>&1) &
    local tshark=$!
    for _ in $(seq 150); do grep -sq Capturing "$TV_DIR/tshark-$1.out" && break; sleep 0.1; done
    grep -sq Capturing "$TV_DIR/tshark-$1.out" || { tv_fail "tshark did not start capturing"; exit 1; }
    local rc=0
    (cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$2" "127.0.0.1:$SIP_PORT" \
        -s 41 -au 41 -ap secret41 -i 127.0.0.1 -p 5070 -mp "$UAC_MEDIA" -m 1 -nostdin \
        -timeout 30s -timeout_error >"$TV_DIR/uac-$1.out" 2>&1 </dev/null) || rc=$?
    sleep 1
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
relayed=$(rtp_fields "$P" "rtp && udp.dstport==$UAS_MEDIA && udp.srcport!=$UAC_MEDIA" | awk '{print $3, $4}' | sort -u | md5sum)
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

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
