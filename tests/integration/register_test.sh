#!/usr/bin/env bash
# Phones register with the running exchange, in a network namespace with
# loopback only. tolvard starts as run.sh starts it: on a fresh working
# directory with the default configuration of tools/make_default_config.sh
# (extensions 40 to 43 on the domain "localhost", generated passwords)
# passed with --default. Then:
#   1. sipp REGISTER of 40 with digest authentication: 401, then 200 with
#      the granted expiry in the Contact and a Date header;
#   2. sipp: register 40, refresh the same Call-ID (answered at once, only
#      reported to the call-control half as RRU), unregister the named
#      contact with expires=0 (the record goes, RegisterExpires follows);
#   3. baresip registers 41 over UDP (and unregisters when it quits);
#   4. linphonec registers 42 over UDP;
#   5. a wrong password for 43 is refused (401 "Password does not match");
#   6. a sipp loop of wrong passwords from 127.0.0.2 (not white-listed) gets
#      the address blocked: it is answered no more, 127.0.0.1 still is;
#   7. no password of the configuration appears in the log.
# Usage: tests/integration/register_test.sh BUILD_DIR
# (needs sip-tester, baresip, linphone-cli, iproute2). Every wait is
# bounded; the namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require sipp baresip linphonec ip

SIP_PORT=5060
SCEN="$HERE/register"
tv_netns_setup

TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
"$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" >"$TV_DIR/passwords.txt" || {
    tv_fail "make_default_config.sh"; exit 1; }
password_of() { sed -n "s/^Extension $1@localhost: SIP password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt"; }
P40=$(password_of 40); P41=$(password_of 41); P42=$(password_of 42); P43=$(password_of 43)
[ -n "$P40" ] && [ -n "$P43" ] || { tv_fail "no passwords printed"; exit 1; }

# The run command of run.sh, with the most detailed log so that the link's
# messages can be followed. exec: the pid kept is tolvard's own.
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --log 9 >"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { TV_FAILED=1; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" 2>/dev/null; }

# Waits until the log holds the text (the seconds given, at least the
# common bound).
log_holds() { LOG | sip_has -F -- "$1"; }
wait_log() { tv_wait_for "${2:-5}" log_holds "$1"; }

run_sipp() {   # name scenario injection-file source-address local-port [more sipp options]
    local name="$1" scenario="$2" inf="$3" source="$4" port="$5"
    shift 5
    rm -f "$TV_DIR/${scenario%.xml}"_*_logs.log
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$SCEN/$scenario" "127.0.0.1:$SIP_PORT" \
        -i "$source" -p "$port" -inf "$inf" -nostdin -timeout 30s -timeout_error -trace_err -trace_logs "$@" \
        >"$TV_DIR/sipp-$name.out" 2>&1 </dev/null)
}
sipp_log() { cat "$TV_DIR/${1%.xml}"_*_logs.log 2>/dev/null; }

printf 'SEQUENTIAL\n40;[authentication username=40 password=%s];localhost;300\n' "$P40" >"$TV_DIR/ext40.csv"
printf 'SEQUENTIAL\n43;[authentication username=43 password=%s];localhost;300\n' "${P43}x" >"$TV_DIR/wrong43.csv"

# 1. REGISTER with digest authentication.
if run_sipp register register.xml ext40.csv 127.0.0.1 5070 -m 1; then
    granted=$(sipp_log register.xml | sed -n 's/^granted \([0-9]*\) date .*/\1/p' | head -1)
    if [ -n "$granted" ] && [ "$granted" -ge 298 ] && [ "$granted" -le 302 ]; then
        tv_log "ok: sipp REGISTER with digest: 401, then 200 with expires=$granted and a Date header"
    else
        tv_fail "sipp REGISTER: granted expiry '$granted' is not 300 +-2"; sipp_log register.xml
    fi
else
    tv_fail "sipp REGISTER with digest"; tail -20 "$TV_DIR/sipp-register.out"; cat "$TV_DIR"/register_*_errors.log 2>/dev/null | tail -20
