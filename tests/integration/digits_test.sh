#!/usr/bin/env bash
# Digits and tones of the call legs against outside tools, in a network
# namespace with loopback only (digits_peer drives the legs' own code):
#   1. sox makes DTMF digit pairs and the 1100 Hz fax tone; the in-band
#      detector hears every digit once and 'F';
#   2. sox makes a 425 Hz cadence (480 ms on, 480 ms off), a 480 + 620 Hz
#      cadence (500 ms / 500 ms), a steady 425 Hz tone, silence and 1 s
#      bursts; the call-progress detector ends the first two at their
#      seventh burst, the steady tone after about 3 s, the others never;
#   3. a leg sends digits as RFC 4733 packets; tshark's rtpevent decoder
#      reads event, end bit, volume and duration of every captured packet
#      (durations growing by 160, three end packets with one sequence
#      number, one time stamp per event, the marker after audio);
#   4. the same leg toward a peer without telephone events sends tone in
#      PCMU; multimon-ng decodes the captured audio as the same digits;
#   5. the RFC 4733 captures shipped with sipp (digits 0 to 9), with bad
#      events among them (codes 13 and 200, a 3-byte payload), go through a
#      leg's receive path: DialogDTMF reports each digit once.
# Usage: tests/integration/digits_test.sh BUILD_DIR (runs as root).
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sox tshark multimon-ng python3 timeout
PEER="$TV_BUILD/digits_peer"
[ -x "$PEER" ] || { tv_log "FAIL: $PEER is not built"; exit 1; }
W="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-digits.XXXXXX)"
digits_cleanup() { rm -rf "$W"; tv_cleanup; }
trap digits_cleanup EXIT
cd "$W" || exit 1

raw() { sox -n -r 8000 -c 1 -b 16 -e signed -t raw "$@"; }
quiet() { raw "$1" trim 0 "$2"; }

