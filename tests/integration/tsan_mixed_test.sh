#!/usr/bin/env bash
# The whole exchange under mixed load, for its ThreadSanitizer build
# (test.sh runs it against build-tsan only), in a network namespace with
# loopback only, on the default configuration of
# tools/make_default_config.sh for the extensions 201 to 204 on
# "localhost", with an SMTP peer (python3-aiosmtpd) for its mail:
#   - baresip as 201, 202 and 203 registered; sipp as 204 registers,
#     refreshes and unregisters, over and over in the background;
#   - sipp as 204 subscribes to 201's presence and answers its NOTIFYs;
#   - 201 calls 202 (both stream audio: media both ways through the media
#     thread), 201 holds and resumes, 202 transfers 201 to 203 (REFER), the
#     call ends; then a second call the same way;
#   - curl logs 201 and 202 in on the web port and polls the AJAX page
#     (wait_for_im, sendim) throughout;
#   - wrong passwords from 127.0.0.3 until it is blocked: the access-list
#     row is written and the administrator's mail reaches the SMTP peer;
#   - after the load the exchange answers OPTIONS; SIGTERM ends it (exit
#     status 0), it starts again on the same directory and answers OPTIONS.
# A ThreadSanitizer report in the exchange's output fails the script (the
# harness's exit trap); TSAN_OPTIONS keeps the exchange running after a
# report so that every race of the run is shown, with the suppressions of
# tests/tsan_suppressions.txt.
# Usage: tests/integration/tsan_mixed_test.sh BUILD_DIR (a ThreadSanitizer
# build of tolvard; needs sip-tester, sipsak, baresip, curl,
# python3-aiosmtpd, iproute2; a missing tool or answer fails the test).
# Every wait is bounded; the namespace and the scratch directory are
# removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp sipsak baresip curl ip /usr/bin/python3
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
# Without ThreadSanitizer this script would pass without checking threads.
nm "$TV_BUILD/tolvard" 2>/dev/null | sip_has __tsan_init ||
    { tv_log "FAIL: $TV_BUILD/tolvard is not a ThreadSanitizer build"; exit 1; }
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan_suppressions.txt${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
SIP_PORT=5060
WEB_PORT=80
URL="http://127.0.0.1:$WEB_PORT"
tv_netns_setup
tv_default_dir 201 4 || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><http_rate>1000</http_rate><log_event_app>true</log_event_app><email_from>pbx@localhost</email_from><email_smtp>127.0.0.1:2525</email_smtp><email_list_performance>admin@mixed.test</email_list_performance><port_begin>41000</port_begin><port_end>49000</port_end></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

MAILS="$TV_DIR/mails"
mkdir -p "$MAILS"
BG=()
cleanup_mixed() {
    local p
    for p in "${BG[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${BG[@]}"; do wait "$p" 2>/dev/null; done
    tv_cleanup
}
trap cleanup_mixed EXIT
ip netns exec "$TV_NS" /usr/bin/python3 "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$TV_DIR/smtp.out" 2>&1 &
BG+=($!)
tv_wait_for 20 grep -q ready "$TV_DIR/smtp.out" || { tv_fail "the SMTP peer did not start"; exit 1; }

tv_start_default "$SIP_PORT" || exit 1
tv_wait_port tcp "$WEB_PORT" || { tv_fail "the web port did not open"; exit 1; }

# OPTIONS from a fresh source port: any final answer counts.
options_answered() {   # what
    tv_ns timeout 20 sipsak -s "sip:ping@127.0.0.1:$SIP_PORT" -vv >"$TV_DIR/options-$1.out" 2>&1
    grep -aq "^SIP/2.0 [2-6][0-9][0-9]" "$TV_DIR/options-$1.out"
}
options_answered start && tv_log "ok: OPTIONS answered after the start" ||
    { tv_fail "no answer to OPTIONS after the start"; tail -5 "$TV_DIR/options-start.out"; }

# The phones.
out_has() { tail -c +"$(( $2 + 1 ))" "$1" | sip_has -aE "$3"; }   # file offset pattern
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
registered() { grep -qaiE "registered successfully|200 OK" "$TV_DIR/b$1.out"; }
for e in 201 202 203; do
    tv_baresip_start "$TV_DIR/b$e" "$e" "$(eval echo "\$P$e")" "$SIP_PORT" "51$(( e - 201 ))1" 150 "$TV_DIR/b$e.out"
    BG+=($!)
    eval "exec $(( e - 195 ))>\"\$TV_DIR/b$e/in\""
    tv_wait_for 20 registered "$e" || { tv_fail "baresip $e did not register"; tail -n 5 "$TV_DIR/b$e.out"; }
done
b201() { printf '%s\n' "$1" >&6; }
b202() { printf '%s\n' "$1" >&7; }
b203() { printf '%s\n' "$1" >&8; }

# 204 registers, refreshes and unregisters in a loop.
printf 'SEQUENTIAL\n204;[authentication username=204 password=%s];localhost\n' "$P204" >"$TV_DIR/reg204.csv"
(cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$HERE/register/refresh_unregister.xml" \
    "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p 5090 -inf "$TV_DIR/reg204.csv" -m 15 -r 1 -rp 2000 -nostdin \
    -timeout 90s >"$TV_DIR/reg204.out" 2>&1 </dev/null) &
REG=$!
BG+=($REG)

# 204 watches 201's presence.
sed -e 's/EVENT_NAME/presence/g' -e 's/QUIET_MS/60000/g' -e 's/^ *ACCEPT_LINE$/      Accept: application\/pidf+xml/' \
    -e 's/^ *SUPPORTED_LINE$/      Accept-Language: en/' -e 's/^SUBSCRIBE_BODY$/      Content-Length: 0/' \
    "$HERE/presence/subscriber.xml.in" >"$TV_DIR/sub.xml"
printf 'SEQUENTIAL\n204;201;[authentication username=204 password=%s]\n' "$P204" >"$TV_DIR/sub.csv"
(cd "$TV_DIR" && exec timeout 100 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/sub.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5092 -inf "$TV_DIR/sub.csv" -m 1 -nostdin -timeout 90s -trace_msg \
    -message_file "$TV_DIR/sub.msg" >"$TV_DIR/sub.out" 2>&1 </dev/null) &
BG+=($!)
notifies() { grep -ac '^ *NOTIFY sip:' "$TV_DIR/sub.msg" 2>/dev/null; }
first_notify() { [ "$(notifies)" -ge 1 ]; }
tv_wait_for 20 first_notify && tv_log "ok: 204's presence subscription to 201 got its NOTIFY" ||
    tv_fail "no NOTIFY for 204's subscription"

# Web logins and AJAX polls in the background.
c() { tv_ns timeout 30 curl -s "$@"; }
login() {   # jar account
    c -c "$1" -b "$1" -o /dev/null "$URL/"
    c -c "$1" -b "$1" -o /dev/null -d "login=1&login_account=$2&login_password=$(tv_web_password "$2")&login_type=auto" \
        "$URL/login.htm"
    grep -q session "$1"
}
J201="$TV_DIR/j201.txt" J202="$TV_DIR/j202.txt"
login "$J201" 201 && login "$J202" 202 && tv_log "ok: 201 and 202 logged in on the web port" ||
    tv_fail "the web logins of 201 and 202"
# They go on until the calls and the mail are done (at most 120 s). A
# message sent while no poll waits is not kept for one, so the polls and
# the messages run side by side, each in its own loop; a poll gives up
# after 2 s.
(
    end=$(( $(date +%s) + 120 ))
    while [ "$(date +%s)" -lt "$end" ] && [ ! -e "$TV_DIR/polls.stop" ]; do
        c -b "$J201" -o /dev/null -m 2 "$URL/ajax.htm?action=wait_for_im"
    done
) &
BG+=($!)
(
    end=$(( $(date +%s) + 120 ))
    n=0
    while [ "$(date +%s)" -lt "$end" ] && [ ! -e "$TV_DIR/polls.stop" ]; do
        c -b "$J202" -o /dev/null -w '%{http_code}\n' "$URL/ajax.htm?action=sendim&im_dest=201&im_msg=poll+$n" \
            >>"$TV_DIR/sendim.txt"
        n=$((n + 1))
    done
) &
POLLS=$!
BG+=($POLLS)

# Two calls: 201 calls 202, holds and resumes, 202 transfers 201 to 203.
call_round() {   # round
    local s1 s2 s3
    s1=$(size "$TV_DIR/b201.out"); s2=$(size "$TV_DIR/b202.out"); s3=$(size "$TV_DIR/b203.out")
    b201 "/dial sip:202@localhost"
    tv_wait_for 20 out_has "$TV_DIR/b202.out" "$s2" "Incoming call from" || { tv_fail "$1: 202 does not ring"; return 1; }
    b202 "/accept"
    tv_wait_for 20 out_has "$TV_DIR/b201.out" "$s1" "Call established" || { tv_fail "$1: 201 sees no answer"; return 1; }
    s1=$(size "$TV_DIR/b201.out")
    b201 "/hold"
    tv_wait_for 20 out_has "$TV_DIR/b201.out" "$s1" "[Hh]old" || tv_fail "$1: 201 did not hold"
    b201 "/resume"
    tv_wait_for 20 out_has "$TV_DIR/b201.out" "$s1" "[Rr]esum" || tv_fail "$1: 201 did not resume"
    b202 "/transfer sip:203@localhost"
    tv_wait_for 20 out_has "$TV_DIR/b203.out" "$s3" "Incoming call from" || { tv_fail "$1: 203 does not ring"; return 1; }
    s1=$(size "$TV_DIR/b201.out")
    b203 "/accept"
    tv_wait_for 20 out_has "$TV_DIR/b203.out" "$s3" "Call established" || { tv_fail "$1: 203 sees no answer"; return 1; }
    s3=$(size "$TV_DIR/b203.out")
    b203 "/hangup"
    tv_wait_for 20 out_has "$TV_DIR/b201.out" "$s1" "session closed|terminated|Call with .* terminated" ||
        tv_fail "$1: 201's call did not end"
    tv_log "ok: $1: call 201 to 202, hold and resume, transfer to 203, hangup"
}
call_round "call 1"
call_round "call 2"
b201 "/hangup"; b202 "/hangup"; b203 "/hangup"

# Wrong passwords from 127.0.0.3 until it is blocked: the administrator's mail.
printf 'SEQUENTIAL\n204;[authentication username=204 password=%s];localhost;300\n' "${P204}x" >"$TV_DIR/wrong.csv"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/register/wrong_password.xml" \
    "127.0.0.1:$SIP_PORT" -i 127.0.0.3 -p 5094 -inf "$TV_DIR/wrong.csv" -m 20 -r 10 -recv_timeout 2000 \
    -nostdin -timeout 30s >"$TV_DIR/wrong.out" 2>&1 </dev/null)
mailed() { grep -lqs "127.0.0.3" "$MAILS"/*.eml; }
tv_wait_for 30 mailed && tv_log "ok: 127.0.0.3 blocked, the administrator's mail delivered" ||
    tv_fail "no mail about 127.0.0.3 reached the SMTP peer ($(ls "$MAILS" | wc -l) files)"

touch "$TV_DIR/polls.stop"
wait "$REG"
sed -n 's/.*Successful call *| *[0-9]* *| *\([0-9]*\).*/\1/p' "$TV_DIR/reg204.out" | tail -1 | sip_has '^[1-9]' &&
    tv_log "ok: 204 registered, refreshed and unregistered over and over" ||
    { tv_fail "204's registration loop"; tail -20 "$TV_DIR/reg204.out"; }
wait "$POLLS"
ok_polls=$(grep -c '^200$' "$TV_DIR/sendim.txt" 2>/dev/null)
[ "${ok_polls:-0}" -ge 5 ] && tv_log "ok: $ok_polls sendim answered beside the wait_for_im polls" ||
    tv_fail "only ${ok_polls:-0} sendim answered 200 (last: $(tail -3 "$TV_DIR/sendim.txt" 2>/dev/null | tr '\n' ' '))"

# After the load: still running, OPTIONS answered; SIGTERM; a second start.
kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange ended during the load$(tv_last_output)"
options_answered load && tv_log "ok: OPTIONS answered after the load" ||
    { tv_fail "no answer to OPTIONS after the load"; tail -5 "$TV_DIR/options-load.out"; }
pid=$TV_PID
kill "$pid"
tv_wait_for "$TV_WAIT" tv_gone "$pid"
if tv_gone "$pid"; then
    wait "$pid"; rc=$?
    [ "$rc" = 0 ] && tv_log "ok: SIGTERM ended the exchange (status 0)" || tv_fail "after SIGTERM the exchange exited with $rc"
else
    tv_fail "the exchange did not end on SIGTERM"
fi
TV_PID=""
tv_start_default "$SIP_PORT" || exit 1
options_answered restart && tv_log "ok: OPTIONS answered after the restart" ||
    { tv_fail "no answer to OPTIONS after the restart"; tail -5 "$TV_DIR/options-restart.out"; }
tv_finish
