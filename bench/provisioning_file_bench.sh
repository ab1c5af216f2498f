#!/usr/bin/env bash
# Provisioning files answered per second over kept connections: tolvard
# serving one anonymous entry of its plug-and-play description (entry
# lookup, ARP lookup, generation, answer) against Debian's nginx with one
# worker serving the same bytes from a file, both on loopback under the
# same wrk load (16 connections), measured in one run. Prints both figures
# and their ratio (goal: tolvard >= 0.2 x nginx).
#
#   bench/provisioning_file_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk, nginx and curl; runs in a
# private network namespace when it may create one (root).
# Knobs: SECONDS_EACH (default 10), CONNECTIONS (default 16), THREADS (2).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
CONNECTIONS="${CONNECTIONS:-16}"
THREADS="${THREADS:-2}"
NAME=provisioning_file_bench

bench_require "$NAME" wrk nginx curl
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir provisioning-bench
RUN=()
if sip_netns_create "tvprov$$"; then
    NS="tvprov$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=28083
NGINX_PORT=28084
FILE=provisioning/phone0001.cfg

mkdir -p "$WORK/tolvard/html" "$WORK/nginx/root/provisioning"
cat >"$WORK/tolvard/html/pnp.xml" <<'EOF2'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="phone"><pattern>phone####.cfg</pattern><anonymous>true</anonymous></file>
</plug-and-play>
EOF2
# The entry's template: a few settings with the exchange's values.
cat >"$WORK/tolvard/html/phone" <<'EOF2'
# Phone {mac}
sip_server = {ip-adr}
sip_port = {sip-udp-port}
config_url = {http-url}
{loop-start}account = {account}
{loop-end}
EOF2
cat >"$WORK/tolvard/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25097</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads></pbx-config>
EOF2
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --http-port "$TV_PORT" --https-port 28445 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)

wait_answer() {   # port
    local i
    for i in $(seq 100); do
        "${RUN[@]}" curl -sf -o /dev/null "http://127.0.0.1:$1/$FILE" && return 0
        sleep 0.1
    done
    echo "$NAME: nothing answers on port $1"
    return 1
}
wait_answer "$TV_PORT" || { tail -20 "$WORK/tolvard.out"; exit 1; }
"${RUN[@]}" curl -s -o "$WORK/nginx/root/$FILE" "http://127.0.0.1:$TV_PORT/$FILE"
[ -s "$WORK/nginx/root/$FILE" ] || { echo "$NAME: no file from tolvard"; exit 1; }
# nginx's worker runs as another user.
chmod a+rx "$WORK" "$WORK/nginx" "$WORK/nginx/root" "$WORK/nginx/root/provisioning"
chmod a+r "$WORK/nginx/root/$FILE"
cat >"$WORK/nginx/nginx.conf" <<EOF2
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    keepalive_requests 100000000;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $WORK/nginx/root;
        default_type text/plain;
    }
}
EOF2
"${RUN[@]}" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >"$WORK/nginx.out" 2>&1 &
PIDS+=($!)
wait_answer "$NGINX_PORT" || { cat "$WORK/nginx.out" "$WORK/nginx/error.log"; exit 1; }

rate() {   # port -> requests a second
    "${RUN[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" "http://127.0.0.1:$1/$FILE" >"$WORK/wrk-$1.out" 2>&1
    grep -q 'Non-2xx' "$WORK/wrk-$1.out" && { echo "$NAME: port $1 gave errors" >&2; cat "$WORK/wrk-$1.out" >&2; }
    awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk-$1.out"
}
tv=$(rate "$TV_PORT")
ng=$(rate "$NGINX_PORT")
[ -n "$tv" ] && [ -n "$ng" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/wrk-*.out; exit 1; }
echo "$NAME: tolvard $tv files/s, nginx (1 worker) $ng files/s over $CONNECTIONS kept connections"
awk -v a="$tv" -v b="$ng" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: ratio %.2f x (goal >= 0.2)\n", n, r; exit (r >= 0.2 ? 0 : 1) }'
