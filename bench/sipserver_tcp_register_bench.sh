#!/usr/bin/env bash
# Registrations with digest authentication per second over TCP: tolvard
# over one TCP connection (its connection thread frames the stream and runs
# the receive path) against the same tolvard over UDP, and against Kamailio
# over TCP (registrar + pv_www_authenticate, users and passwords in memory,
# one TCP worker), all under the same sipp scenario and users, in one run.
# One registration is two REGISTER transactions (401, then 200); every sipp
# call is a new registration dialog. Prints the three figures and the
# ratios (goal: tolvard TCP >= 0.5 x Kamailio TCP), then the memory of an
# open connection: tolvard's resident and virtual size before and with
# CONNS idle TCP connections and TLS_CONNS idle TLS connections (gnutls-cli
# with TLS 1.0 and RC4, the only suites of the exchange), per connection.
#
#   bench/sipserver_tcp_register_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs sip-tester, kamailio, python3
# and gnutls-bin; runs in a private network namespace (root).
# Knobs: USERS (default 5000), RATE (default 20000), LIMIT (registrations
# open at a time, default 50), CONNS (default 500), TLS_CONNS (default 100),
# PROFILE=1 (perf profile of tolvard's first TCP round).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
USERS="${USERS:-5000}"
RATE="${RATE:-20000}"
LIMIT="${LIMIT:-50}"
CONNS="${CONNS:-500}"
TLS_CONNS="${TLS_CONNS:-100}"
FIRST=20000
SCENARIO="$HERE/scripts/sipp_register.xml"
NAME=sipserver_tcp_register_bench
PRIO='NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL'

bench_require "$NAME" sipp kamailio python3 gnutls-cli ip
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_kamailio_modules "$NAME" registrar auth htable

bench_workdir tcp-register-bench
NS="tvtcpreg$$"
ip netns add "$NS" || { echo "$NAME: cannot create a network namespace"; NS=""; exit 1; }
ip netns exec "$NS" ip link set lo up
RUN=(ip netns exec "$NS")
TV_PORT=5060
TV_TLS_PORT=5061
KAM_PORT=5070

wait_port() {   # tcp|udp port
    # Reading the users' rows takes a while on a busy machine.
    sip_wait_listen 1200 "$1" "${RUN[@]}" "$2" && return 0
    echo "$NAME: nothing listens on $1 port $2"
    return 1
}

python3 "$HERE/scripts/make_users.py" "$WORK/users.csv" "$WORK/tolvard" "$FIRST" "$USERS"

# tolvard: UDP, TCP and TLS on 127.0.0.1; no accept-rate limit and room
# for the connections of the memory figures.
mkdir -p "$WORK/tolvard/accesslist"
cat >"$WORK/tolvard/pbx.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port>127.0.0.1:$TV_PORT</ip_sip_tcp_port><ip_sip_tls_port>127.0.0.1:$TV_TLS_PORT</ip_sip_tls_port><sip_rate>0</sip_rate><sip_threads>$((CONNS + TLS_CONNS + 50))</sip_threads><log_level>0</log_level></pbx-config>
EOF
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$WORK/tolvard/accesslist/1.xml"
printf '2' >"$WORK/tolvard/accesslist/index.txt"
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port 28080 --https-port 28443 >"$WORK/tolvard.out" 2>&1) &
TV_PID=$!
PIDS+=($TV_PID)
wait_port tcp "$TV_PORT" || { tail -20 "$WORK/tolvard.out"; exit 1; }
wait_port udp "$TV_PORT" || exit 1

# Kamailio: the registrar of the UDP benchmark, listening on TCP with one
# TCP worker (tolvard serves one connection with one thread).
sed -e "s#listen=udp:LISTEN#listen=tcp:127.0.0.1:$KAM_PORT#" -e "s#disable_tcp=yes#disable_tcp=no\ntcp_children=1#" \
    -e "s#CHILDREN#1#" -e "s#MPATH#$MPATH#" -e "s#FIRST#$FIRST#" -e "s#USERS#$USERS#" \
    "$HERE/scripts/kamailio_register.cfg" >"$WORK/kamailio.cfg"
mkdir -p "$WORK/kamrun"
"${RUN[@]}" kamailio -f "$WORK/kamailio.cfg" -DD -E -m 256 -M 8 -P "$WORK/kamrun/kamailio.pid" -Y "$WORK/kamrun" \
    >"$WORK/kamailio.out" 2>&1 &
PIDS+=($!)
wait_port tcp "$KAM_PORT" || { tail -20 "$WORK/kamailio.out"; exit 1; }

measure() {   # port transport
    local port="$1" transport="$2" start end
    start=$(date +%s.%N)
    (cd "$WORK" && timeout 900 "${RUN[@]}" sipp -sf "$SCENARIO" "127.0.0.1:$port" -i 127.0.0.1 -t "$transport" \
        -inf users.csv -m "$USERS" -r "$RATE" -rp 1000 -l "$LIMIT" -nostdin -timeout 600s -timeout_error \
        >"$WORK/sipp-$port-$transport.out" 2>&1 </dev/null)
    local rc=$?
    end=$(date +%s.%N)
    if [ $rc -ne 0 ]; then
        echo "sipp against port $port ($transport) failed (status $rc)" >&2
        tail -15 "$WORK/sipp-$port-$transport.out" >&2
        echo 0
        return
    fi
    python3 -c "print('%.0f' % ($USERS / ($end - $start)))"
}

