#!/usr/bin/env bash
# Two phones call each other through the real exchange: tolvard with its
# call objects (no link driver), in a network namespace with loopback only,
# on a fresh working directory with the default configuration of
# tools/make_default_config.sh for the extensions 201 to 204 on
# "localhost", and setting soap_cdr_adr pointing at a python3 http.server
# collector (calls_e2e/collector.py).
#   1. sipp's UAS registers as 202 and answers with -rtp_echo; a sipp UAC
#      as 201 (digest authentication) dials 202, streams a 1 kHz tone for
#      4 s and hangs up with BYE: the UAS gets the BYE, tshark sees RTP
#      both ways through the exchange's ports (caller -> exchange -> UAS,
#      UAS -> exchange -> caller);
#   2. baresip as 203 dials linphonec as 204, which answers; baresip hangs
#      up (BYE from the caller); then linphonec dials baresip, which
#      answers and hangs up (BYE from the callee);
#   3. the extension call records: one "d" row for each caller and one "r"
#      row for each callee (cdre files of the working directory);
#   4. the collector received a "Trunk-CDR" post for every ended leg, with
#      SOAPAction and Content-Type as sent, each body well-formed
#      (xmllint --noout);
#   5. the call objects and legs end empty ("Removed call object %d, 0 call
#      objects and 0 legs remain" at application level 9).
# Usage: tests/integration/calls_e2e_test.sh BUILD_DIR
# (needs sip-tester, baresip, linphone-cli, tshark, sox, libxml2-utils,
# python3, iproute2; a missing tool or a peer that does not answer fails
# the test). Every wait is bounded; the namespace and the scratch directory
# are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +eu
trap "" PIPE

tv_require sipp baresip linphonec tshark sox xmllint python3 ip
SIP_PORT=5060
UAC_PORT=5070
UAC_MEDIA=6000
UAS_PORT=5074
UAS_MEDIA=6010
CDR_PORT=8099
tv_netns_setup

tv_default_dir 201 4 || exit 1
sox -n -r 8000 -c 1 -t ul "$TV_DIR/tone.ul" synth 5 sine 1000 vol 0.5 || { tv_fail "sox could not make the tone"; exit 1; }

mkdir -p "$TV_DIR/posts"
(exec timeout 300 ip netns exec "$TV_NS" python3 "$HERE/calls_e2e/collector.py" "$CDR_PORT" "$TV_DIR/posts" \
    >"$TV_DIR/collector.out" 2>&1) &
COLLECTOR=$!
tv_wait_port tcp "$CDR_PORT" || { tv_fail "the collector does not listen"; exit 1; }

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>41000</port_begin><port_end>49000</port_end><soap_cdr_adr>http://127.0.0.1:%d/cdr</soap_cdr_adr><log_event_app>true</log_event_app></pbx-config>\n' \
    "$CDR_PORT" >"$TV_DIR/pbx.xml"
# The call-record tables are read from disk 10 s after the start, which
# replaces what they held: calls end only after that. The address book is
# read right after them and says so when it holds a row, so it gets one (a
# number no call here uses) as "TLVB" and per cell a 16-bit name length,
# the name, a 32-bit value length and the value.
mkdir -p "$TV_DIR/adrbook"
python3 -c '
import struct, sys
cells = [("domain", "1"), ("number", "99887766")]
data = b"TLVB" + b"".join(struct.pack(">H", len(k)) + k.encode() + struct.pack(">I", len(v)) + v.encode() for k, v in cells)
open(sys.argv[1] + "/1.xml", "wb").write(data)
open(sys.argv[1] + "/index.txt", "w").write("2")
' "$TV_DIR/adrbook" || { tv_fail "could not write the address book row"; exit 1; }
tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
tv_wait_for 30 sh -c "cat '$TV_DIR'/log-*.txt 2>/dev/null | grep -qF 'Table adrbook: Finished reading '" ||
    tv_fail "the call-record tables were not read 10 s after the start"

LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
out_has() {   # file offset pattern
    tail -c +"$(( $2 + 1 ))" "$1" 2>/dev/null | sip_has -aE "$3"
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# 1. sipp UAC (201) -> exchange -> sipp UAS (202) echoing the RTP.
printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$UAS_PORT" -inf "$TV_DIR/reg.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$TV_DIR/reg.out" 2>&1 </dev/null) || { tv_fail "202 did not register"; tail -20 "$TV_DIR/reg.out"; }
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" -mp "$UAS_MEDIA" \
    -rtp_echo -m 1 -nostdin -trace_msg -message_file "$TV_DIR/uas.msg" >"$TV_DIR/uas.out" 2>&1 </dev/null) &
UAS=$!
tv_wait_port udp "$UAS_PORT" || tv_fail "the callee's sipp does not listen"
(exec timeout 60 ip netns exec "$TV_NS" tshark -q -i lo -f udp -w "$TV_DIR/call.pcap" >"$TV_DIR/tshark.out" 2>&1) &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || tv_fail "tshark did not start capturing"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/calls_e2e/uac_talk.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$UAC_PORT" -mp "$UAC_MEDIA" -s 202 -set from 201 -set host localhost -au 201 -ap "$P201" -m 1 -nostdin -timeout 40s \
    -timeout_error -trace_msg -message_file "$TV_DIR/uac.msg" >"$TV_DIR/uac.out" 2>&1 </dev/null)
uac_rc=$?
wait "$UAS"
uas_rc=$?
tv_stop_capture "$TSHARK" "$TV_DIR/call.pcap" 9 || tv_fail "the capture did not catch up"
if [ "$uac_rc" = 0 ] && [ "$uas_rc" = 0 ] && grep -q "^BYE " "$TV_DIR/uas.msg"; then
    tv_log "ok: sipp 201 -> 202: answered, talked, the caller's BYE reached the callee"
else
    tv_fail "sipp call: caller rc $uac_rc, callee rc $uas_rc"; tail -15 "$TV_DIR/uac.out"; tail -15 "$TV_DIR/uas.out"
fi
rtp_count() {   # display filter
    ip netns exec "$TV_NS" tshark -r "$TV_DIR/call.pcap" -d "udp.port==$UAC_MEDIA,rtp" -d "udp.port==$UAS_MEDIA,rtp" \
        -Y "$1" -T fields -e frame.number 2>/dev/null | wc -l
}
to_callee=$(rtp_count "rtp && udp.dstport==$UAS_MEDIA && udp.srcport!=$UAC_MEDIA")
to_caller=$(rtp_count "rtp && udp.dstport==$UAC_MEDIA && udp.srcport!=$UAS_MEDIA")
direct=$(rtp_count "rtp && ((udp.srcport==$UAC_MEDIA && udp.dstport==$UAS_MEDIA) || (udp.srcport==$UAS_MEDIA && udp.dstport==$UAC_MEDIA))")
if [ "$to_callee" -ge 100 ] && [ "$to_caller" -ge 100 ] && [ "$direct" = 0 ]; then
    tv_log "ok: RTP both ways through the exchange: $to_callee packets to the callee, $to_caller back to the caller"
else
    tv_fail "RTP through the exchange: $to_callee to the callee, $to_caller to the caller, $direct direct"
fi

# 2. baresip (203) and linphonec (204) call each other.
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 203 "$P203" "$SIP_PORT" 5041 150 "$TV_DIR/baresip.out"
exec 7>"$BHOME/in"
bare() { printf '%s\n' "$1" >&7; }
LHOME="$TV_DIR/linphone"
tv_linphonec_start "$LHOME" 204 "$P204" "$SIP_PORT" 5042 150 "$TV_DIR/linphonec.out" inc_timeout=60
exec 8>"$LHOME/in"
lin() { printf '%s\n' "$1" >&8; }
# Asks linphonec for its state on each try that does not find it yet; the
# answer is read on the next try.
both_registered() {
    grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" &&
        grep -qaE "[Rr]egistration .*successful|registered=1|registered, " "$TV_DIR/linphonec.out" && return 0
    lin "status register"
    return 1
}
tv_wait_for 20 both_registered && tv_log "ok: baresip (203) and linphonec (204) registered" ||
    { tv_fail "the phones did not register"; tail -10 "$TV_DIR/baresip.out"; tail -10 "$TV_DIR/linphonec.out"; }

B0=$(size "$TV_DIR/baresip.out"); L0=$(size "$TV_DIR/linphonec.out")
bare "/dial sip:204@localhost"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Receiving new incoming call from .*sip:203@" ||
    tv_fail "203 -> 204: linphonec does not ring"
lin "answer"
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "Call established: sip:204@" &&
    tv_log "ok: 203 -> 204: linphonec answered, baresip connected" || tv_fail "203 -> 204: baresip sees no answer"
sleep 2   # the call's talk time, which its records hold
bare "/hangup"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Call [0-9]+ with .*sip:203@[^ ]* ended" &&
    tv_log "ok: 203 -> 204: the caller's BYE ended the callee" || tv_fail "203 -> 204: linphonec still in the call"
# The next call starts once the exchange removed this one's call object.
tv_wait_for 10 sh -c "[ \"\$(cat '$TV_DIR'/log-*.txt 2>/dev/null | grep -c 'Removed call object [0-9]*,')\" -ge 2 ]" ||
    tv_fail "203 -> 204: the exchange kept the call object"

B0=$(size "$TV_DIR/baresip.out"); L0=$(size "$TV_DIR/linphonec.out")
lin "call sip:203@127.0.0.1:$SIP_PORT"
tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "Incoming call from: .*sip:204@" || tv_fail "204 -> 203: baresip does not ring"
bare "/accept"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Call [0-9]+ with sip:203@[^ ]* connected" &&
    tv_log "ok: 204 -> 203: baresip answered, linphonec connected" || tv_fail "204 -> 203: linphonec sees no answer"
sleep 2   # the call's talk time, which its records hold
bare "/hangup"
tv_wait_for 20 out_has "$TV_DIR/linphonec.out" "$L0" "Call [0-9]+ with sip:203@[^ ]* ended" &&
    tv_log "ok: 204 -> 203: the callee's BYE ended the caller" || tv_fail "204 -> 203: linphonec still in the call"
bare "/quit"
lin "quit"
exec 7>&- 8>&-

# 3. Extension call records: a "d" and an "r" row for each of the three calls.
records() {   # kind -> account ids with a record of that kind, sorted
    python3 "$HERE/calls_e2e/rows.py" "$TV_DIR/cdre" ct u | awk -v k="$1" '$1 == k { print $2 }' | sort | tr '\n' ' '
}
three_each() { [ "$(records d | wc -w)" -ge 3 ] && [ "$(records r | wc -w)" -ge 3 ]; }
tv_wait_for 15 three_each
dialled=$(records d); received=$(records r)
if [ "$(records d | wc -w)" = 3 ] && [ "$(records r | wc -w)" = 3 ]; then
    tv_log "ok: extension call records: dialled by accounts [$dialled], received by [$received]"
else
    tv_fail "extension call records: dialled [$dialled], received [$received]"; ls "$TV_DIR/cdre" 2>&1 | head
fi

# 4. The collector's Trunk-CDR posts.
six_posts() { [ "$(ls "$TV_DIR/posts" | grep -c '^post-[0-9]*\.txt$')" -ge 6 ]; }
tv_wait_for 15 six_posts
posts=$(ls "$TV_DIR/posts" | grep -c '^post-[0-9]*\.txt$')
bad=0
for p in "$TV_DIR"/posts/post-*.txt; do
    [ -f "$p" ] || continue
    head -1 "$p" | sip_has '^POST /cdr ' || bad=$((bad + 1))
    grep -qai '^SOAPAction: Trunk-CDR' "$p" && grep -qai '^Content-Type: text/xml' "$p" || bad=$((bad + 1))
    awk 'body { print } /^\r?$/ { body = 1 }' "$p" >"$p.xml"
    xmllint --noout "$p.xml" 2>>"$TV_DIR/xmllint.err" || bad=$((bad + 1))
    grep -q "<sns:CDR><PrimaryCallID>" "$p.xml" || bad=$((bad + 1))
done
answered=$(grep -l "<Duration>" "$TV_DIR"/posts/post-*.txt.xml 2>/dev/null | wc -l)
if [ "$posts" = 6 ] && [ "$bad" = 0 ] && [ "$answered" = 6 ]; then
    tv_log "ok: six Trunk-CDR posts, well-formed, each with a talk time"
else
    tv_fail "Trunk-CDR posts: $posts received, $bad faults, $answered with a talk time"; head -c 600 "$TV_DIR/xmllint.err"
fi

# 5. Nothing left of the calls.
if tv_wait_for 10 bash -c "cat '$TV_DIR'/log-*.txt | grep -q 'Removed call object [0-9]*, 0 call objects and 0 legs remain'" &&
    [ "$(LOG | grep -c 'Removed call object [0-9]*,')" = 3 ]; then
    tv_log "ok: three call objects removed, no call object and no leg left"
else
    tv_fail "tables not empty: $(LOG | grep 'Removed call object [0-9]*,' | tail -3 | tr '\n' '|')"
fi

kill "$COLLECTOR" 2>/dev/null
if [ "$TV_FAILED" != 0 ]; then
    [ -n "${CALLS_E2E_KEEP:-}" ] && cp -r "$TV_DIR" "$CALLS_E2E_KEEP"
    tv_log "---- baresip ----"; tail -30 "$TV_DIR/baresip.out" | cut -c1-200
    tv_log "---- linphonec ----"; tail -30 "$TV_DIR/linphonec.out" | cut -c1-200
    grep -aiE "error|fail|declin|reason|SIP/2.0 [3-6]" "$TV_DIR/linphone/log.txt" | tail -30 | cut -c1-250
fi
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
