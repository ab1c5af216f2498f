#!/bin/bash
# The LDAP directory of the running exchange against ldapsearch (OpenLDAP's
# client) on loopback in the test's own network namespace:
#   1. a bind as "localhost\40" with the web password and the substrings
#      filter (cn=jo*) lists Joanna before John (extensions of the domain,
#      the domain's shared and the account's own address book, sorted by
#      first name), with telephoneNumber and mobileTelephoneNumber; an
#      entry of another account's address book is not listed;
#   2. -z 2 gives two entries and then the result;
#   3. a wrong password, a name without a backslash and a hunt group fail
#      the bind;
#   4. python3 sockets: two messages in one write answered in order, a
#      message split before its last byte answered once it arrives, and
#      length bytes 0x85 closing the connection while the next connection
#      is still answered;
#   5. the log lines "Received bindRequest for user %s" and
#      "Received searchRequest, cn=%s".
. "$(dirname "$0")/lib.sh"
tv_require ldapsearch python3
LDAP_PORT=13890
HERE="$(cd "$(dirname "$0")" && pwd)"

tv_netns_setup
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
{
    printf '<?xml version="1.0" standalone="yes"?>\r\n<Config>'
    printf '<DeleteTable table="domains"/><DeleteTable table="domain_alias"/>'
    printf '<DeleteTable table="users"/><DeleteTable table="user_alias"/><DeleteTable table="extensions"/>'
    printf '<SetEntry table="domains" row="1">%s</SetEntry>' "$(column name localhost)"
    printf '<SetEntry table="domain_alias" row="1">%s%s</SetEntry>' "$(column domain 1)" "$(column name localhost)"
    row=0
    for spec in "40:John:Smith:w40pass:0170 1234" "41:Joanna:Brown:w41pass:" "42:Zed:Last:w42pass:"; do
        IFS=: read -r ext first last pass cell <<<"$spec"
        row=$((row + 1))
        printf '<SetEntry table="extensions" row="%d">%s%s%s%s</SetEntry>' "$row" "$(column web_pass "$pass")" \
            "$(column first_name "$first")" "$(column display_name "$last")" "$(column cell_dis "$cell")"
        printf '<SetEntry table="user_alias" row="%d">%s%s%s</SetEntry>' "$row" "$(column user "$row")" \
            "$(column domain 1)" "$(column name "$ext")"
        printf '<SetEntry table="users" row="%d">%s%s%s%s</SetEntry>' "$row" "$(column alias "$row")" \
            "$(column domain 1)" "$(column type extensions)" "$(column id "$row")"
    done
    # 50: a hunt group with a web password of its own.
    printf '<SetEntry table="extensions" row="4">%s</SetEntry>' "$(column web_pass w50pass)"
    printf '<SetEntry table="user_alias" row="4">%s%s%s</SetEntry>' "$(column user 4)" "$(column domain 1)" "$(column name 50)"
    printf '<SetEntry table="users" row="4">%s%s%s%s</SetEntry>' "$(column alias 4)" "$(column domain 1)" \
        "$(column type hunts)" "$(column id 4)"
    printf '<SetEntry table="adrbook" row="1">%s%s%s%s</SetEntry>' "$(column domain 1)" "$(column first Jolene)" \
        "$(column name Shared)" "$(column display_number 222)"
    printf '<SetEntry table="adrbook" row="2">%s%s%s%s</SetEntry>' "$(column user 1)" "$(column first Jonas)" \
        "$(column name Personal)" "$(column display_number 111)"
    printf '<SetEntry table="adrbook" row="3">%s%s%s%s</SetEntry>' "$(column user 2)" "$(column first Josh)" \
        "$(column name Private)" "$(column display_number 333)"
    printf '</Config>'
} >"$TV_DIR/default.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_ldap_port>127.0.0.1:%s</ip_ldap_port></pbx-config>\n' \
    "$LDAP_PORT" >"$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port 18091 --https-port 18444 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$LDAP_PORT" || { TV_FAILED=1; exit 1; }
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
search() { tv_ns timeout 20 ldapsearch -LLL -o ldif-wrap=no -x -H "ldap://127.0.0.1:$LDAP_PORT" "$@" 2>&1; }

