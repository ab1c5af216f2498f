#!/bin/bash
# The exchange's time server against real NTP clients in a second network
# namespace over a veth pair (IPv4 10.233.0.0/24 and IPv6 fd33::/64):
#   1. ntpdig (ntpsec) on port 123 takes the exchange's time over IPv4 and
#      IPv6 with an offset under one second;
#   2. chronyd -Q (measure only, no clock change) on another port accepts
#      the answers over IPv4 and IPv6 and reports an offset under one
#      second (the reference id is the exchange's own address, not the
#      client's, which chrony would take for a loop);
#   3. requests that get no answer: 47 bytes, modes 1, 2, 4, 5, 6 and 7, and
#      1 KB of mode 3 gets exactly one 48-byte answer;
#   4. the exchange under libfaketime at 2031-05-06 07:08:09 UTC: ntpdig
#      reports that date;
#   5. why the answer carries the request's transmit time as its originate
#      time: a responder that writes 0 there instead (otherwise the same
#      bytes) is refused by both clients.
# Usage: tests/integration/ntp_test.sh BUILD_DIR (needs ntpdig, chronyd,
# faketime, python3; root for the namespaces).
. "$(dirname "$0")/lib.sh"
tv_require ntpdig chronyd python3 ip
FAKETIME_LIB=""
for f in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/*/faketime/libfaketimeMT.so.1; do
    [ -r "$f" ] && { FAKETIME_LIB="$f"; break; }
done
[ -n "$FAKETIME_LIB" ] || { tv_log "FAIL: libfaketime.so.1 not found (package faketime)"; exit 1; }

tv_netns_setup
NS2="${TV_NS}-c"
VETH="nt$$"
CHRONY_PID=""
cleanup_second_namespace() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_second_namespace EXIT

ip netns add "$NS2"
ip link add "$VETH" type veth peer name "${VETH}b"
ip link set "$VETH" netns "$TV_NS"
ip link set "${VETH}b" netns "$NS2"
tv_ns ip addr add 10.233.0.1/24 dev "$VETH"
ip netns exec "$NS2" ip addr add 10.233.0.2/24 dev "${VETH}b"
tv_ns sysctl -qw net.ipv6.conf."$VETH".accept_dad=0 2>/dev/null || true
ip netns exec "$NS2" sysctl -qw net.ipv6.conf."${VETH}b".accept_dad=0 2>/dev/null || true
tv_ns ip -6 addr add fd33::1/64 dev "$VETH" nodad
ip netns exec "$NS2" ip -6 addr add fd33::2/64 dev "${VETH}b" nodad
tv_ns ip link set "$VETH" up
ip netns exec "$NS2" ip link set "${VETH}b" up
ip netns exec "$NS2" ip link set lo up
c() { ip netns exec "$NS2" "$@"; }

# Starts the exchange with the time server on PORT; extra words go before
# the command (env settings for libfaketime).
start_exchange() {   # port [env...]
    local port=$1
    shift
    TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_ntp_port>%s</ip_ntp_port></pbx-config>\n' \
        "$port" >"$TV_DIR/pbx.xml"
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" env "$@" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" \
        --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp "$port" || { TV_FAILED=1; exit 1; }
}

# ntpdig's line: "2026-12-14 17:40:01.123456 (+0000) +0.000123 +/- 0.000456 10.233.0.1 s2 no-leap"
offset_ok() { awk -v o="$1" 'BEGIN { o = o < 0 ? -o : o; exit !(o < 1.0) }'; }
ntpdig_check() {   # address label
    local out
    out=$(c timeout 10 ntpdig -t 2 "$1" 2>&1 | tail -1 || true)
    local off
    off=$(echo "$out" | awk '{ print $4 }')
    if [[ "$out" =~ s2 ]] && [ -n "$off" ] && offset_ok "$off"; then
        tv_log "ntpdig $2: $out"
    else
        tv_fail "ntpdig $2 did not take the time: $out"
    fi
}

# 1. ntpdig on port 123 over both families.
start_exchange 123
ntpdig_check 10.233.0.1 IPv4
ntpdig_check fd33::1 IPv6

# 3. Requests without an answer, and the length of the one answer.
python3 - "$TV_NS" <<'PY' || tv_fail "odd requests: see above"
import socket, subprocess, sys
ns = sys.argv[1]
code = r'''
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.3)
def ask(data):
    s.sendto(data, ("127.0.0.1", 123))
    try:
        return s.recv(2048)
    except socket.timeout:
        return None
bad = []
if ask(b"\x1b" + bytes(46)) is not None: bad.append("47 bytes answered")
for mode in (1, 2, 4, 5, 6, 7):
    if ask(bytes([0x18 | mode]) + bytes(47)) is not None: bad.append("mode %d answered" % mode)
r = ask(b"\x23" + bytes(1023))
if r is None or len(r) != 48: bad.append("1 KB request: %r" % (None if r is None else len(r)))
else:
    try:
        extra = s.recv(2048)
        bad.append("second answer")
    except socket.timeout:
        pass
print("odd requests:", "; ".join(bad) if bad else "no answer, 48 bytes for 1 KB")
raise SystemExit(1 if bad else 0)
'''
raise SystemExit(subprocess.run(["ip", "netns", "exec", ns, "python3", "-c", code]).returncode)
PY
tv_stop_tolvard

# 2. chronyd measuring against the exchange on another port.
NTP_PORT=11123
start_exchange "$NTP_PORT"
chrony_check() {   # address label
    local out
    out=$(c timeout 20 chronyd -Q -t 15 -f /dev/null "server $1 port $NTP_PORT iburst maxsamples 4" 2>&1 || true)
    local off
    off=$(echo "$out" | sed -n 's/.*System clock wrong by \(-\?[0-9.]*\) seconds.*/\1/p' | tail -1)
    if [ -n "$off" ] && offset_ok "$off"; then
        tv_log "chronyd $2: offset $off s"
    else
        tv_fail "chronyd $2 did not take the time: $(echo "$out" | tail -3)"
    fi
}
chrony_check 10.233.0.1 IPv4
chrony_check fd33::1 IPv6
tv_stop_tolvard

