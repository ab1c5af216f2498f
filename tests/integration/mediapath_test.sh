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

TV_DIR="$(mktemp -d /tmp/tolvard-test.XXXXXX)"
"$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" >"$TV_DIR/passwords.txt" || {
    tv_fail "make_default_config.sh"; exit 1; }
cat >"$TV_DIR/pbx.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>31000</port_begin><port_end>39000</port_end></pbx-config>
XML
# 5 s of a 1 kHz tone as raw mu-law, what sipp's rtp_stream plays.
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }

EVENTS="$TV_DIR/events.json"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/link_driver" --events "$EVENTS" \
    --port-file "$TV_DIR/driver.port" --b2bua "sip:{user}@127.0.0.1:$UAS_PORT" --policy 41=secret41 \
    --realm localhost -- --no-daemon --dir "$TV_DIR" --default default.xml \
    >"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; exit 1; }

# The callee: sipp's UAS, echoing every RTP packet it gets.
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" \
    -mp "$UAS_MEDIA" -rtp_echo -nostdin -bg >"$TV_DIR/uas.out" 2>&1 </dev/null) || true
tv_wait_port udp "$UAS_PORT" || { tv_fail "sipp UAS did not start"; exit 1; }

# Everything on the loopback of the namespace.
(exec timeout 40 ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$TV_DIR/media.pcap" \
    >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
for _ in $(seq 150); do grep -sq Capturing "$TV_DIR/tshark.out" && break; sleep 0.1; done
grep -sq Capturing "$TV_DIR/tshark.out" || { tv_fail "tshark did not start capturing"; exit 1; }

(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/uac_stream.xml" "127.0.0.1:$SIP_PORT" \
    -s 41 -au 41 -ap secret41 -i 127.0.0.1 -p 5070 -mp "$UAC_MEDIA" -m 1 -nostdin \
    -timeout 30s -timeout_error >"$TV_DIR/uac.out" 2>&1 </dev/null)
uac_rc=$?
sleep 1
kill "$TSHARK" 2>/dev/null; wait "$TSHARK" 2>/dev/null || true

if [ "$uac_rc" = 0 ]; then tv_log "ok: the call went through and ended with BYE"
else tv_fail "the caller's scenario failed (sipp status $uac_rc)"; tail -30 "$TV_DIR/uac.out"; fi

rtp_fields() {   # display filter -> "src.port dst.port seq payload-prefix" lines
    ip netns exec "$TV_NS" tshark -r "$TV_DIR/media.pcap" -d "udp.port==$UAC_MEDIA,rtp" \
        -d "udp.port==$UAS_MEDIA,rtp" -Y "$1" -T fields -e udp.srcport -e udp.dstport -e rtp.seq \
        -e rtp.payload 2>>"$TV_DIR/tshark-read.err" || true
}
to_callee=$(rtp_fields "rtp && udp.dstport==$UAS_MEDIA && udp.srcport!=$UAC_MEDIA" | wc -l)
to_caller=$(rtp_fields "rtp && udp.dstport==$UAC_MEDIA && udp.srcport!=$UAS_MEDIA" | wc -l)
[ -s "$TV_DIR/media.pcap" ] || { tv_fail "tshark captured nothing: $(head -c 400 "$TV_DIR/tshark.out")"; }
head -5 "$TV_DIR/tshark-read.err" 2>/dev/null || true
tv_log "RTP through the exchange: $to_callee packets to the callee, $to_caller echoed to the caller"
if [ "$to_callee" -ge 100 ]; then tv_log "ok: the callee hears the caller through the exchange"
else tv_fail "the callee got $to_callee RTP packets from the exchange (expected at least 100)"; fi
if [ "$to_caller" -ge 100 ]; then tv_log "ok: the echo comes back to the caller through the exchange"
else tv_fail "the caller got $to_caller RTP packets from the exchange (expected at least 100)"; fi

# Pass-through: the payloads the callee gets are the caller's payloads.
sent=$(rtp_fields "rtp && udp.srcport==$UAC_MEDIA" | awk '{print $4}' | sort -u | head -50 | md5sum)
relayed=$(rtp_fields "rtp && udp.dstport==$UAS_MEDIA && udp.srcport!=$UAC_MEDIA" | awk '{print $4}' | sort -u | head -50 | md5sum)
if [ "$sent" = "$relayed" ]; then tv_log "ok: payloads relayed unchanged"
else tv_fail "the relayed payloads differ from the caller's"; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
