#!/usr/bin/env bash
# RTP both ways through the whole exchange under load: CALLS calls (default
# 256) from a sipp UAC as extension 201 (digest authentication) to 202,
# registered from a sipp UAS that echoes every RTP packet (-rtp_echo); the
# caller streams noise (every payload differs, so a packet is found again
# after the exchange even when its header is rewritten) at 50 packets a
# second. While all calls are up and BUSY other processes spin on the
# cores this script may use, dumpcap records WINDOW seconds of loopback
# UDP; scripts/rtp_through.py pairs each packet that reached one of the
# exchange's media ports with the one the exchange sent on. Prints the
# packets lost by the exchange (goal 0), the delay it added, median and
# p99 (goal p99 <= 1 ms), the share of its packets more than 2 ms off their
# stream's 20 ms grid (scripts/media_grid.py, goal <= 1 %), and the media
# thread's scheduling class and priority (ps).
#
#   bench/media_exchange_rtp_bench.sh [BUILD_DIR]     (default: build)
#
# Needs sip-tester, sox, dumpcap, python3, iproute2 and root (a network
# namespace). Knobs: CALLS, RATE (calls a second while setting up, default
# 50), WINDOW (seconds recorded, default 8), BUSY (spinning processes,
# default one less than the processors this script may use).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
CALLS="${CALLS:-256}"
RATE="${RATE:-50}"
WINDOW="${WINDOW:-8}"
BUSY="${BUSY:-$(( $(nproc) - 1 ))}"
NAME=media_exchange_rtp_bench
PORT_LOW=20000
PORT_HIGH=60000

bench_require "$NAME" sipp sox dumpcap python3 ip
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir media-exchange-rtp-bench
NS="tvrtp$$"
sip_netns_create "$NS" || { echo "$NAME: needs a network namespace (root)"; exit 1; }
RUN=(ip netns exec "$NS")
TV_PORT=5060
UAS_PORT=5090
wait_udp() { sip_wait_udp "${RUN[@]}" "$1" || { echo "$NAME: nothing listens on UDP port $1"; return 1; }; }

mkdir -p "$WORK/tolvard"
"$ROOT/tools/make_default_config.sh" "$WORK/tolvard/default.xml" 201 2 >"$WORK/passwords.txt"
password() { sed -n "s/^Extension $1@localhost: SIP password \([^,]*\),.*/\1/p" "$WORK/passwords.txt"; }
P201=$(password 201)
P202=$(password 202)
# The settings' own defaults for the media thread (affinity unchanged, its
# real-time priority).
cat >"$WORK/tolvard/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><port_begin>$PORT_LOW</port_begin><port_end>$PORT_HIGH</port_end></pbx-config>
EOF2
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port 28080 --https-port 28443 >"$WORK/tolvard.out" 2>&1) &
TV_PID=$!
PIDS+=($TV_PID)
wait_udp "$TV_PORT" || { cat "$WORK/tolvard.out"; exit 1; }

printf 'SEQUENTIAL\n202;[authentication username=202 password=%s];localhost;3600\n' "$P202" >"$WORK/reg.csv"
(cd "$WORK" && timeout 30 "${RUN[@]}" sipp -sf "$ROOT/tests/integration/register/register.xml" "127.0.0.1:$TV_PORT" \
    -i 127.0.0.1 -p "$UAS_PORT" -inf "$WORK/reg.csv" -m 1 -nostdin -timeout 20s -timeout_error \
    >"$WORK/reg.out" 2>&1 </dev/null) || { echo "$NAME: 202 did not register"; tail -20 "$WORK/reg.out"; exit 1; }
(cd "$WORK" && exec "${RUN[@]}" sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" -mp 6200 -rtp_echo -nostdin \
    >"$WORK/uas.out" 2>&1 </dev/null) &
PIDS+=($!)
wait_udp "$UAS_PORT" || exit 1

sox -n -r 8000 -c 1 -t ul "$WORK/noise.ul" synth 30 whitenoise vol 0.5 || { echo "$NAME: sox failed"; exit 1; }
sed -e 's|<pause/>|<nop><action><exec rtp_stream="noise.ul,-1,0"/></action></nop><pause/><nop><action><exec rtp_stream="pause"/></action></nop>|' \
    "$HERE/scripts/sipp_call_auth_uac.xml" >"$WORK/uac_rtp.xml"
SETTLE=$((CALLS / RATE + 4))
HOLD_MS=$(((SETTLE + WINDOW + 4) * 1000))
(cd "$WORK" && exec timeout $((HOLD_MS / 1000 + 60)) "${RUN[@]}" sipp -sf "$WORK/uac_rtp.xml" "127.0.0.1:$TV_PORT" \
    -s 202 -set from 201 -set host localhost -au 201 -ap "$P201" -i 127.0.0.1 -p 5070 -mp 6100 -m "$CALLS" \
    -l "$CALLS" -r "$RATE" -d "$HOLD_MS" -rtp_threadtasks 64 -nostdin -timeout $((HOLD_MS / 1000 + 40))s \
    -trace_err >"$WORK/uac.out" 2>&1 </dev/null) &
UAC_PID=$!
sleep "$SETTLE"

BUSY_PIDS=()
for _ in $(seq 1 "$BUSY"); do
    awk 'BEGIN { for (;;) ; }' &
    BUSY_PIDS+=($!)
    PIDS+=($!)
done
sleep 1
"${RUN[@]}" dumpcap -q -i lo -f udp -P -B 256 -s 256 -a "duration:$WINDOW" -w "$WORK/rtp.pcap" >"$WORK/dumpcap.out" 2>&1
for p in "${BUSY_PIDS[@]}"; do kill "$p" 2>/dev/null; done
# The media thread (the third thread the frame starts): class and priority.
MEDIA=$(ps -L -o tid=,pcpu=,cls=,rtprio= -p "$TV_PID" | sort -n | sed -n 3p)
wait "$UAC_PID"
rc=$?
[ $rc -ne 0 ] && { echo "$NAME: the caller's sipp failed (status $rc)"; tail -15 "$WORK/uac.out"; }

res=$(python3 "$HERE/scripts/rtp_through.py" "$WORK/rtp.pcap" "$PORT_LOW" "$PORT_HIGH" "$WORK/grid.txt" "$WORK/grid-in.txt") ||
    { echo "$res"; exit 1; }
set -- $res
echo "$NAME: $CALLS calls, RTP both ways through the exchange (50 packets/s each way), $BUSY spinning processes beside"
echo "  media thread (tid, %cpu, class, rt priority): $MEDIA"
echo "  streams arriving $6, paired with a departing stream $7"
python3 -c "print('  packets judged %s, lost %s (%.3f %%; goal 0)' % ('$1', '$2', 100.0 * $2 / max($1, 1)))"
echo "  delay added: median $3 ms, p99 $4 ms (goal <= 1 ms), max $5 ms; $8 % of the packets delayed more than 2 ms"
echo "  grid of what the exchange sends (pass-through keeps the sender's timing):"
python3 "$HERE/scripts/media_grid.py" "$WORK/grid.txt" "" | sed 's/^/    /'
echo "  grid of what the senders (sipp) sent into the exchange:"
python3 "$HERE/scripts/media_grid.py" "$WORK/grid-in.txt" "" | sed 's/^/    /' 
[ $rc -eq 0 ]