# PROFILE=1: a perf profile of tolvard during its first TCP round (slows it).
if [ "${PROFILE:-0}" = 1 ]; then
    perf record -F 499 -g -p "$TV_PID" -o "$WORK/perf.data" >/dev/null 2>&1 &
    PERF=$!
    sleep 1
fi
tcp1=$(measure "$TV_PORT" t1)
if [ "${PROFILE:-0}" = 1 ]; then
    kill -INT "$PERF"; wait "$PERF"
    perf report -i "$WORK/perf.data" --no-children --sort symbol --stdio 2>/dev/null | grep -v '^#' | grep '%' | head -30
fi
udp1=$(measure "$TV_PORT" u1)
kam1=$(measure "$KAM_PORT" t1)
kam2=$(measure "$KAM_PORT" t1)
udp2=$(measure "$TV_PORT" u1)
tcp2=$(measure "$TV_PORT" t1)
tcp=$(( (tcp1 + tcp2) / 2 ))
udp=$(( (udp1 + udp2) / 2 ))
kam=$(( (kam1 + kam2) / 2 ))
ratio() { python3 -c "print('%.2f' % ($1 / $2 if $2 > 0 else 0))"; }
echo "$NAME: $USERS users, one new registration dialog per user and round (REGISTER 401 + REGISTER 200),"
echo "  at most $LIMIT open at a time, sipp over one connection (t1) or one UDP socket (u1)"
echo "  tolvard TCP:   $tcp registrations/s"
echo "  tolvard UDP:   $udp registrations/s (TCP/UDP $(ratio "$tcp" "$udp")x)"
echo "  kamailio TCP:  $kam registrations/s (one TCP worker)"
echo "  ratio:         $(ratio "$tcp" "$kam")x tolvard TCP / Kamailio TCP (goal >= 0.5x)"

# --- memory of open connections ---------------------------------------------------
status() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$TV_PID/status" 2>/dev/null || echo 0; }
wait_threads() {   # at least n threads, at most 30 s
    for _ in $(seq 300); do
        [ "$(status Threads)" -ge "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
# The registrations of the rounds above expire within 6 minutes; the
# connections below are idle and keep themselves open with CR LF every 3 s.
sleep 2
threads0=$(status Threads); rss0=$(status VmRSS); vsz0=$(status VmSize)
cat >"$WORK/hold.py" <<'PY'
import socket, sys, time
n, port, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
held = []
last = time.time()
def keep_alive():
    for s in held:
        try:
            s.send(b"\r\n")
        except OSError:
            pass
while len(held) < n:
    held.append(socket.create_connection(("127.0.0.1", port)))
    held[-1].send(b"\r\n")
    if time.time() - last > 2:
        keep_alive()
        last = time.time()
end = time.time() + seconds
while time.time() < end:
    keep_alive()
    time.sleep(2)
PY
"${RUN[@]}" python3 "$WORK/hold.py" "$CONNS" "$TV_PORT" 45 &
HOLD=$!
PIDS+=($HOLD)
if wait_threads $((threads0 + CONNS)); then
    sleep 2
    rss1=$(status VmRSS); vsz1=$(status VmSize)
    echo "  memory per open TCP connection ($CONNS idle): $(( (rss1 - rss0) * 1024 / CONNS )) bytes resident," \
         "$(( (vsz1 - vsz0) / CONNS )) KiB virtual (mostly the thread's reserved stack)"
else
    echo "  TCP connections: only $(( $(status Threads) - threads0 )) of $CONNS threads came up"
fi
kill "$HOLD" 2>/dev/null
wait "$HOLD" 2>/dev/null
for _ in $(seq 150); do [ "$(status Threads)" -le "$threads0" ] && break; sleep 0.1; done

threads0=$(status Threads); rss0=$(status VmRSS); vsz0=$(status VmSize)
for i in $(seq "$TLS_CONNS"); do
    ( (for _ in $(seq 10); do printf '\r\n'; sleep 3; done) |
        "${RUN[@]}" timeout 40 gnutls-cli --insecure --priority "$PRIO" -p "$TV_TLS_PORT" 127.0.0.1 \
        >"$WORK/tls-$i.out" 2>&1 ) &
    PIDS+=($!)
done
if wait_threads $((threads0 + TLS_CONNS)); then
    # Every handshake done before the figure is read.
    for _ in $(seq 200); do
        [ "$(grep -l "Handshake was completed" "$WORK"/tls-*.out 2>/dev/null | wc -l)" -ge "$TLS_CONNS" ] && break
        sleep 0.1
    done
    sleep 2
    done_count=$(grep -l "Handshake was completed" "$WORK"/tls-*.out 2>/dev/null | wc -l)
    rss1=$(status VmRSS); vsz1=$(status VmSize)
    echo "  memory per open TLS connection ($done_count of $TLS_CONNS handshakes done): $(( (rss1 - rss0) * 1024 / TLS_CONNS ))" \
         "bytes resident, $(( (vsz1 - vsz0) / TLS_CONNS )) KiB virtual"
else
    echo "  TLS connections: only $(( $(status Threads) - threads0 )) of $TLS_CONNS threads came up"
fi

python3 -c "import sys; sys.exit(0 if $tcp > 0 and $kam > 0 and $udp > 0 else 1)"
