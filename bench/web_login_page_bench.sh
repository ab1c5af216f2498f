#!/usr/bin/env bash
# Logged-in page requests per second over kept connections: tolvard's
# dispatcher on the whole logged-in path (the session found by its cookie,
# its expiry re-armed, its page variables set, the page served from the
# working directory's "html/") against Debian's nginx with one worker
# returning the same bytes, both on loopback under the same wrk load (32
# connections, each request with the session cookie), measured in one run.
# Prints both figures and their ratio (goal: tolvard >= 0.25 x nginx).
#
#   bench/web_login_page_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk, nginx and curl; runs in a
# private network namespace when it may create one (root), else on the
# host's loopback with high ports.
#
# Knobs: SECONDS_EACH (length of each wrk run, default 10), CONNECTIONS
# (default 32), THREADS (wrk threads, default 2).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
CONNECTIONS="${CONNECTIONS:-32}"
THREADS="${THREADS:-2}"
NAME=web_login_page_bench

bench_require "$NAME" wrk nginx curl
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir login-page-bench

RUN=()
if sip_netns_create "tvwl$$"; then
    NS="tvwl$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=28180
NGINX_PORT=28181

wait_answer() {   # port
    local i
    for i in $(seq 600); do
        "${RUN[@]}" curl -s -o /dev/null "http://127.0.0.1:$1/x.cgi/" && return 0
        sleep 0.1
    done
    echo "$NAME: nothing answers on port $1"
    return 1
}

mkdir -p "$WORK/tolvard/html"
cat >"$WORK/tolvard/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25199</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads></pbx-config>
EOF2
# The administrator comes with the default configuration of a new directory.
"$(dirname "$0")/../tools/make_default_config.sh" "$WORK/tolvard/default.xml" >"$WORK/passwords.txt" ||
    { echo "$NAME: make_default_config.sh failed"; exit 1; }
PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$WORK/passwords.txt")"
# A page of about 2 kB without template commands.
{
    printf '<html><head><title>Bench</title></head><body>\n'
    for i in $(seq 40); do printf '<p>Line %02d of the logged-in page.</p>\n' "$i"; done
    printf '</body></html>\n'
} >"$WORK/tolvard/html/reg_bench.htm"
"${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" --default default.xml \
    --http-port "$TV_PORT" --https-port 28543 >"$WORK/tolvard.out" 2>&1 &
PIDS+=($!)
wait_answer "$TV_PORT" || { tail -20 "$WORK/tolvard.out"; exit 1; }

# Log in as the administrator; the cookie the login sets is the session.
JAR="$WORK/jar.txt"
"${RUN[@]}" curl -s -o /dev/null -c "$JAR" -b "$JAR" "http://127.0.0.1:$TV_PORT/"
"${RUN[@]}" curl -s -o /dev/null -c "$JAR" -b "$JAR" \
    -d "login=1&login_account=admin&login_password=$PASS&login_type=system" "http://127.0.0.1:$TV_PORT/login.htm"
SESSION=$(awk '$6 == "session" {print $7}' "$JAR" | tail -1)
[ -n "$SESSION" ] || { echo "$NAME: no session cookie after the login"; exit 1; }
page=$("${RUN[@]}" curl -s -H "Cookie: session=$SESSION" "http://127.0.0.1:$TV_PORT/reg_bench.htm")
grep -q "Line 40" <<<"$page" || { echo "$NAME: the logged-in page did not come: $page"; exit 1; }

mkdir -p "$WORK/nginx/www"
printf '%s\n' "$page" >"$WORK/nginx/www/reg_bench.htm"
# nginx's worker reads the page as an unprivileged user.
chmod a+rx "$WORK" "$WORK/nginx" "$WORK/nginx/www" && chmod a+r "$WORK/nginx/www/reg_bench.htm"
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
        default_type text/html;
        root $WORK/nginx/www;
        location / {
            add_header Cache-Control no-cache always;
            add_header Cache-Control no-store always;
        }
    }
}
EOF2
"${RUN[@]}" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >"$WORK/nginx.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
    "${RUN[@]}" curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/reg_bench.htm" && break
    sleep 0.1
done

rate() {   # port -> requests a second
    "${RUN[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" -H "Cookie: session=$SESSION" \
        "http://127.0.0.1:$1/reg_bench.htm" >"$WORK/wrk-$1.out" 2>&1
    if grep -q "Non-2xx" "$WORK/wrk-$1.out"; then
        echo "$NAME: port $1 gave other answers than 200" >&2
        cat "$WORK/wrk-$1.out" >&2
        return 1
    fi
    awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk-$1.out"
}
tv=$(rate "$TV_PORT")
ng=$(rate "$NGINX_PORT")
[ -n "$tv" ] && [ -n "$ng" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/wrk-*.out; exit 1; }
echo "$NAME: tolvard $tv logged-in pages/s, nginx (1 worker) $ng pages/s over $CONNECTIONS kept connections"
awk -v a="$tv" -v b="$ng" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: ratio %.2f x (goal >= 0.25)\n", n, r; exit (r >= 0.25 ? 0 : 1) }'
