#!/usr/bin/env bash
# Conferences, recordings and music on hold with real peers, in a network
# namespace with loopback only. The exchange runs inside link_driver
# (tests/frame/tools) with the scripted call-control half
# conference/controller.py, which answers calls to 800 into conference 1
# and any other call alone. Then:
#   1. three baresip members call 800, each playing a sox-made tone (500,
#      700 and 900 Hz) with aufile and recording what it hears with sndfile:
#      each member's file holds the other two tones and not its own
#      (Goertzel powers of conference/tones.py);
#   2. SetRecording on the first member into "rec/conf/member1.wav"
#      (uncompressed, two missing directories made) and on the second with
#      RecordCompress (GSM 06.10); after the stop each file is complete
#      (FileWritten) and soxi shows its encoding, 8000 Hz and a length of
#      several seconds;
#   3. SetRecording on the third member to "sip:rec@127.0.0.1:5090": a sipp
#      UAS answers the recording leg's INVITE, whose Call-ID is eight hex
#      digits and "@pbx", which carries the auto-answer Call-Info and comes
#      From the member's own address;
#   4. SetRecording with "../escape.wav" is refused: no file outside the
#      working directory, a log line;
#   5. the last member leaving removes the mixer ("confmixs: 0");
#   6. a sipp caller (user 700) put on music on hold (SetMohFile
#      file:moh.wav, target 65536, step 4) hears the music fade in: the
#      RTP toward it (tshark, the mean level of each packet) grows over
#      about two seconds, then stays.
# Usage: tests/integration/conference_test.sh BUILD_DIR
# (CONFERENCE_KEEP=DIR keeps a copy of the scratch directory when a check fails.)
# (needs baresip, sipp, sox, soxi, tshark, python3, iproute2; a missing
# tool, link_driver or an answer that does not come fails the test). Every
# wait is bounded; the namespace and the scratch directory are removed at
# the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +eu
trap "" PIPE
keep_scratch() {
    if [ "$TV_FAILED" != 0 ] && [ -n "${CONFERENCE_KEEP:-}" ] && [ -n "$TV_DIR" ]; then
        rm -rf "$CONFERENCE_KEEP"; cp -r "$TV_DIR" "$CONFERENCE_KEEP" 2>/dev/null
    fi
    tv_cleanup
}
trap keep_scratch EXIT

tv_require baresip sipp sox soxi tshark python3 ip ss
[ -x "$TV_BUILD/link_driver" ] || { tv_log "FAIL: $TV_BUILD/link_driver is not built"; exit 1; }

SIP_PORT=5060
tv_netns_setup
tv_driver_workdir '<max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>52000</port_begin><port_end>56000</port_end><allow_pass_through>false</allow_pass_through>' trusted || exit 1

