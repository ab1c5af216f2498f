#!/usr/bin/env bash
# Audio files and music-on-hold streams against outside tools, in a network
# namespace with loopback only:
#   1. sox writes 16-bit linear, mu-law and GSM 06.10 WAV files; the
#      exchange's reader plays each one sample for sample as sox decodes it;
#   2. the exchange records 16-bit, mu-law (written as 16-bit) and GSM files
#      and joins two of them; soxi and ffprobe read every one with the rate,
#      channel count, encoding and length it was written with;
#   3. an ffmpeg RTP sender (mu-law, 20 ms packets) feeds a music-on-hold
#      port; a listener of "rtp:PORT" hears the tone. The datagrams reach
#      moh_rtp::receive through the exchange's media thread, which
#      audio_file_tool runs.
# Usage: tests/integration/audiofiles_test.sh BUILD_DIR (runs as root).
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sox soxi ffprobe ffmpeg python3 timeout
TOOL="$TV_BUILD/audio_file_tool"
[ -x "$TOOL" ] || { tv_log "FAIL: $TOOL is not built"; exit 1; }
sox -h 2>/dev/null | sip_has 'AUDIO FILE FORMATS:.* gsm' || { tv_log "FAIL: sox has no GSM format (libsox-fmt-all)"; exit 1; }
W="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-audio.XXXXXX)"
audio_cleanup() { rm -rf "$W"; tv_cleanup; }
trap audio_cleanup EXIT
cd "$W" || exit 1

# Compares two raw 16-bit files: exact, or (with a tolerance) by level.
same_pcm() {   # a b
    cmp -s "$1" "$2"
}

# 1. Files sox writes.
sox -n -r 8000 -c 1 -b 16 -e signed linear.wav synth 1.5 sine 440 vol 0.5
sox -n -r 8000 -c 1 -e mu-law mulaw.wav synth 1.5 sine 440 vol 0.5
sox -n -r 8000 -c 1 -e gsm-full-rate gsm.wav synth 1.5 sine 440 vol 0.5
for f in linear mulaw gsm; do
    [ -s "$f.wav" ] || { tv_fail "sox wrote no $f.wav"; continue; }
    timeout 20 "$TOOL" play "$f.wav" >"$f.ours" 2>"$f.err" || { tv_fail "$f.wav did not load: $(cat "$f.err")"; continue; }
    sox "$f.wav" -t raw -e signed -b 16 -L "$f.sox"
    # Our reader stops at the last whole 10 ms (GSM: 40 ms) piece.
    n=$(stat -c %s "$f.ours")
    [ "$n" -ge 11200 ] || { tv_fail "$f.wav: only $n bytes played"; continue; }
    head -c "$n" "$f.sox" >"$f.sox.cut"
    if same_pcm "$f.ours" "$f.sox.cut"; then tv_log "ok: $f.wav plays as sox decodes it ($n bytes)"; else tv_fail "$f.wav: samples differ from sox"; fi
done

# 2. Files we write.
sox -n -r 8000 -c 1 -b 16 -e signed -t raw tone.raw synth 2 sine 300 vol 0.5
record_check() {   # file format encoding-pattern samples
    local file="$1" format="$2" enc="$3" samples="$4"
    timeout 20 "$TOOL" record "$file" "$format" tone.raw || { tv_fail "recording $file failed"; return; }
    local info
    info="$(soxi "$file" 2>&1)" || { tv_fail "soxi cannot read $file: $info"; return; }
    echo "$info" | sip_has 'Sample Rate *: 8000' || tv_fail "soxi $file: rate: $info"
    echo "$info" | sip_has 'Channels *: 1' || tv_fail "soxi $file: channels: $info"
    echo "$info" | sip_has -E "Sample Encoding: $enc" || tv_fail "soxi $file: encoding: $info"
    echo "$info" | sip_has -E "= $samples samples" || tv_fail "soxi $file: length: $info"
    local probe
    probe="$(ffprobe -v error -show_entries stream=sample_rate,channels,codec_name,duration -of default=nw=1 "$file" 2>&1)" \
        || { tv_fail "ffprobe cannot read $file: $probe"; return; }
    echo "$probe" | sip_has 'sample_rate=8000' || tv_fail "ffprobe $file: $probe"
    echo "$probe" | sip_has 'channels=1' || tv_fail "ffprobe $file: $probe"
    tv_log "ok: $file: $(echo "$info" | grep -E 'Encoding|Duration' | tr -s ' ' | tr '\n' ' ')| $(echo "$probe" | tr '\n' ' ')"
}
record_check rec_linear.wav 1 "16-bit Signed Integer PCM" 16000
record_check rec_mulaw.wav 7 "16-bit Signed Integer PCM" 16000
record_check rec_gsm.wav 49 "GSM" 16000
ffprobe -v error -show_entries stream=codec_name -of default=nw=1 rec_gsm.wav | sip_has 'codec_name=gsm_ms' \
    || tv_fail "ffprobe does not see Microsoft GSM in rec_gsm.wav"
