#!/usr/bin/env bash
# The offer/answer of the legs from outside, in a network namespace with
# loopback only. The exchange runs inside link_driver in B2BUA mode: every
# call from a sipp UAC goes on to a sipp UAS on 127.0.0.1:5090, which
# answers PCMU and telephone-event; once it answered, the caller's leg
# answers the caller's offer. Each case is one UAC scenario whose 200 (or
# 415) the UAC checks line by line with regular expressions:
#   - codec order: the leg's own order (PCMU before PCMA) whatever the
#     offer's order; telephone-event last with its fmtp line;
#   - telephone-event on payload 96 is answered on 96;
#   - G.729 with "annexb=no"; a ptime of 30 is echoed, one of 25 is not;
#   - hold forms: "a=sendonly" and the old c=0.0.0.0 are answered
#     "a=recvonly", "a=inactive" with "a=inactive";
#   - two crypto lines over UDP: no crypto line, profile RTP/AVP;
#   - the default rtcp-xr line "rcvr-rtt=all voip-metrics";
#   - an offer without a common codec: 415;
#   - baresip with audio_codecs "PCMA,PCMU" is answered "0 8 101" and then
#     sends PCMU (payload type 0, seen by tshark on the loopback), with
#     "PCMA" alone "8 101" and PCMA.
# Usage: tests/integration/sdp_test.sh BUILD_DIR
# (needs sip-tester, baresip, tshark, iproute2; a missing tool or link_driver, or an answer
# that never comes, fails the test). Every wait is bounded.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp baresip tshark ip ss
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
UAS_PORT=5090
tv_netns_setup
tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>31000</port_begin><port_end>39000</port_end><allow_empty_passwords>true</allow_empty_passwords><codec_preference>0 8 9 18 2 3</codec_preference>' trusted || exit 1

tv_start_driver --b2bua "sip:{user}@127.0.0.1:$UAS_PORT" || { TV_FAILED=1; exit 1; }

# The UAS answers every call of the run.
(cd "$TV_DIR" && exec timeout 120 ip netns exec "$TV_NS" sipp -sf "$HERE/sdp/uas_answer.xml" -i 127.0.0.1 \
    -p "$UAS_PORT" -nostdin -timeout 110s -trace_err >"$TV_DIR/uas.out" 2>&1 </dev/null) &
UAS_PID=$!
tv_wait_port udp "$UAS_PORT" || { tv_fail "the UAS did not start"; exit 1; }