# 4. Under libfaketime the clients read the faked time.
start_exchange 123 LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@2031-05-06 07:08:09" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    ASAN_OPTIONS="$(tv_faked_asan_options)"
out=$(c timeout 10 ntpdig -t 2 10.233.0.1 2>&1 | tail -1 || true)
if [[ "$out" == 2031-05-06\ 07:0* ]]; then
    tv_log "ntpdig under faketime: $out"
else
    tv_fail "ntpdig did not read the faked time: $out"
fi
tv_stop_tolvard

# 5. The same answer with a zero originate time: both clients refuse it
# (the responder copying the originate, as a control, is taken).
responder() {   # copy|zero
    ip netns exec "$TV_NS" python3 -c '
import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 123))
while True:
    data, peer = s.recvfrom(2048)
    if len(data) < 48 or data[0] & 7 != 3: continue
    ms = int(time.time() * 1000)
    ts = struct.pack("!II", (ms // 1000 + 2208988800) % 2**32, (ms % 1000) * 4294967)
    orig = data[40:48] if sys.argv[1] == "copy" else bytes(8)
    s.sendto(bytes([0x1C, 2, 0, 0xEE]) + bytes(8) + socket.inet_aton("10.233.0.1") + bytes(8) + orig + ts + ts, peer)
' "$1" &
    RESPONDER_PID=$!
    tv_wait_port udp 123 || tv_fail "the $1 responder did not start"
}
responder copy
out=$(c timeout 10 ntpdig -t 2 10.233.0.1 2>&1 | tail -1 || true)
[[ "$out" =~ s2 ]] || tv_fail "ntpdig refused the control responder: $out"
kill "$RESPONDER_PID" 2>/dev/null || true
wait "$RESPONDER_PID" 2>/dev/null || true
responder zero
out=$(c timeout 10 ntpdig -t 2 10.233.0.1 2>&1 | tail -1 || true)
if [[ "$out" =~ s2 ]]; then tv_fail "ntpdig took a zero originate: $out"; else tv_log "ntpdig refuses a zero originate: ${out:-no result}"; fi
out=$(c timeout 15 chronyd -Q -t 6 -f /dev/null "server 10.233.0.1 iburst maxsamples 4" 2>&1 || true)
if [[ "$out" =~ "System clock wrong by" ]]; then
    tv_fail "chronyd took a zero originate: $(echo "$out" | tail -1)"
else
    tv_log "chronyd refuses a zero originate: $(echo "$out" | tail -1)"
fi
kill "$RESPONDER_PID" 2>/dev/null || true

tv_finish
