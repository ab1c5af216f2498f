#!/usr/bin/env bash
# Paging groups end to end, in a network namespace with loopback only,
# against tolvard on a fresh working directory with the default
# configuration for the extensions 40 to 44 on "localhost", the paging
# group 300 (extensions 41 42 43 44, only 40 may page) and the recording
# group 301 (record mode, extension 43), added to default.xml; the tones
# "$m/page_begin.wav", "$m/page_end.wav" and the noise are short sox
# tones. sipp registered as 41, 42 and 43 answers every call; so does
# baresip, registered as 44, by itself.
#   1. sipp as 40 pages 300 and sends a sox 1 kHz tone: 41, 42 and 43 are
#      each called once with the auto-answer ring tone and answer, and
#      baresip answers; the start tone is played to them; the 1 kHz tone
#      is the strongest in the RTP that tshark sees reach each of the four
#      (conference/tones.py on the payloads); 40 hangs up, the end tone plays
#      and the exchange ends every phone's call with BYE.
#   2. sipp as 41 (not in the permission list) pages 300: 403.
#   3. sipp as 40 records a page into 301 while 43 is unregistered: the
#      page cannot be played and "Page playback failed" reaches aiosmtpd.
#   4. sipp as 40 records a page (a sox 1.4 kHz tone) into the recording
#      group 302 (extensions 41 42 44): after 40 hangs up the exchange
#      calls 41, 42 and baresip, which answer, and the recorded tone is the
#      strongest in the RTP reaching each.
# Usage: tests/integration/paging_test.sh BUILD_DIR
# (PAGING_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, baresip, tshark, sox, iproute2, python3-aiosmtpd; a missing tool or a
# peer that does not answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp baresip tshark sox ip timeout
[ -x "$PY" ] || { tv_fail "$PY is missing"; exit 1; }
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_fail "python3-aiosmtpd is not installed"; exit 1; }
SCEN="$HERE/paging"
SIP_PORT=5060
tv_netns_setup
tv_default_dir 40 5 || exit 1
group() {   # row user-row number columns...
    local row="$1" user="$2" number="$3"
    shift 3
    printf '<SetEntry table="hoots" row="%s">%s</SetEntry>' "$row" "$*"
    printf '<SetEntry table="user_alias" row="%s">%s%s%s%s</SetEntry>' "$user" "$(column user "$user")" \
        "$(column domain 1)" "$(column name "$number")" "$(column display "$number")"
    printf '<SetEntry table="users" row="%s">%s%s%s%s</SetEntry>' "$user" "$(column alias "$user")" \
        "$(column domain 1)" "$(column type hoots)" "$(column id "$row")"
}
groups="$(group 1 10 300 "$(column ext '41 42 43 44')" "$(column perm 40)" "$(column display Paging)")"
groups+="$(group 2 11 301 "$(column ext 43)" "$(column perm 40)" "$(column record true)")"
groups+="$(group 3 12 302 "$(column ext '41 42 44')" "$(column perm 40)" "$(column record true)")"
sed -i "s|</Config>|$groups&|" "$TV_DIR/default.xml"
grep -q 'table="hoots" row="3"' "$TV_DIR/default.xml" || { tv_fail "groups not added to default.xml"; exit 1; }
mkdir -p "$TV_DIR/audio_moh" "$TV_DIR/audio_en"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/page_begin.wav" synth 0.5 sine 700 vol 0.3 &&
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/page_end.wav" synth 0.5 sine 500 vol 0.3 &&
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/mb_beep.wav" synth 0.3 sine 1000 vol 0.3 &&
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/noise.wav" synth 1 whitenoise vol 0.05 ||
    { tv_fail "sox could not make the tones"; exit 1; }
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 &&
    sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone2.ul" synth 5 sine 1400 vol 0.5 || { tv_fail "sox could not make the pager's tones"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><email_from>pbx@localhost</email_from><email_smtp>127.0.0.1:2525</email_smtp><email_list_performance>admin@example.com</email_list_performance></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

MAILS="$TV_DIR/mails"
mkdir -p "$MAILS"
ip netns exec "$TV_NS" timeout 200 $PY "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$MAILS.out" 2>&1 &
tv_wait_for 20 grep -q ready "$MAILS.out" || { tv_fail "the SMTP peer did not start"; cat "$MAILS.out"; exit 1; }

tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
sip_register_port 41 "$P41" 5072 "$SIP_PORT" || exit 1
sip_register_port 42 "$P42" 5074 "$SIP_PORT" || exit 1
sip_register_port 43 "$P43" 5076 "$SIP_PORT" || exit 1
BHOME="$TV_DIR/baresip"
BRTP="7000-7010"
tv_baresip_start "$BHOME" 44 "$P44" "$SIP_PORT" 5041 110 "$TV_DIR/baresip.out" ";answermode=auto" "rtp_ports $BRTP"
exec 7>"$BHOME/in"
tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" ||
    { tv_fail "baresip did not register as 44"; tail -10 "$TV_DIR/baresip.out"; exit 1; }