# One UAC case: name, media lines of the offer (\n between lines), session
# address, expected final status, then regular expressions that the
# answer's body must (+re) or must not (-re) match.
n=0
uac_case() {
    local name="$1" media="$2" address="$3" status="$4"
    shift 4
    n=$((n + 1))
    local scen="$TV_DIR/uac_$n.xml" checks="" i=0 re
    for re in "$@"; do
        i=$((i + 1))
        if [ "${re:0:1}" = "+" ]; then
            checks+="<ereg regexp=\"${re:1}\" search_in=\"body\" check_it=\"true\" assign_to=\"m$i\"/>"
        else
            checks+="<ereg regexp=\"${re:1}\" search_in=\"body\" check_it_inverse=\"true\" assign_to=\"m$i\"/>"
        fi
    done
    local refs=""
    for ((k = 1; k <= i; k++)); do refs+="${refs:+,}m$k"; done
    local offer
    offer=$(printf 'v=0\no=caller 1 1 IN IP4 %s\ns=-\nc=IN IP4 %s\nt=0 0\n%b' "$address" "$address" "$media")
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        cat <<SCN
  <send retrans="500"><![CDATA[
      INVITE sip:41@127.0.0.1:$SIP_PORT SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      From: <sip:40@localhost>;tag=[pid]uac[call_number]
      To: <sip:41@localhost>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:40@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

$offer

  ]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
SCN
        if [ "$status" = 200 ]; then
            cat <<SCN
  <recv response="200" rtd="true"><action>$checks</action></recv>
  <send><![CDATA[
      ACK sip:41@127.0.0.1:$SIP_PORT SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      [last_From:]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
  <pause milliseconds="300"/>
  <send retrans="500"><![CDATA[
      BYE sip:41@127.0.0.1:$SIP_PORT SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      [last_From:]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
  <recv response="200"/>
SCN
        else
            cat <<SCN
  <recv response="$status"/>
  <send><![CDATA[
      ACK sip:41@127.0.0.1:$SIP_PORT SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      [last_From:]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
SCN
        fi
        [ -n "$refs" ] && echo "  <Reference variables=\"$refs\"/>"
        echo "</scenario>"
    } >"$scen"
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$scen" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 \
        -p $((5100 + n)) -m 1 -nostdin -timeout 20s -timeout_error -trace_msg -trace_err \
        >"$TV_DIR/uac_$n.out" 2>&1 </dev/null)
    local rc=$?
    if [ $rc -eq 0 ]; then
        tv_log "ok: $name"
    else
        tv_fail "$name (sipp status $rc)"
        tail -5 "$TV_DIR/uac_$n.out"
        grep -h -A40 "SIP/2.0 $status" "$TV_DIR"/uac_${n}_*_messages.log 2>/dev/null | head -40
    fi
}

XR='a=rtcp-xr:rcvr-rtt=all voip-metrics'
uac_case "the leg's codec order, telephone-event last" \
    'm=audio 6000 RTP/AVP 8 0 101\na=rtpmap:101 telephone-event/8000\n' 127.0.0.1 200 \
    '+m=audio [0-9]+ RTP/AVP 0 8 101' '+a=rtpmap:0 pcmu/8000' '+a=fmtp:101 0-16' "+$XR" '+a=sendrecv' \
    '-a=ptime' '-a=crypto'
uac_case "telephone-event on payload 96" \
    'm=audio 6000 RTP/AVP 0 96\na=rtpmap:96 telephone-event/8000\n' 127.0.0.1 200 \
    '+m=audio [0-9]+ RTP/AVP 0 96' '+a=rtpmap:96 telephone-event/8000' '+a=fmtp:96 0-16'
uac_case "G.729 with annexb=no and ptime 30 echoed" \
    'm=audio 6000 RTP/AVP 18 9\na=ptime:30\n' 127.0.0.1 200 \
    '+m=audio [0-9]+ RTP/AVP 9 18' '+a=fmtp:18 annexb=no' '+a=ptime:30' '-telephone-event'
uac_case "an unusable ptime is not echoed" \
    'm=audio 6000 RTP/AVP 0\na=ptime:25\n' 127.0.0.1 200 '+m=audio [0-9]+ RTP/AVP 0' '-a=ptime'
uac_case "sendonly is answered recvonly" \
    'm=audio 6000 RTP/AVP 0\na=sendonly\n' 127.0.0.1 200 '+a=recvonly'
uac_case "the old hold address is answered recvonly" \
    'm=audio 6000 RTP/AVP 0\na=sendrecv\n' 0.0.0.0 200 '+a=recvonly'
uac_case "inactive is answered inactive" \
    'm=audio 6000 RTP/AVP 0\na=inactive\n' 127.0.0.1 200 '+a=inactive'
uac_case "crypto lines over UDP give no keys" \
    'm=audio 6000 RTP/SAVP 0\na=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\n' \
    127.0.0.1 200 '+m=audio [0-9]+ RTP/AVP 0' '-a=crypto'
uac_case "rtcp attribute forms are taken" \
    'm=audio 6000 RTP/AVP 0\na=rtcp:6001 IN IP4 127.0.0.1\n' 127.0.0.1 200 '+m=audio [0-9]+ RTP/AVP 0'
uac_case "no common codec gives 415" \
    'm=audio 6000 RTP/AVP 97 101\na=rtpmap:97 iLBC/8000\na=rtpmap:101 telephone-event/8000\n' 127.0.0.1 415

# baresip calls with different codec lists; tshark on the loopback shows
# the payload type of the RTP it then sends to the exchange's ports: the
# first codec of the answer, in the leg's order.
baresip_case() {   # name audio_codecs expected-answer-formats expected-payload-type port
    local name="$1" codecs="$2" formats="$3" pt="$4" port="$5"
    local B="$TV_DIR/baresip-$port"
    mkdir -p "$B"
    cat >"$B/config" <<CFG
poll_method		poll
sip_listen		127.0.0.1:$port
sip_trans_def		udp
module_path		/usr/lib/baresip/modules
module			g711.so
module			ausine.so
module			aufile.so
module_app		account.so
module_app		menu.so
audio_source		ausine,440
audio_player		aufile,$B/heard.wav
ausrc_srate		48000
auplay_srate		48000
ausrc_channels		2
auplay_channels		2
net_interface		lo
rtp_ports		20000-20998
CFG
    printf '<sip:40@localhost>;outbound="sip:127.0.0.1:%d";regint=0;audio_codecs=%s\n' "$SIP_PORT" "$codecs" >"$B/accounts"
    (exec timeout 60 ip netns exec "$TV_NS" tshark -i lo -n -q -l -f "udp dst portrange 31000-39000" \
        -o rtp.heuristic_rtp:TRUE -T fields -e rtp.p_type -e udp.srcport >"$B/rtp.txt" 2>"$B/tshark.err") &
    local cap=$!
    # tshark may take seconds to start on a loaded machine.
    tv_wait_capture "$B/tshark.err" || tv_fail "tshark did not start capturing"
    (cd "$B" && HOME="$B" timeout 20 ip netns exec "$TV_NS" baresip -f "$B" -s -t 6 \
        -e "/dial sip:41@localhost" </dev/null >"$B/out.txt" 2>&1)
    # Every packet before the mark (from port 9) has its line.
    tv_capture_printed "$B/rtp.txt" 38999 "$(printf '\t')9\$" || tv_fail "the capture is incomplete"
    kill "$cap" 2>/dev/null
    wait "$cap" 2>/dev/null
    local answer
    answer=$(awk '/^SIP\/2.0 200/{f=1} f && /^m=audio/{print; exit}' "$B/out.txt" | tr -d '\r')
    local sent
    sent=$(cut -f1 "$B/rtp.txt" | grep -E '^[0-9]+$' | sort | uniq -c | sort -rn | head -1 | awk '{print $2}')
    if echo "$answer" | sip_has -E "^m=audio [0-9]+ RTP/AVP $formats\$" && [ "$sent" = "$pt" ]; then
        tv_log "ok: baresip $name: answer \"$answer\", sends payload type $sent"
    else
        tv_fail "baresip $name: answer \"$answer\" (want formats $formats), sent payload type \"$sent\" (want $pt)"
        grep -E "^(INVITE|SIP/2.0)|m=audio|error|Error" "$B/out.txt" | head -10; head -3 "$B/tshark.err"
    fi
}
if command -v baresip >/dev/null && command -v tshark >/dev/null; then
    baresip_case "PCMA then PCMU" "PCMA,PCMU" "0 8( 101)?" 0 5080
    baresip_case "PCMA only" "PCMA" "8( 101)?" 8 5082
else
    tv_fail "baresip and tshark are needed"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
kill "$UAS_PID" 2>/dev/null
tv_finish
