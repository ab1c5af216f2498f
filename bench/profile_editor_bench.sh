#!/usr/bin/env bash
# The key editor of a 138-key button profile ("dom_buttons_edit.htm", its
# rows made at every request from the tables) against the same bytes served
# as a static file under a ".css" name from the override directory, both by
# the same tolvard under the same wrk load (8 kept connections, one
# domain administrator's session cookie), in one run, three rounds back to
# back; prints each round and the median ratio.
# Goal: the editor at least 0.5 x the static copy.
#
#   bench/profile_editor_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs wrk and curl; runs in a private
# network namespace when it may create one (root), else on the host's
# loopback with high ports.
# Knobs: SECONDS_EACH (default 5), ROUNDS (default 3), CONNECTIONS (default 8),
# SHOW_WRK (set: print wrk's own report of each run).
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-5}"
ROUNDS="${ROUNDS:-3}"
CONNECTIONS="${CONNECTIONS:-8}"
NAME=profile_editor_bench

bench_require "$NAME" wrk curl python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir profile-editor-bench
RUN=()
if sip_netns_create "tvpe$$"; then
    NS="tvpe$$"
    RUN=(ip netns exec "$NS")
fi
PORT=28090
D="$WORK/tolvard"
mkdir -p "$D/html"
"$HERE/../tools/make_default_config.sh" "$D/default.xml" 40 1 >"$WORK/passwords.txt" || exit 1
W40=$(sed -n 's/^Extension 40@localhost: .*web password \([^,]*\),.*/\1/p' "$WORK/passwords.txt")
# 40 administers the domain; profile 1 holds keys 1 to 138.
python3 - "$D/default.xml" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
rows = '<SetEntry table="button_lists" row="1"><Column name="name">Bench</Column><Column name="domain">1</Column></SetEntry>'
types = ["speed", "extension", "blf", "line", "park", "dnd"]
for k in range(1, 139):
    rows += ('<SetEntry table="buttons" row="%d"><Column name="profile">1</Column><Column name="number">%d</Column>'
             '<Column name="type">%s</Column><Column name="parameter">%d</Column><Column name="label">Key &quot;%d&quot;</Column></SetEntry>'
             % (k, k, types[k % len(types)], 100 + k, k))
text = text.replace('<Column name="display_name">Extension 40</Column>',
                    '<Column name="display_name">Extension 40</Column><Column name="admin">true</Column>')
text = text.replace("</Config>", rows + "</Config>")
open(path, "w").write(text)
PY
cat >"$D/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_sip_udp_port>127.0.0.1:25098</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>200</http_threads></pbx-config>
EOF2
(cd "$D" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$D" --default default.xml \
    --http-port "$PORT" --https-port 28444 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
up=0
for i in $(seq 100); do
    "${RUN[@]}" curl -s -o /dev/null "http://127.0.0.1:$PORT/" && { up=1; break; }
    sleep 0.1
done
[ "$up" = 1 ] || { echo "$NAME: tolvard does not answer"; tail -20 "$WORK/tolvard.out"; exit 1; }
URL="http://127.0.0.1:$PORT"
JAR="$WORK/jar"
"${RUN[@]}" curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/"
"${RUN[@]}" curl -s -c "$JAR" -b "$JAR" -o /dev/null --data-urlencode "login_account=40@localhost" \
    --data-urlencode "login_password=$W40" -d "login=1&login_type=domain" "$URL/login.htm"
# The query sets the session's profile; later requests show it without one.
"${RUN[@]}" curl -s -b "$JAR" -o /dev/null "$URL/dom_buttons_edit.htm?button=1"
"${RUN[@]}" curl -s -b "$JAR" -o "$WORK/editor.html" "$URL/dom_buttons_edit.htm"
rows=$(grep -o 'name="a[0-9]*"' "$WORK/editor.html" | wc -l)
[ "$rows" = 139 ] || { echo "$NAME: the editor shows $rows rows, not 139"; exit 1; }
cp "$WORK/editor.html" "$D/html/editor_copy.css"
"${RUN[@]}" curl -s -b "$JAR" -o "$WORK/copy.css" "$URL/editor_copy.css"
cmp -s "$WORK/copy.css" "$WORK/editor.html" || { echo "$NAME: the static copy is not served as stored"; exit 1; }
COOKIE=$(sed 's/^#HttpOnly_//' "$JAR" | awk '!/^#/ && NF >= 7 { printf "%s%s=%s", sep, $6, $7; sep = "; " }')
# wrk sends this header alone: it must fetch the whole editor.
"${RUN[@]}" curl -s -H "Cookie: $COOKIE" -o "$WORK/check.html" "$URL/dom_buttons_edit.htm"
cmp -s "$WORK/check.html" "$WORK/editor.html" || { echo "$NAME: the cookie header does not fetch the editor"; exit 1; }
echo "$NAME: editor page $(wc -c <"$WORK/editor.html") bytes, 139 rows"

measure() {   # path -> requests/s
    local out="$WORK/wrk.out"
    "${RUN[@]}" wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_EACH}s" -H "Cookie: $COOKIE" "$URL$1" >"$out" 2>&1
    if grep -q -e '^  Socket errors' -e 'Non-2xx' "$out"; then
        echo "$NAME: errors on $1" >&2
        cat "$out" >&2
        return 1
    fi
    [ -n "${SHOW_WRK:-}" ] && cat "$out" >&2
    awk '/^Requests\/sec:/ { print $2 }' "$out"
}
ratios=()
for round in $(seq "$ROUNDS"); do
    e=$(measure /dom_buttons_edit.htm) || exit 1
    s=$(measure /editor_copy.css) || exit 1
    r=$(awk -v a="$e" -v b="$s" 'BEGIN { printf "%.2f", a / b }')
    echo "$NAME: round $round: editor $e/s, static copy $s/s, ratio $r x"
    ratios+=("$r")
done
m=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
verdict=$(awk -v r="$m" 'BEGIN { print (r >= 0.5) ? "goal met" : "GOAL MISSED" }')
echo "$NAME: median of $ROUNDS: ratio $m x (goal >= 0.5: $verdict)"
[ "$verdict" = "goal met" ]
