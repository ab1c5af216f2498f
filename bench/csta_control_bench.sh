#!/usr/bin/env bash
# CSTA call control and features of one client, two ratios measured side by
# side in one run, three rounds each:
#   1. MakeCall "doNotPrompt" from 40 to 41 (scripts/csta_make_calls.py,
#      up to LIMIT calls in flight): calls a second reaching the INVITE at a
#      sipp UAS registered as 41 (the phone of 40, a sipp UAS, answers each
#      call first; 41 answers and hangs up), against sipp UAC calls from 42
#      to the same UAS through the exchange with the same limit
#      (goal: MakeCall >= 0.5 x);
#   2. GetForwarding round trips a second of one client against
#      GetDoNotDisturb from the same client (scripts/csta_load.py)
#      (goal: >= 0.8 x).
#
#   bench/csta_control_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs sipp and python3; runs in a
# private network namespace when it may create one (root).
# Knobs: SECONDS_EACH (default 5), LIMIT (default 10).
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-5}"
LIMIT="${LIMIT:-10}"
NAME=csta_control_bench

bench_require "$NAME" sipp python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir csta-control-bench
RUN=()
if sip_netns_create "tvcstac$$"; then
    NS="tvcstac$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=28087
SIP=25098
T="$WORK/tolvard"
mkdir -p "$T"
"$HERE/../tools/make_default_config.sh" "$T/default.xml" 40 3 >"$WORK/passwords.txt" ||
    { echo "$NAME: make_default_config.sh failed"; exit 1; }
pw() { sed -n "s/^Extension $1@localhost: $2 password \([^,]*\),.*/\1/p" "$WORK/passwords.txt"; }
WEB=$(sed -n 's/^Extension 40@localhost: .*web password \([^,]*\),.*/\1/p' "$WORK/passwords.txt")
P40=$(pw 40 SIP); P41=$(pw 41 SIP); P42=$(pw 42 SIP)
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><log_level>0</log_level><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><ip_sip_udp_port>127.0.0.1:%s</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port></pbx-config>\n' \
    "$SIP" >"$T/pbx.xml"
(cd "$T" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$T" \
    --default default.xml --http-port "$TV_PORT" --https-port 28447 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
for _ in $(seq 100); do
    "${RUN[@]}" python3 "$HERE/scripts/csta_load.py" 127.0.0.1 "$TV_PORT" 0.05 "$WEB" >/dev/null 2>&1 && break
    sleep 0.2
done

register() {   # ext pass port
    printf 'SEQUENTIAL\n%s;[authentication username=%s password=%s];localhost;300\n' "$1" "$1" "$2" >"$WORK/reg-$3.csv"
    (cd "$WORK" && timeout 30 "${RUN[@]}" sipp -sf "$HERE/../tests/integration/register/register.xml" "127.0.0.1:$SIP" \
        -i 127.0.0.1 -p "$3" -inf "$WORK/reg-$3.csv" -m 1 -nostdin -timeout 20s -timeout_error >"$WORK/reg-$3.out" 2>&1) ||
        { echo "$NAME: $1 did not register"; tail -5 "$WORK/reg-$3.out"; exit 1; }
    sleep 1.2   # the exchange blocks an address with several unauthenticated requests a second
}
register 40 "$P40" 5140
register 41 "$P41" 5141
(cd "$WORK" && exec "${RUN[@]}" sipp -sf "$HERE/scripts/sipp_answer_wait_bye.xml" -i 127.0.0.1 -p 5140 -mp 30000 \
    -nostdin -bg >"$WORK/phone.out" 2>&1) </dev/null
(cd "$WORK" && exec "${RUN[@]}" sipp -sf "$HERE/scripts/sipp_answer_hang_up.xml" -i 127.0.0.1 -p 5141 -mp 32000 \
    -nostdin -trace_logs -log_file "$WORK/invites.log" >"$WORK/dest.out" 2>&1) </dev/null &
PIDS+=($!)
sleep 1
PIDS+=($(pgrep -f "sipp -sf $HERE/scripts/sipp_answer_wait_bye.xml" | head -1))
invites() { local n; n=$(grep -c '^invite' "$WORK/invites.log" 2>/dev/null); echo "${n:-0}"; }

make_rate() {
    local before after placed
    before=$(invites)
    placed=$("${RUN[@]}" python3 "$HERE/scripts/csta_make_calls.py" 127.0.0.1 "$TV_PORT" "$SECONDS_EACH" "$WEB" 41 "$LIMIT")
    after=$(invites)
    [ -n "$placed" ] || return 1
    awk -v n=$((after - before)) -v s="$SECONDS_EACH" 'BEGIN { printf "%.1f", n / s }'
}
sipp_rate() {
    local before after
    before=$(invites)
    (cd "$WORK" && timeout $((SECONDS_EACH + 20)) "${RUN[@]}" sipp -sf "$HERE/scripts/sipp_call_auth_uac_bye_in.xml" \
        "127.0.0.1:$SIP" -i 127.0.0.1 -p 5142 -mp 34000 -s 41 -set from 42 -set host localhost -au 42 -ap "$P42" \
        -r 1000 -l "$LIMIT" -timeout "${SECONDS_EACH}s" -nostdin >"$WORK/uac.out" 2>&1 </dev/null)
    after=$(invites)
    awk -v n=$((after - before)) -v s="$SECONDS_EACH" 'BEGIN { printf "%.1f", n / s }'
}
ratios_make=()
ratios_get=()
for round in 1 2 3; do
    mc=$(make_rate) || { echo "$NAME: the MakeCall load failed"; tail -5 "$WORK/tolvard.out"; exit 1; }
    sleep 1
    sc=$(sipp_rate)
    sleep 1
    gf=$("${RUN[@]}" python3 "$HERE/scripts/csta_load.py" 127.0.0.1 "$TV_PORT" "$SECONDS_EACH" "$WEB" GetForwarding)
    gd=$("${RUN[@]}" python3 "$HERE/scripts/csta_load.py" 127.0.0.1 "$TV_PORT" "$SECONDS_EACH" "$WEB" GetDoNotDisturb)
    [ -n "$gf" ] && [ -n "$gd" ] || { echo "$NAME: the request load gave no rate"; exit 1; }
    rm=$(awk -v a="$mc" -v b="$sc" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    rg=$(awk -v a="$gf" -v b="$gd" 'BEGIN { printf "%.2f", a / b }')
    echo "$NAME: round $round: MakeCall $mc calls/s, sipp $sc calls/s at the UAS: $rm x;" \
        "GetForwarding $gf/s, GetDoNotDisturb $gd/s: $rg x"
    ratios_make+=("$rm")
    ratios_get+=("$rg")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
m=$(median "${ratios_make[@]}")
g=$(median "${ratios_get[@]}")
echo "$NAME: median MakeCall ratio $m x (goal >= 0.5), GetForwarding ratio $g x (goal >= 0.8)"
awk -v m="$m" -v g="$g" 'BEGIN { exit (m >= 0.5 && g >= 0.8 ? 0 : 1) }'
