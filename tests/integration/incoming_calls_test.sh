#!/usr/bin/env bash
# Incoming calls through the call objects, in a network namespace with
# loopback only, against tolvard on a fresh working directory with the
# default configuration of tools/make_default_config.sh for the extensions
# 201 and 202 on "localhost", and a trunks row "Carrier" whose associated
# address is 127.0.0.2. Every admitted call is routed to 202, which has no
# registration and no mailbox: it ends with 480 "Temporarily Unavailable" after its call
# object was logged.
#   1. sipp as extension 201 with [authentication]: 401, the repeated
#      INVITE 100, then 480; the call object is logged with its leg;
#   2. an unknown caller without trunk is challenged exactly as a known
#      one (401 with the challenge, no 404); the log says which;
#   3. sipp from the trunk's address 127.0.0.2: no challenge, the call
#      admitted on the trunk and SetDialogCredentials with the trunk's
#      user on the link (the password masked in the log);
#   4. baresip and linphonec registered as 201, each calling 202: admitted
#      (the call object logged with the phone's Call-ID), then 480;
#   5. after a restart with setting max_calls "0": sipp as 201 gets 503
#      "Service Unavailable" with "Call Reject: Too many calls (domain
#      localhost)" logged.
# Usage: tests/integration/incoming_calls_test.sh BUILD_DIR
# (needs sip-tester, baresip, linphone-cli, python3, iproute2; a missing
# tool or a server that does not answer fails the test). Every wait is
# bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp baresip linphonec python3 ip
SCEN="$HERE/incoming_calls"
SIP_PORT=5060
tv_netns_setup

TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
"$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" 201 2 >"$TV_DIR/passwords.txt" ||
    { tv_fail "make_default_config.sh"; exit 1; }
P201=$(tv_password 201)
[ -n "$P201" ] || { tv_fail "no password for 201"; exit 1; }
TRUNK_PASS="TrunkPw$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
trunk="$(printf '<SetEntry table="trunks" row="1">%s%s%s%s%s%s</SetEntry>' \
    "$(column name Carrier)" "$(column type gateway)" "$(column domain 1)" "$(column aadr 127.0.0.2)" \
    "$(column reg_user carrieruser)" "$(column reg_pass "$TRUNK_PASS")")"
sed -i "s|</Config>|$trunk</Config>|" "$TV_DIR/default.xml"
grep -q 'table="trunks"' "$TV_DIR/default.xml" || { tv_fail "trunk not added to default.xml"; exit 1; }
# 202 has no mailbox either, so nobody answers for it.
sed -i "s|<SetEntry table=\"extensions\" row=\"2\">|&$(column mb_enable false)|" "$TV_DIR/default.xml"

start_exchange() {   # pbx-config-elements
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit>%s</pbx-config>\n' \
        "$1" >"$TV_DIR/pbx.xml"
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
        --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp "$SIP_PORT"
}
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
log_has() { LOG | sip_has -F -- "$1"; }
wait_log() { tv_wait_for "${2:-10}" log_has "$1"; }   # text [seconds]
run_sipp() {   # name scenario from source-ip [options]
    local name="$1" scenario="$2" from="$3" ip="$4"
    shift 4
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$SCEN/$scenario" "127.0.0.1:$SIP_PORT" \
        -i "$ip" -p 5070 -s 202 -set from "$from" -set host localhost -m 1 -nostdin -timeout 30s -timeout_error \
        -trace_msg -message_file "$TV_DIR/sipp-$name.msg" "$@" >"$TV_DIR/sipp-$name.out" 2>&1 </dev/null)
}
# The first Call-ID sipp sent in that run.
sipp_call_id() { sed -n 's/^Call-ID: *//p' "$TV_DIR/sipp-$1.msg" | head -1 | tr -d '\r'; }

start_exchange "" || { TV_FAILED=1; exit 1; }

# 1. A seeded extension, challenged, admitted, routed to an unregistered 202.
if run_sipp auth auth_call.xml 201 127.0.0.1 -au 201 -ap "$P201"; then
    cid=$(sipp_call_id auth)
    if wait_log "Call object " && LOG | grep -F "Call object " | sip_has -F "call $cid from "; then
        tv_log "ok: 201 challenged (401), admitted (call object logged), then 480"
    else
        tv_fail "201: no call object logged for $cid"
    fi
else
    tv_fail "sipp as 201 with authentication"; tail -20 "$TV_DIR/sipp-auth.out"
fi

# 2. Unknown caller, no trunk: challenged as a known caller with a wrong
#    password would be (account names must not be told apart by the
#    answers); only the log says which. (The only domain takes every host
#    name, so no caller here is of a foreign domain.)
run_sipp unknown-served final_answer.xml 999 127.0.0.1
if sip_has -F "SIP/2.0 401" <"$TV_DIR/sipp-unknown-served.msg" &&
    sip_has -i "^WWW-Authenticate: Digest realm=\"localhost\"" <"$TV_DIR/sipp-unknown-served.msg" &&
    ! sip_has -F "SIP/2.0 404" <"$TV_DIR/sipp-unknown-served.msg" &&
    wait_log "Call from unknown user sip:999@localhost answered as a wrong password"; then
    tv_log "ok: an unknown caller of the served domain is challenged like a known one"
