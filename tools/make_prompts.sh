#!/usr/bin/env bash
# Makes the exchange's prompt, tone and music files from the catalogues in
# the source tree's "audio" folder:
#   tools/make_prompts.sh SOURCE_AUDIO_DIR OUTPUT_DIR [parallel-jobs]
# Each "prompts-<language>.txt" becomes OUTPUT_DIR/audio_<language>/, one
# WAV file per line (the name, then the words, spoken by espeak-ng with the
# language's voice); "sounds-moh.txt" becomes OUTPUT_DIR/audio_moh/. Words
# of the form "@sound" make that sound with sox instead (the list is in
# make_sound below). Every file is what the exchange plays without
# conversion: RIFF/WAVE, PCM, 16 bit, mono, 8000 Hz. Speech is band-limited
# to the telephone band and brought to one peak level (-3 dBFS), so prompts
# joined into one sentence sound alike and nothing clips.
# The files are made in a scratch folder and moved into place at the end,
# so an interrupted run leaves the previous set whole. Needs espeak-ng and
# sox; no network.
set -euo pipefail

# The common output format and the level of everything the exchange plays.
FORMAT=(-r 8000 -c 1 -b 16 -e signed-integer)

# Writes one sound into OUT (a WAV path). Tones use their usual
# frequencies and cadences; "us" is the North American plan, "eu" the
# European one (425 Hz).
make_sound() {   # name out scratch-dir
    local name="$1" out="$2" tmp="$3"
    case "$name" in
    ringback_us)   # 440 + 480 Hz, 2 s on, 4 s off
        sox -n "${FORMAT[@]}" "$out" synth 2 sine 440 sine mix 480 fade 0.01 2 0.01 pad 0 4 norm -8 ;;
    busy_us)       # 480 + 620 Hz, 0.5 s on, 0.5 s off
        sox -n "${FORMAT[@]}" "$tmp/b.wav" synth 0.5 sine 480 sine mix 620 fade 0.01 0.5 0.01 pad 0 0.5 norm -8
        sox "$tmp/b.wav" "$tmp/b.wav" "$tmp/b.wav" "$tmp/b.wav" "$out" ;;
    ringback_eu)   # 425 Hz, 1 s on, 4 s off
        sox -n "${FORMAT[@]}" "$out" synth 1 sine 425 fade 0.01 1 0.01 pad 0 4 norm -8 ;;
    busy_eu)       # 425 Hz, 0.48 s on, 0.48 s off
        sox -n "${FORMAT[@]}" "$tmp/b.wav" synth 0.48 sine 425 fade 0.01 0.48 0.01 pad 0 0.48 norm -8
        sox "$tmp/b.wav" "$tmp/b.wav" "$tmp/b.wav" "$tmp/b.wav" "$out" ;;
    beep)          # the record-after-the-tone beep: 1000 Hz, 0.4 s
        sox -n "${FORMAT[@]}" "$out" synth 0.4 sine 1000 fade 0.01 0.4 0.02 pad 0.05 0.05 norm -6 ;;
    charge1 | charge3)   # metering pulses: one or three short 1400 Hz beeps
        sox -n "${FORMAT[@]}" "$tmp/c.wav" synth 0.12 sine 1400 fade 0.005 0.12 0.01 pad 0 0.12 norm -10
        if [ "$name" = charge1 ]; then cp "$tmp/c.wav" "$out"; else sox "$tmp/c.wav" "$tmp/c.wav" "$tmp/c.wav" "$out"; fi ;;
    dingdong | dongding)   # joining / leaving chime: E5 and C5, bell-like
        sox -n "${FORMAT[@]}" "$tmp/hi.wav" synth 0.6 pluck 659.3 fade 0 0.6 0.5
        sox -n "${FORMAT[@]}" "$tmp/lo.wav" synth 0.8 pluck 523.3 fade 0 0.8 0.7
        if [ "$name" = dingdong ]; then sox "$tmp/hi.wav" "$tmp/lo.wav" "$out" norm -6
        else sox "$tmp/lo.wav" "$tmp/hi.wav" "$out" norm -6; fi ;;
    gong_up | gong_down | page_begin | page_end)   # rising (on) or falling (off) three-note chimes
        local notes
        case "$name" in
        gong_up) notes="523.3 659.3 784" ;;
        gong_down) notes="784 659.3 523.3" ;;
        page_begin) notes="392 523.3 659.3 784" ;;
        page_end) notes="784 523.3" ;;
        esac
        local parts=() i=0 f
        for f in $notes; do
            sox -n "${FORMAT[@]}" "$tmp/n$i.wav" synth 0.3 pluck "$f" fade 0 0.3 0.25
            parts+=("$tmp/n$i.wav"); i=$((i + 1))
        done
        sox "${parts[@]}" "$out" pad 0 0.2 norm -6 ;;
    noise)   # soft comfort noise in the speech band while the caller waits
        sox -n "${FORMAT[@]}" "$out" synth 2 pinknoise sinc 300-3400 norm -30 ;;
    music)   make_music "$out" "$tmp" ;;
    *) echo "make_prompts: unknown sound @$name" >&2; return 1 ;;
    esac
}

