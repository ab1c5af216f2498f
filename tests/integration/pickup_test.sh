#!/usr/bin/env bash
# Call pickup and barge-in end to end, in a network namespace with loopback
# only, against tolvard on a fresh working directory with the default
# configuration for the extensions 40 to 43 on "localhost" and the codes
# *87 (pickup) and *81 (barge) added; 43 may barge in on anybody.
#   1. a sipp UAC (43) calls 40, a sipp UAS that only rings; after 2 s
#      baresip (41) dials "*8740": 40's INVITE is cancelled, baresip is
#      connected with the caller, and its hang-up ends the caller's call;
#   2. baresip 41 calls baresip 42, which answers; the sipp UAC (43) dials
#      "*8141" and is answered with the tone "$m/dingdong.wav" (a 2500 Hz
#      tone here); the tone is the strongest frequency in both parties'
#      recordings (baresip's sndfile module, sox stat -freq), which held
#      only silence before.
# Usage: tests/integration/pickup_test.sh BUILD_DIR
# (needs sip-tester, baresip, sox, iproute2; a missing tool or a peer that
# does not answer fails the test). Every wait is bounded; the namespace
# and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +eu
trap "" PIPE

tv_require sipp baresip sox ip timeout
[ -e /usr/lib/baresip/modules/sndfile.so ] || { tv_log "FAIL: baresip's sndfile module is not installed"; exit 1; }
SIP_PORT=5060
UAC_PORT=5070
RING_PORT=5072
tv_netns_setup
tv_default_dir 40 4 || exit 1
# The sipp callers send silence: only the exchange's tone may be heard.
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0 || { tv_fail "sox could not make the silence"; exit 1; }
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/noise.wav" synth 1 whitenoise vol 0.01 &&
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/dingdong.wav" synth 2 sine 2500 vol 0.8 ||
    { tv_fail "sox could not make the noise or the tone"; exit 1; }

sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column code_pickup '*87')$(column code_barge '*81')|" "$TV_DIR/default.xml"
# 43 is the fourth extensions row.
sed -i "s|<SetEntry table=\"extensions\" row=\"4\">|&$(column barge '*')|" "$TV_DIR/default.xml"
grep -q 'name="code_barge">\*81<' "$TV_DIR/default.xml" && grep -q 'name="barge">\*<' "$TV_DIR/default.xml" ||
    { tv_fail "the codes or the barge permission were not added"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
out_has() {   # file offset pattern
    tail -c +"$(( $2 + 1 ))" "$1" 2>/dev/null | sip_has -aE "$3"
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# baresip as EXT on LISTEN_PORT, sending silence for its whole life (it
# sends nothing once its file ends), recording what it hears with the
# sndfile module into DIR/rec (one "dec" file per call), reading its
# commands from the fifo DIR/in; ended after 100 s.
baresip_start() {   # dir ext pass listen_port out
    local dir="$1"
    mkdir -p "$dir/rec"
    tv_silence_wav "$dir/silence.wav" 100 || return 1
    cat >"$dir/config" <<EOF2
poll_method		poll
sip_listen		127.0.0.1:$4
module_path		/usr/lib/baresip/modules
module			stdio.so
module			g711.so
module			aufile.so
module			sndfile.so
module_app		account.so
module_app		menu.so
audio_player		aufile,$dir/heard.wav
audio_source		aufile,$dir/silence.wav
snd_path		$dir/rec
net_interface		lo
EOF2
    printf '<sip:%s@localhost>;auth_pass=%s;outbound="sip:127.0.0.1:%d";regint=120;audio_codecs=PCMU\n' \
        "$2" "$3" "$SIP_PORT" >"$dir/accounts"
    mkfifo "$dir/in"
    (cd "$dir" && HOME="$dir" exec timeout 100 ip netns exec "$TV_NS" baresip -f "$dir" <"$dir/in" >"$5" 2>&1) &
}

sip_register_port 40 "$P40" "$RING_PORT" "$SIP_PORT" || exit 1
B1="$TV_DIR/b41"
baresip_start "$B1" 41 "$P41" 5041 "$TV_DIR/b41.out"
exec 7>"$B1/in"
b41() { printf '%s\n' "$1" >&7; }
tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/b41.out" ||
    { tv_fail "baresip 41 did not register"; tail -10 "$TV_DIR/b41.out"; exit 1; }

# 1. Directed pickup of a call ringing at a sipp UAS.
(cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/hunt/uas_dropped.xml" -i 127.0.0.1 \
    -p "$RING_PORT" -mp 6020 -m 1 -nostdin -trace_msg -message_file "$TV_DIR/ring.msg" >"$TV_DIR/ring.out" 2>&1 </dev/null) &
RING=$!
tv_wait_port udp "$RING_PORT" || tv_fail "1: the ringing phone does not listen"
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/park/uac_parked.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$UAC_PORT" -mp 6000 -s 40 -set from 43 -set host localhost -au 43 -ap "$P43" -m 1 \
    -nostdin -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/uac1.msg" >"$TV_DIR/uac1.out" 2>&1 </dev/null) &
UAC=$!
tv_wait_for 15 grep -aq "^SIP/2.0 180" "$TV_DIR/ring.msg" || tv_fail "1: 40 does not ring"
# The exchange has taken 40's ringing (its call-control half is told).
ringing_taken() { grep -aqs 'sns:DialogResponse>.*<Code>180</Code>' "$TV_DIR"/log-*.txt; }
tv_wait_for 15 ringing_taken || true
# The exchange picks up only a call that has rung a second: a rule of time,
# so a fixed time past it is right here.
sleep 1.2
O=$(size "$TV_DIR/b41.out")
b41 "/dial sip:*8740@localhost"
if tv_wait_for 20 out_has "$TV_DIR/b41.out" "$O" "Call established"; then
    # The pickup is complete once 40 got its CANCEL and the caller its answer
    # (it ACKs it); the checks below require both.
    tv_wait_for 10 sh -c 'grep -aq "^CANCEL " "$0/ring.msg" && grep -aq "^CSeq: 2 ACK" "$0/uac1.msg"' "$TV_DIR" || true
    b41 "/hangup"
    wait "$UAC"; uac_rc=$?
    wait "$RING"; ring_rc=$?
    if [ "$uac_rc" = 0 ] && [ "$ring_rc" = 0 ] && grep -aq "^CANCEL " "$TV_DIR/ring.msg"; then
        tv_log "ok: 1: baresip picked up the call ringing at 40 (CANCEL to 40), its hang-up ended the caller's call"
    else
        tv_fail "1: caller rc $uac_rc, ringing phone rc $ring_rc"; tail -10 "$TV_DIR/uac1.out"; tail -10 "$TV_DIR/ring.out"
    fi
else
    tv_fail "1: the pickup did not connect baresip"; tail -10 "$TV_DIR/b41.out"; LOG | grep -iE "pick" | tail -5
    kill "$UAC" "$RING" 2>/dev/null
fi

# 2. Barge-in on a call of 41 with 42: both hear the tone.
B2="$TV_DIR/b42"
baresip_start "$B2" 42 "$P42" 5052 "$TV_DIR/b42.out"
exec 9>"$B2/in"
b42() { printf '%s\n' "$1" >&9; }
tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/b42.out" ||
    { tv_fail "baresip 42 did not register"; tail -10 "$TV_DIR/b42.out"; exit 1; }
O1=$(size "$TV_DIR/b41.out"); O2=$(size "$TV_DIR/b42.out")
b41 "/dial sip:42@localhost"
tv_wait_for 20 out_has "$TV_DIR/b42.out" "$O2" "Incoming call from" || tv_fail "2: 42 does not ring"
b42 "/accept"
tv_wait_for 20 out_has "$TV_DIR/b41.out" "$O1" "Call established" || tv_fail "2: 41 and 42 were not connected"
tv_wait_for 20 out_has "$TV_DIR/b42.out" "$O2" "Call established" || tv_fail "2: 42 is not in the call"
(cd "$TV_DIR" && timeout 40 ip netns exec "$TV_NS" sipp -sf "$HERE/hunt/uac_call.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$UAC_PORT" -mp 6000 -s '*8141' -set from 43 -set host localhost -au 43 -ap "$P43" -m 1 \
    -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/uac2.msg" >"$TV_DIR/uac2.out" 2>&1 </dev/null)
barge_rc=$?
O1=$(size "$TV_DIR/b41.out"); O2=$(size "$TV_DIR/b42.out")
b41 "/hangup"
# Each phone's recording is complete once its call has ended.
tv_wait_for 20 out_has "$TV_DIR/b41.out" "$O1" "terminated|closed" || tv_fail "2: 41's call did not end"
tv_wait_for 20 out_has "$TV_DIR/b42.out" "$O2" "terminated|closed" || tv_fail "2: 42's call did not end"
[ "$barge_rc" = 0 ] && tv_log "ok: 2: the barge-in call of 43 was answered" ||
    { tv_fail "2: the barge-in call failed ($barge_rc)"; tail -10 "$TV_DIR/uac2.out"; LOG | grep -iE "barge|intercept" | tail -5; }
LOG | sip_has "<PlayFile>audio_moh/dingdong.wav</PlayFile>" || tv_fail "2: no dingdong played"
# The strongest frequency of what a phone heard in its last call.
heard() {   # dir -> frequency in Hz
    local f
    f=$(ls -t "$1"/rec/*dec*.wav 2>/dev/null | head -1)
    [ -s "$f" ] || return 0
    sox "$f" -n stat -freq 2>&1 |
        awk 'NF == 2 && $1 + 0 > 0 { p[$1] += $2 } END { for (k in p) if (p[k] > best) { best = p[k]; at = k }; if (best > 0) printf "%d\n", at + 0.5 }'
}
f1=$(heard "$B1"); f2=$(heard "$B2")
if [ -n "$f1" ] && [ -n "$f2" ] && [ "$f1" -ge 2450 ] && [ "$f1" -le 2550 ] && [ "$f2" -ge 2450 ] && [ "$f2" -le 2550 ]; then
    tv_log "ok: 2: both parties recorded the barge-in tone ($f1 Hz, $f2 Hz)"
else
    tv_fail "2: the recordings' strongest frequencies are '${f1:-none}' and '${f2:-none}' Hz"
    ls -l "$B1/rec" "$B2/rec"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
