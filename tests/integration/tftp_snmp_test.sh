#!/bin/bash
# The TFTP server and the SNMP agent of the running exchange against the
# Debian clients, on private ports in the test's network namespace:
#   1. tftp-hpa `tftp` gets a stored file of 1536 bytes (three full blocks
#      and an empty fourth) byte for byte, and a configuration generated
#      from "pnp.xml" with the query of the requested name reaching its
#      template;
#   2. "../pbx.xml" and a missing name fail with "File Not Found" and the
#      log line; no file outside "tftp/" is read;
#   3. a client that never acknowledges gets block 1 four times, one second
#      apart, and "TFTP: Retransmit timeout on %s"; a datagram from another
#      port meanwhile gets ERROR 5 and leaves the transfer alone;
#   4. a put is refused with "Access violation" while `tftp_write` is
#      "false", and nothing is stored;
#   5. snmpget -v1 reads items 1 and 13 (with and without ".0") as INTEGER;
#      -v2c and snmpwalk (GetNext) get no answer and leave their log lines;
#      a source outside `snmp_trusted_ip` gets no answer either;
#   6. after a restart with `tftp_write` "true", a put of 1300 bytes is
#      stored byte for byte; the shipped community is warned about now
#      that trusted sources are set;
#   7. with `pnp_use_mac` "true", phone stand-ins in a second namespace over
#      veth pairs: the one whose MAC is bound to extension 40 gets that
#      account in its generated file, one whose MAC prefix is in no
#      "mac-range" a file without account data and the log line.
# Usage: tests/integration/tftp_snmp_test.sh BUILD_DIR (needs tftp from
# tftp-hpa, snmpget/snmpwalk from snmp, python3; root for the namespace).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
tv_require tftp snmpget snmpwalk python3 cmp
TFTP_PORT=16969
SNMP_PORT=16161
ENTERPRISE=$(sed -n 's/^constexpr unsigned snmp_enterprise_number = \([0-9]*\);/\1/p' \
    "$HERE/../../src/provisioning/snmp_agent.h")
[ -n "$ENTERPRISE" ] || { tv_log "FAIL: enterprise number not found"; exit 1; }
BASE=".1.3.6.1.4.1.$ENTERPRISE.1"

tv_netns_setup
NS2="${TV_NS}-p"
cleanup_second_namespace() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_second_namespace EXIT
# Extension 40 (row 1) is bound to the phone of a known vendor's MAC.
tv_default_dir 40 1 || exit 1
sed -i 's|<Column name="display_name">Extension 40</Column>|&<Column name="mac">000413AABBCC</Column>|' \
    "$TV_DIR/default.xml"
mkdir -p "$TV_DIR/html" "$TV_DIR/tftp"
cat >"$TV_DIR/html/pnp.xml" <<'EOF2'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <mac-range vendor="snom">000413</mac-range>
  <file name="gen" encoding="text"><pattern>gen.cfg</pattern><protocol>tftp</protocol></file>
  <file name="phone" encoding="text"><pattern>phone.cfg</pattern><protocol>tftp</protocol></file>
</plug-and-play>
EOF2
printf 'filename={attribute filename}\nk={attribute k}\n' >"$TV_DIR/html/gen"
printf 'accounts={loop-start}{id},{loop-end}\nmac={attribute mac}\n' >"$TV_DIR/html/phone"
head -c 1536 /dev/urandom >"$TV_DIR/tftp/stored.bin"
cat >"$TV_DIR/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_tftp_port>$TFTP_PORT</ip_tftp_port><ip_snmp_port>$SNMP_PORT</ip_snmp_port>
<snmp_trusted_ip>127.0.0.1</snmp_trusted_ip><ip_snmp_community>public</ip_snmp_community>
<tftp_write>false</tftp_write><pnp_use_mac>false</pnp_use_mac></pbx-config>
EOF2
start_exchange() {
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
        --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp "$TFTP_PORT" || { TV_FAILED=1; exit 1; }
    tv_wait_port udp "$SNMP_PORT" || { TV_FAILED=1; exit 1; }
}
start_exchange
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
logged() { LOG | sip_has -F -- "$1"; }
expect_log() {   # text
    if tv_wait_for 5 logged "$1"; then tv_log "ok: logged \"$1\""; else tv_fail "not logged: $1"; fi
}
OUT="$(mktemp -d "${TMPDIR:-/tmp}"/tftp-client.XXXXXX)"
get() {   # remote local -> output of the client
    (cd "$OUT" && timeout 20 ip netns exec "$TV_NS" tftp -m binary 127.0.0.1 "$TFTP_PORT" -c get "$1" "$2" 2>&1 || true)
}

