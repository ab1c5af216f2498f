#!/usr/bin/env bash
# Expanded pages per second: a logged-in administrator's 60 KB page with
# 300 template tags (page variables escaped, dictionary items, conditions
# and selection marks) against the same bytes served under a ".css" name,
# which goes out as stored, from the same tolvard over the same kept
# connections, measured in one run under wrk -c8. Prints both figures and
# their ratio (goal: the expanded page >= 0.5 x the plain file).
#
#   bench/web_page_template_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk and curl; runs in a
# private network namespace when it may create one (root), else on the
# host's loopback with high ports.
#
# Knobs: SECONDS_EACH (length of each wrk run, default 10), CONNECTIONS
# (default 8), THREADS (wrk threads, default 2); for finding where the time
# goes, TAGS (number of tags, default 300; 0 leaves the page plain) and
# KIND (0 to 3: only that kind of tag, the "<td>bench.htm</td>" check off).
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
CONNECTIONS="${CONNECTIONS:-8}"
THREADS="${THREADS:-2}"
NAME=web_page_template_bench

bench_require "$NAME" wrk curl python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir page-template-bench

RUN=()
if sip_netns_create "tvpage$$"; then
    NS="tvpage$$"
    RUN=(ip netns exec "$NS")
fi
PORT=28090
URL="http://127.0.0.1:$PORT"

DIR="$WORK/tolvard"
mkdir -p "$DIR/html"
"$HERE/../tools/make_default_config.sh" "$DIR/default.xml" >"$WORK/passwords.txt" ||
    { echo "$NAME: make_default_config.sh failed"; exit 1; }
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$WORK/passwords.txt")"
cat >"$DIR/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25098</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads></pbx-config>
EOF2
# The page: rows of plain markup with one tag each, 300 tags, 60 KB.
python3 - "$DIR/html/bench.htm" <<'PY' || { echo "$NAME: no page"; exit 1; }
import sys
kinds = [("<td>{ssi varh filename}</td>", 1), ("<td>{lng bench_item}</td>", 1),
         ("<!-- {ssi if host nowhere} --><td>hidden</td><!-- {ssi fi host nowhere} -->", 2),
         ("<option value=\"en\" selected=\"{ssi ssel scheme http://}\">en</option>", 1)]
rows, tags, i = [], 0, 0
limit = int(__import__("os").environ.get("TAGS", "300"))
while tags < limit or len(rows) < 300:
    only = __import__("os").environ.get("KIND")
    text, n = kinds[int(only) if only else i % len(kinds)] if tags < limit else ("<td>plain</td>", 0)
    rows.append("<tr class=\"row%d\"><td>%s</td>%s</tr>\n" % (i, "x" * 80, text))
    tags += n
    i += 1
page = "<!DOCTYPE html>\n<html><head><title>bench</title></head><body><table>\n" + "".join(rows)
tail = "</table></body></html>\n"
page += "<!-- " + "y" * (60 * 1024 - len(page) - len(tail) - 10) + " -->\n" + tail
assert len(page) == 60 * 1024, len(page)
open(sys.argv[1], "w").write(page)
PY
cp "$DIR/html/bench.htm" "$DIR/html/bench.css"
echo "$NAME: page of $(wc -c <"$DIR/html/bench.htm") bytes with $(grep -o '{ssi\|{lng' "$DIR/html/bench.htm" | wc -l) tags"

(cd "$DIR" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$DIR" --default default.xml \
    --http-port "$PORT" --https-port 28453 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
for _ in $(seq 100); do "${RUN[@]}" curl -s -o /dev/null "$URL/" && break; sleep 0.1; done
JAR="$WORK/jar"
"${RUN[@]}" curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/"
to=$("${RUN[@]}" curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "login_account=admin" --data-urlencode "login_password=$ADMIN_PASS" -d "login=1&login_type=system" \
    "$URL/login.htm")
case "$to" in */reg_index.htm) ;; *) echo "$NAME: administrator login failed: $to"; exit 1 ;; esac
SESSION=$(awk '$6 == "session" {print $7}' "$JAR" | tail -1)
[ -n "$SESSION" ] || { echo "$NAME: no session cookie"; exit 1; }
check() {   # file -> bytes of the answer
    "${RUN[@]}" curl -s -H "Cookie: session=$SESSION" -o "$WORK/answer" -w '%{http_code} %{size_download}' "$URL/$1"
}
page=$(check bench.htm)
{ [ "${TAGS:-300}" = 0 ] || [ -n "${KIND:-}" ] || grep -q "<td>bench.htm</td>" "$WORK/answer"; } && [ "${page%% *}" = 200 ] ||
    { echo "$NAME: the page is not expanded: $page"; exit 1; }
plain=$(check bench.css)
[ "${plain%% *}" = 200 ] || { echo "$NAME: the plain file is not served: $plain"; exit 1; }

rate() {   # file -> requests a second
    "${RUN[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" -H "Cookie: session=$SESSION" "$URL/$1" \
        >"$WORK/wrk-$1.out" 2>&1
    awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk-$1.out"
}
expanded=$(rate bench.htm)
stored=$(rate bench.css)
[ -n "$expanded" ] && [ -n "$stored" ] || { echo "$NAME: wrk gave no rate"; cat "$WORK"/wrk-*.out; exit 1; }
grep -q "Non-2xx" "$WORK"/wrk-*.out && { echo "$NAME: wrong answers under load"; cat "$WORK"/wrk-*.out; exit 1; }
echo "$NAME: expanded page $expanded requests/s, the same bytes as .css $stored requests/s over $CONNECTIONS kept connections"
awk -v a="$expanded" -v b="$stored" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: ratio %.2f x (goal >= 0.5)\n", n, r; exit (r >= 0.5 ? 0 : 1) }'
