#!/bin/bash
# The bar graphs under "performance" and the dictionary that start-up loads,
# with real peers in the test's own network namespace:
#   1. start-up: the stored dictionary is loaded before the web port opens
#      (its log line comes first) and its languages are published in
#      languages_web of the settings file;
#   2. curl, logged in as the administrator, fetches "performance/bdcz.bmp":
#      content type image/bmp, `file` names it a PC bitmap, python3-pil
#      reads 4 columns of heights 1, 3, 2, 25 in palette entries 2 (red,
#      column 0) and 3 (green);
#   3. chromium --headless screenshots a page holding the graph: both
#      colours show, in the proportion of the bars;
#   4. names that are empty, 5000 letters long or raw bytes are answered
#      with bounded pictures and the exchange keeps running.
. "$(dirname "$0")/lib.sh"
tv_require curl file chromium /usr/bin/python3
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { tv_log "FAIL: python3-pil is not installed"; exit 1; }
PORT=18295

tv_netns_setup
tv_default_dir 40 1 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
[ -n "$ADMIN_PASS" ] || { tv_fail "no administrator password in passwords.txt"; exit 1; }
ADMIN_MD5=$(printf '%s' "$ADMIN_PASS" | md5sum | cut -d' ' -f1)
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><http_rate>1000</http_rate><pw_user>admin</pw_user><pw_pass>%s</pw_pass></pbx-config>\n' \
    "$ADMIN_MD5" >"$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$PORT" --https-port 18645 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
URL="http://127.0.0.1:$PORT"
c() { tv_ns timeout 30 curl -s "$@" || true; }

# 1. The dictionary at start-up.
tv_wait_for 10 grep -q "Dictionary: [0-9]* entries in 2 languages" "$TV_DIR"/log-*.txt
LOGS=$(cat "$TV_DIR"/log-*.txt 2>/dev/null)
dict_line=$(grep -n -m1 "Dictionary: [0-9]* entries in 2 languages" <<<"$LOGS" | cut -d: -f1)
web_line=$(grep -n -m1 "TCP: Opening socket on 0.0.0.0:$PORT" <<<"$LOGS" | cut -d: -f1)
if [ -n "$dict_line" ] && [ -n "$web_line" ] && [ "$dict_line" -lt "$web_line" ] &&
    grep -q "<languages_web>en de</languages_web>" "$TV_DIR/pbx.xml"; then
    tv_log "ok: start-up loaded the stored dictionary (log line $dict_line: $(sed -n "${dict_line}p" <<<"$LOGS" | grep -o 'Dictionary.*')) before opening the web port (line $web_line), languages_web en de"
else
    tv_fail "dictionary at start-up: line ${dict_line:-none}, web port line ${web_line:-none}, $(grep -o '<languages_web>[^<]*</languages_web>' "$TV_DIR/pbx.xml")"
fi

# 2. The graph as an administrator fetches it.
JAR="$TV_DIR/jar.txt"
c -c "$JAR" -b "$JAR" -o /dev/null "$URL/"
c -c "$JAR" -b "$JAR" -o /dev/null -d "login=1&login_account=admin&login_password=$ADMIN_PASS&login_type=system" "$URL/login.htm"
grep -q session "$JAR" || tv_fail "administrator login: no session cookie"
type=$(c -b "$JAR" -o "$TV_DIR/graph.bmp" -w '%{http_code} %{content_type}' "$URL/performance/bdcz.bmp")
kind=$(file -b "$TV_DIR/graph.bmp")
if [ "$type" = "200 image/bmp" ] && grep -q "PC bitmap" <<<"$kind"; then
    tv_log "ok: the graph comes as image/bmp and file names it: $kind"
else
    tv_fail "graph: $type, file: $kind"
fi
if res=$(/usr/bin/python3 "$HERE/bar_graph/check_graph.py" "$TV_DIR/graph.bmp" 1,3,2,25 2>&1); then
    tv_log "ok: python3-pil reads the bars 1, 3, 2, 25 in palette entries 2 and 3 ($res)"
else
    tv_fail "graph as PIL reads it: $res"
fi

# 3. A browser shows the colours.
cat >"$TV_DIR/graph.html" <<HTML
<!DOCTYPE html><html><body style="margin:0;background:#fff">
<img src="$URL/performance/bdcz.bmp" style="width:400px;height:250px;image-rendering:pixelated">
</body></html>
HTML
CHROME=(timeout 90 env HOME="$TV_DIR" chromium --headless --no-sandbox --disable-gpu --no-first-run
    --user-data-dir="$TV_DIR/chrome" --window-size=500,300)
tv_ns "${CHROME[@]}" --screenshot="$TV_DIR/graph.png" "file://$TV_DIR/graph.html" >"$TV_DIR/chrome.out" 2>&1 || true
if [ -s "$TV_DIR/graph.png" ] && res=$(/usr/bin/python3 "$HERE/bar_graph/count_colours.py" "$TV_DIR/graph.png"); then
    tv_log "ok: chromium shows the red and the green bars ($res)"
else
    tv_fail "screenshot of the graph: ${res:-none}"; tail -5 "$TV_DIR/chrome.out"
fi

# 4. Bad names: bounded pictures, the exchange still runs.
long=$(head -c 5000 /dev/zero | tr '\0' z)
for name in ".bmp" "$long.bmp" "%ff%80abc.bmp" "ABC~{.bmp"; do
    c -b "$JAR" -o "$TV_DIR/bad.bmp" "$URL/performance/$name"
    size=$(stat -c %s "$TV_DIR/bad.bmp" 2>/dev/null || echo 0)
    [ "$size" -gt 0 ] && [ "$size" -le 2000 ] || tv_fail "performance/${name:0:20}...: $size bytes"
done
kill -0 "$TV_PID" 2>/dev/null && tv_log "ok: bad graph names answered with bounded pictures, the exchange still runs" ||
    tv_fail "tolvard ended"
tv_finish