# Music on hold: 32 s (eight bars of 4 s) of a I-vi-IV-V progression in C,
# played twice with a plucked melody over soft chords; the last chord leads
# back to the first, so the loop has no seam.
make_music() {   # out scratch-dir
    local out="$1" tmp="$2" bar=0 chord melody
    # Chords from middle C upwards: a telephone line carries little below
    # 300 Hz.
    local chords=("523.3 659.3 784.0" "440.0 523.3 659.3" "349.2 440.0 523.3" "392.0 493.9 587.3")
    local melodies=("1046.5 1318.5 1568.0 1318.5" "880.0 1046.5 1318.5 1046.5" "698.5 880.0 1046.5 1174.7"
                    "784.0 987.8 1174.7 987.8" "1318.5 1174.7 1046.5 1174.7" "1318.5 1046.5 880.0 1046.5"
                    "880.0 1046.5 1174.7 1396.9" "1174.7 987.8 784.0 987.8")
    local bars=()
    for bar in 0 1 2 3 4 5 6 7; do
        read -r a b c <<<"${chords[$((bar % 4))]}"
        sox -n "${FORMAT[@]}" "$tmp/pad$bar.wav" synth 4 sine "$a" sine mix "$b" sine mix "$c" \
            tremolo 0.5 20 fade 0.3 4 0.6 vol 0.35
        local notes=() i=0 f
        for f in ${melodies[$bar]}; do
            sox -n "${FORMAT[@]}" "$tmp/m$bar-$i.wav" synth 1 pluck "$f" fade 0 1 0.9 vol 0.6
            notes+=("$tmp/m$bar-$i.wav"); i=$((i + 1))
        done
        sox "${notes[@]}" "$tmp/mel$bar.wav"
        sox -m "$tmp/pad$bar.wav" "$tmp/mel$bar.wav" "$tmp/bar$bar.wav"
        bars+=("$tmp/bar$bar.wav")
    done
    sox "${bars[@]}" "${FORMAT[@]}" "$out" highpass 300 lowpass 3400 norm -6
}

# Makes one file: LANG is a language code, or "moh" for sounds only.
make_one() {   # lang out scratch-dir words...
    local lang="$1" out="$2" tmp="$3"; shift 3
    local rc=0
    if [ "${1:0:1}" = "@" ]; then
        make_sound "${1:1}" "$out" "$tmp" || rc=1
    elif [ "$lang" = moh ]; then
        echo "make_prompts: $out: the music folder holds sounds only" >&2; rc=1
    else
        # espeak-ng's 22050 Hz voice, high-passed against hum, resampled to
        # 8000 Hz (sox's rate filters above 3.4 kHz), 50 ms of air before
        # and 150 ms after, peak at -3 dBFS.
        local voice="$lang"   # the espeak-ng voice of the language
        [ "$lang" = en ] && voice=en-us
        espeak-ng -v "$voice" -s 150 -w "$tmp/v.wav" "$*" &&
            sox "$tmp/v.wav" "${FORMAT[@]}" "$out" gain -8 highpass 150 rate -h 8000 lowpass 3400 pad 0.05 0.15 norm -3 ||
            rc=1
    fi
    [ "$rc" = 0 ] || echo "make_prompts: could not make $out" >&2
    return "$rc"
}

# A worker: makes every file of a batch (lang, out, words triples, as
# xargs hands them over) with one scratch folder. A file per process was
# most of the run's processor time: a shell, mktemp and rm for each.
if [ "${1:-}" = "--batch" ]; then
    shift
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    rc=0
    while [ $# -ge 3 ]; do
        make_one "$1" "$2" "$tmp" "$3" || rc=1
        shift 3
    done
    exit "$rc"
fi

SRC="${1:?usage: make_prompts.sh SOURCE_AUDIO_DIR OUTPUT_DIR [jobs]}"
OUT="${2:?usage: make_prompts.sh SOURCE_AUDIO_DIR OUTPUT_DIR [jobs]}"
JOBS="${3:-$(nproc 2>/dev/null || echo 2)}"
for tool in espeak-ng sox; do
    command -v "$tool" >/dev/null || { echo "make_prompts: $tool is not installed" >&2; exit 1; }
done
SELF="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
mkdir -p "$OUT"
STAGE="$(mktemp -d "$OUT/.stage.XXXXXX")"
trap 'rm -rf "$STAGE"' EXIT

# One job line per file: language, output path, words (NUL-separated list
# for xargs). Names are plain words: letters, digits and "_".
{
    for cat in "$SRC"/prompts-*.txt "$SRC"/sounds-moh.txt; do
        [ -e "$cat" ] || continue
        base="$(basename "$cat" .txt)"
        if [ "$base" = sounds-moh ]; then lang=moh; else lang="${base#prompts-}"; fi
        mkdir -p "$STAGE/audio_$lang"
        while IFS= read -r line || [ -n "$line" ]; do
            case "$line" in '' | '#'*) continue ;; esac
            name="${line%%[[:space:]]*}"
            words="${line#"$name"}"
            words="${words#"${words%%[![:space:]]*}"}"
            words="${words%"${words##*[![:space:]]}"}"
            if ! [[ "$name" =~ ^[a-z0-9_]+$ ]] || [ -z "$words" ]; then
                echo "make_prompts: $cat: bad line: $line" >&2
                exit 1
            fi
            printf '%s\0%s\0%s\0' "$lang" "$STAGE/audio_$lang/$name.wav" "$words"
        done <"$cat"
    done
} >"$STAGE/jobs"
# Batches of 16 files keep the workers evenly busy to the end.
xargs -0 -n 48 -P "$JOBS" "$SELF" --batch <"$STAGE/jobs"
rm -f "$STAGE/jobs"

# Replace each folder whole.
for dir in "$STAGE"/audio_*; do
    name="$(basename "$dir")"
    rm -rf "$OUT/$name.old"
    [ -e "$OUT/$name" ] && mv "$OUT/$name" "$OUT/$name.old"
    mv "$dir" "$OUT/$name"
    rm -rf "$OUT/$name.old"
done