tv_start_driver || { TV_FAILED=1; exit 1; }
drv() { tv_drv "$@"; }
drv ping | sip_has '"pong"' || { tv_fail "the driver does not answer on its script port"; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" 2>/dev/null; }

timeout 170 ip netns exec "$TV_NS" python3 "$HERE/conference/controller.py" "$DPORT" 160 \
    >"$TV_DIR/controller.out" 2>&1 &
CONTROLLER=$!
tv_wait_for 5 grep -q pong "$TV_DIR/controller.out" || tv_fail "the controller got no answer from the driver"

# Legs (numbers) of the answered calls to a user, in the order they came.
legs_of() {   # user
    python3 - "$EVENTS" "$1" <<'EOF'
import json, sys
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if e.get("event") == "GetDialogState" and ("sip:%s@" % sys.argv[2]) in e.get("URI", "") + e.get("To", ""):
        print(e["Call-ID"])
EOF
}

# --- 1. three members -----------------------------------------------------------------
FREQS=(500 700 900)
for i in 1 2 3; do
    home="$TV_DIR/member$i"
    mkdir -p "$home/dump"
    sox -n -r 8000 -c 1 -b 16 "$home/tone.wav" synth 60 sine "${FREQS[$((i - 1))]}" vol 0.25 ||
        tv_fail "sox could not make the tone of member $i"
    cat >"$home/config" <<EOF
poll_method		poll
sip_listen		127.0.0.1:161${i}0
module_path		/usr/lib/baresip/modules
module			stdio.so
module			g711.so
module			aufile.so
module			sndfile.so
module_app		account.so
module_app		menu.so
audio_source		aufile,$home/tone.wav
snd_path		$home/dump
net_interface		lo
EOF
    printf '<sip:51%d@127.0.0.1>;regint=0;audio_codecs=pcmu\n' "$i" >"$home/accounts"
    mkfifo "$home/in"
    (cd "$home" && HOME="$home" exec timeout 150 ip netns exec "$TV_NS" baresip -f "$home" <"$home/in" \
        >"$home/out.txt" 2>&1) &
    eval "exec $((6 + i))>\"$home/in\""
done
bare() { printf '%s\n' "$2" >&$((6 + $1)); }
for i in 1 2 3; do tv_wait_port udp "161${i}0" || tv_fail "member $i's baresip does not listen"; done
# The members come in their order (MEMBERS[0] is member 1): each dials once
# the one before has its leg.
for i in 1 2 3; do
    bare $i "/dial sip:800@127.0.0.1:$SIP_PORT"
    tv_wait_for 10 eval '[ "$(legs_of 800 | wc -l)" -ge "$i" ]' || tv_fail "member $i got no leg"
done
three_in() { [ "$(legs_of 800 | wc -l)" -ge 3 ] && grep -qs 'established' "$TV_DIR/member3/out.txt"; }
if tv_wait_for 20 three_in; then
    tv_log "ok: three members answered into conference 1"
else
    tv_fail "the members did not all get in"; tail -5 "$TV_DIR"/member*/out.txt
fi
mapfile -t MEMBERS < <(legs_of 800)
status=$(drv status)
echo "$status" | sip_has -F 'confmixs: 1\r\n' && tv_log "ok: one mixer (confmixs: 1)" ||
    tv_fail "status dump: $(echo "$status" | grep -o 'confmixs: [0-9]*')"

# --- 2. to 4. recordings while the conference runs --------------------------------------
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p 5090 -mp 6090 -m 1 \
    -nostdin -trace_msg -message_file "$TV_DIR/recorder.log" -rtp_echo >"$TV_DIR/recorder.out" 2>&1 </dev/null) &
RECORDER=$!
tv_wait_port udp 5090 || tv_fail "the recorder's sipp does not listen"
rec_start=$(date +%s.%N)
drv "<sns:SetRecording><CallID>${MEMBERS[0]}</CallID><ID>conf</ID><RecordCompress>false</RecordCompress><RecordFile>rec/conf/member1.wav</RecordFile><Duration>60</Duration><Append>false</Append></sns:SetRecording>" \
    "<sns:SetRecording><CallID>${MEMBERS[1]}</CallID><ID>tape</ID><RecordCompress>true</RecordCompress><RecordFile>rec/member2.wav</RecordFile><Append>false</Append></sns:SetRecording>" \
    "<sns:SetRecording><CallID>${MEMBERS[2]}</CallID><ID>r</ID><RecordFile>sip:rec@127.0.0.1:5090</RecordFile></sns:SetRecording>" \
    "<sns:SetRecording><CallID>${MEMBERS[2]}</CallID><ID>x</ID><RecordFile>../escape.wav</RecordFile></sns:SetRecording>" \
    ping >/dev/null
sleep 6   # the recordings' length, which is checked below
drv "<sns:SetRecording><CallID>${MEMBERS[0]}</CallID><ID>conf</ID><RecordFile></RecordFile></sns:SetRecording>" \
    "<sns:SetRecording><CallID>${MEMBERS[1]}</CallID><ID>tape</ID><RecordFile></RecordFile></sns:SetRecording>" \
    ping >/dev/null
rec_stop=$(date +%s.%N)
two_written() { [ "$(grep -c '"event":"FileWritten"' "$EVENTS")" -ge 2 ]; }
tv_wait_for 15 two_written || tv_fail "the recordings were not completed (FileWritten)"

