#!/usr/bin/env bash
# Sequential GETs per second through the exchange's HTTP client against
# ab -n N -c 1 (apache2-utils), both fetching the same small file from the
# same nginx-light on loopback, in one run; and the client's resident size
# after 100 000 jobs against after 1 000 (no memory kept per finished job).
# Goals: at least 0.7 x ab's rate; at most 1.1 x the resident size.
#
#   bench/http_client_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build with the test tools
# (http_client_load). Knobs: GETS (default 5000), MEMORY_JOBS (default
# 100000).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
GETS="${GETS:-5000}"
MEMORY_JOBS="${MEMORY_JOBS:-100000}"
NAME=http_client_bench
bench_require "$NAME" ab nginx
LOAD="$BUILD/http_client_load"
[ -x "$LOAD" ] || { echo "$NAME: $LOAD is not built"; exit 1; }
WORK="$(mktemp -d /tmp/tolvard-httpc-bench.XXXXXX)"
PORT=18089
NGINX_PID=""
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/www" "$WORK/tmp"
head -c 512 /dev/zero | tr '\0' 'x' >"$WORK/www/file.txt"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $WORK/tmp;
    proxy_temp_path $WORK/tmp;
    fastcgi_temp_path $WORK/tmp;
    uwsgi_temp_path $WORK/tmp;
    scgi_temp_path $WORK/tmp;
    server { listen 127.0.0.1:$PORT; root $WORK/www; }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK" &
NGINX_PID=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$PORT/file.txt" >/dev/null 2>&1 && break; sleep 0.1; done
URL="http://127.0.0.1:$PORT/file.txt"

AB=$(ab -q -n "$GETS" -c 1 "$URL" 2>/dev/null | sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p')
OURS=$("$LOAD" "$URL" "$GETS" | sed -n 's/.* rate \([0-9.]*\) .*/\1/p')
[ -n "$AB" ] && [ -n "$OURS" ] || { echo "$NAME: a run gave no rate (ab '$AB', client '$OURS')"; exit 1; }
SMALL=$("$LOAD" "$URL" 1000 | sed -n 's/.* rss_kib \([0-9]*\).*/\1/p')
LARGE=$("$LOAD" "$URL" "$MEMORY_JOBS" | sed -n 's/.* rss_kib \([0-9]*\).*/\1/p')
python3 - "$AB" "$OURS" "$SMALL" "$LARGE" "$GETS" "$MEMORY_JOBS" <<'PY'
import sys
ab, ours, small, large = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rate, memory = ours / ab, large / small
print("sequential GETs (%s): client %.0f/s, ab -c 1 %.0f/s, ratio %.2f (goal >= 0.7: %s)"
      % (sys.argv[5], ours, ab, rate, "met" if rate >= 0.7 else "NOT met"))
print("resident size after %s jobs %.0f KiB, after 1000 %.0f KiB, ratio %.2f (goal <= 1.1: %s)"
      % (sys.argv[6], large, small, memory, "met" if memory <= 1.1 else "NOT met"))
PY
