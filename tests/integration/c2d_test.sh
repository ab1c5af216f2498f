#!/usr/bin/env bash
# Click-to-dial end to end, in a network namespace with loopback only,
# against tolvard on a fresh working directory with the default
# configuration for the extensions 41 to 43 on "localhost" (web port
# 8080). The user's phone is sipp registered as 41, the destination sipp
# registered as 42; both answer with 200 and SDP. baresip, registered as
# 43, answers every call by itself.
#   1. curl with 41's Basic credentials asks remote_call.htm for 42: 41's
#      phone rings and answers, presses 1 (sipp's dtmf_2833_1.pcap), and
#      42 gets the INVITE, answers and hangs up; the exchange ends 41's leg.
#   2. the same with "connect=true": 42 is called as soon as 41 answers,
#      without a key.
#   3. bad input: a "user" carrying CR LF and a header gets a challenge
#      without that header; Base64 in "auth" is refused; a one-shot
#      request may not make 41 administrator (403, row file unchanged).
#   4. curl with 43's Basic credentials asks for 42 with "connect=true":
#      baresip (43) rings and answers, 42 (sipp echoing RTP) gets the
#      INVITE, and tshark on loopback sees RTP from the exchange to baresip
#      and to 42, and from each of them back.
# Usage: tests/integration/c2d_test.sh BUILD_DIR
# (C2D_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, baresip, tshark, curl, iproute2; a missing tool or a peer that does not
# answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require sipp baresip tshark curl ip timeout
[ -x "$PY" ] || { tv_fail "$PY is missing"; exit 1; }
sip_require_dtmf_pcaps "1" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
SCEN="$HERE/c2d"
SIP_PORT=5060
WEB=8080
tv_netns_setup
tv_default_dir 41 3 || exit 1
W41=$(sed -n "s/^Extension 41@localhost: SIP password [^,]*, web password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")
W43=$(sed -n "s/^Extension 43@localhost: SIP password [^,]*, web password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt")
[ -n "$W41" ] && [ -n "$W43" ] || { tv_fail "no web password for 41 or 43"; exit 1; }
mkdir -p "$TV_DIR/audio_en" "$TV_DIR/audio_moh"
for p in aa_clickdial bi_press_1 $(seq -f 'bi_%g' 0 9); do
    sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_en/$p.wav" synth 0.3 sine 600 vol 0.3 2>/dev/null ||
        { tv_fail "sox could not make prompt $p"; exit 1; }
done
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><ip_http_port>%s</ip_http_port><ip_https_port></ip_https_port></pbx-config>\n' \
    "$WEB" >"$TV_DIR/pbx.xml"

tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp "$WEB" || { tv_fail "no web port"; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
sip_register_port 41 "$P41" 5072 "$SIP_PORT" || exit 1
sip_register_port 42 "$P42" 5074 "$SIP_PORT" || exit 1

# The phone's scenario with the keys written in.
phone_xml() {   # name keys
    "$PY" - "$SCEN/phone_answers.xml" "$TV_DIR/$1.xml" "$(sip_keys_xml "$2" 1500 1000 first)" <<'PY'
import sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(text.replace("@KEYS@", sys.argv[3]))
PY
}
# Runs a sipp UAS in the background: name scenario port media-port [sipp options].
uas() {
    local name="$1" sf="$2" port="$3" mp="$4"
    shift 4
    (cd "$TV_DIR" && exec timeout 40 ip netns exec "$TV_NS" sipp -sf "$sf" -i 127.0.0.1 -p "$port" -mp "$mp" -m 1 "$@" \
        -nostdin -timeout 30s -timeout_error -trace_msg -message_file "$TV_DIR/$name.msg" \
        >"$TV_DIR/$name.out" 2>&1 </dev/null) &
}
web() {   # curl arguments...
    timeout 20 ip netns exec "$TV_NS" curl -s -o "$TV_DIR/web.body" -D "$TV_DIR/web.head" -w '%{http_code}' "$@"
}
URL="http://127.0.0.1:$WEB"

run_call() {   # name keys query
    phone_xml "$1-phone" "$2"
    uas "$1-phone" "$TV_DIR/$1-phone.xml" 5072 6100
    local p1=$!
    uas "$1-dest" "$SCEN/destination.xml" 5074 6200
    local p2=$!
    tv_wait_port udp 5072 && tv_wait_port udp 5074 || tv_fail "$1: the phones' sipp do not listen"
    local code
    code=$(web -u "41@localhost:$W41" "$URL/remote_call.htm?user=41%40localhost&$3")
    [ "$code" = 200 ] || tv_fail "$1: remote_call.htm answered $code"
    wait $p1; local r1=$?
    wait $p2; local r2=$?
    [ "$r1" = 0 ] || { tv_fail "$1: the phone's call ($r1)"; tail -5 "$TV_DIR/$1-phone.out"; }
    [ "$r2" = 0 ] || { tv_fail "$1: the destination's call ($r2)"; tail -5 "$TV_DIR/$1-dest.out"; }
    [ "$r1" = 0 ] && [ "$r2" = 0 ] && [ "$code" = 200 ]
}

# 1. Click-to-dial with the key.
if run_call c2d 1 "dest=42"; then
    if LOG | sip_has "aa_clickdial.wav"; then
        tv_log "ok: 1: curl with Basic credentials: 41 answered, pressed 1, 42 was called and answered"
    else
        tv_fail "1: the click-to-dial prompt was not played"
    fi
fi

# 2. Auto-answer click-to-dial: no key.
if run_call c2d2 "" "dest=42&connect=true"; then
    tv_log "ok: 2: connect=true: 42 was called as soon as 41 answered"
fi

# 3. Bad input.
code=$(web "$URL/remote_call.htm?user=41%40localhost%0d%0aX:y&dest=42")
if [ "$code" = 401 ] && ! grep -qi '^X:' "$TV_DIR/web.head" && grep -q 'REALM="localhost"' "$TV_DIR/web.head"; then
    tv_log "ok: 3: CR LF in user: a challenge for localhost, no header from the request"
else
    tv_fail "3: CR LF in user gave $code"; cat "$TV_DIR/web.head"
fi
b64=$(printf '41@localhost:%s' "$W41" | base64)
code=$(web "$URL/remote_call.htm?user=41%40localhost&dest=42&auth=$b64")
[ "$code" = 401 ] && tv_log "ok: 3: Base64 in auth is refused" || tv_fail "3: Base64 in auth gave $code"
code=$(web -u "41@localhost:$W41" "$URL/usr_index.htm?auth=basic&name=admin&value=true")
ROW41=$(grep -l "<web_pass>$W41</web_pass>" "$TV_DIR"/extensions/*.xml 2>/dev/null | head -1)
if [ "$code" = 403 ] && ! grep -q '<admin>true</admin>' "$ROW41" 2>/dev/null; then
    tv_log "ok: 3: a one-shot request may not make 41 administrator"
else
    tv_fail "3: name=admin gave $code"
fi
grep -qi '^Set-Cookie' "$TV_DIR/web.head" && tv_fail "3: a one-shot request left a cookie"

# 4. baresip as the user's phone, RTP both ways.
BHOME="$TV_DIR/baresip"
BRTP="7000-7010"
tv_baresip_start "$BHOME" 43 "$P43" "$SIP_PORT" 5041 60 "$TV_DIR/baresip.out" ";answermode=auto" "rtp_ports $BRTP"
exec 7>"$BHOME/in"
CAP="$TV_DIR/rtp.pcap"
(exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo -f "udp portrange $BRTP or udp port 6400" \
    -w "$CAP" >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "4: tshark did not start capturing"
if tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out"; then
    uas b-dest "$SCEN/destination.xml" 5074 6400 -rtp_echo
    pd=$!
    tv_wait_port udp 5074 || tv_fail "4: the destination's sipp does not listen"
    code=$(web -u "43@localhost:$W43" "$URL/remote_call.htm?user=43%40localhost&dest=42&connect=true")
    [ "$code" = 200 ] || tv_fail "4: remote_call.htm answered $code"
    wait $pd; rd=$?
    tv_wait_for 10 grep -qaiE "terminated|closed" "$TV_DIR/baresip.out"
    ok=1
    grep -qaE "Incoming call from|answering call .* from" "$TV_DIR/baresip.out" || { ok=0; tv_fail "4: baresip (43) was not rung"; }
    grep -qaiE "call established|Call answered" "$TV_DIR/baresip.out" || { ok=0; tv_fail "4: baresip did not answer"; }
    [ "$rd" = 0 ] || { ok=0; tv_fail "4: the destination's call ($rd)"; tail -5 "$TV_DIR/b-dest.out"; }
    [ "$(grep -ac '^INVITE ' "$TV_DIR/b-dest.msg" 2>/dev/null)" -ge 1 ] || { ok=0; tv_fail "4: 42 got no INVITE"; }
    [ "$ok" = 1 ] && tv_log "ok: 4: curl with 43's Basic credentials: baresip rang and answered, 42 got the INVITE"
    tv_stop_capture "$TSHARK" "$CAP" 6400 || tv_fail "4: the capture did not catch up"
    # RTP packets (payload type 0) on loopback, as "src-port dst-port" lines.
    ip netns exec "$TV_NS" tshark -r "$CAP" -o rtp.heuristic_rtp:TRUE -Y "rtp && rtp.p_type==0" \
        -T fields -e udp.srcport -e udp.dstport >"$TV_DIR/rtp.txt" 2>>"$TV_DIR/tshark-read.err"
    inb() { [ "$1" -ge 7000 ] && [ "$1" -le 7010 ]; }
    to_b=0; from_b=0; to_d=0; from_d=0
    while read -r sp dp; do
        inb "$dp" && to_b=$((to_b + 1))
        inb "$sp" && from_b=$((from_b + 1))
        [ "$dp" = 6400 ] && to_d=$((to_d + 1))
        [ "$sp" = 6400 ] && from_d=$((from_d + 1))
    done <"$TV_DIR/rtp.txt"
    if [ "$to_b" -ge 25 ] && [ "$from_b" -ge 25 ] && [ "$to_d" -ge 25 ] && [ "$from_d" -ge 25 ]; then
        tv_log "ok: 4: RTP both ways: exchange->baresip $to_b, baresip->exchange $from_b, exchange->42 $to_d, 42->exchange $from_d packets"
    else
        tv_fail "4: RTP packets: exchange->baresip $to_b, baresip->exchange $from_b, exchange->42 $to_d, 42->exchange $from_d"
    fi
else
    tv_fail "4: baresip did not register as 43"; tail -10 "$TV_DIR/baresip.out"
fi
printf '/quit\n' >&7 2>/dev/null

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${C2D_KEEP:-}" ] && rm -rf "$C2D_KEEP" && cp -r "$TV_DIR" "$C2D_KEEP"
LOG | sip_has -F "$W41" && tv_fail "41's web password is in the log"
tv_finish
