#!/usr/bin/env bash
# Transfer, recording codes and client matter codes through the call
# objects, in a network namespace with loopback only, against tolvard on a
# fresh working directory with the default configuration of
# tools/make_default_config.sh for the extensions 201 to 204 on "localhost";
# the domain's recording code is "*1" and its internal calls are recorded
# into setting record_location "$r/$c-$l":
#   1. blind transfer: baresip 201 calls baresip 202, 202 transfers to 203
#      (REFER): 203 rings and answers, 201 and 203 are in a call, 202's call
#      ends ("Redirecting call to 203");
#   2. attended transfer: baresip 201 calls sipp as 202, a second sipp as 202
#      calls baresip 203 with the Call-ID "attended-2@127.0.0.1", the first
#      sipp sends REFER with Refer-To "<sip:203@localhost?Replaces=...>" for
#      that Call-ID: both of 202's calls get BYE, 201 and 203 stay in a call;
#   3. a REFER whose Replaces names the call of another extension (sipp as
#      204 calling 203): "Replaces: Call-ID ... not found", only the
#      sender's call (201 and 202) ends; 204's call lasts until 204 hangs up;
#   4. sipp as 201 calls baresip 203 and sends the recording code as RFC 4733
#      keys (sipp's captures of "*" and "1"): a mailbox recording starts
#      ("recordings/msg<n>.wav"); INFO with X-ClientCode "77" and then
#      "../x" rename the running recording from "%cmc%": the file ends up as
#      "recordings/_._x-<leg>" inside the recordings directory, nothing is
#      written outside it.
# Usage: tests/integration/transfer_test.sh BUILD_DIR
# (needs sip-tester, baresip, python3, iproute2; a missing tool or a peer
# that does not answer fails the test). Every wait is bounded; the namespace
# and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE   # a phone that ended early fails its checks, not the script

tv_require sipp baresip python3 ip
SCEN="$HERE/transfer"
PCAPS=/usr/share/sip-tester
for k in star 1; do
    [ -r "$PCAPS/dtmf_2833_$k.pcap" ] || { tv_log "FAIL: sipp's capture $PCAPS/dtmf_2833_$k.pcap is missing"; exit 1; }
done
SIP_PORT=5060
tv_netns_setup

tv_default_dir 201 4 || exit 1
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column record_start '*1')$(column rec_internal true)|" \
    "$TV_DIR/default.xml"
