#!/usr/bin/env bash
# Three figures of the SOAP and AJAX branches of the web server, measured in
# one run on loopback:
#   1. SOAP envelopes posted from loopback (a soap_trusted_ip address, no
#      session) over 8 kept connections (wrk -c8): tolvard's answers a
#      second against Debian's nginx with one worker answering the same
#      bytes with "return 200" (goal: tolvard >= 0.3 x nginx);
#   2. the 99th-percentile latency of a static GET (wrk --latency, a stored
#      file in a subdirectory) while 40 "wait_for_im" long polls of 20
#      logged-in sessions are held, against the same with no poll held
#      (goal: at most 2 x);
#   3. DBGet requests of the SOAP API (two cells of an extension) a second
#      against GETs of a stored file of the same size as the DBGet answer,
#      same server, 8 kept connections (goal: at least 0.5 x).
#
#   bench/soap_http_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk, nginx, curl, python3;
# runs in a private network namespace when it may create one (root).
# Knobs: SECONDS_EACH (length of each wrk run, default 10).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
NAME=soap_http_bench

bench_require "$NAME" wrk nginx curl python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir soap-http-bench

RUN=()
if sip_netns_create "tvsoap$$"; then
    NS="tvsoap$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=28180
NGINX_PORT=28181

wait_answer() {   # port
    local i
    for i in $(seq 100); do
        "${RUN[@]}" curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
        sleep 0.1
    done
    echo "$NAME: nothing answers on port $1"
    return 1
}

