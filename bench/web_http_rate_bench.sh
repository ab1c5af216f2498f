#!/usr/bin/env bash
# HTTP requests answered per second, and their 99th-percentile latency, over
# kept connections: tolvard's web connections against Debian's nginx with
# one worker, both on loopback under the same wrk load, measured in one run.
#
# Two answers are measured:
#   - "stored file": a static file stored with the program, in a
#     subdirectory (no session needed); nginx serves the same bytes as a
#     file;
#   - "error page": the dispatcher's "500 Loop Detected" page of "x.cgi/";
#     nginx returns the same status and page.
# Each at 8 and at 64 kept connections, three rounds; every round runs
# tolvard and nginx back to back, so a machine loaded by other work weighs
# on both alike. Prints each round (both rates, the ratio, both p99) and
# the median of the three rounds.
# Goals: the stored file at least 0.5 x nginx; every tolvard p99 (median of
# the rounds) at most 5 ms. The error page is shown for comparison.
#
#   bench/web_http_rate_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk and nginx; runs in a
# private network namespace when it may create one (root), else on the
# host's loopback with high ports. tolvard's accept rate (setting
# http_rate) is raised so the connections open at once.
#
# Knobs: SECONDS_EACH (length of each wrk run, default 5), ROUNDS (default
# 3), CONNECTION_COUNTS (default "8 64"), THREADS (wrk threads, default 2),
# STORED_FILE (default wac/img/agent.png).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-5}"
ROUNDS="${ROUNDS:-3}"
CONNECTION_COUNTS="${CONNECTION_COUNTS:-8 64}"
THREADS="${THREADS:-2}"
STORED_FILE="${STORED_FILE:-wac/img/agent.png}"
NAME=web_http_rate_bench

bench_require "$NAME" wrk nginx curl python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir http-rate-bench

RUN=()
if sip_netns_create "tvweb$$"; then
    NS="tvweb$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=28080
NGINX_PORT=28081

wait_answer() {   # port
    local i
    for i in $(seq 100); do
        "${RUN[@]}" curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
        sleep 0.1
    done
    echo "$NAME: nothing answers on port $1"
    return 1
}

mkdir -p "$WORK/tolvard"
cat >"$WORK/tolvard/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25099</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>200</http_threads></pbx-config>
EOF2
"${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" --http-port "$TV_PORT" \
    --https-port 28443 >"$WORK/tolvard.out" 2>&1 &
PIDS+=($!)
wait_answer "$TV_PORT" || { tail -20 "$WORK/tolvard.out"; exit 1; }

# nginx answers the same status line and page, and serves the same bytes
# of the stored file.
page=$("${RUN[@]}" curl -s "http://127.0.0.1:$TV_PORT/x.cgi/bench")
[ -n "$page" ] || { echo "$NAME: no page from tolvard"; exit 1; }
mkdir -p "$WORK/nginx/root/$(dirname "$STORED_FILE")"
code=$("${RUN[@]}" curl -s -o "$WORK/nginx/root/$STORED_FILE" -w '%{http_code}' "http://127.0.0.1:$TV_PORT/$STORED_FILE")
[ "$code" = 200 ] && [ -s "$WORK/nginx/root/$STORED_FILE" ] ||
    { echo "$NAME: tolvard does not serve $STORED_FILE (status $code)"; exit 1; }
# nginx's worker runs as another user: it must reach the copy.
chmod a+rx "$WORK" "$WORK/nginx"
chmod -R a+rX "$WORK/nginx/root"
python3 - "$WORK/nginx/nginx.conf" "$WORK/nginx" "$NGINX_PORT" "$page" <<'PY'
import sys
conf, work, port, page = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
quoted = page.replace("\\", "\\\\").replace("'", "\\'").replace("\r", "").replace("\n", "\\n")
open(conf, "w").write(f"""worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    keepalive_requests 100000000;
    types {{ image/png png; image/gif gif; text/css css; }}
    server {{
        listen 127.0.0.1:{port};
        default_type text/html;
        root {work}/root;
        location /x.cgi/ {{
            add_header Cache-Control no-cache always;
            add_header Cache-Control no-store always;
            return 500 '{quoted}';
        }}
    }}
}}
""")
PY
"${RUN[@]}" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >"$WORK/nginx.out" 2>&1 &
PIDS+=($!)
wait_answer "$NGINX_PORT" || { cat "$WORK/nginx.out" "$WORK/nginx/error.log"; exit 1; }
"${RUN[@]}" curl -s -o "$WORK/nginx-copy" "http://127.0.0.1:$NGINX_PORT/$STORED_FILE"
cmp -s "$WORK/nginx-copy" "$WORK/nginx/root/$STORED_FILE" ||
    { echo "$NAME: nginx does not serve the stored file's bytes"; cat "$WORK/nginx/error.log"; exit 1; }

