#!/usr/bin/env bash
# Call park end to end, in a network namespace with loopback only, against
# tolvard on a fresh working directory with the default configuration for
# the extensions 40 to 43 on "localhost", the park orbits 700 (reminder
# 5 s) and 701 (reminder "false") and the codes *85 (park) and *86
# (retrieve) added. The caller is a sipp
# UAC (43) streaming a tone; linphonec is 42, baresip 41:
#   1. 43 calls 42, linphonec answers, puts the call on hold and transfers
#      it by REFER to "*85700": the call is parked on 700 ("Parking call on
#      orbit 700"), linphonec's leg ends, the parked caller hears the music
#      on hold (SetMohFile with destination 65536 and delta 4, RTP to the
#      caller);
#   2. 5 s later the reminder rings linphonec ("Park reminder"), which
#      answers;
#   3. linphonec parks the call again on 701, and baresip dials "*86701":
#      it is connected with the parked caller; baresip hangs up and the
#      exchange ends the caller's call with BYE.
# Usage: tests/integration/park_test.sh BUILD_DIR
# (needs sip-tester, baresip, linphone-cli, tshark, sox, iproute2; a
# missing tool or a peer that does not answer fails the test). Every wait
# is bounded; the namespace and the scratch directory are removed at the
# end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +eu
trap "" PIPE

tv_require sipp baresip linphonec tshark sox ip timeout
SIP_PORT=5060
UAC_PORT=5070
UAC_MEDIA=6000
tv_netns_setup
tv_default_dir 40 4 || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/noise.wav" synth 1 whitenoise vol 0.05 ||
    { tv_fail "sox could not make the noise"; exit 1; }