T="$WORK/tolvard"
mkdir -p "$T/html/static"
"$ROOT/tools/make_default_config.sh" "$T/default.xml" 40 1 >"$WORK/passwords.txt" || { echo "$NAME: no default.xml"; exit 1; }
W40="$(sed -n 's/^Extension 40@localhost: .*web password \([^,]*\),.*/\1/p' "$WORK/passwords.txt")"
printf '<html><body>login</body></html>\n' >"$T/html/login.htm"
printf '<html><body>user</body></html>\n' >"$T/html/usr_index.htm"
head -c 2000 /dev/zero | tr '\0' 'x' >"$T/html/static/bench.css"
cat >"$T/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25199</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads><soap_trusted_ip>127.0.0.1</soap_trusted_ip></pbx-config>
EOF2
(cd "$T" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$T" --default default.xml \
    --http-port "$TV_PORT" --https-port 28543 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
wait_answer "$TV_PORT" || { tail -20 "$WORK/tolvard.out"; exit 1; }

ENVELOPE='<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><DBIndex><Table>users</Table></DBIndex></soap:Body></soap:Envelope>'
answer=$("${RUN[@]}" curl -s -H 'Content-Type: text/xml' --data-binary "$ENVELOPE" "http://127.0.0.1:$TV_PORT/soap")
[ -n "$answer" ] || { echo "$NAME: no SOAP answer from tolvard"; exit 1; }
mkdir -p "$WORK/nginx"
python3 - "$WORK/nginx/nginx.conf" "$WORK/nginx" "$NGINX_PORT" "$answer" <<'PY'
import sys
conf, work, port, page = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
quoted = page.replace("\\", "\\\\").replace("'", "\\'").replace("\r", "\\r").replace("\n", "\\n")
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
        default_type application/xml;
        location / {{ return 200 '{quoted}'; }}
    }}
}}
""")
PY
"${RUN[@]}" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >"$WORK/nginx.out" 2>&1 &
PIDS+=($!)
wait_answer "$NGINX_PORT" || { cat "$WORK/nginx.out" "$WORK/nginx/error.log"; exit 1; }

post_script() {   # file envelope
    python3 - "$1" "$2" <<'PY'
import sys
body = sys.argv[2].replace("\\", "\\\\").replace('"', '\\"')
open(sys.argv[1], "w").write(f'''wrk.method = "POST"
wrk.body = "{body}"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
''')
PY
}
post_script "$WORK/post.lua" "$ENVELOPE"
rate() {   # port [lua-script] [path] -> requests a second
    local script=() path=${3:-/soap}
    [ -n "${2:-}" ] && script=(-s "$2")
    "${RUN[@]}" wrk -t2 -c8 -d"${SECONDS_EACH}s" "${script[@]}" "http://127.0.0.1:$1$path" >"$WORK/wrk-$1.out" 2>&1
    awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk-$1.out"
}
tv=$(rate "$TV_PORT" "$WORK/post.lua")
ng=$(rate "$NGINX_PORT" "$WORK/post.lua")
[ -n "$tv" ] && [ -n "$ng" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/wrk-*.out; exit 1; }
echo "$NAME: SOAP posts: tolvard $tv requests/s, nginx (1 worker) $ng requests/s over 8 kept connections"
soap_ok=$(awk -v a="$tv" -v b="$ng" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: SOAP ratio %.2f x (goal >= 0.3)\n", n, r > "/dev/stderr"; print (r >= 0.3) }')

# DBGet against a stored file of the answer's size, before the polls start.
DBGET='<Envelope><Body><DBGet><Table>extensions</Table><Index>1</Index><Column><Name>display_name</Name></Column><Column><Name>mb_timeout</Name></Column></DBGet></Body></Envelope>'
"${RUN[@]}" curl -s -o "$WORK/dbget.xml" -H 'Content-Type: text/xml' --data-binary "$DBGET" "http://127.0.0.1:$TV_PORT/soap"
grep -q '<Name>display_name</Name><Value>' "$WORK/dbget.xml" || { echo "$NAME: no DBGet answer"; cat "$WORK/dbget.xml"; exit 1; }
size=$(stat -c %s "$WORK/dbget.xml")
head -c "$size" /dev/zero | tr '\0' 'y' >"$T/html/static/same-size.txt"
got=$("${RUN[@]}" curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$TV_PORT/static/same-size.txt")
[ "$got" = "200 $size" ] || { echo "$NAME: the stored file is not served ($got, want 200 $size)"; exit 1; }
post_script "$WORK/dbget.lua" "$DBGET"
db=$(rate "$TV_PORT" "$WORK/dbget.lua")
fl=$(rate "$TV_PORT" "" /static/same-size.txt)
[ -n "$db" ] && [ -n "$fl" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/wrk-*.out; exit 1; }
echo "$NAME: DBGet: $db requests/s; GET of a $size-byte stored file: $fl requests/s (same server, 8 kept connections)"
dbget_ok=$(awk -v a="$db" -v b="$fl" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: DBGet ratio %.2f x (goal >= 0.5)\n", n, r > "/dev/stderr"; print (r >= 0.5) }')

# 99th percentile of a static GET, in microseconds.
p99() {
    "${RUN[@]}" wrk -t2 -c8 -d"${SECONDS_EACH}s" --latency "http://127.0.0.1:$TV_PORT/static/bench.css" >"$WORK/lat.out" 2>&1
    awk '$1 == "99%" { v = $2; u = 1; if (v ~ /us$/) u = 1; else if (v ~ /ms$/) u = 1000; else if (v ~ /s$/) u = 1000000;
        sub(/[a-z]+$/, "", v); print v * u }' "$WORK/lat.out"
}
idle=$(p99)
# 20 sessions of extension 40, each holding two polls.
"${RUN[@]}" python3 - "$TV_PORT" "$W40" "$WORK/polls.ready" 2>"$WORK/polls.err" <<'PY' &
import http.client, sys, threading, time, urllib.parse
port, password, ready = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def session():
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", "/"); r = c.getresponse(); r.read()
    cookie = r.getheader("Set-Cookie").split(";")[0]
    body = urllib.parse.urlencode({"login": "1", "login_account": "40", "login_password": password, "login_type": "auto"})
    c.request("POST", "/login.htm", body, {"Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"})
    r = c.getresponse(); r.read()
    return r.getheader("Set-Cookie").split(";")[0]
def poll(cookie):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=200)
        c.request("GET", "/ajax.htm?action=wait_for_im", headers={"Cookie": cookie})
        c.getresponse().read()
    except Exception:
        pass
threads = []
for _ in range(20):
    cookie = session()
    for _ in range(2):
        t = threading.Thread(target=poll, args=(cookie,), daemon=True); t.start(); threads.append(t)
time.sleep(1)
open(ready, "w").write("%d\n" % len(threads))
time.sleep(90)
PY
PIDS+=($!)
for _ in $(seq 300); do [ -s "$WORK/polls.ready" ] && break; sleep 0.1; done
[ -s "$WORK/polls.ready" ] || { echo "$NAME: the polls never started"; cat "$WORK/polls.err"; exit 1; }
held=$(p99)
[ -n "$idle" ] && [ -n "$held" ] || { echo "$NAME: wrk gave no latency"; cat "$WORK/lat.out"; exit 1; }
echo "$NAME: static GET 99th percentile: ${idle} us with no poll, ${held} us with 40 polls of 20 sessions held"
lat_ok=$(awk -v a="$held" -v b="$idle" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: latency ratio %.2f x (goal <= 2)\n", n, r > "/dev/stderr"; print (r <= 2) }')
[ "$soap_ok" = 1 ] && [ "$lat_ok" = 1 ] && [ "$dbget_ok" = 1 ]
