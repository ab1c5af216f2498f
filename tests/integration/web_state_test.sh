#!/bin/bash
# The web clients' state channel with real peers, in the test's own network
# namespace: extensions 40, 41 and 42 on "localhost"; 40 and 41 watch "4*".
#   1. curl: "waccalls" with token "start" of 40 and 41 gives the full
#      answer with extension 42 (xmllint --noout on every answer below);
#   2. two parallel curl long polls (sessions of 40 and 41) are held (log
#      "Web client: request held"); 42 toggles its do-not-disturb with
#      "pacdnd": both polls answer within 0.5 to 2 s with
#      "<Extensions><extension><account>42</account>..." and do-not-disturb
#      true;
#   3. a "pacdnd" that says it comes from another site changes nothing;
#      "pacusers", "pacqueue" and "pacconf" are well-formed; without a
#      session nothing answers;
#   4. headless Chromium, logged in as 40, runs the monitoring console
#      "usr_monitor.htm": its grid shows extension 42 on do-not-disturb,
#      and after 42 toggles again shows it in another state, with no
#      script error.
# Usage: web_state_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl xmllint ip
PORT=18390
TLS_PORT=18743
DEVTOOLS=19331

tv_netns_setup
trap tv_cleanup EXIT
tv_default_dir 40 3 || exit 1
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
W42="$(tv_web_password 42)"
[ -n "$W40" ] && [ -n "$W41" ] && [ -n "$W42" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
# 40 and 41 watch every extension whose number starts with 4.
sed -i 's|<SetEntry table="extensions" row="[12]">|&<Column name="pacusers">4*</Column>|g' "$TV_DIR/default.xml"
[ "$(grep -o '<Column name="pacusers">4\*</Column>' "$TV_DIR/default.xml" | wc -l)" = 2 ] || { tv_fail "pacusers not written into default.xml"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><http_rate>1000</http_rate><web_console_disabled>false</web_console_disabled></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
mkdir -p "$TV_DIR/html"
cat >"$TV_DIR/html/login.htm" <<'HTML'
<html><head><title>Login</title></head><body><h1>Login</h1>
<form method="post" action="login.htm"><input type="hidden" name="login" value="1">
<input name="login_account"><input type="password" name="login_password">
<select name="login_type"><option>auto</option><option>user</option></select>
<input type="checkbox" name="login_cookie" value="true"><input type="submit" value="Login"></form></body></html>
HTML
printf '<html><body>page usr_index.htm</body></html>\n' >"$TV_DIR/html/usr_index.htm"

(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$PORT" --https-port "$TLS_PORT" --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
URL="http://127.0.0.1:$PORT"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
c() { tv_ns timeout 30 curl -s "$@" || true; }
login() {   # jar account password
    rm -f "$1"
    c -c "$1" -b "$1" -o /dev/null "$URL/"
    c -c "$1" -b "$1" -o /dev/null -d "login=1&login_account=$2&login_password=$3&login_type=auto" "$URL/login.htm"
    grep -q session "$1" || tv_fail "login of $2"
}
well_formed() {   # file what
    if [ -s "$1" ] && xmllint --noout "$1" 2>"$1.lint"; then return 0; fi
    tv_fail "$2 is no well-formed XML: $(head -c 300 "$1") $(head -3 "$1.lint")"
    return 1
}
held_count() { LOG | grep -c "Web client: request held" || true; }

J40="$TV_DIR/j40.txt"; J41="$TV_DIR/j41.txt"; J42="$TV_DIR/j42.txt"
login "$J40" 40 "$W40"
login "$J41" 41 "$W41"
login "$J42" 42 "$W42"

# 1. Full answers.
for who in 40 41; do
    jar="$TV_DIR/j$who.txt"
    c -b "$jar" -o "$TV_DIR/full$who.xml" "$URL/ajax.htm?action=waccalls&token=start"
    well_formed "$TV_DIR/full$who.xml" "full answer of $who" &&
        grep -q '<responseType>full</responseType>' "$TV_DIR/full$who.xml" &&
        grep -q "<me><account>$who</account>" "$TV_DIR/full$who.xml" &&
        grep -q '<extensions>.*<extension><account>42</account>' "$TV_DIR/full$who.xml" &&
        tv_log "ok: full answer of $who lists extension 42" || tv_fail "full answer of $who: $(cat "$TV_DIR/full$who.xml")"
done

# 2. Two held polls, one toggle.
before=$(held_count)
for who in 40 41; do
    tv_ns timeout 150 curl -s -b "$TV_DIR/j$who.txt" -o "$TV_DIR/poll$who.xml" -w '%{http_code}' \
        "$URL/ajax.htm?action=waccalls&token=x" >"$TV_DIR/poll$who.code" &
    eval "POLL$who=\$!"
done
tv_wait_for 20 bash -c "[ \$(cat '$TV_DIR'/log-*.txt 2>/dev/null | grep -c 'Web client: request held') -ge $((before + 2)) ]" ||
    tv_fail "the two polls were not held"
t0=$(date +%s.%N)
c -b "$J42" -o "$TV_DIR/dnd.xml" "$URL/ajax.htm?action=pacdnd"
well_formed "$TV_DIR/dnd.xml" "pacdnd answer"
wait "$POLL40" "$POLL41"
t1=$(date +%s.%N)
for who in 40 41; do
    f="$TV_DIR/poll$who.xml"
    well_formed "$f" "partial answer of $who" &&
        grep -q '<responseType>partial</responseType>' "$f" &&
        grep -q '<Extensions><extension><account>42</account>.*<doNotDisturb>true</doNotDisturb>' "$f" &&
        tv_log "ok: the held poll of $who answered with extension 42 on do-not-disturb" || tv_fail "poll of $who: $(cat "$f")"
done
awk -v a="$t0" -v b="$t1" 'BEGIN { d = b - a; exit !(d >= 0.45 && d < 2.5) }' &&
    tv_log "ok: answered $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s after the toggle" ||
    tv_fail "answers $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }') s after the toggle"

# 3. Another site's toggle, the operator panel's answers, no session.
c -b "$J42" -H 'Sec-Fetch-Site: cross-site' -o "$TV_DIR/dnd2.xml" "$URL/ajax.htm?action=pacdnd"
c -b "$J40" -o "$TV_DIR/pacusers.xml" "$URL/ajax.htm?action=pacusers&token=t"
well_formed "$TV_DIR/pacusers.xml" "pacusers" &&
    grep -q '<Ex><Account>42</Account><F></F><D>Extension 42</D><DND>true</DND>' "$TV_DIR/pacusers.xml" &&
    grep -q '<ResultSet></ResultSet>' "$TV_DIR/dnd2.xml" && LOG | grep -q "Do-not-disturb toggle from .* refused" &&
    tv_log "ok: another site's toggle changed nothing and was logged" || tv_fail "cross-site toggle: $(cat "$TV_DIR/pacusers.xml")"
for action in pacqueue pacconf "paccalls_no_session"; do
    if [ "$action" = paccalls_no_session ]; then
        code=$(c -o /dev/null -w '%{http_code}' "$URL/ajax.htm?action=paccalls")
        [ "$code" != 200 ] && tv_log "ok: paccalls without a session gets no state ($code)" || tv_fail "paccalls without session: $code"
        continue
    fi
    c -b "$J40" -o "$TV_DIR/$action.xml" "$URL/ajax.htm?action=$action"
    well_formed "$TV_DIR/$action.xml" "$action" && tv_log "ok: $action is well-formed"
done

# 4. The monitor page in a browser.
tv_chromium_start 120 "$DEVTOOLS" --host-resolver-rules="MAP pbx.test 127.0.0.1"
B() { tv_browser "$@"; }
M() { tv_ns timeout 60 "$PY" "$HERE/web_state/monitor.py" "$DEVTOOLS" "$@" 2>&1 || true; }
HOSTURL="http://pbx.test:$PORT"
out=$(B login "$HOSTURL/" 40 "$W40" auto false)
grep -q "^url $HOSTURL/usr_index.htm" <<<"$out" || tv_fail "browser login: $out"
before=$(held_count)
out=$(M open "$HOSTURL/usr_monitor.htm" 42)
grep -q "^ready 42 dnd" <<<"$out" && tv_log "ok: usr_monitor.htm shows extension 42 on do-not-disturb ($out)" ||
    tv_fail "monitor page: $out"
tv_wait_for 20 bash -c "[ \$(cat '$TV_DIR'/log-*.txt 2>/dev/null | grep -c 'Web client: request held') -gt $before ]" ||
    tv_fail "the page's poll was not held"
c -b "$J42" -o /dev/null "$URL/ajax.htm?action=pacdnd"
out=$(M watch 42 dnd)
grep -q "^changed 42 [a-z]" <<<"$out" && ! grep -q "^console" <<<"$out" &&
    tv_log "ok: the page's long poll showed the change ($out)" || tv_fail "monitor change: $out"
kill -0 "$TV_PID" 2>/dev/null && tv_log "ok: the exchange still runs" || tv_fail "tolvard ended"
tv_finish