check_recording() {   # file encoding-pattern
    local f="$TV_DIR/$1" info rate secs
    [ -s "$f" ] || { tv_fail "no recording $1"; return; }
    info=$(soxi "$f" 2>&1)
    rate=$(soxi -r "$f" 2>/dev/null)
    secs=$(soxi -D "$f" 2>/dev/null)
    if echo "$info" | sip_has "$2" && [ "$rate" = 8000 ] &&
        python3 -c "import sys; sys.exit(0 if 4.0 <= float('$secs') <= $rec_stop - $rec_start + 1 else 1)" 2>/dev/null; then
        tv_log "ok: $1 is $(echo "$info" | sed -n 's/^Sample Encoding *: //p'), $rate Hz, $secs s"
    else
        tv_fail "recording $1: rate $rate, length $secs, $(echo "$info" | grep Encoding)"
    fi
}
# Each recording lasts from its SetRecording to the one that stops it: at
# least four of the six seconds between, at most the time from the first
# command sent to the second answered (and a second for the file's last
# blocks).
# The audio file thread writes the uncompressed form as 16-bit PCM.
check_recording rec/conf/member1.wav 'u-law\|16-bit Signed Integer PCM'
check_recording rec/member2.wav 'GSM'

tv_wait_for 10 grep -qs 'INVITE sip:rec@127.0.0.1:5090' "$TV_DIR/recorder.log" || tv_fail "the recorder got no INVITE"
invite=$(awk '/INVITE sip:rec@/ { on = 1 } on { print } on && /^\r?$/ { exit }' "$TV_DIR/recorder.log")
member3=$(grep -o 'sip:513@127.0.0.1' <<<"$invite" | head -1)
if grep -qiE '^Call-ID: *[0-9a-f]{8}@pbx' <<<"$invite" && grep -qi '^Call-Info:.*answer-after=0' <<<"$invite" &&
    grep -qiE '^From:.*sip:513@127\.0\.0\.1' <<<"$invite"; then
    tv_log "ok: the recorder's INVITE: fresh Call-ID, auto-answer Call-Info, From the member ($member3)"
else
    tv_fail "the recorder's INVITE: $(echo "$invite" | grep -iE '^(Call-ID|Call-Info|From):' | tr -d '\r')"
fi
if LOG | sip_has -F 'RecordFile: Refusing file name ../escape.wav' && [ ! -e "$TV_DIR/../escape.wav" ]; then
    tv_log "ok: a RecordFile outside the working directory is refused"
else
    tv_fail "the RecordFile ../escape.wav was not refused"
fi

# --- 1. what each member heard ---------------------------------------------------------
for i in 1 2 3; do bare $i "/hangup"; done
for i in 1 2 3; do
    tv_wait_for 10 grep -qaiE "terminated|closed" "$TV_DIR/member$i/out.txt" || tv_fail "member $i's call did not end"
done
for i in 1 2 3; do bare $i "/quit"; done
for i in 1 2 3; do eval "exec $((6 + i))>&-"; done
tv_wait_for 10 eval '[ "$(grep -c "\"event\":\"DialogEND\"" "$EVENTS")" -ge 4 ]'
for i in 1 2 3; do
    # sndfile's dump of the decoded audio the member received.
    f=$(ls "$TV_DIR/member$i/dump/"*dec*.wav 2>/dev/null | head -1)
    own=${FREQS[$((i - 1))]}
    [ -n "$f" ] && [ -s "$f" ] || { tv_fail "member $i wrote no audio"; continue; }
    sox "$f" -r 8000 -c 1 -b 16 "$TV_DIR/heard$i.wav" 2>/dev/null
    # Two seconds that all three were in for, within the recordings' six
    # seconds before the first hangup. They are counted back from the
    # file's end: on a loaded machine the last member may come in seconds
    # after the first, while the members hang up moments apart.
    secs=$(soxi -D "$TV_DIR/heard$i.wav" 2>/dev/null)
    skip=$(python3 -c "print(max(0.0, float('${secs:-0}') - 5))" 2>/dev/null)
    powers=$(python3 "$HERE/conference/tones.py" "$TV_DIR/heard$i.wav" "${skip:-2}" 2 "${FREQS[@]}")
    verdict=$(python3 - "$own" "$powers" <<'EOF'
import sys
own = sys.argv[1]
p = dict(l.split() for l in sys.argv[2].splitlines() if len(l.split()) == 2)
others = [float(v) for f, v in p.items() if f != own]
ok = all(v > 0.2 for v in others) and float(p.get(own, 1)) < 0.02
print("ok" if ok else "bad")
EOF
)
    if [ "$verdict" = ok ]; then
        tv_log "ok: member $i (own $own Hz) hears $(echo $powers | tr '\n' ' ')"
    else
        tv_fail "member $i (own $own Hz) hears: $(echo $powers | tr '\n' ' ')"
    fi
