#!/usr/bin/env bash
# Where a plain start finds its prompts: tolvard started without
# "--prompts" on a new working directory, in the test's own network
# namespace, each run on a fresh directory:
#   1. the build's tolvard copies every file of the build's audio folder
#      (build/audio, beside the executable) into audio_en, audio_de and
#      audio_moh, and says so in the log;
#   2. "--prompts" still wins: a folder holding one file of its own gives
#      that file and nothing of the build's;
#   3. an installed tolvard (<prefix>/bin/tolvard, a hard link of the
#      build's) takes <prefix>/share/tolvard/audio;
#   4. one with neither logs where it looked and copies nothing, and still
#      starts.
# Usage: tests/integration/prompt_default_test.sh BUILD_DIR (needs the
# build's audio folder; about 20 s).
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e
# The harness turns the default off for the other scripts.
unset TOLVARD_TEST_NO_PROMPTS

tv_require ip timeout cmp diff
AUDIO="$TV_BUILD/audio"
for d in audio_en audio_de audio_moh; do
    ls "$AUDIO/$d"/*.wav >/dev/null 2>&1 || { tv_log "FAIL: $AUDIO/$d is not built (the prompts target)"; exit 1; }
done
tv_netns_setup
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"

# Starts BINARY on a fresh working directory RUN with further arguments,
# waits for SIP, then stops it again.
run() {   # run binary [arguments...]
    local dir="$TV_DIR/$1" bin="$2"
    shift 2
    mkdir -p "$dir"
    (cd "$dir" && exec ip netns exec "$TV_NS" "$bin" --no-daemon --dir "$dir" --log 9 "$@" \
        >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp 5060 || { tv_fail "$1: tolvard did not start"; return 1; }
}
# The log writer has its own thread: a line may come a moment later.
logged() {   # run fixed-text
    tv_wait_for 5 sh -c 'cat "$0"/log-*.txt 2>/dev/null | grep -qF -- "$1"' "$TV_DIR/$1" "$2"
}
wavs() { ls "$TV_DIR/$1"/audio_*/*.wav 2>/dev/null | wc -l; }

# 1. The build's own folder.
built=$(ls "$AUDIO"/audio_*/*.wav | wc -l)
run build "$TV_BUILD/tolvard" && {
    differ=0
    for d in audio_en audio_de audio_moh; do
        n=$(diff -rq "$AUDIO/$d" "$TV_DIR/build/$d" 2>&1 | wc -l)
        differ=$((differ + n))
    done
    if [ "$differ" = 0 ] && [ "$(wavs build)" = "$built" ] &&
        logged build "Prompts: copied $built files from $AUDIO"; then
        tv_log "ok: 1: a plain start put the build's $built prompt, tone and music files in place"
    else
        tv_fail "1: a plain start: $differ difference(s) from the build's folders, $(wavs build) of $built files in place"
        cat "$TV_DIR"/build/log-*.txt 2>/dev/null | grep -a "Prompts:"
    fi
}
tv_stop_tolvard

# 2. "--prompts" wins.
OWN="$TV_DIR/own"
mkdir -p "$OWN/audio_en"
printf 'RIFF-own-prompt' >"$OWN/audio_en/own_only.wav"
run override "$TV_BUILD/tolvard" --prompts "$OWN" && {
    if [ "$(wavs override)" = 1 ] && cmp -s "$OWN/audio_en/own_only.wav" "$TV_DIR/override/audio_en/own_only.wav" &&
        logged override "Prompts: copied 1 files from $OWN"; then
        tv_log "ok: 2: --prompts named the folder, nothing of the build's was copied"
    else
        tv_fail "2: with --prompts: $(wavs override) files in place"
        cat "$TV_DIR"/override/log-*.txt 2>/dev/null | grep -a "Prompts:"
    fi
}
tv_stop_tolvard

# 3. An installation: <prefix>/bin/tolvard and <prefix>/share/tolvard/audio.
place() {   # prefix
    mkdir -p "$1/bin"
    ln "$TV_BUILD/tolvard" "$1/bin/tolvard" 2>/dev/null || cp "$TV_BUILD/tolvard" "$1/bin/tolvard"
}
INST="$TV_DIR/inst"
place "$INST"
mkdir -p "$INST/share/tolvard/audio/audio_en" "$INST/share/tolvard/audio/audio_moh"
cp "$AUDIO/audio_en/bi_1.wav" "$INST/share/tolvard/audio/audio_en/"
cp "$AUDIO/audio_moh/moh.wav" "$INST/share/tolvard/audio/audio_moh/"
run installed "$INST/bin/tolvard" && {
    if [ "$(wavs installed)" = 2 ] && cmp -s "$AUDIO/audio_moh/moh.wav" "$TV_DIR/installed/audio_moh/moh.wav" &&
        logged installed "Prompts: copied 2 files from $INST/bin/../share/tolvard/audio"; then
        tv_log "ok: 3: an installed tolvard took <prefix>/share/tolvard/audio"
    else
        tv_fail "3: installed: $(wavs installed) files in place"
        cat "$TV_DIR"/installed/log-*.txt 2>/dev/null | grep -a "Prompts:"
    fi
}
tv_stop_tolvard

# 4. Neither: said in the log, nothing copied, the exchange runs.
BARE="$TV_DIR/bare"
place "$BARE"
run none "$BARE/bin/tolvard" && {
    if [ "$(wavs none)" = 0 ] && logged none "Prompts: none beside the executable ($BARE/bin/audio)"; then
        tv_log "ok: 4: without any prompt folder the log names where it looked"
    else
        tv_fail "4: no prompt folder: $(wavs none) files in place"
        cat "$TV_DIR"/none/log-*.txt 2>/dev/null | grep -a "Prompts:"
    fi
    kill -0 "$TV_PID" 2>/dev/null || tv_fail "4: the exchange ended"
}
tv_stop_tolvard
tv_finish