# 1. A stored file and generated configurations.
get stored.bin stored.bin >/dev/null
if cmp -s "$OUT/stored.bin" "$TV_DIR/tftp/stored.bin"; then tv_log "ok: stored.bin 1536 bytes"
else tv_fail "stored.bin differs ($(stat -c %s "$OUT/stored.bin" 2>/dev/null) bytes)"; fi
get gen.cfg gen.txt >/dev/null
printf 'filename=gen.cfg\nk=\n' >"$OUT/gen.expected"
if cmp -s "$OUT/gen.txt" "$OUT/gen.expected"; then tv_log "ok: generated gen.cfg"
else tv_fail "generated gen.cfg: $(cat "$OUT/gen.txt" 2>/dev/null)"; fi
get 'gen.cfg?k=v+1' genq.txt >/dev/null
printf 'filename=gen.cfg?k=v+1\nk=v 1\n' >"$OUT/genq.expected"
if cmp -s "$OUT/genq.txt" "$OUT/genq.expected"; then tv_log "ok: the query reaches the template"
else tv_fail "generated gen.cfg?k=v+1: $(cat "$OUT/genq.txt" 2>/dev/null)"; fi
expect_log "TFTP: Request for stored.bin from 127.0.0.1"
expect_log "TFTP: Transfer finished successfully"

# 2. Names outside "tftp/" and missing files.
for name in ../pbx.xml missing.bin; do
    out=$(get "$name" bad.txt)
    if [[ "$out" == *"File Not Found"* ]]; then tv_log "ok: $name not found"
    else tv_fail "$name: $out"; fi
    expect_log "TFTP: File $name not found"
done

# 3. Uploads refused while writes are off.
echo upload >"$OUT/up.txt"
out=$(cd "$OUT" && timeout 20 ip netns exec "$TV_NS" tftp -m binary 127.0.0.1 "$TFTP_PORT" -c put up.txt up.txt 2>&1 || true)
if [[ "$out" == *"Access violation"* ]] && [ ! -e "$TV_DIR/tftp/up.txt" ]; then tv_log "ok: put refused"
else tv_fail "put with tftp_write false: $out"; fi

# A silent client: block 1 goes out four times, one second apart, then the
# transfer is given up; a datagram from another port meanwhile gets ERROR 5.
out=$(timeout 20 ip netns exec "$TV_NS" python3 -c '
import socket, sys, time
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2.5)
s.sendto(b"\0\1stored.bin\0octet\0", ("127.0.0.1", port))
blocks = []
try:
    while True:
        data, peer = s.recvfrom(1024)
        blocks.append((data[:4], peer))
        if len(blocks) == 1:
            o = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            o.settimeout(2)
            o.sendto(b"\0\4\0\1", peer)
            e = o.recv(1024)
            print("foreign:", e[:4].hex())
except socket.timeout:
    pass
print("copies:", len(blocks), "same:", len(set(blocks)) == 1)
' "$TFTP_PORT" || true)
if [[ "$out" == *"foreign: 00050005"* ]] && [[ "$out" == *"copies: 4 same: True"* ]]; then
    tv_log "ok: four transmissions, foreign port refused"
else
    tv_fail "silent client: $out"
fi
expect_log "TFTP: Retransmit timeout on 127.0.0.1:"

# 4. SNMP.
snmp() { timeout 20 ip netns exec "$TV_NS" "$@" 2>&1 || true; }
out=$(snmp snmpget -v1 -c public -On -m '' -t 1 -r 0 "127.0.0.1:$SNMP_PORT" "$BASE.1.0" "$BASE.13")
if [[ "$out" == *"$BASE.1.0 = INTEGER: 0"* ]] && [[ "$out" == *"$BASE.13 = INTEGER: 0"* ]]; then
    tv_log "ok: snmpget items 1.0 and 13"
else
    tv_fail "snmpget: $out"
