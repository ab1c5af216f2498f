#!/usr/bin/env bash
# The shipped prompts, tones and music on hold, heard by callers: tolvard on
# a working directory made as run.sh makes it (tools/make_default_config.sh
# for 40 to 43 on "localhost", "--prompts" with the build's audio folder),
# with the auto attendant 500, the agent group 300 (no agent logged in), the
# park orbit 700 added, and 42's mailbox off. A sipp UAC as 40 makes each
# call; the RTP it receives (tshark) is decoded and measured with sox: RMS
# above a floor and most of the energy in the speech band 300-3400 Hz.
#   0. every built file is 8000 Hz mono 16-bit PCM, unclipped, speech at
#      one peak level, English and German alike; start-up put each into
#      audio_en, audio_de and audio_moh, except a file the user had placed
#      there, which stays as it was;
#   1. ring-back: 41 (sipp) rings for 4 s before it answers; the caller
#      hears the ring-back tone before the answer (about 460 Hz);
#   2. busy: 42 (sipp) refuses with 486; the caller hears the busy prompt;
#   3. mailbox: 43 is not registered; the caller hears the greeting of the
#      new mailbox ("mb_you_have_reached" and the beep);
#   4. auto attendant 500: the welcome prompt;
#   5. agent group 300: the queue announcement and the music;
#   6. park orbit 700: the music on hold;
#   7. bad files: after a restart with the attendant's welcome replaced by a
#      text file, the music by a stereo 44.1 kHz file and the queue prompt by
#      an empty file, start-up leaves them, the calls to 500, 300 and 700
#      are still answered and ended normally, the log names the stereo and
#      44.1 kHz file, and the exchange lives on.
# Usage: tests/integration/prompts_test.sh BUILD_DIR
# (needs the build's audio folder, sip-tester, tshark, sox, python3,
# iproute2; a missing tool, file or answer fails the test). Every wait is
# bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark sox python3 ip timeout
AUDIO="$TV_BUILD/audio"
for d in audio_en audio_de audio_moh; do
    [ -s "$AUDIO/$d/$( [ $d = audio_moh ] && echo moh || echo bi_1).wav" ] ||
        { tv_log "FAIL: $AUDIO/$d is not built (the prompts target)"; exit 1; }
done
SIP_PORT=5060
CALLER=5070
tv_netns_setup
tv_default_dir 40 4 || exit 1

rows="$(entry user_alias 5 user 5 domain 1 name 500)$(entry users 5 alias 5 domain 1 type attendants id 1)"
rows+="$(entry attendants 1 completion auto verify false hangup 60)"
rows+="$(entry user_alias 6 user 6 domain 1 name 300)$(entry users 6 alias 6 domain 1 type acds id 1)"
rows+="$(entry acds 1 ipos false)"
rows+="$(entry user_alias 7 user 7 domain 1 name 700)$(entry users 7 alias 7 domain 1 type orbits id 1)"
rows+="$(entry orbits 1 name Orbit reminder false)"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
sed -i "s|<SetEntry table=\"extensions\" row=\"3\">|&$(column mb_enable false)|" "$TV_DIR/default.xml"
grep -q 'table="orbits"' "$TV_DIR/default.xml" || { tv_fail "the accounts were not added"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><ring180>false</ring180><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# A recording of the user's own before the first start: start-up must keep it.
mkdir -p "$TV_DIR/audio_en"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/aa_sales.wav" synth 1 sine 700 || { tv_fail "sox"; exit 1; }
cp "$TV_DIR/audio_en/aa_sales.wav" "$TV_DIR/own.wav"

# As run.sh starts it.
start_exchange() {
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --pidfile tolvard.pid \
        --prompts "$AUDIO" --default default.xml --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; return 1; }
}
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
# The log writer has its own thread: a line may come a moment later.
logged() {   # grep-options-and-pattern...
    tv_wait_for 5 sh -c 'cat "$0"/log-*.txt 2>/dev/null | grep -q "$@"' "$TV_DIR" "$@"
}

CAP="$TV_DIR/calls.pcap"
tv_ns timeout 300 tshark -q -i lo -f udp -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark did not start capturing"; exit 1; }
start_exchange || exit 1

