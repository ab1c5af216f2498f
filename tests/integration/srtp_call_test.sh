#!/usr/bin/env bash
# SDES keys, SRTP and SRTCP with a real phone, in a network namespace with
# loopback only. link_driver plays the call-control half in B2BUA mode; the
# callee is sipp's UAS with -rtp_echo (plain RTP, UDP). The caller is
# baresip (user 41, digest authentication) with mediaenc=srtp, playing a
# sox-made 1 kHz tone with aufile and recording what it hears with sndfile.
#
# baresip's own TLS (OpenSSL 3 as Debian builds it) cannot speak the
# exchange's TLS 1.0 with RC4: its libssl has no RC4 suite at all (an
# OPENSSL_CONF with the legacy provider and "CipherString ALL:RC4:@SECLEVEL=0"
# still gives "no cipher match", and any other suite is refused with
# alert 40). So baresip speaks SIP over TCP to srtp/tls_bridge.py, which
# carries each connection over its own gnutls-cli TLS 1.0 / RC4 session to
# the exchange's TLS port: to the exchange the call comes over TLS.
#   1. Over TLS: the exchange's answer carries a crypto line with the
#      phone's suite and its own key; baresip turns SRTP on; baresip's
#      recording is the 1 kHz tone (its SRTP decrypted by the exchange,
#      relayed plain to sipp, the echo encrypted back); baresip's RTCP
#      summary shows the exchange's SRs; srtp/srtcp_check.py verifies the
#      SRTCP of both sides with the keys from the descriptions, and finds
#      in the exchange's SR the LSR of one of the phone's SRs.
#   2. The same account over UDP: the answer has no crypto line and the
#      profile RTP/AVP, baresip stays on plain RTP, and hears the tone.
#
# Usage: srtp_call_test.sh [build-dir]
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require baresip sipp sox tshark gnutls-cli python3 ip ss timeout
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }
python3 -c 'import cryptography' 2>/dev/null || { tv_log "FAIL: python3-cryptography is not installed"; exit 1; }
for m in g711 srtp aufile sndfile rtcpsummary; do
    [ -r "/usr/lib/baresip/modules/$m.so" ] || { tv_log "FAIL: baresip's module $m is not installed"; exit 1; }
done

