#!/usr/bin/env bash
# Leaving voicemail, against tolvard with real call objects on a fresh
# working directory (tools/make_default_config.sh, extensions 40 to 43 on
# "localhost"), in a network namespace with loopback only. The greeting's
# prompts are espeak-ng speech made with sox -r 8000 -c 1 -b 16; the
# domain's mailbox prefix is "8", so 40 dialling "841" reaches the mailbox
# of 41 (mb_timeout "3" and camp_enabled "false" are set for the route by
# an unanswered call as well).
#   0. a 6 s message for 43 measures how long the end of the greeting takes
#      to start the recording here, so that the callers below speak when
#      the recording runs;
#   1. a sipp UAC as 40 (digest authentication) dials 841: the answer comes,
#      the greeting's RTP arrives at the caller (tshark), then sipp streams
#      3 s of an espeak-ng sentence as PCMU (rtp_stream) and hangs up: the
#      messages row of 41 is "vmail" with duration 3 +- 1, and
#      recordings/msg<N>.wav is 8000 Hz, one channel, 3 +- 1 s long (soxi)
#      and holds sound (sox stat);
#   2. the same with 0.5 s of speech: no new row, no new file;
#   3. 42 has mb_size "1": a first message is kept, and a second caller
#      hears "full" (RTP arrives) and gets the exchange's BYE; 42 keeps one
#      message.
# Usage: tests/integration/voicemail_test.sh BUILD_DIR
# (needs sip-tester, tshark, sox, espeak-ng, iproute2; a missing tool or a
# server that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark sox soxi espeak-ng ip
SCEN="$HERE/voicemail"
SIP_PORT=5060
UAC_MEDIA=6400
tv_netns_setup

tv_default_dir 40 4 || exit 1
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column mb_prefix 8)$(column mb_timeout 3)$(column camp_enabled false)|" \
    "$TV_DIR/default.xml"
