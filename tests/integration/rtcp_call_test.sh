#!/usr/bin/env bash
# The legs' RTCP on a real call through the exchange, inside a private
# network namespace: a sipp caller (user 41, digest authentication) streams
# a PCMU tone for 12 s to sipp's UAS with -rtp_echo, with link_driver in
# B2BUA mode as the call-control half (as in mediapath_test.sh). The
# caller's offer asks for XR blocks with an a=rtcp-xr line; the callee's
# answer asks for none. tshark captures loopback and decodes the legs' RTCP
# ports (each leg's RTP port from the exchange's SDP, plus one).
#   1. Each leg sends compound reports (SR + SDES) 5 s apart, and one RTCP
#      BYE at hang-up.
#   2. The caller's leg adds XR with the blocks its peer asked for to
#      every report sent once its peer's RTP has come; the callee's leg
#      sends none (its peer did not ask).
#   3. tshark finds no malformed packet in the capture.
#   4. Each leg's SR packet and octet counts grow from report to report
#      (160 octets per PCMU packet).
#   5. baresip as the caller (to the same UAS): its rtcpsummary module shows
#      the exchange's SRs as received, with no loss either way.
#
# Usage: rtcp_call_test.sh [build-dir]
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"

tv_require sipp tshark sox baresip ip ss
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
UAS_PORT=5090
UAC_MEDIA=6100
UAS_MEDIA=6200
XR_WISH="pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary=loss,dup,jitt voip-metrics"
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>31000</port_begin><port_end>39000</port_end>' || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
# The media path's caller, asking for XR and streaming for 12 s.
sed -e "s|^\( *\)a=rtpmap:0 PCMU/8000\$|&\n\1a=rtcp-xr:$XR_WISH|" -e 's|<pause milliseconds="4000"/>|<pause milliseconds="12000"/>|' \
    "$HERE/mediapath/uac_stream.xml" >"$TV_DIR/uac_rtcp.xml"
[ "$(grep -c 'a=rtcp-xr:' "$TV_DIR/uac_rtcp.xml")" = 2 ] && grep -q 'milliseconds="12000"' "$TV_DIR/uac_rtcp.xml" || {
    tv_fail "could not derive the caller's scenario"; exit 1; }

tv_start_driver --b2bua "sip:{user}@127.0.0.1:$UAS_PORT" --policy 41=secret41 --realm localhost || { TV_FAILED=1; exit 1; }

