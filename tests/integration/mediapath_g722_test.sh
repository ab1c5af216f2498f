#!/usr/bin/env bash
# Transcoding both ways between two real phones, in a network namespace with
# loopback only. link_driver plays the call-control half in B2BUA mode:
#   - baresip A (user 41, digest authentication) offers PCMU only and plays
#     a sox-made 1 kHz tone with aufile;
#   - baresip B (the callee, answering at once) takes G.722 only and plays a
#     500 Hz tone; both record what they hear with the sndfile module.
# The exchange answers A with PCMU and B with G.722, so both legs fall back
# to transcoding. The strongest frequency in sox's spectrum (stat -freq) of
# B's recording is 1 kHz, and of A's 500 Hz.
#
# Usage: mediapath_g722_test.sh [build-dir]
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require baresip sox tshark python3 ip ss timeout
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }
for m in g711 g722 aufile sndfile; do
    [ -r "/usr/lib/baresip/modules/$m.so" ] || { tv_log "FAIL: baresip's module $m is not installed"; exit 1; }
done

SIP_PORT=5060
CALLEE_PORT=5090
tv_netns_setup
tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>31000</port_begin><port_end>39000</port_end>' || exit 1
tv_start_driver --b2bua "sip:{user}@127.0.0.1:$CALLEE_PORT" --policy 41=secret41 --realm localhost || { TV_FAILED=1; exit 1; }

# A baresip configuration in DIR: listening on PORT, the codec module MOD,
# aufile playing TONE, sndfile recording into DIR/rec.
baresip_dir() {   # dir port module tone rtp-ports
    mkdir -p "$1/rec"
    cat >"$1/config" <<EOF2
poll_method		poll
sip_listen		127.0.0.1:$2
sip_trans_def		udp
module_path		/usr/lib/baresip/modules
module			$3.so
module			aufile.so
module			sndfile.so
module			stdio.so
module_app		account.so
module_app		menu.so
audio_source		aufile,$4
audio_player		aufile,$1/heard.wav
audio_alert		aufile,$1/alert.wav
snd_path		$1/rec
net_interface		lo
rtp_ports		$5
EOF2
}
A="$TV_DIR/caller"
B="$TV_DIR/callee"
baresip_dir "$A" 5072 g711 "$A/tone.wav" 20000-20998
baresip_dir "$B" "$CALLEE_PORT" g722 "$B/tone.wav" 21000-21998
sox -n -r 8000 -c 1 -b 16 "$A/tone.wav" synth 30 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
sox -n -r 16000 -c 1 -b 16 "$B/tone.wav" synth 30 sine 500 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }
printf '<sip:41@localhost>;auth_pass=secret41;outbound="sip:127.0.0.1:%d";regint=0;audio_codecs=PCMU\n' \
    "$SIP_PORT" >"$A/accounts"
printf '<sip:42@127.0.0.1:%d>;regint=0;answermode=auto;audio_codecs=G722\n' "$CALLEE_PORT" >"$B/accounts"

P="$TV_DIR/call.pcap"
(exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$P" >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark did not start capturing"; exit 1; }

(cd "$B" && HOME="$B" exec timeout 40 ip netns exec "$TV_NS" baresip -f "$B" -t 25 </dev/null >"$B/out.txt" 2>&1) &
CALLEE=$!
tv_wait_port udp "$CALLEE_PORT" || { tv_fail "the callee's baresip did not start"; exit 1; }
tv_baresip_call_feed "$A/out.txt" 7 | (cd "$A" && HOME="$A" timeout $((2 * TV_WAIT + 20)) ip netns exec "$TV_NS" \
    baresip -f "$A" -e "/dial sip:42@localhost" -t $((2 * TV_WAIT + 10)) >"$A/out.txt" 2>&1)
tv_capture_flushed "$P" || tv_fail "the capture of the call is incomplete"
kill "$CALLEE" 2>/dev/null; wait "$CALLEE" 2>/dev/null
kill "$TSHARK" 2>/dev/null; wait "$TSHARK" 2>/dev/null

if grep -aq 'Call established' "$A/out.txt"; then tv_log "ok: the caller's call was answered"
else tv_fail "the caller's call was not established"; tail -30 "$A/out.txt"; tail -30 "$B/out.txt"; fi

# The payload types the exchange sent to each phone.
pt_to() {   # port range -> the most frequent payload type
    ip netns exec "$TV_NS" tshark -r "$P" -o rtp.heuristic_rtp:TRUE -Y "rtp && udp.dstport>=$1 && udp.dstport<=$2" \
        -T fields -e rtp.p_type 2>/dev/null | sort | uniq -c | sort -rn | head -1 | awk '{print $2}'
}
to_a=$(pt_to 20000 20998)
to_b=$(pt_to 21000 21998)
if [ "$to_a" = 0 ] && [ "$to_b" = 9 ]; then tv_log "ok: the exchange sends PCMU to the caller and G.722 to the callee"
else tv_fail "payload types sent: '${to_a:-none}' to the caller (want 0), '${to_b:-none}' to the callee (want 9)"; fi

# What each phone heard: the strongest frequency in sox's spectrum
# (stat -freq, the power of each bin summed over the windows) of its
# sndfile recording of decoded audio, the first half second left out.
heard() {   # dir -> frequency in Hz
    local f
    f=$(ls -S "$1"/rec/*dec*.wav 2>/dev/null | head -1)
    [ -n "$f" ] || return 0
    sox "$f" -n trim 0.5 stat -freq 2>&1 |
        awk 'NF == 2 && $1 + 0 > 0 { p[$1] += $2 } END { for (k in p) if (p[k] > best) { best = p[k]; at = k }; if (best > 0) printf "%d\n", at + 0.5 }'
}
fa=$(heard "$A")
fb=$(heard "$B")
tv_log "recorded: the callee heard ${fb:-nothing} Hz, the caller ${fa:-nothing} Hz"
if [ -n "$fb" ] && [ "$fb" -ge 990 ] && [ "$fb" -le 1010 ]; then tv_log "ok: the callee hears the caller's 1 kHz tone over G.722"
else tv_fail "the callee's recording is not the 1 kHz tone (${fb:-no recording}); files: $(ls "$B/rec")"; fi
if [ -n "$fa" ] && [ "$fa" -ge 490 ] && [ "$fa" -le 510 ]; then tv_log "ok: the caller hears the callee's 500 Hz tone over PCMU"
else tv_fail "the caller's recording is not the 500 Hz tone (${fa:-no recording}); files: $(ls "$A/rec")"; fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