# The GSM recording decodes (by sox) to the tone: compare levels.
sox rec_gsm.wav -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}' >gsm_rms.txt
python3 -c "import sys; v=float(open('gsm_rms.txt').read()); sys.exit(0 if 0.2 < v < 0.5 else 1)" \
    || tv_fail "GSM recording level $(cat gsm_rms.txt) is not the tone's (about 0.35)"
"$TOOL" join joined.wav rec_linear.wav linear.wav || tv_fail "join of two 16-bit files failed"
record_check_joined() {
    local info
    info="$(soxi joined.wav 2>&1)" || { tv_fail "soxi cannot read joined.wav: $info"; return; }
    echo "$info" | sip_has -E "= 28000 samples" || tv_fail "joined.wav length: $info"
    ffprobe -v error joined.wav || tv_fail "ffprobe cannot read joined.wav"
    tv_log "ok: joined.wav is 16000 + 12000 samples"
}
record_check_joined
"$TOOL" join mixed.wav rec_linear.wav rec_gsm.wav && tv_fail "joining 16-bit and GSM files succeeded"

# 3. Music on hold from an ffmpeg RTP sender.
tv_netns_setup
PORT=46000
# The listener outlasts the 3-second tone by far: on a loaded machine
# ffmpeg may take seconds to start.
tv_ns timeout 30 "$TOOL" moh "$PORT" 9 >moh.raw 2>moh.err &
LISTENER=$!
tv_wait_for 5 eval 'tv_ns ss -lun | sip_has ":$PORT "'
tv_ns timeout 15 ffmpeg -nostdin -loglevel error -re -f lavfi -i "sine=frequency=500:sample_rate=8000:duration=3:samples_per_frame=160" \
    -ac 1 -ar 8000 -c:a pcm_mulaw -f rtp -packetsize 172 "rtp://127.0.0.1:$PORT" >ffmpeg.out 2>&1 \
    || tv_fail "ffmpeg RTP sender failed: $(cat ffmpeg.out)"
wait "$LISTENER"
rc=$?
tv_log "listener: $(cat moh.err)"
[ "$rc" = 0 ] || tv_fail "music-on-hold listener failed (rc $rc)"
# 20 ms packets for 3 s, paced: the ring moves about 150 times.
moves=$(sed -n 's/.*moved \([0-9]*\) times.*/\1/p' moh.err)
[ "${moves:-0}" -ge 100 ] || tv_fail "the stream's write position moved only ${moves:-0} times"
python3 - moh.raw <<'PY' || tv_fail "the music-on-hold listener did not hear the tone"
import math, struct, sys
data = open(sys.argv[1], "rb").read()
n = len(data) // 2
s = struct.unpack("<%dh" % n, data[: 2 * n])
# 10 ms pieces that carry sound: the 3-second tone, at a level near the
# sender's (lavfi's sine is at 1/8 of full scale: RMS about 2900).
loud = [i for i in range(0, n - 80, 80) if math.sqrt(sum(x * x for x in s[i:i + 80]) / 80) > 1500]
# Its frequency: zero crossings per second inside the sound.
if loud:
    a, b = loud[0], loud[-1] + 80
    z = sum(1 for i in range(a + 1, b) if (s[i - 1] < 0) != (s[i] < 0))
    f = z / 2 / ((b - a) / 8000)
else:
    f = 0
print("pieces with sound: %d of %d, frequency %.0f Hz" % (len(loud), n // 80, f))
sys.exit(0 if len(loud) >= 250 and 480 < f < 520 else 1)
PY
[ "$TV_FAILED" = 0 ] && tv_log "PASS"
exit "$TV_FAILED"
