#!/usr/bin/env bash
# Feature (star) codes end to end, in a network namespace with loopback
# only, against tolvard on a fresh working directory with the default
# configuration for the extensions 40 and 41 on "localhost" (the domain's
# codes added: *78 do-not-disturb on, *71 forward all, *72 forward all off,
# *62 wake-up, *98 greeting). The phone is sipp registered as 40, which
# plays its keys as RFC 4733 events (sipp's dtmf_2833_*.pcap captures):
#   1. "*78": answered with 200 and a prompt, then the exchange's BYE; the
#      extensions row file of 40 holds dnd "true";
#   2. "*71555": forward all to 555 in the row file; "*72": cleared again;
#   3. "*62" and the keys 8, 4, 5: the wake-up time 8:45 in the row file;
#   4. "*98" (40 has a PIN) and three wrong PINs: the call is ended
#      ("call ended after 3 wrong PINs" in the log), no greeting recorded.
#   5. the status e-mail of the do-not-disturb change reaches aiosmtpd
#      (40's email_address is set; the template from the override
#      directory "html").
# Prompts are short sox tones.
# Usage: tests/integration/starcode_test.sh BUILD_DIR
# (STARCODE_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, sox, iproute2, python3-aiosmtpd; a missing tool or a peer that does not
# answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp sox ip timeout
[ -x "$PY" ] || { tv_fail "$PY is missing"; exit 1; }
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_fail "python3-aiosmtpd is not installed"; exit 1; }
sip_require_dtmf_pcaps "0123456789*#" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
SCEN="$HERE/starcode"
SIP_PORT=5060
PHONE_PORT=5072
tv_netns_setup
tv_default_dir 40 2 || exit 1
# Keys replayed from the same capture carry the same RTP timestamp, so two
# equal keys in a row count as one event: no PIN below has such a pair.
PIN40=4725
sed -i "0,/<Column name=\"mb_pin\">[0-9]*</s//<Column name=\"mb_pin\">$PIN40</" "$TV_DIR/default.xml"
grep -q "name=\"mb_pin\">$PIN40<" "$TV_DIR/default.xml" || { tv_fail "40's PIN not set"; exit 1; }
column() { printf '<Column name="%s">%s</Column>' "$1" "$2"; }
codes="$(column code_dnde '*78')$(column code_dndd '*79')$(column code_cfae '*71')$(column code_cfad '*72')"
codes+="$(column code_wakeup '*62')$(column code_rec '*98')$(column email_from pbx@localhost)"
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$codes|" "$TV_DIR/default.xml"
grep -q 'name="code_wakeup">\*62<' "$TV_DIR/default.xml" || { tv_fail "codes not added to default.xml"; exit 1; }
sed -i "0,\|<SetEntry table=\"extensions\" row=\"[0-9]*\">|s||&$(column email_address 40@example.com)|" "$TV_DIR/default.xml"
grep -q 'name="email_address">40@example.com<' "$TV_DIR/default.xml" || { tv_fail "40's address not set"; exit 1; }
mkdir -p "$TV_DIR/html"
cp "$ROOT/webfiles/email_extstatus.htm" "$TV_DIR/html/" || { tv_fail "no status mail template"; exit 1; }

# Every prompt the dialogues play, as a short tone; the waiting noise.
mkdir -p "$TV_DIR/audio_en" "$TV_DIR/audio_moh"
for p in code_dnde code_cf2 code_cfad code_unavailable wk_welcome wk_enter_time wk_enter_cancel bi_press_star \
    wk_on wk_off ex_enter_access_code mb_wrong_pin bi_dot bi_am bi_pm bi_oclock $(seq -f 'bi_%g' 0 60); do
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/$p.wav" synth 0.3 sine 600 vol 0.3 ||
        { tv_fail "sox could not make prompt $p"; exit 1; }
