#!/usr/bin/env bash
# Digits inside real calls through the exchange, in a network namespace with
# loopback only. The exchange runs inside link_driver; the scripted
# call-control half (incoming/controller.py, mode "200dtmf") answers the
# caller's policy (alice / secret) and its GetDialogState with 180 and 200
# carrying AnalyseDTMF, so each digit the leg hears comes back as one
# DialogDTMF in the driver's event log. The caller is sipp:
#   1. offering PCMU and telephone-event 101, it plays the RFC 4733
#      captures shipped with sipp (digits 0 to 9, '*', '#') one after the
#      other with play_pcap_audio: DialogDTMF "0123456789*#", each once;
#   2. offering PCMU only, it streams (rtp_stream) a sox-made sequence of
#      DTMF tone pairs, 100 ms each with 100 ms of silence between: the
#      in-band detector reports the same twelve digits, each once;
#   3. offering G.722 only, it streams the same digits encoded by ffmpeg
#      (16 kHz): the detector hears them in the decoded G.722 audio.
# Usage: tests/integration/digits_call_test.sh BUILD_DIR (runs as root).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp sox ffmpeg python3 ip ss timeout
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }
PCAPS=/usr/share/sip-tester
for d in 0 1 2 3 4 5 6 7 8 9 star pound; do
    [ -r "$PCAPS/dtmf_2833_$d.pcap" ] || { tv_log "FAIL: sipp's capture $PCAPS/dtmf_2833_$d.pcap is missing"; exit 1; }
done

SIP_PORT=5060
tv_netns_setup

tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end>' || exit 1

tv_start_driver || { TV_FAILED=1; exit 1; }

CTRL_PID=
start_controller() {   # user password
    [ -n "$CTRL_PID" ] && kill "$CTRL_PID" 2>/dev/null && wait "$CTRL_PID" 2>/dev/null
    ip netns exec "$TV_NS" python3 "$HERE/incoming/controller.py" "$DPORT" 120 200dtmf localhost "$1" "$2" \
        >"$TV_DIR/controller-$1.out" 2>&1 &
    CTRL_PID=$!
    tv_wait_for 10 grep -sq '"pong"' "$TV_DIR/controller-$1.out"
    grep -q '"pong"' "$TV_DIR/controller-$1.out" || { tv_fail "the controller did not connect to the driver"; exit 1; }
}
start_controller alice secret

call() {   # name m-line rtpmap-lines media-actions
    local name="$1" scen="$TV_DIR/$1.xml"
    python3 - "$HERE/digits/uac_digits.xml" "$scen" "$2" "$3" "$4" <<'PY'
import sys
text = open(sys.argv[1]).read()
text = text.replace("@MLINE@", sys.argv[3]).replace("@RTPMAP@", sys.argv[4]).replace("@MEDIA@", sys.argv[5])
open(sys.argv[2], "w").write(text)
PY
    local before
    before=$(wc -l <"$EVENTS")
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$scen" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -mp 6100 -s 40 -m 1 -nostdin -timeout 45s -timeout_error \
        -trace_err >"$TV_DIR/sipp-$name.out" 2>&1 </dev/null)
    local rc=$?
    if [ "$rc" = 0 ]; then tv_log "ok: $name: answered, media sent, ended with BYE"
    else tv_fail "$name: sipp status $rc"; tail -20 "$TV_DIR/sipp-$name.out"; fi
    read_digits "$name" "$before"
}

read_digits() {   # name events-line-count-before-the-call -> GOT
    local name="$1" before="$2"
    # The call's end reaches the log after the BYE; wait for its DialogEND.
    tv_wait_for 10 eval 'tail -n +"$((before + 1))" "$EVENTS" | sip_has "\"event\":\"DialogEND\""'
    tail -n +"$((before + 1))" "$EVENTS" >"$TV_DIR/events-$name.json"
    GOT=$(grep '"event":"DialogDTMF"' "$TV_DIR/events-$name.json" | sed -n 's/.*"DTMF":"\([^"]*\)".*/\1/p' | tr -d '\n')
}

# 1. sipp's RFC 4733 captures.
media=""
for d in 0 1 2 3 4 5 6 7 8 9 star pound; do
    media="$media  <nop><action><exec play_pcap_audio=\"$PCAPS/dtmf_2833_$d.pcap\"/></action></nop>
  <pause milliseconds=\"400\"/>
"
done
call events "m=audio [media_port] RTP/AVP 0 101" "a=rtpmap:0 PCMU/8000
      a=rtpmap:101 telephone-event/8000" "$media"
if [ "$GOT" = "0123456789*#" ]; then tv_log "ok: sipp's RFC 4733 captures come back as DialogDTMF 0123456789*#"
else tv_fail "DialogDTMF from sipp's RFC 4733 captures: '$GOT'"; fi

# 2. In-band DTMF over PCMU.
raw() { sox -n -r 8000 -c 1 -b 16 -e signed -t raw "$@"; }
raw "$TV_DIR/gap.raw" trim 0 0.1
cp "$TV_DIR/gap.raw" "$TV_DIR/digits.raw"
for pair in "697 1209" "697 1336" "697 1477" "770 1209" "770 1336" "770 1477" "852 1209" "852 1336" \
    "852 1477" "941 1209" "941 1336" "941 1477"; do
    raw "$TV_DIR/t.raw" synth 0.1 sine ${pair% *} sine ${pair#* } channels 1 vol 0.5
    cat "$TV_DIR/t.raw" "$TV_DIR/gap.raw" >>"$TV_DIR/digits.raw"
done
sox -r 8000 -c 1 -b 16 -e signed -t raw "$TV_DIR/digits.raw" -t ul "$TV_DIR/digits.ul" ||
    { tv_fail "sox could not make the digits"; exit 1; }
call inband "m=audio [media_port] RTP/AVP 0" "a=rtpmap:0 PCMU/8000" \
    '  <nop><action><exec rtp_stream="digits.ul,1,0"/></action></nop>
  <pause milliseconds="3500"/>'
if [ "$GOT" = "123456789*0#" ]; then tv_log "ok: in-band digits over PCMU come back as DialogDTMF 123456789*0#"
else tv_fail "DialogDTMF from in-band PCMU digits: '$GOT'"; fi

# 3. In-band DTMF over G.722 (ffmpeg encodes the same digits at 16 kHz).
ffmpeg -loglevel error -y -f s16le -ar 8000 -ac 1 -i "$TV_DIR/digits.raw" -ar 16000 -c:a g722 -f g722 \
    "$TV_DIR/digits.g722" || { tv_fail "ffmpeg could not make the G.722 digits"; exit 1; }
call g722 "m=audio [media_port] RTP/AVP 9" "a=rtpmap:9 G722/8000" \
    '  <nop><action><exec rtp_stream="digits.g722,1,9"/></action></nop>
  <pause milliseconds="3500"/>'
if [ "$GOT" = "123456789*0#" ]; then tv_log "ok: in-band digits over G.722 come back as DialogDTMF 123456789*0#"
else tv_fail "DialogDTMF from in-band G.722 digits: '$GOT'"; fi

kill "$CTRL_PID" 2>/dev/null; wait "$CTRL_PID" 2>/dev/null
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