# Captures what reaches the phones' media ports into $CAP (tshark's pid in $TSHARK).
capture() {   # name
    CAPNAME="$1"
    CAP="$TV_DIR/$1.pcap"
    (exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo \
        -f "udp dst port 6100 or udp dst port 6200 or udp dst port 6300 or udp dst portrange $BRTP" \
        -w "$CAP" >"$TV_DIR/$1.tshark" 2>&1) &
    TSHARK=$!
    tv_wait_capture "$TV_DIR/$1.tshark" || { tv_fail "tshark did not start capturing"; exit 1; }
}
capture live

"$PY" - "$HERE/c2d/phone_answers.xml" "$TV_DIR/phone.xml" <<'PY'
import sys
open(sys.argv[2], "w").write(open(sys.argv[1]).read().replace("@KEYS@", ""))
PY
phone() {   # name port media-port
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/phone.xml" -i 127.0.0.1 -p "$2" \
        -mp "$3" -m 1 -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null) &
}
pager() {   # name ext pass group talk-ms [audio]
    "$PY" - "$SCEN/pager.xml" "$TV_DIR/$1.xml" "$5" "${6:-}" <<'PY'
import sys
text = open(sys.argv[1]).read().replace("@AUDIO@", sys.argv[4]).replace("@TALK@", sys.argv[3])
open(sys.argv[2], "w").write(text)
PY
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -mp 6000 -s "$4" -set from "$2" -set host localhost -au "$2" -ap "$3" -m 1 \
        -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null)
}

# 1. A live page to the three phones.
phone p41 5072 6100; a=$!
phone p42 5074 6200; b=$!
phone p43 5076 6300; c=$!
for port in 5072 5074 5076; do tv_wait_port udp "$port" || tv_fail "1: the phone on $port does not listen"; done
B0=$(stat -c %s "$TV_DIR/baresip.out")
pager page1 40 "$P40" 300 4000 '  <nop><action><exec rtp_stream="tone.ul,-1,0"/></action></nop>'; rp=$?
wait $a; r41=$?; wait $b; r42=$?; wait $c; r43=$?
ok=1
[ "$rp" = 0 ] || { ok=0; tv_fail "1: the pager's call ($rp)"; tail -5 "$TV_DIR/page1.out"; }
for n in 41 42 43; do
    r=$(eval echo "\$r$n")
    [ "$r" = 0 ] || { ok=0; tv_fail "1: $n's call ($r)"; tail -5 "$TV_DIR/p$n.out"; }
    [ "$(grep -ac '^INVITE ' "$TV_DIR/p$n.msg" 2>/dev/null)" = 1 ] || { ok=0; tv_fail "1: $n was not called once"; }
done
tail -c +"$((B0 + 1))" "$TV_DIR/baresip.out" | sip_has -aE "Incoming call from|answering call .* from" ||
    { ok=0; tv_fail "1: baresip (44) was not called"; }
tv_wait_for 10 sh -c "tail -c +$((B0 + 1)) '$TV_DIR/baresip.out' | grep -qaiE 'terminated|closed'" ||
    { ok=0; tv_fail "1: baresip's call was not ended"; }
LOG | sip_has "page_begin.wav" || { ok=0; tv_fail "1: no start tone"; }
LOG | sip_has "page_end.wav" || { ok=0; tv_fail "1: no end tone"; }
[ "$ok" = 1 ] && tv_log "ok: 1: 40 paged 41, 42, 43 and baresip (44): each called once, start tone, end tone, BYE"
tv_capture_flushed "$CAP" 6300 || tv_fail "the capture of the page is incomplete"
kill "$TSHARK" 2>/dev/null
wait "$TSHARK" 2>/dev/null
# The strongest of the page's frequencies (the pager's 1 kHz or 1.4 kHz, the
# start and end tones) in the PCMU payloads sent to a port range, as
# "HZ POWER SAMPLES" (Goertzel powers of conference/tones.py, relative to
# the whole energy).
heard() {   # name first-port last-port
    ip netns exec "$TV_NS" tshark -r "$CAP" -d "udp.port==$2-$3,rtp" \
        -Y "rtp && udp.dstport>=$2 && udp.dstport<=$3 && rtp.p_type==0" \
        -T fields -e rtp.payload 2>>"$TV_DIR/tshark-read.err" | tr -d ':\n' |
        "$PY" -c 'import sys, binascii; sys.stdout.buffer.write(binascii.unhexlify(sys.stdin.read().strip()))' \
        >"$TV_DIR/$1.ul" 2>/dev/null
    local n
    n=$(stat -c %s "$TV_DIR/$1.ul" 2>/dev/null || echo 0)
    [ "$n" -ge 8000 ] && sox -t ul -r 8000 -c 1 "$TV_DIR/$1.ul" -b 16 "$TV_DIR/$1.wav" 2>/dev/null ||
        { echo "none 0 $n"; return; }
    echo "$("$PY" "$HERE/conference/tones.py" "$TV_DIR/$1.wav" 0 60 1400 1000 700 500 | sort -k2 -g | tail -1) $n"
}
# Whether HZ is the strongest and carries at least 0.3 of the energy.
strongest() {   # hz got-hz power samples
    [ "$2" = "$1" ] && awk -v p="$3" 'BEGIN { exit !(p >= 0.3) }'
}
for dst in "41 6100 6100" "42 6200 6200" "43 6300 6300" "baresip 7000 7010"; do
    read -r who lo hi <<<"$dst"
    got=$(heard "$CAPNAME-$who" "$lo" "$hi")
    if strongest 1000 $got; then
        tv_log "ok: 1: the pager's 1 kHz tone reached $who (power, samples: ${got#* })"
    else
        tv_fail "1: the strongest tone reaching $who is ${got:-none} (frequency, power, samples)"
    fi