fi

# 2. Refresh and unregister of the named contact.
if run_sipp refresh refresh_unregister.xml ext40.csv 127.0.0.1 5070 -m 1; then
    # sipp's Call-ID of its first call: "1-" and its process id.
    sipp_pid=$(ls "$TV_DIR"/refresh_unregister_*_logs.log | sed 's/.*refresh_unregister_\([0-9]*\)_logs.log/\1/')
    call_id="1-$sipp_pid@127.0.0.1"
    if wait_log "<sns:RRU><Call-ID>$call_id</Call-ID>" 5 &&
       wait_log "<sns:RegisterExpires><Call-ID>$call_id</Call-ID>" 5; then
        tv_log "ok: refresh answered at once (RRU), unregister with expires=0 removed the record"
    else
        tv_fail "refresh / unregister: no RRU or RegisterExpires for $call_id in the log"
    fi
else
    tv_fail "sipp refresh / unregister"; tail -20 "$TV_DIR/sipp-refresh.out"; cat "$TV_DIR"/refresh_unregister_*_errors.log 2>/dev/null | tail -20
fi

# 3. baresip, configured through its configuration directory.
B="$TV_DIR/baresip"
tv_baresip_register "$B" udp "$P41" "$SIP_PORT"
if grep -q "41@localhost: .* 200 Ok" "$B/out.txt" && grep -q "^SIP/2.0 401" "$B/out.txt"; then
    tv_log "ok: baresip registered 41 over UDP"
else
    tv_fail "baresip did not register"; grep -E "^(REGISTER|SIP/2.0)|41@localhost" "$B/out.txt" | head -20
fi

# 4. linphonec, configured through its configuration file.
L="$TV_DIR/linphone"
registered=""
tv_linphonec_register "$L" udp "$P42" "$SIP_PORT"
if grep -q "registered, identity=sip:42@localhost" "$L/out.txt"; then
    tv_log "ok: linphonec registered 42 over UDP"
else
    tv_fail "linphonec did not register"; tail -5 "$L/out.txt"; grep -E "moving from state|belle-sip-error" "$L/log.txt" | tail -5
fi

# 5. A wrong password is refused.
if run_sipp wrong wrong_password.xml wrong43.csv 127.0.0.1 5076 -m 1 &&
   sipp_log wrong_password.xml | sip_has "refused: Password does not match"; then
    tv_log "ok: wrong password refused"
else
    tv_fail "wrong password not refused"; tail -20 "$TV_DIR/sipp-wrong.out"
fi

# 6. A loop of wrong passwords from an address that is not white-listed:
# after a few attempts within blacklist_period the address is blocked and
# nothing answers it any more; other addresses are still served.
run_sipp loop wrong_password.xml wrong43.csv 127.0.0.2 5078 -m 20 -r 10 -recv_timeout 2000
answered=$(sipp_log wrong_password.xml | grep -c "refused: Password does not match")
if wait_log "<Adr>127.0.0.2</Adr><State>true</State><Reason>sip</Reason>" 5 && [ "$answered" -lt 20 ]; then
    tv_log "ok: 127.0.0.2 blocked after $answered refused attempts of 20"
else
    tv_fail "127.0.0.2 was not blocked ($answered of 20 answered)"
fi
if run_sipp blocked register.xml ext40.csv 127.0.0.2 5080 -m 1 -recv_timeout 2000; then
    tv_fail "a blocked address was served"
else
    tv_log "ok: the blocked address is not answered"
fi
if run_sipp after register.xml ext40.csv 127.0.0.1 5070 -m 1; then
    tv_log "ok: 127.0.0.1 is still served"
else
    tv_fail "127.0.0.1 is no longer served"; tail -5 "$TV_DIR/sipp-after.out"
fi

# 7. Passwords never reach the log.
for p in "$P40" "$P41" "$P42" "$P43"; do
    if LOG | sip_has -F -- "$p"; then tv_fail "a SIP password appears in the log"; fi
done

tv_stop_tolvard
tv_finish