grep -q 'name="record_start"' "$TV_DIR/default.xml" || { tv_fail "codes not added to default.xml"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app><log_event_media>true</log_event_media><record_location>$r/$c-$l</record_location><record_compress>false</record_compress><port_begin>41000</port_begin><port_end>49000</port_end></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
log_has() { LOG | grep -aF -- "$1" >/dev/null; }   # reads to the end: no SIGPIPE for LOG
out_has() {   # file offset pattern
    tail -c +"$(( $2 + 1 ))" "$1" | sip_has -aE "$3"
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Three baresip phones, 201 to 203, each reading commands from a fifo. They
# register one after the other: challenges answered at the same moment from
# one address could count as failed attempts and block it.
registered() { grep -qaiE "registered successfully|200 OK" "$TV_DIR/b$1.out"; }
for e in 201 202 203; do
    # baresip also listens on the next port (TLS): 5101, 5111, 5121.
    tv_baresip_start "$TV_DIR/b$e" "$e" "$(eval echo "\$P$e")" "$SIP_PORT" "51$(( e - 201 ))1" 200 "$TV_DIR/b$e.out"
    eval "exec $(( e - 195 ))>\"\$TV_DIR/b$e/in\""
    tv_wait_for 20 registered "$e" || { tv_fail "baresip $e did not register"; tail -n 5 "$TV_DIR/b$e.out"; }
done
b201() { printf '%s\n' "$1" >&6; }
b202() { printf '%s\n' "$1" >&7; }
b203() { printf '%s\n' "$1" >&8; }
registered 201 && registered 202 && registered 203 && tv_log "ok: baresip 201, 202 and 203 registered"

# sipp in the namespace, from the scratch directory, bounded in time.
sipp_run() {   # name scenario port sipp-arguments...
    local name="$1" scenario="$2" port="$3"
    shift 3
    (cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$scenario" "127.0.0.1:$SIP_PORT" -i 127.0.0.1 \
        -p "$port" -m 1 -nostdin -trace_msg -message_file "$TV_DIR/sipp-$name.msg" "$@" \
        >"$TV_DIR/sipp-$name.out" 2>&1 </dev/null)
}
# Registers sipp's port as 202 (the next scenario on that port gets the calls).
sipp_register() {   # port
    printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;300\n' "$P202" >"$TV_DIR/reg202.csv"
    sipp_run "register-$1" "$HERE/register/register.xml" "$1" -inf "$TV_DIR/reg202.csv" -timeout 20s
}
show_sipp() { tail -n 15 "$TV_DIR/sipp-$1.out"; grep -aE "^(SIP/2.0|[A-Z]+ sip)" "$TV_DIR/sipp-$1.msg" | head -30; }

# 1. Blind transfer by baresip.
S1=$(size "$TV_DIR/b201.out"); S2=$(size "$TV_DIR/b202.out"); S3=$(size "$TV_DIR/b203.out")
b201 "/dial sip:202@localhost"
tv_wait_for 20 out_has "$TV_DIR/b202.out" "$S2" "Incoming call from" || tv_fail "blind: 202 does not ring"
b202 "/accept"
tv_wait_for 20 out_has "$TV_DIR/b201.out" "$S1" "Call established" || tv_fail "blind: 201 sees no answer"
tv_wait_for 20 out_has "$TV_DIR/b202.out" "$S2" "Call established" || tv_fail "blind: 202 is not in the call"
# A transfer sent at once after the answer leaves 202's call up (the exchange
# writes nothing that tells when it would not): the call runs a moment first.
sleep 1
b202 "/transfer sip:203@localhost"
tv_wait_for 20 out_has "$TV_DIR/b203.out" "$S3" "Incoming call from" && tv_log "ok: blind: 203 rings" ||
    tv_fail "blind: 203 does not ring"
b203 "/accept"
joined=0
tv_wait_for 20 out_has "$TV_DIR/b203.out" "$S3" "Call established" && { joined=1; tv_log "ok: blind: 203 answered"; } ||
    tv_fail "blind: 203 not in a call"
tv_wait_for 10 log_has "Redirecting call to 203" || tv_fail "blind: no \"Redirecting call to 203\""
tv_wait_for 20 out_has "$TV_DIR/b202.out" "$S2" "session closed|call closed|terminated" &&
    tv_log "ok: blind: 202's call ended" || tv_fail "blind: 202's call did not end"
# 201's call must stay up: a fixed time in which it must not close.
sleep 2
if [ "$joined" = 1 ] && ! out_has "$TV_DIR/b201.out" "$S1" "session closed"; then
    tv_log "ok: blind: 201 still in its call, now with 203"
else
    tv_fail "blind: 201 is not in a call with 203"
fi
b201 "/hangup"
tv_wait_for 20 out_has "$TV_DIR/b203.out" "$S3" "session closed" && tv_log "ok: blind: 201 hung up, 203's call ended" ||
    tv_fail "blind: 203's call did not end with 201's"
tv_wait_for 20 out_has "$TV_DIR/b201.out" "$S1" "terminated|closed" || true

# 2. Attended transfer by sipp as 202.
b202 "/quit"
# sipp registers as 202 once baresip 202 has ended (it listened on 5111).
port_closed() { ! tv_ns ss -lun | awk '{print $4}' | grep -q ":$1\$"; }
tv_wait_for 10 port_closed 5111 || tv_fail "baresip 202 did not end"
sipp_register 5082
S1=$(size "$TV_DIR/b201.out"); S3=$(size "$TV_DIR/b203.out")
sipp_run attended-b1 "$SCEN/uas_refer.xml" 5082 -mp 6010 -d 8000 -timeout 45s \
    -set referto '<sip:203@localhost?Replaces=attended-2%40127.0.0.1%3Bto-tag%3Dx%3Bfrom-tag%3Dy>' &
B1=$!
tv_wait_port udp 5082 || tv_fail "attended: sipp as 202 does not listen"
b201 "/dial sip:202@localhost"
tv_wait_for 20 out_has "$TV_DIR/b201.out" "$S1" "Call established" || tv_fail "attended: 201 sees no answer"
S3=$(size "$TV_DIR/b203.out")
sipp_run attended-b2 "$SCEN/uac_ended.xml" 5084 -mp 6020 -s 203 -set from 202 -set host localhost -au 202 -ap "$P202" \
    -cid_str "attended-2@127.0.0.1" -timeout 45s &
B2=$!
tv_wait_for 20 out_has "$TV_DIR/b203.out" "$S3" "Incoming call from" || tv_fail "attended: 203 does not ring"
b203 "/accept"
wait "$B1"; r1=$?
wait "$B2"; r2=$?
[ "$r1" = 0 ] && tv_log "ok: attended: the first call of 202 got BYE after the REFER" ||
    { tv_fail "attended: the REFER's call ($r1)"; show_sipp attended-b1; }
[ "$r2" = 0 ] && tv_log "ok: attended: the replaced call of 202 got BYE" ||
    { tv_fail "attended: the replaced call ($r2)"; show_sipp attended-b2; }
# The joined call must stay up: a fixed time in which it must not close.
sleep 2
if [ "$r1" = 0 ] && [ "$r2" = 0 ] && out_has "$TV_DIR/b203.out" "$S3" "Call established" &&
    ! out_has "$TV_DIR/b201.out" "$S1" "session closed" && ! out_has "$TV_DIR/b203.out" "$S3" "session closed"; then
    tv_log "ok: attended: 201 and 203 joined"
else
    tv_fail "attended: 201 and 203 are not in one call"
fi
b201 "/hangup"
tv_wait_for 20 out_has "$TV_DIR/b203.out" "$S3" "session closed" && tv_log "ok: attended: 201 hung up, 203's call ended" ||
    tv_fail "attended: 203's call did not end with 201's"
tv_wait_for 20 out_has "$TV_DIR/b201.out" "$S1" "terminated|closed" || true

# 3. Replaces naming another extension's call.
S1=$(size "$TV_DIR/b201.out"); S3=$(size "$TV_DIR/b203.out")
sipp_register 5082
sipp_run other-b1 "$SCEN/uas_refer.xml" 5082 -mp 6030 -d 8000 -timeout 45s \
    -set referto '<sip:203@localhost?Replaces=other-call%40127.0.0.1>' &
B1=$!
tv_wait_port udp 5082 || tv_fail "other: sipp as 202 does not listen"
b201 "/dial sip:202@localhost"
tv_wait_for 20 out_has "$TV_DIR/b201.out" "$S1" "Call established" || tv_fail "other: 201 sees no answer"
sipp_run other-204 "$SCEN/uac_hangs_up.xml" 5086 -mp 6040 -s 203 -set from 204 -set host localhost -au 204 -ap "$P204" \
    -cid_str "other-call@127.0.0.1" -d 14000 -timeout 45s &
B2=$!
tv_wait_for 20 out_has "$TV_DIR/b203.out" "$S3" "Incoming call from" || tv_fail "other: 203 does not ring"
b203 "/accept"
wait "$B1"; r1=$?
tv_wait_for 10 log_has "Replaces: Call-ID other-call@127.0.0.1 not found" &&
    tv_log "ok: other: \"Replaces: Call-ID other-call@127.0.0.1 not found\"" || tv_fail "other: the Replaces was not refused"
[ "$r1" = 0 ] && tv_log "ok: other: the sender's call got BYE" || { tv_fail "other: the sender's call ($r1)"; show_sipp other-b1; }
tv_wait_for 20 out_has "$TV_DIR/b201.out" "$S1" "session closed" && tv_log "ok: other: 201's call with the sender ended" ||
    tv_fail "other: 201's call did not end"
wait "$B2"; r2=$?
[ "$r2" = 0 ] && tv_log "ok: other: 204's call lasted until 204 hung up" ||
    { tv_fail "other: 204's call was touched ($r2)"; show_sipp other-204; }
# 203's call of this step has ended before 203 is called again.
tv_wait_for 10 out_has "$TV_DIR/b203.out" "$S3" "terminated|closed" || true

# 4. Recording code as RFC 4733 keys and client matter codes.
S3=$(size "$TV_DIR/b203.out")
sed "s|@KEY1@|$PCAPS/dtmf_2833_star.pcap|; s|@KEY2@|$PCAPS/dtmf_2833_1.pcap|" "$SCEN/uac_cmc.xml" >"$TV_DIR/uac_cmc.xml"
sipp_run cmc "$TV_DIR/uac_cmc.xml" 5088 -s 203 -set from 201 -set host localhost -au 201 -ap "$P201" \
    -set cmc1 77 -set cmc2 ../x -d 3000 -timeout 45s -mp 6090 &
B1=$!
tv_wait_for 20 out_has "$TV_DIR/b203.out" "$S3" "Incoming call from" || tv_fail "cmc: 203 does not ring"
b203 "/accept"
wait "$B1"; r1=$?
[ "$r1" = 0 ] || { tv_fail "cmc: the call ($r1)"; show_sipp cmc; }
tv_wait_for 10 log_has "Turn recording on" && tv_log "ok: cmc: the keys \"*1\" turned recording on" ||
    tv_fail "cmc: no \"Turn recording on\""
# The checks below need the mailbox recording and the renamed call recording.
tv_wait_for 10 sh -c 'ls "$0"/recordings/msg*.wav && ls "$0"/recordings/_._x-*' "$TV_DIR" >/dev/null 2>&1 || true
ls -la "$TV_DIR/recordings" >"$TV_DIR/recordings.txt" 2>&1
if ls "$TV_DIR"/recordings/msg*.wav >/dev/null 2>&1; then tv_log "ok: cmc: the mailbox recording $(basename "$(ls "$TV_DIR"/recordings/msg*.wav | head -1)")"
else tv_fail "cmc: no mailbox recording"; cat "$TV_DIR/recordings.txt"; fi
log_has 'is being recorded at recordings/%cmc%-' && tv_log "ok: cmc: the call recorded with the placeholder" ||
    { tv_fail "cmc: the call was not recorded with \"%cmc%\""; LOG | grep -a "being recorded"; }
if ls "$TV_DIR"/recordings/_._x-* >/dev/null 2>&1; then tv_log "ok: cmc: renamed to $(basename "$(ls "$TV_DIR"/recordings/_._x-* | head -1)")"
else tv_fail "cmc: no recording renamed for \"../x\""; cat "$TV_DIR/recordings.txt"; fi
outside=$(find "$TV_DIR" -maxdepth 1 -name 'x-*' | head -1)
[ "$r1" = 0 ] && [ -z "$outside" ] && tv_log "ok: cmc: nothing written outside the recordings directory" ||
    tv_fail "cmc: a file left the recordings directory: $outside"

b201 "/quit"; b203 "/quit"
exec 6>&- 7>&- 8>&-
tv_finish