# 1. The address book by first name.
out=$(search -D 'localhost\40' -w w40pass -b '' '(cn=jo*)') || tv_fail "ldapsearch (cn=jo*) failed: $out"
dns=$(echo "$out" | sed -n 's/^dn: //p' | tr '\n' '|')
[ "$dns" = "CN=Joanna Brown|CN=John Smith|CN=Jolene Shared|CN=Jonas Personal|" ] &&
    tv_log "ok: (cn=jo*) lists Joanna, John, Jolene, Jonas" || { tv_fail "entries: $dns"; echo "$out"; }
echo "$out" | sip_has '^mobileTelephoneNumber: 0170$' && echo "$out" | sip_has '^telephoneNumber: 40$' &&
    echo "$out" | sip_has '^telephoneNumber: 222$' && tv_log "ok: numbers and mobile number" ||
    tv_fail "numbers missing: $out"

# 2. Size limit.
out=$(search -z 2 -D 'localhost\40' -w w40pass -b '' '(objectClass=*)') || tv_fail "ldapsearch -z 2 failed: $out"
[ "$(echo "$out" | grep -c '^dn: ')" = 2 ] && tv_log "ok: -z 2 gives two entries" ||
    { tv_fail "-z 2:"; echo "$out"; }

# 3. Refused binds.
for creds in 'localhost\40:wrong' '40:w40pass' 'localhost\50:w50pass'; do
    if out=$(search -D "${creds%%:*}" -w "${creds#*:}" -b '' '(cn=jo*)'); then
        tv_fail "bind ${creds%%:*} succeeded: $out"
    else
        echo "$out" | sip_has 'ldap_bind' && tv_log "ok: bind ${creds%%:*} with ${creds#*:} refused" ||
            tv_fail "bind ${creds%%:*}: $out"
    fi
done

# 4. Framing over a raw socket.
tv_ns timeout 30 python3 - "$LDAP_PORT" <<'PY' || tv_fail "raw LDAP checks"
import socket, sys, time
port = int(sys.argv[1])
def enc(tag, v):
    n = len(v)
    if n < 128: return bytes([tag, n]) + v
    if n < 256: return bytes([tag, 0x81, n]) + v
    return bytes([tag, 0x82, n >> 8, n & 255]) + v
def msg(i, tag, v): return enc(0x30, enc(2, i) + enc(tag, v))
bind = msg(b'\x01', 0x60, enc(2, b'\x03') + enc(4, b'localhost\\40') + enc(0x80, b'w40pass'))
filt = enc(0xA4, enc(4, b'CN') + enc(0x30, enc(0x80, b'joa')))
search = msg(b'\x01\x2c', 0x63, enc(4, b'') + enc(10, b'\x02') + enc(10, b'\x00') + enc(2, b'\x00') + enc(2, b'\x00')
             + enc(1, b'\x00') + filt + enc(0x30, b''))
def read_all(s, want):
    data = b''
    s.settimeout(5)
    while True:
        items, rest = [], data
        while len(rest) >= 2 and len(rest) >= 2 + rest[1]:
            items.append(rest[:2 + rest[1]]); rest = rest[2 + rest[1]:]
        if len(items) >= want: return items
        chunk = s.recv(4096)
        if not chunk: return items
        data += chunk
def op_and_id(m):
    idlen = m[3]
    return m[4 + idlen], m[4:4 + idlen]
s = socket.create_connection(('127.0.0.1', port))
s.sendall(bind + search)
got = [op_and_id(m) for m in read_all(s, 3)]
assert got == [(0x61, b'\x01'), (0x64, b'\x01\x2c'), (0x65, b'\x01\x2c')], got
s.sendall(search[:-1]); time.sleep(0.5)
s.settimeout(0.5)
try:
    early = s.recv(100)
except socket.timeout:
    early = b''
assert early == b'', early
s.sendall(search[-1:])
got = [op_and_id(m) for m in read_all(s, 2)]
assert got == [(0x64, b'\x01\x2c'), (0x65, b'\x01\x2c')], got
s.sendall(b'\x30\x85\x00\x00\x00\x00\x01')
s.settimeout(5)
assert s.recv(100) == b'', 'still open after 0x85'
s2 = socket.create_connection(('127.0.0.1', port))
s2.sendall(bind)
assert [op_and_id(m) for m in read_all(s2, 1)] == [(0x61, b'\x01')]
print("raw checks passed")
PY

# 5. Log lines.
LOG | sip_has -F 'Received bindRequest for user localhost\40' && LOG | sip_has -F 'Received searchRequest, cn=jo' &&
    LOG | sip_has -F 'Received searchRequest, cn=joa' && tv_log "ok: bind and search log lines" ||
    tv_fail "log lines missing"
tv_finish
