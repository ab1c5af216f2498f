#!/usr/bin/env bash
# The flood rate a server absorbs while still serving its registered
# phones: tolvard against Kamailio (registrar with digest, `pike` rate
# limiting, stateless answers to what it does not keep;
# scripts/kamailio_flood.cfg) under the same flood in one run. The flood
# (tests/integration/flood/flood.py) is new Call-IDs: INVITE without
# credentials, REGISTER and OPTIONS, from SOURCES addresses (127.N.x.y, a
# fresh range for every step, so that no step inherits the blocks of the
# one before) at each rate of RATES for STEP_SECONDS; meanwhile a phone
# registered from 127.0.0.1 sends an OPTIONS and a REGISTER refresh every
# half second. A step is absorbed when the phone got at least 90% of its
# answers; a server's figure is the rate really sent in the highest step
# absorbed with every lower one absorbed too. Three rounds, the servers'
# order alternating; prints each step, each round's figures and the ratio
# of the medians (goal: tolvard >= 1.0 x Kamailio), and the phone's mean
# answer time at the highest common step.
#
#   bench/sipserver_flood_serving_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Knobs: RATES (default "3000 6000
# 12000 24000 48000"), STEP_SECONDS (default 10), SOURCES (default 256),
# ROUNDS (default 3), KAMAILIO_CHILDREN (default 1: one receiving process
# as tolvard has one SIP network thread), PIKE_REQS (requests per source in
# 2 s before pike blocks it, default 16; tolvard blocks a source on its
# fifth failed attempt). A rate above 10,000 a second is sent by several
# flooders side by side. Needs kamailio and python3; runs in a private
# network namespace (root).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
RATES="${RATES:-3000 6000 12000 24000 48000}"
STEP="${STEP_SECONDS:-10}"
SOURCES="${SOURCES:-256}"
ROUNDS="${ROUNDS:-3}"
KAMAILIO_CHILDREN="${KAMAILIO_CHILDREN:-1}"
PIKE_REQS="${PIKE_REQS:-16}"
FLOOD="$ROOT/tests/integration/flood/flood.py"
NAME=sipserver_flood_serving_bench

bench_require "$NAME" kamailio python3 ip
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_kamailio_modules "$NAME" registrar auth htable pike

bench_workdir flood-serving
NS="tvfls$$"
ip netns add "$NS" || { echo "$NAME: needs a network namespace (root)"; exit 1; }
ip netns exec "$NS" ip link set lo up
RUN=(ip netns exec "$NS")
TV_PORT=5060
KAM_PORT=5070

wait_udp() {   # port
    sip_wait_listen 300 udp "${RUN[@]}" "$1" && return 0
    echo "$NAME: nothing listens on UDP port $1"
    return 1
}

# --- the two servers -------------------------------------------------------------------
mkdir -p "$WORK/tolvard/accesslist"
"$ROOT/tools/make_default_config.sh" "$WORK/tolvard/default.xml" 201 3 >"$WORK/passwords.txt"
TV_PASSWORD=$(sed -n 's/^Extension 201@localhost: SIP password \([^,]*\),.*/\1/p' "$WORK/passwords.txt")
[ -n "$TV_PASSWORD" ] || { echo "$NAME: no password for 201"; exit 1; }
cat >"$WORK/tolvard/pbx.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:$TV_PORT</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level></pbx-config>
XML
# The phone's address is white-listed in tolvard, as the register bench
# does; the flood's addresses are not.
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$WORK/tolvard/accesslist/1.xml"
printf '2' >"$WORK/tolvard/accesslist/index.txt"
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port 28080 --https-port 28443 >"$WORK/tolvard.out" 2>&1) &
TV_PID=$!
PIDS+=($TV_PID)
wait_udp "$TV_PORT" || { tail -20 "$WORK/tolvard.out"; exit 1; }

sed -e "s#LISTEN#127.0.0.1:$KAM_PORT#" -e "s#CHILDREN#$KAMAILIO_CHILDREN#" -e "s#MPATH#$MPATH#" \
    -e "s#FIRST#201#" -e "s#USERS#3#" -e "s#PIKE_REQS#$PIKE_REQS#" "$HERE/scripts/kamailio_flood.cfg" \
    >"$WORK/kamailio.cfg"
mkdir -p "$WORK/kamrun"
"${RUN[@]}" kamailio -f "$WORK/kamailio.cfg" -DD -E -m 256 -M 8 -P "$WORK/kamrun/kamailio.pid" -Y "$WORK/kamrun" \
    >"$WORK/kamailio.out" 2>&1 &
PIDS+=($!)
wait_udp "$KAM_PORT" || { tail -20 "$WORK/kamailio.out"; exit 1; }

