#!/usr/bin/env bash
# A hunt group end to end, in a network namespace with loopback only,
# against tolvard on a fresh working directory with the default
# configuration for the extensions 40 to 43 on "localhost" and the hunt
# group 600 added: stage 1 "40 41" for 3 s, stage 2 "41 42" for 20 s.
# 40 and 41 are sipp UAS registered from their own ports, 42 is baresip,
# 43 the caller (sipp UAC streaming a 1 kHz tone, digest authentication):
#   1. stage 1 rings 40 and 41; after 3 s the stage change sends 40 a
#      CANCEL (its INVITE ends with 487), 41 gets no second INVITE, and
#      baresip (42) rings;
#   2. 41 answers 6 s after its INVITE: the caller is connected to it and
#      baresip's ringing ends without an answer;
#   3. tshark sees RTP both ways through the exchange (caller -> exchange
#      -> 41, 41 -> exchange -> caller; 41 echoes what it hears);
#   4. the log holds the stage change ("Hunt Group 600: Moving to next
#      stage") and each stage's start.
# Usage: tests/integration/hunt_test.sh BUILD_DIR
# (needs sip-tester, baresip, tshark, sox, python3, iproute2; a missing
# tool or a peer that does not answer fails the test). Every wait is
# bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +eu
trap "" PIPE

tv_require sipp baresip tshark sox ip timeout
SCEN="$HERE/hunt"
SIP_PORT=5060
UAC_PORT=5070
UAC_MEDIA=6000
DROP_PORT=5072
KEEP_PORT=5074
KEEP_MEDIA=6010
BARE_PORT=5041
tv_netns_setup
tv_default_dir 40 4 || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/noise.wav" synth 1 whitenoise vol 0.05 ||
    { tv_fail "sox could not make the noise"; exit 1; }

# The hunt group 600: account row 10 with its alias and its hunts row.
group="<SetEntry table=\"user_alias\" row=\"10\">$(column user 10)$(column domain 1)$(column name 600)$(column display 600)</SetEntry>"
group+="<SetEntry table=\"users\" row=\"10\">$(column alias 10)$(column domain 1)$(column type hunts)$(column id 1)</SetEntry>"
group+="<SetEntry table=\"hunts\" row=\"1\">$(column display Sales)$(column st1_ext '40 41')$(column st1_dur 3)"
group+="$(column st2_ext '41 42')$(column st2_dur 20)</SetEntry>"
sed -i "s|</Config>|$group</Config>|" "$TV_DIR/default.xml"
grep -q 'name="st2_ext">41 42<' "$TV_DIR/default.xml" || { tv_fail "the hunt group was not added"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

sip_register_port 40 "$P40" "$DROP_PORT" "$SIP_PORT" || exit 1
sip_register_port 41 "$P41" "$KEEP_PORT" "$SIP_PORT" || exit 1
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 42 "$P42" "$SIP_PORT" "$BARE_PORT" 60 "$TV_DIR/baresip.out"
exec 7>"$BHOME/in"
tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" ||
    { tv_fail "baresip (42) did not register"; tail -10 "$TV_DIR/baresip.out"; exit 1; }

(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/uas_dropped.xml" -i 127.0.0.1 -p "$DROP_PORT" \
    -mp 6020 -m 1 -nostdin -trace_msg -message_file "$TV_DIR/drop.msg" >"$TV_DIR/drop.out" 2>&1 </dev/null) &
DROP=$!
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$SCEN/uas_kept.xml" -i 127.0.0.1 -p "$KEEP_PORT" \
    -mp "$KEEP_MEDIA" -rtp_echo -m 1 -nostdin -trace_msg -message_file "$TV_DIR/keep.msg" \
    >"$TV_DIR/keep.out" 2>&1 </dev/null) &
KEEP=$!
tv_wait_port udp "$KEEP_PORT" || tv_fail "the kept member's sipp does not listen"
(exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$TV_DIR/call.pcap" >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"

B0=$(stat -c %s "$TV_DIR/baresip.out")
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$SCEN/uac_call.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$UAC_PORT" -mp "$UAC_MEDIA" -s 600 -set from 43 -set host localhost -au 43 -ap "$P43" -m 1 \
    -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/uac.msg" >"$TV_DIR/uac.out" 2>&1 </dev/null)
uac_rc=$?
wait "$DROP"; drop_rc=$?
wait "$KEEP"; keep_rc=$?
tv_stop_capture "$TSHARK" "$TV_DIR/call.pcap" 9 || tv_fail "the capture did not catch up"

# 1. The dropped member, the kept one, the new one.
if [ "$drop_rc" = 0 ] && grep -aq "^CANCEL " "$TV_DIR/drop.msg"; then
    tv_log "ok: 1: 40 was dropped at the stage change with a CANCEL"
else
    tv_fail "1: 40 got no CANCEL (sipp rc $drop_rc)"; tail -15 "$TV_DIR/drop.out"
fi
invites=$(grep -ac "^INVITE sip" "$TV_DIR/keep.msg")
if [ "$keep_rc" = 0 ] && [ "$invites" = 1 ]; then
    tv_log "ok: 1: 41 kept ringing through the stage change without a second INVITE"
else
    tv_fail "1: 41: sipp rc $keep_rc, $invites INVITEs"; tail -15 "$TV_DIR/keep.out"
fi
tail -c +"$((B0 + 1))" "$TV_DIR/baresip.out" | sip_has -a "Incoming call from" &&
    tv_log "ok: 1: baresip (42) rang in stage 2" || { tv_fail "1: baresip (42) did not ring"; tail -10 "$TV_DIR/baresip.out"; }

# 2. The answer of 41 connected the caller; baresip was not connected.
if [ "$uac_rc" = 0 ] && grep -aq "^BYE " "$TV_DIR/keep.msg"; then
    tv_log "ok: 2: 41 answered, the caller talked and its BYE reached 41"
else
    tv_fail "2: caller rc $uac_rc"; tail -15 "$TV_DIR/uac.out"
fi
tail -c +"$((B0 + 1))" "$TV_DIR/baresip.out" | sip_has -a "Call established" && tv_fail "2: baresip was connected too"

# 3. RTP both ways through the exchange.
rtp_count() {   # display filter
    ip netns exec "$TV_NS" tshark -r "$TV_DIR/call.pcap" -d "udp.port==$UAC_MEDIA,rtp" -d "udp.port==$KEEP_MEDIA,rtp" \
        -Y "$1" -T fields -e frame.number 2>/dev/null | wc -l
}
to_member=$(rtp_count "rtp && udp.dstport==$KEEP_MEDIA && udp.srcport!=$UAC_MEDIA")
to_caller=$(rtp_count "rtp && udp.dstport==$UAC_MEDIA && udp.srcport!=$KEEP_MEDIA")
if [ "$to_member" -ge 100 ] && [ "$to_caller" -ge 100 ]; then
    tv_log "ok: 3: RTP both ways: $to_member packets to 41, $to_caller back to the caller"
else
    tv_fail "3: RTP through the exchange: $to_member to 41, $to_caller to the caller"
fi

# 4. The stages in the log.
LOG | sip_has -F "Hunt Group 600: Moving to next stage" && LOG | sip_has -F "Hunt group 600 started 2 calls" &&
    LOG | sip_has -F "Hunt group 600 started 1 calls" && tv_log "ok: 4: both stages started in the log" ||
    { tv_fail "4: the stages are not in the log"; LOG | grep -i hunt | tail -10; }

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