done

# 2. 41 may not page.
pager page2 41 "$P41" 300 1000
if grep -aq "^SIP/2.0 403" "$TV_DIR/page2.msg"; then
    tv_log "ok: 2: 41 is refused with 403"
else
    tv_fail "2: 41 was not refused"; grep -aE "^SIP/2.0" "$TV_DIR/page2.msg" | head
fi

# 3. A recorded page whose only phone is gone: the failure mail.
printf 'SEQUENTIAL\n43;[authentication username=43 password=%s];localhost;0\n' "$P43" >"$TV_DIR/unreg.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5076 -inf "$TV_DIR/unreg.csv" -cid_str "reg-5076-%u@sipp" -m 1 -nostdin -timeout 20s \
    >"$TV_DIR/unreg.out" 2>&1 </dev/null)
pager page3 40 "$P40" 301 3000
if tv_wait_for 40 sh -c "grep -lqsE 'Page[_ ]playback[_ ]failed' '$MAILS'/*.eml"; then
    tv_log "ok: 3: the recorded page could not be played: 'Page playback failed' mailed"
else
    tv_fail "3: no failure mail"; LOG | grep -E "Paging|page|Record" | tail -10
fi

# 4. A recorded page played to the phones once the pager has hung up.
capture recorded
phone r41 5072 6100; a=$!
phone r42 5074 6200; b=$!
B0=$(stat -c %s "$TV_DIR/baresip.out")
pager page4 40 "$P40" 302 3000 '  <nop><action><exec rtp_stream="tone2.ul,-1,0"/></action></nop>'; rp=$?
wait $a; r41=$?; wait $b; r42=$?
ok=1
[ "$rp" = 0 ] || { ok=0; tv_fail "4: the pager's call ($rp)"; tail -5 "$TV_DIR/page4.out"; }
[ "$r41" = 0 ] || { ok=0; tv_fail "4: 41's call ($r41)"; tail -5 "$TV_DIR/r41.out"; }
[ "$r42" = 0 ] || { ok=0; tv_fail "4: 42's call ($r42)"; tail -5 "$TV_DIR/r42.out"; }
tail -c +"$((B0 + 1))" "$TV_DIR/baresip.out" | sip_has -aE "Incoming call from|answering call .* from" ||
    { ok=0; tv_fail "4: baresip (44) was not called"; }
tv_wait_for 10 sh -c "tail -c +$((B0 + 1)) '$TV_DIR/baresip.out' | grep -qaiE 'terminated|closed'" ||
    { ok=0; tv_fail "4: baresip's call was not ended"; }
[ "$ok" = 1 ] && tv_log "ok: 4: the page recorded into 302 was delivered to 41, 42 and baresip (44), who answered"
tv_capture_flushed "$CAP" 6300 || tv_fail "the capture of the page is incomplete"
kill "$TSHARK" 2>/dev/null
wait "$TSHARK" 2>/dev/null
for dst in "41 6100 6100" "42 6200 6200" "baresip 7000 7010"; do
    read -r who lo hi <<<"$dst"
    got=$(heard "$CAPNAME-$who" "$lo" "$hi")
    if strongest 1400 $got; then
        tv_log "ok: 4: the recorded 1.4 kHz tone was played to $who (power, samples: ${got#* })"
    else
        tv_fail "4: the strongest tone played to $who is ${got:-none} (frequency, power, samples)"
    fi
done

printf '/quit\n' >&7 2>/dev/null
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${PAGING_KEEP:-}" ] && rm -rf "$PAGING_KEEP" && cp -r "$TV_DIR" "$PAGING_KEEP"
tv_finish