# --- one step ---------------------------------------------------------------------------
NET=1
# Prints "sent-per-second answered asked mean-ms" for one flood step.
step() {   # port user password rate
    local port="$1" user="$2" password="$3" rate="$4" n i pids=() sent line
    NET=$(( NET % 250 + 1 ))
    "${RUN[@]}" python3 "$FLOOD" phone "$port" "$user" "$password" "$((STEP + 2))" >"$WORK/phone.out" 2>&1 &
    local phone=$!
    # The phone registers before the flood begins (at most 10 s).
    for i in $(seq 50); do grep -q "/" "$WORK/phone.out" 2>/dev/null && break; sleep 0.2; done
    n=$(( (rate + 9999) / 10000 ))
    rm -f "$WORK"/flood.out.*
    for i in $(seq "$n"); do
        "${RUN[@]}" python3 "$FLOOD" flood "$port" $(( rate / n )) "$STEP" "$SOURCES" "$NET" >"$WORK/flood.out.$i" 2>&1 &
        pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i"; done
    wait "$phone"
    sent=$(cat "$WORK"/flood.out.* | awk '{s += $1} END {print s + 0}')
    line=$(grep "^phone ok" "$WORK/phone.out")
    # phone ok N of M, mean T ms, max T ms
    echo "$(( sent / STEP )) $(printf '%s' "$line" | awk '{gsub(/,/, ""); print $3, $5, $7}')"
    # Let what the step left (answer records, blocks) age a little.
    sleep 3
}

# The absorbed rate of one ladder: the sent rate of the highest step whose
# phone got 90% of its answers, every lower step absorbed too.
ladder() {   # label port user password
    local label="$1" port="$2" user="$3" password="$4" rate result absorbed=0 failed=0
    for rate in $RATES; do
        result=$(step "$port" "$user" "$password" "$rate")
        set -- $result
        local sent="$1" answered="${2:-0}" asked="${3:-0}" mean="${4:-0}"
        local ok=0
        [ "$asked" -gt 0 ] && [ $(( answered * 10 )) -ge $(( asked * 9 )) ] && ok=1
        echo "  $label: asked $rate/s, sent $sent/s; phone $answered of $asked answered, mean $mean ms" >&2
        echo "$label $rate $mean" >>"$WORK/means"
        if [ "$ok" = 1 ] && [ "$failed" = 0 ]; then absorbed=$sent; else failed=1; fi
        set -- "$label" "$port" "$user" "$password"
    done
    echo "$absorbed"
}

tv_all=() kam_all=()
for round in $(seq "$ROUNDS"); do
    echo "$NAME: round $round"
    if [ $((round % 2)) = 1 ]; then
        tv=$(ladder tolvard "$TV_PORT" 201 "$TV_PASSWORD")
        kam=$(ladder kamailio "$KAM_PORT" 201 pw201)
    else
        kam=$(ladder kamailio "$KAM_PORT" 201 pw201)
        tv=$(ladder tolvard "$TV_PORT" 201 "$TV_PASSWORD")
    fi
    kill -0 "$TV_PID" 2>/dev/null || { echo "$NAME: tolvard ended"; tail -20 "$WORK/tolvard.out"; exit 1; }
    echo "$NAME: round $round: tolvard absorbs $tv/s, kamailio $kam/s while serving the phone"
    tv_all+=("$tv")
    kam_all+=("$kam")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
tvm=$(median "${tv_all[@]}")
kamm=$(median "${kam_all[@]}")
ratio=$(python3 -c "print('%.2f' % ($tvm / $kamm) if $kamm > 0 else 'n/a')")
top=$(echo "$RATES" | awk '{print $NF}')
echo "$NAME: flood from $SOURCES addresses, steps of $STEP s at $RATES a second; Kamailio with $KAMAILIO_CHILDREN worker(s), pike at $PIKE_REQS requests per 2 s"
echo "  tolvard:   absorbs ${tvm}/s (rounds: ${tv_all[*]})"
echo "  kamailio:  absorbs ${kamm}/s (rounds: ${kam_all[*]})"
echo "  ratio:     ${ratio}x (goal >= 1.0x)"
echo "  the phone's mean answer time at $top/s asked (ms, each round): tolvard" \
     "$(awk -v t="$top" '$1 == "tolvard" && $2 == t {printf "%s ", $3}' "$WORK/means")- kamailio" \
     "$(awk -v t="$top" '$1 == "kamailio" && $2 == t {printf "%s ", $3}' "$WORK/means")"
python3 -c "import sys; sys.exit(0 if $tvm > 0 and $kamm > 0 else 1)"