done

# --- 5. the mixer goes with the last member --------------------------------------------
mixer_gone() { drv status | sip_has -F 'confmixs: 0\r\n'; }
if tv_wait_for 10 mixer_gone; then tv_log "ok: the last member leaving removed the mixer (confmixs: 0)"
else tv_fail "the mixer is still there: $(drv status | grep -o 'confmixs: [0-9]*')"; fi
kill "$RECORDER" 2>/dev/null; wait "$RECORDER" 2>/dev/null

# --- 6. music on hold fades in ---------------------------------------------------------
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/moh.wav" synth 30 sine 440 vol 0.5 || tv_fail "sox: no music file"
CAP="$TV_DIR/moh.pcap"
(exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo -f 'udp dst port 6070' -w "$CAP" >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sn uac -s 700 "127.0.0.1:$SIP_PORT" -i 127.0.0.1 \
    -p 5070 -mp 6070 -m 1 -d 20000 -nostdin -trace_msg -message_file "$TV_DIR/held.msg" >"$TV_DIR/held.out" 2>&1 </dev/null) &
HELD=$!
held_in() { [ "$(legs_of 700 | wc -l)" -ge 1 ]; }
tv_wait_for 10 held_in || tv_fail "the held caller did not get in"
# The music is set once the call is answered (the caller sent its ACK).
tv_wait_for 10 grep -qa "^ACK sip" "$TV_DIR/held.msg" || tv_fail "the held caller's call was not answered"
HLEG=$(legs_of 700 | head -1)
drv "<sns:SetMohFile><CallID>$HLEG</CallID><MOHFile>audio_moh/moh.wav</MOHFile><MOHDestination>65536</MOHDestination><MOHDelta>4</MOHDelta></sns:SetMohFile>" ping >/dev/null
# Six seconds of music (the call lasts 20 s), then the capture ends: the
# fade-in over that time is what is checked.
sleep 6
kill "$TSHARK" 2>/dev/null; wait "$TSHARK" 2>/dev/null
kill "$HELD" 2>/dev/null; wait "$HELD" 2>/dev/null
levels=$(ip netns exec "$TV_NS" tshark -r "$CAP" -d udp.port==6070,rtp -Y rtp -T fields -e frame.time_relative -e rtp.payload 2>/dev/null |
    python3 -c '
import sys
def ulaw(b):
    b = ~b & 0xff
    t = ((b & 0x0f) << 3) + 0x84
    t <<= (b & 0x70) >> 4
    return (0x84 - t) if b & 0x80 else (t - 0x84)
rows = []
for line in sys.stdin:
    parts = line.split()
    if len(parts) != 2:
        continue
    data = bytes.fromhex(parts[1].replace(":", ""))
    # The mean level: a few samples at the top of a mu-law segment decode
    # far too loud (a fault of the shared G.711 table), peaks would show them.
    level = sum(abs(ulaw(x)) for x in data) // len(data) if data else 0
    rows.append((float(parts[0]), level))
loud = [t for t, p in rows if p > 100]
if not loud:
    print("none"); sys.exit()
start = loud[0]
def peak_at(a, b):
    v = [p for t, p in rows if start + a <= t < start + b]
    return max(v) if v else -1
print("%d %d %d %d" % (peak_at(0, 0.3), peak_at(0.9, 1.1), peak_at(2.3, 2.6), peak_at(3.5, 4.0)))
')
read -r p0 p1 p2 p3 <<<"$levels"
if [ "$levels" != none ] && [ -n "$p3" ] && [ "$p0" -lt "$p1" ] && [ "$p1" -lt "$p2" ] &&
    [ "$p2" -gt 9000 ] && python3 -c "import sys; sys.exit(0 if abs($p3 - $p2) <= $p2 * 0.1 else 1)"; then
    tv_log "ok: music on hold fades in (mean levels $p0, $p1, $p2, then $p3)"
else
    tv_fail "music on hold levels: $levels"
fi

kill "$CONTROLLER" 2>/dev/null; wait "$CONTROLLER" 2>/dev/null
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