SIP_PORT=5060
TLS_PORT=5061
BRIDGE_PORT=5065
UAS_PORT=5090
UAS_MEDIA=6200
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'
tv_netns_setup
tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>31000</port_begin><port_end>39000</port_end>' || exit 1
tv_start_driver --b2bua "sip:{user}@127.0.0.1:$UAS_PORT" --policy 41=secret41 --realm localhost || { TV_FAILED=1; exit 1; }
tv_wait_port tcp "$TLS_PORT" || { tv_fail "the exchange's TLS port did not open"; exit 1; }
(cd "$TV_DIR" && exec timeout 120 ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" \
    -mp "$UAS_MEDIA" -rtp_echo -nostdin >"$TV_DIR/uas.out" 2>&1 </dev/null) &
tv_wait_port udp "$UAS_PORT" || { tv_fail "sipp UAS did not start"; exit 1; }
(exec timeout 120 ip netns exec "$TV_NS" python3 "$HERE/srtp/tls_bridge.py" "$BRIDGE_PORT" "$TLS_PORT" "$PRIO" \
    "$TV_DIR/gnutls.log" >"$TV_DIR/bridge.out" 2>&1) &
tv_wait_port tcp "$BRIDGE_PORT" || { tv_fail "the TLS bridge did not start"; exit 1; }

# Runs one call from baresip in DIR with the account line ACCOUNT: 13 s of
# the tone, then /hangup. DIR/out.txt holds its output with the SIP trace,
# DIR/call.pcap the UDP of the call.
call() {   # dir account
    local B="$1"
    mkdir -p "$B/rec"
    cat >"$B/config" <<EOF2
poll_method		poll
sip_listen		127.0.0.1:5072
module_path		/usr/lib/baresip/modules
module			g711.so
module			srtp.so
module			aufile.so
module			sndfile.so
module			rtcpsummary.so
module			stdio.so
module_app		account.so
module_app		menu.so
audio_source		aufile,$B/tone.wav
audio_player		aufile,$B/heard.wav
audio_alert		aufile,$B/alert.wav
snd_path		$B/rec
net_interface		lo
rtp_ports		20000-20998
EOF2
    printf '%s\n' "$2" >"$B/accounts"
    sox -n -r 8000 -c 1 -b 16 "$B/tone.wav" synth 30 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; return; }
    (exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$B/call.pcap" >"$B/tshark.out" 2>&1) &
    local cap=$!
    tv_wait_capture "$B/tshark.out" || tv_fail "tshark did not start capturing"
    tv_baresip_call_feed "$B/out.txt" 12 | (cd "$B" && HOME="$B" timeout $((2 * TV_WAIT + 25)) ip netns exec "$TV_NS" \
        baresip -f "$B" -s -e "/dial sip:41@localhost" -t $((2 * TV_WAIT + 15)) >"$B/out.txt" 2>&1)
    tv_capture_flushed "$B/call.pcap" || tv_fail "$3: the capture of the call is incomplete"
    kill "$cap" 2>/dev/null
    wait "$cap" 2>/dev/null
    if grep -aq 'Call established' "$B/out.txt"; then tv_log "ok: $3: the call was answered"
    else tv_fail "$3: the call was not established"; tail -40 "$B/out.txt"; fi
}

# The description of the first message that starts with START in baresip's
# SIP trace (up to the next trace block).
sdp_of() {   # dir start
    awk -v start="$2" 'index($0, start) == 1 && !found { on = 1; found = 1; next } on && /^(\033|#|TCP |UDP )/ { on = 0 } on' \
        "$1/out.txt" | tr -d '\r'
}
# The strongest frequency in sox's spectrum of baresip's decoded recording.
heard() {   # dir
    local f
    f=$(ls -S "$1"/rec/*dec*.wav 2>/dev/null | head -1)
    [ -n "$f" ] || return 0
    sox "$f" -n trim 0.5 stat -freq 2>&1 |
        awk 'NF == 2 && $1 + 0 > 0 { p[$1] += $2 } END { for (k in p) if (p[k] > best) { best = p[k]; at = k }; if (best > 0) printf "%d\n", at + 0.5 }'
}
check_tone() {   # dir name
    local f
    f=$(heard "$1")
    if [ -n "$f" ] && [ "$f" -ge 990 ] && [ "$f" -le 1010 ]; then tv_log "ok: $2: baresip hears the 1 kHz tone through the exchange"
    else tv_fail "$2: baresip's recording is not the 1 kHz tone (${f:-no recording})"; fi
}

# 1. Over TLS (through the bridge).
T="$TV_DIR/tls"
call "$T" "<sip:41@localhost;transport=tcp>;auth_pass=secret41;outbound=\"sip:127.0.0.1:$BRIDGE_PORT;transport=tcp\";regint=0;mediaenc=srtp;audio_codecs=PCMU" TLS
# gnutls-cli writes its log when it ends, after the phone's connection.
sip_wait_log "$TV_DIR/gnutls.log" "Handshake was completed" 100
if grep -q "Handshake was completed" "$TV_DIR/gnutls.log" && grep -q "(TLS1.0-X.509)-(RSA)-(ARCFOUR-128)" "$TV_DIR/gnutls.log"; then
    tv_log "ok: TLS: the signalling went over TLS 1.0 with RC4 to the exchange"
else tv_fail "TLS: no TLS 1.0 / RC4 session to the exchange"; tail -20 "$TV_DIR/gnutls.log"; fi
offer=$(sdp_of "$T" "INVITE sip:")
answer=$(sdp_of "$T" "SIP/2.0 200")
phone_key=$(printf '%s\n' "$offer" | sed -n 's/^a=crypto:[0-9]* AES_CM_128_HMAC_SHA1_80 inline:\([A-Za-z0-9+/=]*\).*/\1/p' | head -1)
pbx_crypto=$(printf '%s\n' "$answer" | grep '^a=crypto:' | head -1)
pbx_key=$(printf '%s\n' "$pbx_crypto" | sed -n 's/^a=crypto:[0-9]* AES_CM_128_HMAC_SHA1_80 inline:\([A-Za-z0-9+/=]*\).*/\1/p')
tv_log "TLS: offer key ${phone_key:-none}; answer: ${pbx_crypto:-no crypto line}"
if [ -n "$phone_key" ] && [ -n "$pbx_key" ] && [ "$phone_key" != "$pbx_key" ] && [ "$(printf '%s' "$pbx_key" | base64 -d | wc -c)" = 30 ]; then
    tv_log "ok: TLS: the answer has the phone's suite with the exchange's own 30-byte key"
else tv_fail "TLS: the answer's crypto line is not the phone's suite with a key of the exchange's own"; fi
if grep -aq 'SRTP is Enabled' "$T/out.txt"; then tv_log "ok: TLS: baresip turned SRTP on"
else tv_fail "TLS: baresip did not turn SRTP on"; fi
check_tone "$T" TLS
summary=$(grep -ao 'EX=BareSip;[^[:space:]]*' "$T/out.txt" | tail -1)
tv_log "TLS: baresip's RTCP summary: ${summary:-none}"
rx=$(printf '%s' "$summary" | sed -n 's/.*;PR=\([0-9]*\);.*/\1/p')
if [ "${rx:-0}" -ge 100 ]; then tv_log "ok: TLS: baresip took the exchange's SRTCP reports"
else tv_fail "TLS: baresip took no SRTCP report from the exchange"; fi
phone_rtcp=$(( $(printf '%s\n' "$offer" | sed -n 's/^m=audio \([0-9]*\) .*/\1/p' | head -1) + 1 ))
pbx_rtcp=$(( $(printf '%s\n' "$answer" | sed -n 's/^m=audio \([0-9]*\) .*/\1/p' | head -1) + 1 ))
ip netns exec "$TV_NS" tshark -r "$T/call.pcap" -Y "udp.port==$phone_rtcp && udp.port==$pbx_rtcp" \
    -T fields -e udp.srcport -e udp.dstport -e udp.payload >"$T/rtcp.txt" 2>/dev/null
if [ -n "$phone_key" ] && [ -n "$pbx_key" ] &&
    python3 "$HERE/srtp/srtcp_check.py" "$T/rtcp.txt" "$phone_rtcp" "$phone_key" "$pbx_rtcp" "$pbx_key" >"$T/srtcp.out" 2>&1; then
    sed 's/^/    /' "$T/srtcp.out"
    tv_log "ok: TLS: SRTCP both ways, tags good, the exchange's SR answers the phone's"
else
    sed 's/^/    /' "$T/srtcp.out"
    tv_fail "TLS: the SRTCP check failed (ports $phone_rtcp and $pbx_rtcp)"
fi
# The check itself refuses the exchange's packets under the phone's key.
if [ -n "$phone_key" ] && python3 "$HERE/srtp/srtcp_check.py" "$T/rtcp.txt" "$phone_rtcp" "$phone_key" \
    "$pbx_rtcp" "$phone_key" >/dev/null 2>&1; then
    tv_fail "TLS: the SRTCP check passes with a wrong key"
fi

# 2. The same account over UDP.
U="$TV_DIR/udp"
call "$U" "<sip:41@localhost>;auth_pass=secret41;outbound=\"sip:127.0.0.1:$SIP_PORT\";regint=0;mediaenc=srtp;audio_codecs=PCMU" UDP
answer=$(sdp_of "$U" "SIP/2.0 200")
if printf '%s\n' "$answer" | sip_has '^m=audio [0-9]* RTP/AVP ' && ! printf '%s\n' "$answer" | sip_has '^a=crypto'; then
    tv_log "ok: UDP: the answer is RTP/AVP without a crypto line"
else tv_fail "UDP: the answer is not RTP/AVP without keys:"; printf '%s\n' "$answer"; fi
if grep -aq 'SRTP is Enabled' "$U/out.txt"; then tv_fail "UDP: baresip turned SRTP on"
else tv_log "ok: UDP: baresip stays on plain RTP"; fi
check_tone "$U" UDP

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