# One wrk run: prints "requests/s p99-in-ms"; fails on socket errors or
# answers other than the expected status.
measure() {   # port path connections expected-status
    local out="$WORK/wrk.out"
    "${RUN[@]}" wrk -t"$THREADS" -c"$3" -d"${SECONDS_EACH}s" --latency "http://127.0.0.1:$1$2" >"$out" 2>&1
    if grep -q '^  Socket errors' "$out"; then
        echo "$NAME: socket errors on port $1 $2" >&2
        cat "$out" >&2
        return 1
    fi
    # wrk counts every answer outside 2xx/3xx as "Non-2xx"; the error page
    # is meant to be one, the stored file never.
    if [ "$4" = 200 ] && grep -q 'Non-2xx' "$out"; then
        echo "$NAME: answers other than 200 on port $1 $2" >&2
        cat "$out" >&2
        return 1
    fi
    awk '/^Requests\/sec:/ { rate = $2 }
         $1 == "99%" { v = $2; u = 1; if (v ~ /us$/) u = 0.001; else if (v ~ /ms$/) u = 1; else if (v ~ /s$/) u = 1000;
                       sub(/[a-z]+$/, "", v); p99 = v * u }
         END { if (rate == "" || p99 == "") exit 1; printf "%s %.3f\n", rate, p99 }' "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ok=1
summary=()
for target in "stored file|/$STORED_FILE|200" "error page|/x.cgi/bench|500"; do
    IFS='|' read -r label path status <<<"$target"
    for c in $CONNECTION_COUNTS; do
        ratios=() tv_p99s=() ng_p99s=()
        for round in $(seq "$ROUNDS"); do
            tv=$(measure "$TV_PORT" "$path" "$c" "$status") || exit 1
            ng=$(measure "$NGINX_PORT" "$path" "$c" "$status") || exit 1
            read -r tv_rate tv_p99 <<<"$tv"
            read -r ng_rate ng_p99 <<<"$ng"
            ratio=$(awk -v a="$tv_rate" -v b="$ng_rate" 'BEGIN { printf "%.2f", a / b }')
            printf '%s: %s, %d connections, round %d: tolvard %s/s p99 %s ms, nginx %s/s p99 %s ms, ratio %s x\n' \
                "$NAME" "$label" "$c" "$round" "$tv_rate" "$tv_p99" "$ng_rate" "$ng_p99" "$ratio"
            ratios+=("$ratio") tv_p99s+=("$tv_p99") ng_p99s+=("$ng_p99")
        done
        r=$(printf '%s\n' "${ratios[@]}" | median)
        p=$(printf '%s\n' "${tv_p99s[@]}" | median)
        q=$(printf '%s\n' "${ng_p99s[@]}" | median)
        line=$(printf '%s: %s, %d connections, median of %d: ratio %s x, p99 tolvard %s ms, nginx %s ms' \
            "$NAME" "$label" "$c" "$ROUNDS" "$r" "$p" "$q")
        if [ "$label" = "stored file" ]; then
            verdict=$(awk -v r="$r" -v p="$p" 'BEGIN { print (r >= 0.5 && p <= 5) ? "goal met" : "GOAL MISSED" }')
            line="$line (goal: ratio >= 0.5, p99 <= 5 ms: $verdict)"
            [ "$verdict" = "goal met" ] || ok=0
        else
            verdict=$(awk -v p="$p" 'BEGIN { print (p <= 5) ? "goal met" : "GOAL MISSED" }')
            line="$line (goal: p99 <= 5 ms: $verdict)"
            [ "$verdict" = "goal met" ] || ok=0
        fi
        summary+=("$line")
    done
done
printf '%s\n' "${summary[@]}"
[ "$ok" = 1 ]