# 1. In-band digits and the fax tone.
: >digits.raw
for pair in "697 1209" "697 1336" "697 1477" "770 1209" "770 1336" "770 1477" "852 1209" "852 1336" \
    "852 1477" "941 1209" "941 1336" "941 1477" "697 1633" "941 1633"; do
    raw t.raw synth 0.1 sine ${pair% *} sine ${pair#* } channels 1 vol 0.5
    quiet s.raw 0.1
    cat t.raw s.raw >>digits.raw
done
got="$(timeout 20 "$PEER" detect digits.raw)"
if [ "$got" = "123456789*0#AD" ]; then tv_log "ok: sox digit pairs heard once each"; else tv_fail "digits heard: '$got'"; fi
raw fax.raw synth 2 sine 1100 vol 0.3
got="$(timeout 20 "$PEER" detect fax.raw)"
if [ "$got" = "F" ]; then tv_log "ok: 1100 Hz is F"; else tv_fail "fax tone heard as '$got'"; fi
# Full scale and two tones of one group: never a digit.
raw loud.raw synth 1 sine 770 sine 1336 channels 1 vol 1.0 gain -n
raw group.raw synth 1 sine 697 sine 770 channels 1 vol 0.5
got="$(timeout 20 "$PEER" detect loud.raw)/$(timeout 20 "$PEER" detect group.raw)"
if [ "$got" = "5/" ]; then tv_log "ok: full-scale 5, nothing for one group"; else tv_fail "loud/group heard: '$got'"; fi

# 2. Call-progress tones (hang-up times in ms of audio).
quiet lead.raw 2
cadence() {   # out on-file off-file count
    local out="$1"
    cp lead.raw "$out"
    for _ in $(seq "$4"); do cat "$2" "$3" >>"$out"; done
}
raw on425.raw synth 0.48 sine 425 vol 0.1
quiet off480.raw 0.48
cadence busy.raw on425.raw off480.raw 12
raw on480.raw synth 0.5 sine 480 sine 620 channels 1 vol 0.2
quiet off500.raw 0.5
cadence reorder.raw on480.raw off500.raw 12
raw steady.raw synth 6 sine 425 vol 0.1
quiet silence.raw 30
raw on1s.raw synth 1 sine 425 vol 0.1
quiet off1s.raw 1
cadence long.raw on1s.raw off1s.raw 10
tone_at() { timeout 20 "$PEER" tone "$1"; }
check_tone() {   # file low high (ms), or "none"
    local got
    got="$(tone_at "$1")"
    if [ "$2" = none ]; then
        [ "$got" = none ] && { tv_log "ok: $1 never ends the call"; return; }
        tv_fail "$1: $got"
        return
    fi
    local ms="${got#hangup }"
    if [ "${got%% *}" = hangup ] && [ "$ms" -ge "$2" ] && [ "$ms" -le "$3" ]; then
        tv_log "ok: $1 ends the call at $ms ms"
    else
        tv_fail "$1: '$got', expected between $2 and $3 ms"
    fi
}
# The seventh burst starts 5.76 s after the first (2 s of lead).
check_tone busy.raw 7700 7900
check_tone reorder.raw 7700 8300
check_tone steady.raw 2900 3200
check_tone silence.raw none
check_tone long.raw none

# 3. and 4. Sent digits, captured on the namespace's loopback.
tv_netns_setup
# The capture also takes port 9, where its end marker goes (tv_capture_flushed):
# it ends once it holds all the peer sent.
capture() {   # pcap port pt digits
    local pcap="$1" port="$2"
    tv_ns tshark -i lo -f "udp port $port or udp port 9" -w "$pcap" -a duration:30 >"$pcap.out" 2>&1 &
    local tp=$!
    tv_wait_capture "$pcap.out" || tv_fail "tshark did not start capturing"
    tv_ns timeout 20 "$PEER" send "$port" "$3" "$4"
    tv_capture_flushed "$pcap" 9 || tv_fail "the capture of port $port did not catch up"
    kill -INT "$tp" 2>/dev/null
    wait "$tp"
}
capture events.pcap 40000 101 "19#"
tshark -r events.pcap -d udp.port==40000,rtp -o rtpevent.event_payload_type_value:101 -Y rtpevent -T fields \
    -e rtp.marker -e rtp.seq -e rtp.timestamp -e rtpevent.event_id -e rtpevent.end_of_event -e rtpevent.volume \
    -e rtpevent.duration >events.txt 2>events.err
python3 - events.txt <<'EOF' >events.check
import sys
rows = [l.split("\t") for l in open(sys.argv[1]).read().split("\n") if l.strip()]
events = []
for m, seq, ts, ev, end, vol, dur in rows:
    if not events or events[-1]["ts"] != ts:
        events.append({"ts": ts, "ev": ev, "rows": []})
    events[-1]["rows"].append((m in ("1", "True"), int(seq), ev, end in ("1", "True"), int(vol), int(dur)))
problems = []
if [e["ev"] for e in events] != ["1", "9", "11"]:
    problems.append("events %s" % [e["ev"] for e in events])
for e in events:
    r = e["rows"]
    if len(r) != 13:
        problems.append("event %s: %d packets" % (e["ev"], len(r)))
        continue
    if [x[5] for x in r] != [160 * i for i in range(1, 11)] + [1760] * 3:
        problems.append("event %s: durations %s" % (e["ev"], [x[5] for x in r]))
    if [x[3] for x in r] != [False] * 10 + [True] * 3:
        problems.append("event %s: end bits" % e["ev"])
    if len({x[1] for x in r[10:]}) != 1 or r[10][1] != r[9][1] + 1:
        problems.append("event %s: end packets' sequence numbers" % e["ev"])
    if not r[0][0] or any(x[0] for x in r[1:]):
        problems.append("event %s: marker bits" % e["ev"])
    if any(x[4] != 10 for x in r):
        problems.append("event %s: volume" % e["ev"])
print("ok" if not problems else "; ".join(problems))
EOF
if [ "$(cat events.check)" = ok ]; then
    tv_log "ok: tshark reads three events, durations 160..1600, three end packets of one sequence number"
else
    tv_fail "RFC 4733 packets: $(cat events.check) ($(wc -l <events.txt) rows; $(head -c 300 events.err))"
fi

capture tone.pcap 40002 none "2580"
tshark -r tone.pcap -d udp.port==40002,rtp -Y "udp.dstport==40002" -T fields -e rtp.payload >tone.hex 2>tone.err
python3 -c "
import sys
out = open('tone.ul', 'wb')
for line in open('tone.hex'):
    h = line.strip().replace(':', '')
    if h: out.write(bytes.fromhex(h))
"
sox -t ul -r 8000 -c 1 tone.ul -t raw -e signed -b 16 -r 22050 tone22.raw 2>/dev/null
got="$(timeout 20 multimon-ng -q -t raw -a DTMF tone22.raw 2>/dev/null | sed -n 's/^DTMF: //p' | tr -d '\n')"
if [ "$got" = "2580" ]; then
    tv_log "ok: multimon-ng hears the tone packets as 2580"
else
    tv_fail "multimon-ng heard '$got' ($(stat -c %s tone.ul 2>/dev/null) bytes of PCMU)"
fi

# 5. sipp's RFC 4733 captures into a leg's receive path.
PCAPS=/usr/share/sip-tester
[ -r "$PCAPS/dtmf_2833_0.pcap" ] || { tv_fail "sipp's RFC 4733 captures are missing ($PCAPS)"; tv_finish; }
: >rtp.hex
for i in 0 1 2 3 4 5 6 7 8 9; do
    tshark -r "$PCAPS/dtmf_2833_$i.pcap" -T fields -e udp.payload >>rtp.hex 2>/dev/null
    # Bad events after the fourth digit: codes 13 and 200, a 3-byte payload.
    [ "$i" = 4 ] && printf '80650001777700000e05384e0d0a00a0\n80650002777800000e05384e050a00\n80650003777900000e05384ec80a00a0\n' >>rtp.hex
done
[ "$(wc -l <rtp.hex)" -ge 100 ] || tv_fail "tshark read only $(wc -l <rtp.hex) packets from sipp's captures"
tv_ns timeout 30 "$PEER" receive 40004 9000 >received.txt 2>received.err &
rp=$!
tv_wait_port udp 40004 || tv_fail "the receiving leg did not open its port"
tv_ns python3 - rtp.hex <<'EOF2'
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for line in open(sys.argv[1]):
    h = line.strip().replace(":", "")
    if h:
        s.sendto(bytes.fromhex(h), ("127.0.0.1", 40004))
        time.sleep(0.02)
EOF2
wait "$rp"
got="$(cat received.txt)"
if [ "$got" = "0123456789" ]; then
    tv_log "ok: sipp's captures reported as 0123456789, bad events not at all"
else
    tv_fail "digits reported from sipp's captures: '$got' ($(head -c 300 received.err))"
fi

tv_finish