done
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/noise.wav" synth 1 whitenoise vol 0.05 ||
    { tv_fail "sox could not make the noise"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><email_from>pbx@localhost</email_from><email_smtp>127.0.0.1:2525</email_smtp></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# aiosmtpd on 127.0.0.1:2525 writes every mail it takes into MAILS.
MAILS="$TV_DIR/mails"
mkdir -p "$MAILS"
ip netns exec "$TV_NS" timeout 200 $PY "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$MAILS.out" 2>&1 &
tv_wait_for 20 grep -q ready "$MAILS.out" || { tv_fail "the SMTP peer did not start"; cat "$MAILS.out"; exit 1; }

tv_start_default "$SIP_PORT" || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
sip_register_port 40 "$P40" "$PHONE_PORT" "$SIP_PORT" || exit 1

# Keys as RFC 4733 captures with a pause before each.
keys_xml() { sip_keys_xml "$1" 600 2500 first; }
# Runs the phone; succeeds when its scenario ran through (answered, keys,
# the exchange's BYE answered).
phone() {   # name code keys
    "$PY" - "$SCEN/code_call.xml" "$TV_DIR/$1.xml" "$(keys_xml "$3")" <<'PY'
import sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(text.replace("@KEYS@", sys.argv[3]))
PY
    (cd "$TV_DIR" && timeout 90 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$PHONE_PORT" -mp 6100 -s "$2" -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 \
        -nostdin -timeout 60s -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" \
        >"$TV_DIR/$1.out" 2>&1 </dev/null)
    local rc=$?
    [ "$rc" = 0 ] || { tv_fail "$1: the phone's call ($rc)"; tail -15 "$TV_DIR/$1.out";
        grep -aE "^(SIP/2.0|[A-Z]+ sip)" "$TV_DIR/$1.msg" | head -20; }
    [ "$rc" = 0 ]
}
ROW40=$(grep -l "<password>$P40</password>" "$TV_DIR"/extensions/*.xml 2>/dev/null | head -1)
[ -n "$ROW40" ] || { tv_fail "no extensions row file of 40"; ROW40=/nonexistent; }
cell40() { sed -n "s/.*<$1>\([^<]*\)<.*/\1/p" "$ROW40" 2>/dev/null; }
cell_is() {   # column value seconds
    tv_wait_for "$3" sh -c "grep -q '<$1>$2</$1>' '$ROW40'"
}

# 1. Do-not-disturb on.
if phone dnd '*78' ''; then
    ok=1
    grep -aq "^SIP/2.0 200 OK" "$TV_DIR/dnd.msg" || { ok=0; tv_fail "1: not answered with 200"; }
    grep -aq "^BYE " "$TV_DIR/dnd.msg" || { ok=0; tv_fail "1: no BYE from the exchange"; }
    LOG | sip_has -F "Play audio_en/code_dnde.wav" || { ok=0; tv_fail "1: the confirmation was not played"; }
    LOG | sip_has "<sns:DialogEOF>.*<File>audio_en/code_dnde.wav</File>" ||
        { ok=0; tv_fail "1: the confirmation's end was not reported"; }
    cell_is dnd true 10 || { ok=0; tv_fail "1: 40's row file holds dnd '$(cell40 dnd)'"; }
    [ "$ok" = 1 ] && tv_log "ok: 1: *78 answered, prompt, BYE; dnd true in 40's row file"
fi

# 2. Forward all to 555, then off.
if phone cfa '*71555' ''; then
    if cell_is cfa 555 10; then
        tv_log "ok: 2: *71555 set forward all to 555"
    else
        tv_fail "2: 40's cfa is '$(cell40 cfa)'"
    fi
fi
if phone cfad '*72' ''; then
    if tv_wait_for 10 sh -c "! grep -q '<cfa>555</cfa>' '$ROW40'"; then
        tv_log "ok: 2: *72 cleared forward all"
    else
        tv_fail "2: 40's cfa is still '$(cell40 cfa)'"
    fi
fi

# 3. Wake-up call at 8:45 by keys.
if phone wakeup '*62' '845'; then
    if cell_is wakeup 8:45 10 && LOG | sip_has -F "Play audio_en/wk_on.wav"; then
        tv_log "ok: 3: *62 with the keys 8 4 5 set the wake-up time 8:45"
    else
        tv_fail "3: 40's wakeup is '$(cell40 wakeup)'"; LOG | grep -E "DTMF|Star" | tail -10
    fi
fi

# 4. Three wrong PINs after the greeting code end the call.
if phone pin '*98' '1357,2468,1368'; then
    ok=1
    tv_wait_for 10 sh -c "cat '$TV_DIR'/log-*.txt | grep -qF 'call ended after 3 wrong PINs'" ||
        { ok=0; tv_fail "4: no 'call ended after 3 wrong PINs' in the log"; LOG | grep -E "DTMF|Star|PIN" | tail -10; }
    LOG | sip_has "SetRecording.*prompt" && { ok=0; tv_fail "4: a greeting recording was started"; }
    [ "$ok" = 1 ] && tv_log "ok: 4: *98 and three wrong PINs: the exchange ended the call"
fi

# 5. The status mail of the first change reached the SMTP server.
if tv_wait_for 30 sh -c "grep -lqsE 'Status[_ ]of[_ ]extension[_ ]40' '$MAILS'/*.eml"; then
    mail=$(grep -lsE 'Status[_ ]of[_ ]extension[_ ]40' "$MAILS"/*.eml | head -1)
    if grep -q "40@example.com" "${mail%.eml}.json" 2>/dev/null; then
        tv_log "ok: 5: the status mail of 40 reached the SMTP server"
    else
        tv_fail "5: the status mail went to $(cat "${mail%.eml}.json" 2>/dev/null)"
    fi
else
    tv_fail "5: no status mail reached the SMTP server"; ls "$MAILS"; tail -5 "$MAILS.out"
    LOG | grep -iE "mail|smtp" | tail -10
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${STARCODE_KEEP:-}" ] && rm -rf "$STARCODE_KEEP" && cp -r "$TV_DIR" "$STARCODE_KEEP"
LOG | sip_has -F "mb_pin>$PIN40" && tv_fail "40's PIN is in the log"
tv_finish