# 0. The files are in place; the user's own file stayed.
# One checksum run per folder (a cmp per file started 2,000 processes);
# md5sum -c says FAILED for each file that differs or is missing.
missing=0
for d in audio_en audio_de audio_moh; do
    skip=""; [ "$d" = audio_en ] && skip=aa_sales.wav
    n=$( (cd "$AUDIO/$d" && md5sum -- *.wav) | awk -v skip="$skip" '$2 != skip' |
        { if cd "$TV_DIR/$d"; then md5sum -c --quiet 2>&1 || true; else echo "FAILED: no folder $d"; fi; } |
        grep -c "FAILED" || true)
    missing=$((missing + n))
done
copied=$(ls "$TV_DIR"/audio_en/*.wav "$TV_DIR"/audio_de/*.wav "$TV_DIR"/audio_moh/*.wav 2>/dev/null | wc -l)
if [ "$missing" = 0 ] && [ "$copied" -gt 700 ] && cmp -s "$TV_DIR/own.wav" "$TV_DIR/audio_en/aa_sales.wav" &&
    logged -E "Prompts: copied $((copied - 1)) files from"; then
    tv_log "ok: 0: start-up put $copied files in place and kept the user's aa_sales.wav"
else
    tv_fail "0: $missing files differ or are missing, $copied in place, own file kept: $(cmp -s "$TV_DIR/own.wav" "$TV_DIR/audio_en/aa_sales.wav" && echo yes || echo no)"
    LOG | grep "Prompts:"
fi

# Every shipped file is what the exchange plays without conversion: RIFF
# WAVE, PCM, mono, 8000 Hz, 16 bit, not empty; no sample at full scale
# (nothing clipped); speech peaks at one level (-3 dBFS, within 1 dB).
bad=$(python3 - "$AUDIO" <<'PY'
import os, struct, sys, wave, math
root = sys.argv[1]
bad = []
for d in ("audio_en", "audio_de", "audio_moh"):
    for f in sorted(os.listdir(os.path.join(root, d))):
        path = os.path.join(root, d, f)
        try:
            w = wave.open(path, "rb")
            fmt = (w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getcomptype())
            data = w.readframes(w.getnframes())
        except Exception as e:
            bad.append(f"{d}/{f}: {e}")
            continue
        if fmt != (1, 8000, 2, "NONE") or not data:
            bad.append(f"{d}/{f}: {fmt}, {len(data)} bytes")
            continue
        peak = max(abs(s) for s in struct.unpack("<%dh" % (len(data) // 2), data))
        if peak >= 32767:
            bad.append(f"{d}/{f}: clipped")
        spoken = d != "audio_moh" and f not in ("ringback.wav", "busy.wav")
        if spoken and abs(20 * math.log10(peak / 32768) + 3) > 1:
            bad.append(f"{d}/{f}: peak {20 * math.log10(peak / 32768):.1f} dBFS")
print("\n".join(bad))
PY
)
if [ -z "$bad" ]; then
    tv_log "ok: 0: every shipped file is 8000 Hz mono 16-bit PCM, unclipped, speech at -3 dBFS"
else
    tv_fail "0: shipped files not as played: $(printf '%s' "$bad" | head -5 | tr '\n' ';')"
fi
if [ "$(ls "$AUDIO"/audio_en | wc -l)" = "$(ls "$AUDIO"/audio_de | wc -l)" ]; then
    tv_log "ok: 0: English and German hold $(ls "$AUDIO"/audio_en | wc -l) files each"
else
    tv_fail "0: English and German hold different numbers of files"
fi

# The scenario of an answered call, listened to for LISTEN ms.
scenario() {   # listen-ms
    sed "s/@LISTEN@/$1/" "$HERE/acd_entry/uac_call.xml" >"$TV_DIR/uac-$1.xml"
    echo "$TV_DIR/uac-$1.xml"
}
call() {   # name target listen-ms media-port
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$(scenario "$3")" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$CALLER" -mp "$4" -s "$2" -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 \
        -nostdin -timeout 45s -timeout_error -trace_msg -message_file "$TV_DIR/call-$1.msg" \
        >"$TV_DIR/call-$1.out" 2>&1 </dev/null)
}
# A device of EXT on PORT (registered first) that rings and then answers
# (200 after PAUSE ms) or refuses (CODE).
device() {   # name ext port pause-ms [code phrase]
    sip_register_port "$2" "$(eval echo "\$P$2")" "$3" "$SIP_PORT" || return 1
    if [ -z "${5:-}" ]; then
        sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/$4/" -e "s/^RING_BODY$/      Content-Length: 0/" \
            -e "s/sip:202@/sip:$2@/" "$HERE/answer/uas_answer.xml.in" >"$TV_DIR/uas-$1.xml"
    else
        sed -e "s/CODE/$5/" -e "s/PHRASE/$6/" -e "s/sip:202@/sip:$2@/" "$HERE/answer/uas_refuse.xml.in" \
            >"$TV_DIR/uas-$1.xml"
    fi
    (cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uas-$1.xml" -i 127.0.0.1 -p "$3" \
        -mp $(($3 + 1000)) -d "$4" -m 1 -nostdin -timeout 45s -timeout_error -trace_msg \
        -message_file "$TV_DIR/dev-$1.msg" >"$TV_DIR/dev-$1.out" 2>&1 </dev/null) &
    DEVPID=$!
}
answered() {   # name: the INVITE got a 200 and the BYE its answer
    grep -aq "SIP/2.0 200" "$TV_DIR/call-$1.msg" && grep -aq "^BYE " "$TV_DIR/call-$1.msg"
}

# The G.711 payload sent to a media port (before an epoch time, when
# given) as raw mu-law or A-law samples in FILE; prints the sample format.
extract() {   # port file [before-epoch]
    local filter="rtp && udp.dstport == $1"
    [ -n "${3:-}" ] && filter="$filter && frame.time_epoch < $3"
    tshark -r "$CAP" -d "udp.port==$1,rtp" -Y "$filter" -T fields -e rtp.p_type -e rtp.payload 2>/dev/null |
        python3 -c '
import sys
out = open(sys.argv[1], "wb")
kinds = set()
for line in sys.stdin:
    parts = line.split()
    if len(parts) != 2 or parts[0] not in ("0", "8"):
        continue
    kinds.add(parts[0])
    out.write(bytes.fromhex(parts[1].replace(":", "")))
print("al" if kinds == {"8"} else "ul")
' "$2"
}
rms() {   # kind file [effect...]
    local kind="$1" file="$2"; shift 2
    sox -t "$kind" -r 8000 -c 1 "$file" -n "$@" stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'
}
# Passes when the audio is not silent: RMS above 0.01 (-40 dBFS) and at
# least 60 % of the energy in 300-3400 Hz. Sets LEVEL to a description.
heard() {   # port file [before-epoch]
    local kind all band
    kind=$(extract "$1" "$2" "${3:-}")
    [ -s "$2" ] || { LEVEL="no RTP payload"; return 1; }
    all=$(rms "$kind" "$2")
    band=$(rms "$kind" "$2" sinc 300-3400)
    LEVEL="$(stat -c %s "$2") samples, RMS $all, in band $band"
    python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); sys.exit(0 if a > 0.01 and b * b >= 0.6 * a * a else 1)" \
        "${all:-0}" "${band:-0}"
}
frequency() {   # kind file
    sox -t "$1" -r 8000 -c 1 "$2" -n stat 2>&1 | awk '/Rough +frequency/ { print $3 }'
}
check_call() {   # step name target listen-ms port what
    if ! call "$2" "$3" "$4" "$5" || ! answered "$2"; then
        tv_fail "$1: the call to $3 was not answered and ended"; tail -5 "$TV_DIR/call-$2.out"
        return 1
    fi
    if heard "$5" "$TV_DIR/$2.raw"; then
        tv_log "ok: $1: the caller to $3 heard $6 ($LEVEL)"
    else
        tv_fail "$1: the caller to $3 heard nothing of $6 ($LEVEL)"
        LOG | grep -E "Play |Could not open|WAV:" | tail -5
        return 1
    fi
}

# 1. Ring-back before the answer.
device ring 41 5041 4000
call ring 41 1000 6000
rc=$?
wait "$DEVPID"
tv_capture_flushed "$CAP" || tv_fail "1: the capture of the call is incomplete"
t200=$(tshark -r "$CAP" -Y "sip.Status-Code == 200 && sip.CSeq.method == \"INVITE\" && udp.dstport == $CALLER" \
    -T fields -e frame.time_epoch 2>/dev/null | tail -1)
if [ "$rc" != 0 ] || [ -z "$t200" ] || ! answered ring; then
    tv_fail "1: the call to 41 was not answered (sipp $rc)"; tail -5 "$TV_DIR/call-ring.out"
elif heard 6000 "$TV_DIR/ring.raw" "$t200"; then
    f=$(frequency ul "$TV_DIR/ring.raw")
    if python3 -c "import sys; sys.exit(0 if 380 <= float(sys.argv[1]) <= 540 else 1)" "${f:-0}"; then
        tv_log "ok: 1: ring-back before the answer ($LEVEL, about $f Hz)"
    else
        tv_fail "1: what came before the answer is no ring-back tone (about $f Hz)"
    fi
else
    tv_fail "1: no ring-back before the answer ($LEVEL)"; LOG | grep -E "ringback|Could not open" | tail -5
fi

# 2. Busy.
device busy 42 5042 300 486 "Busy Here"
check_call 2 busy 42 5000 6010 "the busy prompt"
wait "$DEVPID"
logged "audio_en/aa_busy_callback.wav" || tv_fail "2: the busy prompt was not played"

# 3. A new mailbox's greeting.
check_call 3 mailbox 43 7000 6020 "the greeting of the new mailbox"
logged -E "Play .*audio_en/mb_(you_have_reached|leave_msg_after_tone)\.wav" ||
    tv_fail "3: the mailbox greeting was not played"

# 4. Auto attendant.
check_call 4 attendant 500 5000 6030 "the attendant's welcome"
logged "audio_en/aa_welcome_auto.wav" || tv_fail "4: the welcome was not played"

# 5. Queue.
check_call 5 queue 300 7000 6040 "the queue's announcement and music"

# 6. Park orbit.
check_call 6 orbit 700 5000 6050 "the music on hold"
logged "audio_moh/moh.wav" || tv_fail "6: the music on hold was not played"

# 7. Bad files, after a restart.
tv_stop_tolvard
printf 'not a wave file\n' >"$TV_DIR/audio_en/aa_welcome_auto.wav"
sox -n -r 44100 -c 2 -b 16 "$TV_DIR/audio_moh/moh.wav" synth 3 sine 440 || { tv_fail "sox"; exit 1; }
: >"$TV_DIR/audio_en/pb_hold_wait.wav"
cp "$TV_DIR/audio_en/aa_welcome_auto.wav" "$TV_DIR/bad1"; cp "$TV_DIR/audio_moh/moh.wav" "$TV_DIR/bad2"
start_exchange || exit 1
if cmp -s "$TV_DIR/bad1" "$TV_DIR/audio_en/aa_welcome_auto.wav" && cmp -s "$TV_DIR/bad2" "$TV_DIR/audio_moh/moh.wav" &&
    [ ! -s "$TV_DIR/audio_en/pb_hold_wait.wav" ]; then
    tv_log "ok: 7: the restart kept the replaced files"
else
    tv_fail "7: the restart overwrote a replaced file"
fi
for target in 500:bad-attendant 300:bad-queue 700:bad-orbit; do
    if call "${target#*:}" "${target%%:*}" 3000 6060 && answered "${target#*:}"; then
        tv_log "ok: 7: the call to ${target%%:*} with a bad prompt file went on and ended normally"
    else
        tv_fail "7: the call to ${target%%:*} with a bad prompt file failed"; tail -5 "$TV_DIR/call-${target#*:}.out"
    fi
done
if logged -F "WAV: File audio_moh/moh.wav has 2 channels (should be 1)" &&
    logged -F "WAV: File audio_moh/moh.wav has a sampling rate of 44100 (should be 8000)"; then
    tv_log "ok: 7: the stereo 44.1 kHz music was reported"
else
    tv_fail "7: no log line for the stereo 44.1 kHz music"; LOG | grep -E "WAV:|moh" | tail -5
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