fi
out=$(snmp snmpget -v2c -c public -On -m '' -t 1 -r 0 "127.0.0.1:$SNMP_PORT" "$BASE.1.0")
if [[ "$out" == *Timeout* ]]; then tv_log "ok: v2c unanswered"; else tv_fail "snmpget -v2c: $out"; fi
expect_log "SNMP: Expecting SNMPv1 community public (packet ignored)"
out=$(snmp snmpwalk -v1 -c public -On -m '' -t 1 -r 0 "127.0.0.1:$SNMP_PORT" "$BASE")
if [[ "$out" == *Timeout* ]]; then tv_log "ok: walk unanswered"; else tv_fail "snmpwalk: $out"; fi
expect_log "SNMP: Expecting GET (packet ignored)"
out=$(timeout 20 ip netns exec "$TV_NS" python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.2", 0)); s.settimeout(1)
s.sendto(bytes.fromhex("302602010004067075626c6963a019020101020100020100300e300c06082b06010401010100050000"), ("127.0.0.1", int(sys.argv[1])))
try:
    s.recv(2048); print("answered")
except socket.timeout:
    print("silent")
' "$SNMP_PORT" || true)
if [ "$out" = silent ]; then tv_log "ok: untrusted source unanswered"; else tv_fail "untrusted source: $out"; fi
expect_log "SNMP: Received packet from non-trusted source 127.0.0.2"

# 6. With writes on, an upload of three blocks is stored whole.
# The shipped community with trusted sources is warned about at start.
tv_stop_tolvard
! logged "SNMP: The community is still the default" || tv_fail "warned about a community of our own"
sed -i 's|<tftp_write>false</tftp_write>|<tftp_write>true</tftp_write>|; s|<ip_snmp_community>public</ip_snmp_community>||;
        s|<pnp_use_mac>false</pnp_use_mac>|<pnp_use_mac>true</pnp_use_mac>|' \
    "$TV_DIR/pbx.xml"
start_exchange
head -c 1300 /dev/urandom >"$OUT/up.bin"
out=$(cd "$OUT" && timeout 20 ip netns exec "$TV_NS" tftp -m binary 127.0.0.1 "$TFTP_PORT" -c put up.bin up.bin 2>&1 || true)
if tv_wait_for 5 cmp -s "$OUT/up.bin" "$TV_DIR/tftp/up.bin"; then tv_log "ok: upload of 1300 bytes stored"
else tv_fail "upload with tftp_write true: $out"; fi
expect_log "TFTP: Receive up.bin:"
expect_log "SNMP: The community is still the default, set ip_snmp_community"

# 7. Phones in a second namespace known by their MAC: the bound one gets its
# account, one of an unknown vendor a file without account data.
ip netns add "$NS2"
ip netns exec "$NS2" ip link set lo up
phone() {   # n mac
    local v="tf$1$$"
    ip link add "$v" type veth peer name "${v}b"
    ip link set "$v" netns "$TV_NS"
    ip link set "${v}b" netns "$NS2"
    tv_ns ip addr add "10.231.$1.1/24" dev "$v"
    tv_ns ip link set "$v" up
    ip netns exec "$NS2" ip link set "${v}b" address "$2"
    ip netns exec "$NS2" ip addr add "10.231.$1.2/24" dev "${v}b"
    ip netns exec "$NS2" ip link set "${v}b" up
    (cd "$OUT" && timeout 20 ip netns exec "$NS2" tftp -m binary "10.231.$1.1" "$TFTP_PORT" -c get phone.cfg "phone$1.txt" \
        2>&1 || true)
}
phone 0 00:04:13:aa:bb:cc >/dev/null
printf 'accounts=1,\nmac=000413AABBCC\n' >"$OUT/phone0.expected"
if cmp -s "$OUT/phone0.txt" "$OUT/phone0.expected"; then tv_log "ok: the bound phone gets its account"
else tv_fail "bound phone: $(cat "$OUT/phone0.txt" 2>/dev/null)"; fi
phone 1 02:11:22:33:44:55 >/dev/null
printf 'accounts=\nmac=\n' >"$OUT/phone1.expected"
if cmp -s "$OUT/phone1.txt" "$OUT/phone1.expected"; then tv_log "ok: an unknown vendor's phone gets no account data"
else tv_fail "unknown vendor: $(cat "$OUT/phone1.txt" 2>/dev/null)"; fi
expect_log "Could not identify phone vendor for MAC 021122334455"

rm -rf "$OUT"
tv_finish