else
    tv_fail "unknown caller of the served domain: expected a challenge"; tail -20 "$TV_DIR/sipp-unknown-served.out"
fi

# 3. From the trunk's address: no challenge, credentials for the trunk.
if run_sipp trunk final_answer.xml 4930555 127.0.0.2 && sip_has -F "SIP/2.0 480 Temporarily Unavailable" <"$TV_DIR/sipp-trunk.msg" &&
    ! sip_has -F "SIP/2.0 401" <"$TV_DIR/sipp-trunk.msg"; then
    cid=$(sipp_call_id trunk)
    ok=1
    wait_log "<Username>carrieruser</Username><Password>****</Password>" ||
        { ok=0; tv_fail "trunk: no SetDialogCredentials with the trunk's user on the link"; }
    LOG | grep -F "Call object " | sip_has -F "call $cid from " ||
        { ok=0; tv_fail "trunk: no call object for $cid"; }
    wait_log "Set the To domain based on To user 202@localhost" ||
        { ok=0; tv_fail "trunk: the call's domain did not come from the callee"; }
    [ "$ok" = 1 ] && tv_log "ok: a trunk call is admitted without challenge, credentials on the link"
else
    tv_fail "trunk: expected 480 without challenge"; tail -20 "$TV_DIR/sipp-trunk.out"
fi
cat "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" | sip_has -F -- "$TRUNK_PASS" &&
    tv_fail "the trunk password is in the log"

# 4. Real phones as 201 calling 202.
BHOME="$TV_DIR/baresip"
mkdir -p "$BHOME"
cat >"$BHOME/config" <<EOF2
poll_method		poll
sip_listen		127.0.0.1:5072
module_path		/usr/lib/baresip/modules
module			stdio.so
module			g711.so
module_app		account.so
module_app		menu.so
net_interface		lo
EOF2
printf '<sip:201@localhost>;auth_pass=%s;outbound="sip:127.0.0.1:%d";regint=120\n' "$P201" "$SIP_PORT" >"$BHOME/accounts"
mkfifo "$BHOME/in"
(cd "$BHOME" && HOME="$BHOME" exec timeout 60 ip netns exec "$TV_NS" baresip -f "$BHOME" <"$BHOME/in" >"$TV_DIR/baresip.out" 2>&1) &
exec 7>"$BHOME/in"
tv_wait_for 10 eval 'grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out"'
n0=$(LOG | grep -c "Call object ")
printf '/dial sip:202@localhost\n' >&7
tv_wait_for 15 eval 'grep -qaE "session closed: 480" "$TV_DIR/baresip.out"'
if grep -qaE "session closed: 480" "$TV_DIR/baresip.out" && [ "$(LOG | grep -c "Call object ")" -gt "$n0" ] &&
    LOG | grep -F "Call object " | tail -1 | sip_has -F "sip:202@localhost"; then
    tv_log "ok: baresip as 201 calling 202: admitted (call object logged), then 480"
else
    tv_fail "baresip as 201 calling 202"; tail -20 "$TV_DIR/baresip.out"
fi
printf '/quit\n' >&7
exec 7>&-

LHOME="$TV_DIR/linphone"
tv_linphonec_start "$LHOME" 201 "$P201" "$SIP_PORT" 5074 60 "$TV_DIR/linphonec.out"
LPID=$!
exec 8>"$LHOME/in"
tv_wait_for 10 eval 'grep -qaE "[Rr]egistration .*successful|registered" "$TV_DIR/linphonec.out"'
n0=$(LOG | grep -c "Call object ")
printf 'call sip:202@localhost\n' >&8
tv_wait_for 15 eval '[ "$(LOG | grep -c "Call object ")" -gt "$n0" ]'
tv_wait_for 10 eval 'grep -qaE "ended|Not Found|declined|failed|error" "$TV_DIR/linphonec.out"'
if [ "$(LOG | grep -c "Call object ")" -gt "$n0" ] && LOG | grep -F "Call object " | tail -1 | sip_has -F "sip:202@localhost" &&
    grep -qaE "Call [0-9]+ with sip:202@localhost (error|ended)" "$TV_DIR/linphonec.out"; then
    tv_log "ok: linphonec as 201 calling 202: admitted (call object logged), then refused"
else
    tv_fail "linphonec as 201 calling 202"; tail -20 "$TV_DIR/linphonec.out"
fi
printf 'quit\n' >&8
exec 8>&-
tv_wait_for 10 tv_gone "$LPID" || tv_fail "linphonec did not quit"

# 5. max_calls "0": every call refused with 503.
tv_stop_tolvard
start_exchange "<max_calls>0</max_calls>" || { TV_FAILED=1; exit 1; }
if run_sipp full auth_call.xml 201 127.0.0.1 -au 201 -ap "$P201"; then
    tv_fail "max_calls 0: the call was not refused"
fi
if sip_has -F "SIP/2.0 503 Service Unavailable" <"$TV_DIR/sipp-full.msg" &&
    wait_log "Call Reject: Too many calls (domain localhost)" &&
    wait_log "System has already 0 calls, rejecting additional 1 calls because of maximum 0"; then
    tv_log "ok: max_calls 0: 503 Service Unavailable, logged"
else
    tv_fail "max_calls 0: no 503 or no log line"; tail -20 "$TV_DIR/sipp-full.out"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