sed -i "s|$(column display_name 'Extension 42')|&$(column mb_size 1)|" "$TV_DIR/default.xml"
grep -q '<Column name="mb_size">1</Column>' "$TV_DIR/default.xml" || { tv_fail "could not set mb_size of 42"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# The greeting of a mailbox without name: "this is the mailbox of", the
# digits, "leave a message after the tone", the beep; and the other prompts.
a="$TV_DIR/audio_en"
tv_make_prompts "$a" mb_this_is_the_mailbox_of="this is the mailbox of" bi_1=one bi_2=two bi_3=three bi_4=four \
    mb_leave_msg_after_tone="please leave a message after the tone" mb_full="the mailbox is full" \
    mb_thank_you_for_message="thank you" || exit 1
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/mb_beep.wav" synth 0.3 sine 1000 vol 0.5 ||
    { tv_fail "sox could not make the beep"; exit 1; }
# The caller's wait before it speaks: the greeting, the beep, and the time
# the end of the playback takes to start the recording (the end-of-file
# report and the commands it sends, measured by the first call below).
greeting_ms() {   # margin-seconds digit-files-of-the-mailbox-number...
    local margin="$1" total=0 f
    shift
    for f in mb_this_is_the_mailbox_of "$@" mb_leave_msg_after_tone; do
        total=$(awk -v t="$total" -v d="$(soxi -D "$a/$f.wav")" 'BEGIN { print t + d }')
    done
    awk -v t="$total" -v m="$margin" 'BEGIN { printf "%d", (t + 0.3 + m) * 1000 }'
}
# Speech as raw mu-law of exactly the given length, what rtp_stream plays.
speech() {   # seconds file
    espeak-ng -w "$TV_DIR/speech.tmp.wav" "the quick brown fox jumps over the lazy dog again and again. \
the quick brown fox jumps over the lazy dog again and again" &&
        sox "$TV_DIR/speech.tmp.wav" -r 8000 -c 1 -t ul "$2" trim 0 "$1"
}
speech 3 "$TV_DIR/speech3.ul" && speech 0.5 "$TV_DIR/speech05.ul" && speech 6 "$TV_DIR/speech6.ul" || { tv_fail "could not make the speech"; exit 1; }

# The caller 40 dialling the number: scenario, greeting wait, speech file,
# talk time in ms; its trace in call-NAME.msg, a capture in NAME.pcap.
caller() {   # name number scenario [greeting-ms speech-file talk-ms]
    local name="$1" scen="$SCEN/$3"
    if [ -n "${4:-}" ]; then
        sed -e "s/GREETING_MS/$4/" -e "s/TALK_MS/$6/" -e "s/speech.ul/$(basename "$5")/" "$SCEN/uac_message.xml.in" \
            >"$TV_DIR/uac_$name.xml"
        scen="$TV_DIR/uac_$name.xml"
    fi
    (exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo -f "udp port $UAC_MEDIA" -w "$TV_DIR/$name.pcap" \
        >"$TV_DIR/tshark-$name.out" 2>&1) &
    local cap=$!
    tv_wait_capture "$TV_DIR/tshark-$name.out" || tv_fail "$name: tshark did not start capturing"
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$scen" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -mp "$UAC_MEDIA" -s "$2" -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 \
        -nostdin -timeout 45s -timeout_error -trace_msg -message_file "$TV_DIR/call-$name.msg" \
        >"$TV_DIR/call-$name.out" 2>&1 </dev/null)
    local rc=$?
    tv_capture_flushed "$TV_DIR/$name.pcap" 9 "$UAC_MEDIA" || tv_fail "$name: the capture of the call is incomplete"
    kill "$cap" 2>/dev/null
    wait "$cap" 2>/dev/null
    return $rc
}
# RTP packets the exchange sent to the caller's media port.
rtp_to_caller() {   # name
    tshark -r "$TV_DIR/$1.pcap" -Y "udp.dstport == $UAC_MEDIA" 2>/dev/null | wc -l
}
# The value of a column of a messages row.
cell() {   # row column
    sed -n "s|.*<$2>\([^<]*\)</$2>.*|\1|p" "$TV_DIR/messages/$1.xml" 2>/dev/null | head -1
}
# The messages rows of an account (users row id).
rows_of() {   # account
    local f
    for f in "$TV_DIR"/messages/*.xml; do
        [ -f "$f" ] || continue
        [ "$(sed -n 's|.*<user>\([^<]*\)</user>.*|\1|p' "$f" | head -1)" = "$1" ] && basename "$f" .xml
    done
}
count_rows() { [ "$(rows_of "$1" | wc -l)" = "$2" ]; }   # account count
row_is() { [ "$(cell "$1" "$2")" = "$3" ]; }   # row column value
within() {   # value low high
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v != "" && v + 0 >= lo && v + 0 <= hi) }'
}

tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }

# 0. How long the end of the greeting takes to start the recording here
# (the end-of-file report and the commands it sends; longer on a loaded
# machine or a sanitizer build): a 6 s message for 43 (users row 4) sent
# right after the greeting; the recording is shorter by that delay.
caller calibrate 843 x "$(greeting_ms 0 bi_4 bi_3)" "$TV_DIR/speech6.ul" 6000 || tv_fail "calibration call failed"
tv_wait_for 10 count_rows 4 1
cal_file="$TV_DIR/$(cell "$(rows_of 4 | head -1)" filename)"
tv_wait_for 10 test -s "$cal_file"
cal_length=$(soxi -D "$cal_file" 2>/dev/null)
delay=$(awk -v l="$cal_length" 'BEGIN { d = 6 - l; if (d < 0) d = 0; printf "%.2f", d }')
within "$cal_length" 1 6.5 || { tv_fail "calibration recording length [$cal_length]"; delay=1.4; }
tv_log "the recording starts $delay s after the greeting's end"

# 1. A 3 s message for 41 (users row 2).
g41=$(greeting_ms "$(awk -v d="$delay" 'BEGIN { print d + 0.2 }')" bi_4 bi_1)
caller msg3 841 x "$g41" "$TV_DIR/speech3.ul" 3000
rc=$?
[ "$rc" = 0 ] || { tv_fail "message 3 s: the caller ended with $rc"; tail -20 "$TV_DIR/call-msg3.out"; }
greeted=$(rtp_to_caller msg3)
[ "$greeted" -ge 25 ] && tv_log "ok: the greeting's RTP reached the caller ($greeted packets)" ||
    tv_fail "the greeting's RTP did not reach the caller ($greeted packets)"
tv_wait_for 10 count_rows 2 1
row=$(rows_of 2 | head -1)
if [ -z "$row" ]; then
    tv_fail "no messages row for 41"
else
    tv_wait_for 10 row_is "$row" type vmail
    type=$(cell "$row" type)
    duration=$(cell "$row" duration)
    file=$(cell "$row" filename)
    [ "$type" = vmail ] && within "$duration" 2 4 && [ "$file" = "recordings/msg$row.wav" ] &&
        tv_log "ok: the row is vmail with duration $duration and file $file" ||
        tv_fail "row $row: type [$type] duration [$duration] file [$file]"
    wav="$TV_DIR/$file"
    tv_wait_for 10 test -s "$wav"
    rate=$(soxi -r "$wav" 2>/dev/null)
    channels=$(soxi -c "$wav" 2>/dev/null)
    length=$(soxi -D "$wav" 2>/dev/null)
    rms=$(sox "$wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
    if [ "$rate" = 8000 ] && [ "$channels" = 1 ] && within "$length" 2 4 && within "$rms" 0.005 10; then
        tv_log "ok: $file is 8000 Hz, mono, $length s, RMS amplitude $rms"
    else
        tv_fail "$file: rate [$rate] channels [$channels] length [$length] RMS [$rms]"
    fi
fi

# 2. Half a second: nothing is kept.
before_rows=$(ls "$TV_DIR/messages" 2>/dev/null | wc -l)
before_files=$(ls "$TV_DIR/recordings" 2>/dev/null | wc -l)
caller short 841 x "$(greeting_ms "$(awk -v d="$delay" 'BEGIN { print d + 0.1 }')" bi_4 bi_1)" "$TV_DIR/speech05.ul" 500 || tv_fail "short message: the caller failed"
# The exchange logs the discarding, then drops the message's row and file.
short_discarded() {
    grep -qh "Voicemail from .* to 41 too short, discarding it" "$TV_DIR"/log-*.txt 2>/dev/null &&
        [ "$(ls "$TV_DIR/messages" 2>/dev/null | wc -l)" = "$before_rows" ] &&
        [ "$(ls "$TV_DIR/recordings" 2>/dev/null | wc -l)" = "$before_files" ]
}
tv_wait_for 10 short_discarded || true
after_rows=$(ls "$TV_DIR/messages" 2>/dev/null | wc -l)
after_files=$(ls "$TV_DIR/recordings" 2>/dev/null | wc -l)
[ "$after_rows" = "$before_rows" ] && [ "$after_files" = "$before_files" ] &&
    tv_log "ok: a 0.5 s message left no row and no file" ||
    tv_fail "0.5 s message: rows $before_rows -> $after_rows, files $before_files -> $after_files"
# It was recorded and then discarded, not cut off during the greeting.
grep -qh "Voicemail from .* to 41 too short, discarding it" "$TV_DIR"/log-*.txt 2>/dev/null &&
    tv_log "ok: the 0.5 s recording was discarded as too short" ||
    tv_fail "no discard line for the 0.5 s recording in the log"

# 3. 42 (users row 3) holds one message at most.
g42=$(greeting_ms "$(awk -v d="$delay" 'BEGIN { print d + 0.2 }')" bi_4 bi_2)
caller first42 842 x "$g42" "$TV_DIR/speech3.ul" 3000 || tv_fail "first message for 42: the caller failed"
tv_wait_for 10 count_rows 3 1
caller full42 842 uac_full.xml
rc=$?
full_rtp=$(rtp_to_caller full42)
if [ "$rc" = 0 ] && [ "$full_rtp" -ge 10 ] && [ "$(rows_of 3 | wc -l)" = 1 ]; then
    tv_log "ok: the full mailbox played its prompt ($full_rtp packets) and ended the call; 42 keeps one message"
else
    tv_fail "full mailbox: caller rc $rc, $full_rtp RTP packets, rows of 42: $(rows_of 3 | tr '\n' ' ')"
    tail -20 "$TV_DIR/call-full42.out"
fi

tv_finish