(cd "$TV_DIR" && exec timeout 150 ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" \
    -mp "$UAS_MEDIA" -rtp_echo -nostdin -bg >"$TV_DIR/uas.out" 2>&1 </dev/null) || true
tv_wait_port udp "$UAS_PORT" || { tv_fail "sipp UAS did not start"; exit 1; }

P="$TV_DIR/call.pcap"
(exec timeout 80 ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$P" >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark did not start capturing"; exit 1; }
rc=0
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac_rtcp.xml" "127.0.0.1:$SIP_PORT" \
    -s 41 -au 41 -ap secret41 -i 127.0.0.1 -p 5070 -mp "$UAC_MEDIA" -m 1 -nostdin \
    -timeout 50s -timeout_error >"$TV_DIR/uac.out" 2>&1 </dev/null) || rc=$?
tv_capture_flushed "$P" || tv_fail "the capture of the call is incomplete"
kill "$TSHARK" 2>/dev/null; wait "$TSHARK" 2>/dev/null || true
if [ "$rc" = 0 ]; then tv_log "ok: the call went through and ended with BYE"
else tv_fail "the caller's scenario failed (sipp status $rc)"; tail -30 "$TV_DIR/uac.out"; exit 1; fi

# The legs' RTP ports: the m= lines of the exchange's SDP, to the caller (its
# 200) and to the callee (its INVITE).
leg_port() {   # peer SIP port -> the leg's RTP port
    tv_ns tshark -r "$P" -Y "udp.srcport==$SIP_PORT && udp.dstport==$1 && sdp.media.port" \
        -T fields -e sdp.media.port 2>>"$TV_DIR/tshark-read.err" | tail -1
}
LEG_A=$(leg_port 5070)
LEG_B=$(leg_port "$UAS_PORT")
tv_log "legs' RTP ports: caller's leg ${LEG_A:-none}, callee's leg ${LEG_B:-none}"
[ -n "$LEG_A" ] && [ -n "$LEG_B" ] || { tv_fail "no SDP from the exchange in the capture"; exit 1; }
RTCP_A=$((LEG_A + 1))
RTCP_B=$((LEG_B + 1))

rtcp() {   # display filter fields... -> one line per matching packet
    local filter=$1; shift
    local args=() f
    for f in "$@"; do args+=(-e "$f"); done
    tv_ns tshark -r "$P" -d "udp.port==$RTCP_A,rtcp" -d "udp.port==$RTCP_B,rtcp" \
        -Y "$filter" -T fields -E separator=' ' -E aggregator=, "${args[@]}" 2>>"$TV_DIR/tshark-read.err" || true
}

# 3. Nothing malformed.
malformed=$(rtcp "_ws.malformed || _ws.expert.severity == error" frame.number | wc -l)
if [ "$malformed" = 0 ]; then tv_log "ok: tshark finds no malformed packet"
else tv_fail "tshark finds $malformed malformed packets"; rtcp "_ws.malformed || _ws.expert.severity == error" frame.number _ws.expert.message | head; fi

check_leg() {   # name rtcp-port peer-rtcp-port xr(yes|no)
    local name=$1 port=$2 peer=$3 xr=$4
    local lines reports n byes
    lines=$(rtcp "udp.srcport==$port && udp.dstport==$peer && rtcp" \
        frame.time_relative rtcp.pt rtcp.sender.packetcount rtcp.sender.octetcount rtcp.rc)
    printf '%s\n' "$lines" | sed "s/^/[$name] /"
    # The reports: every packet but the RTCP BYE the leg sends at hang-up.
    reports=$(printf '%s\n' "$lines" | awk 'NF && $2 != "203"')
    n=$(printf '%s' "$reports" | grep -c . || true)
    byes=$(printf '%s\n' "$lines" | awk '$2 == "203"' | wc -l)
    tv_log "$name's leg: $n RTCP reports and $byes BYE to $peer"
    if [ "$byes" = 1 ]; then tv_log "ok: $name's leg sends one RTCP BYE at hang-up"
    else tv_fail "$name's leg sent $byes RTCP BYEs (expected one)"; fi
    if [ "$n" -ge 3 ]; then tv_log "ok: $name's leg sends RTCP reports during the call"
    else tv_fail "$name's leg sent $n RTCP reports (expected at least 3 in 12 s)"; return; fi
    local bad
    bad=$(printf '%s\n' "$reports" | awk '$2 !~ /^200,202(,|$)/' | wc -l)
    if [ "$bad" = 0 ]; then tv_log "ok: $name's leg sends SR + SDES compounds"
    else tv_fail "$name's leg sent $bad reports that are not SR + SDES compounds"; fi
    local with_xr receiving without
    with_xr=$(printf '%s\n' "$reports" | awk '$2 ~ /^200,202,207$/' | wc -l)
    # XR reports on the RTP received since the last report: a report sent
    # before the peer's first packet came (its SR has no report block, the
    # first word of rtcp.rc is 0) has nothing to put in it. Every report
    # after that must carry it.
    receiving=$(printf '%s\n' "$reports" | awk '{ split($5, rc, ","); if (rc[1] > 0) print }' | wc -l)
    without=$(printf '%s\n' "$reports" | awk '{ split($5, rc, ","); if (rc[1] > 0 && $2 !~ /^200,202,207$/) print }' | wc -l)
    if [ "$xr" = yes ]; then
        if [ "$without" = 0 ] && [ "$receiving" -ge 2 ]; then
            tv_log "ok: $name's leg adds XR to every report on received RTP ($with_xr of $n reports), its peer asked for it"
        else tv_fail "$name's leg sent XR in $with_xr of $n reports ($receiving on received RTP) though its peer asked for it"; fi
        # The blocks asked for: loss RLE, duplicate RLE, receipt times,
        # statistics summary, VoIP metrics (no DLRR: the peer sends no
        # receiver reference time).
        local types
        types=$(rtcp "udp.srcport==$port && udp.dstport==$peer && rtcp.xr.bt" rtcp.xr.bt | sort -u | tr '\n' ' ')
        tv_log "$name's leg: XR block types per report: $types"
        if [ "$types" = "1,2,3,6,7 " ]; then tv_log "ok: $name's leg's XR holds the blocks its peer asked for"
        else tv_fail "$name's leg's XR blocks are $types (expected 1,2,3,6,7 in every report)"; fi
    else
        if [ "$with_xr" = 0 ]; then tv_log "ok: $name's leg sends no XR, its peer did not ask"
        else tv_fail "$name's leg sent XR in $with_xr reports though its peer did not ask"; fi
    fi
    local gaps
    gaps=$(printf '%s\n' "$reports" | awk 'NR > 1 { printf "%.1f ", $1 - prev } { prev = $1 }')
    tv_log "$name's leg: seconds between reports: $gaps"
    if printf '%s\n' "$reports" | awk 'NR > 1 { d = $1 - prev; if (d < 4.0 || d > 6.0) bad = 1 } { prev = $1 } END { exit bad }'
    then tv_log "ok: $name's leg reports every 5 s"
    else tv_fail "$name's leg's reports are not about 5 s apart: $gaps"; fi
    # The SR's sender counts grow with the RTP sent (160-byte PCMU payloads).
    if printf '%s\n' "$reports" | awk 'NR > 1 && ($3 <= pp || $4 <= po) { bad = 1 } { pp = $3; po = $4 } END { exit bad }' &&
       printf '%s\n' "$reports" | awk 'END { exit !($3 >= 400 && $4 == $3 * 160) }'
    then tv_log "ok: $name's leg's SR packet and octet counts grow"
    else tv_fail "$name's leg's SR counts do not grow as RTP flows"; fi
}
check_leg caller "$RTCP_A" $((UAC_MEDIA + 1)) yes
check_leg callee "$RTCP_B" $((UAS_MEDIA + 1)) no

# 5. baresip calls through the exchange to the same echoing UAS, hangs up
# after 13 s, and its rtcpsummary module prints what the RTCP of the call
# gave it. baresip takes these figures only when an SR from the peer
# arrives; without one the module prints "ERROR=No RTCP stats collected".
# PR and PS are the packet counts at the last SR received (about 10 s into
# the call, so some 500). The round trip (DL) is only logged: on loopback it
# is below the 1/65536 s resolution of LSR and DLSR and may show as 0.0.
BS="$TV_DIR/baresip"
mkdir -p "$BS"
sox -n -r 8000 -c 1 -b 16 "$BS/tone.wav" synth 20 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
cat >"$BS/config" <<EOF2
poll_method		poll
sip_listen		127.0.0.1:5072
module_path		/usr/lib/baresip/modules
module			g711.so
module			aufile.so
module			rtcpsummary.so
module			stdio.so
module_app		account.so
module_app		menu.so
audio_source		aufile,$BS/tone.wav
audio_player		aufile,$BS/heard.wav
audio_alert		aufile,$BS/alert.wav
net_interface		lo
EOF2
printf '<sip:41@localhost>;auth_pass=secret41;outbound="sip:127.0.0.1:%d";regint=0\n' "$SIP_PORT" >"$BS/accounts"
tv_baresip_call_feed "$BS/out.txt" 12 'EX=BareSip;' | (cd "$BS" && HOME="$BS" timeout $((2 * TV_WAIT + 25)) \
    ip netns exec "$TV_NS" baresip -f "$BS" -e "/dial sip:41@localhost" -t $((2 * TV_WAIT + 15)) >"$BS/out.txt" 2>&1) || true
summary=$(grep -ao 'EX=BareSip;[^[:space:]]*' "$BS/out.txt" | tail -1 || true)
tv_log "baresip's RTCP summary: ${summary:-none}"
rx=$(printf '%s' "$summary" | sed -n 's/.*;PR=\([0-9]*\);.*/\1/p')
tx=$(printf '%s' "$summary" | sed -n 's/.*;PS=\([0-9]*\);.*/\1/p')
lost=$(printf '%s' "$summary" | sed -n 's/.*;PL=\([0-9,-]*\);.*/\1/p')
duration=$(printf '%s' "$summary" | sed -n 's/.*;CD=\([0-9]*\);.*/\1/p')
if [ -z "$summary" ]; then tv_fail "baresip printed no RTCP summary"; tail -20 "$BS/out.txt"
elif printf '%s' "$summary" | sip_has 'ERROR='; then tv_fail "baresip took no SR from the exchange: $summary"
else
    if [ "${duration:-0}" -ge 10 ]; then tv_log "ok: baresip's call lasted ${duration} s"
    else tv_fail "baresip's call lasted ${duration:-no} s (expected about 13)"; fi
    if [ "${rx:-0}" -ge 400 ] && [ "${tx:-0}" -ge 400 ]; then
        tv_log "ok: baresip took the exchange's SRs (counts at the last one: $rx received, $tx sent)"
    else tv_fail "baresip's counts at the exchange's last SR are ${rx:-none} received, ${tx:-none} sent (expected about 500 each)"; fi
    if [ "$lost" = "0,0" ]; then tv_log "ok: no loss either way in baresip's summary"
    else tv_fail "baresip's summary shows loss $lost"; fi
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
