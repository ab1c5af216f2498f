#!/usr/bin/env bash
# Removing every binding with "Contact: *", and the registrar's counts on
# the status page. In a network namespace with loopback only, against
# tolvard on a fresh working directory with the default configuration for
# 201 and 202 and extended_status on:
#   1. 201 registers from one port (sipp): "reg_status.htm" (administrator)
#      shows "reg_ins: 1" and "ipadr2regs: 1" and one registrations row;
#   2. 201 registers from a second port: 2, 2 and two rows;
#   3. a REGISTER with "Contact: *" and Expires 3600 gets 400 and changes
#      nothing;
#   4. a REGISTER with "Contact: *" and Expires 0 from a third port is
#      challenged (401), then answered 200 without a Contact;
#   5. the status page then shows no record, no address entry and no
#      registrations row: both bindings are gone, on both halves.
# Usage: tests/integration/register_wildcard_test.sh BUILD_DIR
# (needs sip-tester, curl, iproute2; a missing tool or a server that does
# not answer fails the test).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp curl ip
SIP_PORT=5060
HTTP_PORT=18191
tv_netns_setup
trap tv_cleanup EXIT

tv_default_dir 201 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
[ -n "$ADMIN_PASS" ] || { tv_fail "no administrator password in passwords.txt"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><extended_status>true</extended_status></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$HTTP_PORT" --https-port 18594 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" && tv_wait_port tcp "$HTTP_PORT" || { tv_fail "tolvard did not start"; exit 1; }
URL="http://127.0.0.1:$HTTP_PORT"
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
c "$URL/" >/dev/null
c -d "login=1&login_account=admin&login_password=$ADMIN_PASS&login_type=system" "$URL/login.htm" >/dev/null

# The three counts of the status page: records, address entries, rows.
counts() {
    c "$URL/reg_status.htm" >/dev/null
    local r a t
    r=$(grep -ao 'reg_ins: [0-9]*' "$TV_DIR/body.txt" | head -1 | cut -d' ' -f2)
    a=$(grep -ao 'ipadr2regs: [0-9]*' "$TV_DIR/body.txt" | head -1 | cut -d' ' -f2)
    t=$(grep -ao 'registrations: idx=[0-9]* size=[0-9]*' "$TV_DIR/body.txt" | head -1 | sed 's/.*size=//')
    echo "$r $a $t"
}
GOT=""
counts_are() { GOT=$(counts); [ "$GOT" = "$1" ]; }
expect_counts() {   # "records entries rows" what
    if tv_wait_for 10 counts_are "$1"; then tv_log "ok: $2: reg_ins, ipadr2regs, registrations rows: $GOT"
    else tv_fail "$2: reg_ins, ipadr2regs, registrations rows: '$GOT', expected '$1'"; fi
}

sip_register_port 201 "$P201" 5082 || exit 1
expect_counts "1 1 1" "one phone registered"
sip_register_port 201 "$P201" 5083 || exit 1
expect_counts "2 2 2" "two bindings"

printf 'SEQUENTIAL\n201;[authentication username=201 password=%s];localhost\n' "$P201" >"$TV_DIR/wild.csv"
wild() {   # scenario port
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/wildcard/$1.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$2" -inf "$TV_DIR/wild.csv" -cid_str "wild-$2-%u@sipp" -m 1 -nostdin -timeout 20s \
        -timeout_error -trace_msg -message_file "$TV_DIR/$1.msg" >"$TV_DIR/$1.out" 2>&1 </dev/null)
}
if wild wildcard_expiry 5084; then tv_log "ok: Contact * with Expires 3600 got 400"
else tv_fail "Contact * with Expires 3600: $(grep -a '^SIP/2.0' "$TV_DIR/wildcard_expiry.msg" | head -3)"; fi
expect_counts "2 2 2" "after the refused wildcard"

if wild unregister_all 5085; then
    tv_log "ok: Contact * with Expires 0 was challenged, then answered 200"
else
    tv_fail "Contact * with Expires 0: $(grep -a '^SIP/2.0' "$TV_DIR/unregister_all.msg" | head -3)"
fi
# The 200 names no binding.
awk '/^SIP\/2.0 200/{ok=1} ok && /^Contact:/{print; exit}' "$TV_DIR/unregister_all.msg" | grep -q . &&
    tv_fail "the 200 to the wildcard carries a Contact" || tv_log "ok: the 200 to the wildcard carries no Contact"
expect_counts "0 0 0" "after the wildcard"

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
tv_finish