orbit="<SetEntry table=\"user_alias\" row=\"10\">$(column user 10)$(column domain 1)$(column name 700)$(column display 700)</SetEntry>"
orbit+="<SetEntry table=\"users\" row=\"10\">$(column alias 10)$(column domain 1)$(column type orbits)$(column id 1)</SetEntry>"
orbit+="<SetEntry table=\"orbits\" row=\"1\">$(column name Orbit)$(column reminder 5)</SetEntry>"
orbit+="<SetEntry table=\"user_alias\" row=\"11\">$(column user 11)$(column domain 1)$(column name 701)$(column display 701)</SetEntry>"
orbit+="<SetEntry table=\"users\" row=\"11\">$(column alias 11)$(column domain 1)$(column type orbits)$(column id 2)</SetEntry>"
orbit+="<SetEntry table=\"orbits\" row=\"2\">$(column name Quiet)$(column reminder false)</SetEntry>"
sed -i "s|</Config>|$orbit</Config>|" "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column code_park '*85')$(column code_retrieve '*86')|" "$TV_DIR/default.xml"
grep -q 'name="reminder">5<' "$TV_DIR/default.xml" && grep -q 'name="code_retrieve">\*86<' "$TV_DIR/default.xml" ||
    { tv_fail "the orbit or the codes were not added"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
out_has() {   # file offset pattern
    tail -c +"$(( $2 + 1 ))" "$1" 2>/dev/null | sip_has -aE "$3"
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }

BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 41 "$P41" "$SIP_PORT" 5041 100 "$TV_DIR/baresip.out"
exec 7>"$BHOME/in"
bare() { printf '%s\n' "$1" >&7; }
LHOME="$TV_DIR/linphone"
tv_linphonec_start "$LHOME" 42 "$P42" "$SIP_PORT" 5042 100 "$TV_DIR/linphonec.out" inc_timeout=60
exec 8>"$LHOME/in"
lin() { printf '%s\n' "$1" >&8; }
both_registered() {
    lin "status register"
    sleep 0.3
    grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" &&
        grep -qaE "[Rr]egistration .*successful|registered=1|registered, " "$TV_DIR/linphonec.out"
}
tv_wait_for 20 both_registered || { tv_fail "the phones did not register"; tail -10 "$TV_DIR/baresip.out";
    tail -10 "$TV_DIR/linphonec.out"; exit 1; }

(exec timeout 90 ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$TV_DIR/call.pcap" >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"

(cd "$TV_DIR" && exec timeout 80 ip netns exec "$TV_NS" sipp -sf "$HERE/park/uac_parked.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$UAC_PORT" -mp "$UAC_MEDIA" -s 42 -set from 43 -set host localhost -au 43 -ap "$P43" -m 1 \
    -nostdin -timeout 70s -timeout_error -trace_msg -message_file "$TV_DIR/uac.msg" >"$TV_DIR/uac.out" 2>&1 </dev/null) &
UAC=$!

# Answers the ringing call, holds it and sends the REFER to the park code.
park_from_linphonec() {   # step offset orbit
    tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$2" "Receiving new incoming call" ||
        { tv_fail "$1: linphonec does not ring"; return 1; }
    lin "answer"
    tv_wait_for 10 out_has "$TV_DIR/linphonec.out" "$2" "Call [0-9]+ with .* connected" ||
        { tv_fail "$1: linphonec was not connected"; return 1; }
    # linphonec holds a call once its media runs, and transfers a held call.
    tv_wait_for 10 out_has "$TV_DIR/linphonec.out" "$2" "Media streams established" || true
    lin "pause"
    tv_wait_for 10 sh -c "cat '$TV_DIR'/log-*.txt | grep -qE '<State>holding</State>|holding'" || true
    tv_wait_for 10 out_has "$TV_DIR/linphonec.out" "$2" "is now paused" || true
    local id
    id=$(tail -c +"$(( $2 + 1 ))" "$TV_DIR/linphonec.out" | sed -n 's/.*Call \([0-9]*\) with .*/\1/p' | tail -1)
    lin "transfer ${id:-1} sip:*85$3@localhost"
    tv_wait_for 10 sh -c "cat '$TV_DIR'/log-*.txt | grep -qF 'Parking call on orbit $3'" ||
        { tv_fail "$1: the call was not parked"; LOG | grep -iE "park|refer|transfer" | tail -10; return 1; }
}

# 1. Parked by REFER; the caller hears the music.
L0=$(size "$TV_DIR/linphonec.out")
if park_from_linphonec 1 "$L0" 700; then
    ok=1
    LOG | sip_has "<MOHDestination>65536</MOHDestination><MOHDelta>4</MOHDelta>" ||
        { ok=0; tv_fail "1: no music on hold for the parked caller"; }
    [ "$ok" = 1 ] && tv_log "ok: 1: linphonec's REFER to *85700 parked the call; the caller gets the music"
fi

# 2. The reminder rings linphonec.
L1=$(size "$TV_DIR/linphonec.out")
if tv_wait_for 15 sh -c "cat '$TV_DIR'/log-*.txt | grep -qF 'Park reminder'"; then
    tv_log "ok: 2: the park reminder went off"
else
    tv_fail "2: no park reminder"; LOG | grep -iE "park|reminder" | tail -10
fi

# 3. Parked again, then retrieved by baresip.
if park_from_linphonec 3 "$L1" 701; then
    B0=$(size "$TV_DIR/baresip.out")
    bare "/dial sip:*86701@localhost"
    if tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "Call established"; then
        tv_log "ok: 3: parked again on 701 (no reminder); baresip retrieved it with *86701"
        bare "/hangup"
    else
        tv_fail "3: baresip was not connected"; tail -10 "$TV_DIR/baresip.out"
    fi
fi
wait "$UAC"; uac_rc=$?
kill "$TSHARK" 2>/dev/null; wait "$TSHARK" 2>/dev/null
if [ "$uac_rc" = 0 ] && grep -aq "^BYE " "$TV_DIR/uac.msg"; then
    tv_log "ok: 3: the caller's call ended with the exchange's BYE"
else
    tv_fail "3: the caller's sipp ended with $uac_rc"; tail -15 "$TV_DIR/uac.out"
fi
to_caller=$(ip netns exec "$TV_NS" tshark -r "$TV_DIR/call.pcap" -d "udp.port==$UAC_MEDIA,rtp" \
    -Y "rtp && udp.dstport==$UAC_MEDIA" -T fields -e frame.number 2>/dev/null | wc -l)
[ "$to_caller" -ge 200 ] && tv_log "ok: $to_caller RTP packets reached the caller" ||
    tv_fail "only $to_caller RTP packets reached the caller"

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
