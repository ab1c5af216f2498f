#!/usr/bin/env bash
# HTTP requests answered per second over kept connections: tolvard's web
# connections (framing, version and close rules, the 404 error page of a
# name that is not stored, "/none.htm") against Debian's
# nginx with one worker returning the same status and page, both on loopback
# under the same wrk load (32 connections), measured in one run. Prints both
# figures and their ratio (goal: tolvard >= 0.3 x nginx).
#
#   bench/web_http_rate_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk and nginx; runs in a
# private network namespace when it may create one (root), else on the
# host's loopback with high ports. tolvard's accept rate (setting
# http_rate) is raised so the 32 connections open at once.
#
# Knobs: SECONDS_EACH (length of each wrk run, default 10), CONNECTIONS
# (default 32), THREADS (wrk threads, default 2).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
CONNECTIONS="${CONNECTIONS:-32}"
THREADS="${THREADS:-2}"
NAME=web_http_rate_bench

bench_require "$NAME" wrk nginx curl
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
<pbx-config><ip_sip_udp_port>127.0.0.1:25099</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads></pbx-config>
EOF2
"${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" --http-port "$TV_PORT" \
    --https-port 28443 >"$WORK/tolvard.out" 2>&1 &
PIDS+=($!)
wait_answer "$TV_PORT" || { tail -20 "$WORK/tolvard.out"; exit 1; }

# nginx answers the same status line and page.
page=$("${RUN[@]}" curl -s "http://127.0.0.1:$TV_PORT/none.htm")
[ -n "$page" ] || { echo "$NAME: no page from tolvard"; exit 1; }
mkdir -p "$WORK/nginx"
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
    server {{
        listen 127.0.0.1:{port};
        default_type text/html;
        location / {{
            add_header Cache-Control no-cache always;
            add_header Cache-Control no-store always;
            return 404 '{quoted}';
        }}
    }}
}}
""")
PY
"${RUN[@]}" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >"$WORK/nginx.out" 2>&1 &
PIDS+=($!)
wait_answer "$NGINX_PORT" || { cat "$WORK/nginx.out" "$WORK/nginx/error.log"; exit 1; }

rate() {   # port -> requests a second
    "${RUN[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" "http://127.0.0.1:$1/none.htm" >"$WORK/wrk-$1.out" 2>&1
    awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk-$1.out"
}
tv=$(rate "$TV_PORT")
ng=$(rate "$NGINX_PORT")
[ -n "$tv" ] && [ -n "$ng" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/wrk-*.out; exit 1; }
echo "$NAME: tolvard $tv requests/s, nginx (1 worker) $ng requests/s over $CONNECTIONS kept connections"
awk -v a="$tv" -v b="$ng" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: ratio %.2f x (goal >= 0.3)\n", n, r; exit (r >= 0.3 ? 0 : 1) }'
