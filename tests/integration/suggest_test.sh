#!/bin/bash
# The web forms' name checks, lookups and suggestion lists against tolvard on
# a fresh working directory (extensions 40 to 42 on "localhost", 42 disabled;
# an auto attendant, a conference, a service flag, an IVR node and address
# book entries, display names holding "<", "&" and quotes):
#   1. curl with the session of extension 40: "verify_extension",
#      "verify_service_flag" and "verify_agents" answer status 200 whatever
#      code their body carries (404 included), trimmed names, disabled 42
#      not found, only the first missing agent named (escaped);
#      "get_user_id" and "get_user_type" answer for disabled 42 too;
#   2. curl: "search_suggest" for each of the eight lists; the first
#      non-empty parameter in the fixed order decides; every XML body passes
#      xmllint --noout; every parameter empty gets no answer at all; typed
#      text longer than every value gives lists without entries;
#   3. python3 drives headless Chromium (logged in as 40) on a page that
#      loads "search_suggest.js": typing shows the expected suggestions in
#      the page, picking one fills the field.
# Usage: suggest_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl xmllint ip
PORT=18470
TLS_PORT=18871
DEVTOOLS=19471

tv_netns_setup
trap tv_cleanup EXIT
tv_default_dir 40 3 || exit 1
W40="$(tv_web_password 40)"
[ -n "$W40" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }

# Fixtures (values XML-escaped in the configuration file).
account() {   # users-row type record-row name
    entry user_alias "$1" user "$1" domain 1 name "$4" display "$4"
    entry users "$1" alias "$1" domain 1 type "$2" id "$3"
}
fixtures="$(
    entry extensions 1 first_name 'Ann &amp; "Co"' display_name 'Front &lt;desk&gt;'
    entry extensions 2 first_name "Bob" display_name "O'Hara"
    entry users 3 disabled true
    account 10 attendants 1 Att1
    entry attendants 1 display "Main &lt;menu&gt; &amp; 'more'"
    account 11 conferences 1 Conf7
    entry conferences 1 name 'Room &lt;7&gt;'
    account 12 srvflags 1 Night
    entry srvflags 1 display 'Night &amp; "day"'
    account 13 ivrnodes 1 Ivr9
    entry ivrnodes 1 display "Menu 9"
    entry adrbook 1 domain 1 user 1 first Mary name "O'Neil &amp; &lt;Sons&gt;" number 0301 display_number 0301 speed '*5'
    entry adrbook 2 domain 1 user "" first Pizza name Shop number 0302 display_number 0302 speed 81
    entry adrbook 3 domain 1 user 2 first Max name Other number 0303 display_number 0303 speed '*7'
)"
python3 - "$TV_DIR/default.xml" "$fixtures" <<'PYEOF' || { tv_fail "fixtures not written into default.xml"; exit 1; }
import sys
path, rows = sys.argv[1], sys.argv[2]
text = open(path).read()
if "</Config>" not in text:
    sys.exit(1)
open(path, "w").write(text.replace("</Config>", rows + "</Config>"))
PYEOF
xmllint --noout "$TV_DIR/default.xml" || { tv_fail "default.xml is not well-formed"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><http_rate>1000</http_rate></pbx-config>\n' >"$TV_DIR/pbx.xml"
mkdir -p "$TV_DIR/html"
cat >"$TV_DIR/html/login.htm" <<'HTML'
<html><head><title>Login</title></head><body><h1>Login</h1>
<form method="post" action="login.htm"><input type="hidden" name="login" value="1">
<input name="login_account"><input type="password" name="login_password">
<select name="login_type"><option>auto</option><option>user</option></select>
<input type="checkbox" name="login_cookie" value="true"><input type="submit" value="Login"></form></body></html>
HTML
printf '<html><body>page usr_index.htm</body></html>\n' >"$TV_DIR/html/usr_index.htm"
cat >"$TV_DIR/html/usr_suggest.htm" <<'HTML'
<html><head><title>Suggestions</title><script src="search_suggest.js"></script></head><body>
<form><input id="acc" name="acc" data-suggest="accounts"><input id="ext" name="ext" data-suggest="extension">
<input id="spd" name="spd" data-suggest="speed"><input id="adr" name="adr" data-suggest="adrbook"></form>
</body></html>
HTML

(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$PORT" --https-port "$TLS_PORT" --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
URL="http://127.0.0.1:$PORT"
JAR="$TV_DIR/jar.txt"
c() { tv_ns timeout 30 curl -s "$@" || true; }
c -c "$JAR" -b "$JAR" -o /dev/null "$URL/"
c -c "$JAR" -b "$JAR" -o /dev/null -d "login=1&login_account=40&login_password=$W40&login_type=auto" "$URL/login.htm"
grep -q session "$JAR" || { tv_fail "login of 40"; exit 1; }

N=0
# ask QUERY EXPECTED-BODY [xml]: status 200, text/xml, the body byte for
# byte (CR LF written as \r\n), and with "xml" well-formed.
ask() {
    N=$((N + 1))
    local out="$TV_DIR/answer$N" expected
    expected="$(printf '%b' "$2"; printf x)"
    local head
    head=$(c -b "$JAR" -D "$out.head" -o "$out" -w '%{http_code}' "$URL/ajax.htm?$1")
    if [ "$head" != 200 ] || ! grep -qi '^Content-Type: text/xml' "$out.head"; then
        tv_fail "$1: status $head $(grep -i '^Content-Type' "$out.head")"
        return
    fi
    if [ "$(cat "$out"; printf x)" != "$expected" ]; then
        tv_fail "$1: body $(cat "$out") expected $2"
        return
    fi
    if [ "${3:-}" = xml ] && ! xmllint --noout "$out" 2>"$out.lint"; then
        tv_fail "$1: not well-formed: $(head -3 "$out.lint")"
        return
    fi
    tv_log "ok: $1"
}
P='<?xml version="1.0"?>\r\n<params><code>'
OK="${P}200</code><explanation>Ok</explanation></params>\r\n"
TAKEN="${P}200</code><explanation>Already Exists</explanation></params>\r\n"
NOTFOUND="${P}404</code><explanation>Not Found</explanation></params>\r\n"
R='<?xml version="1.0"?>\r\n<ResultSet>'
E='</ResultSet>\r\n'

# 1. Verify and lookups.
ask "action=verify_extension&extension=40" "$TAKEN" xml
ask "action=verify_extension&extension=+%0940%0D%0A" "$TAKEN" xml
ask "action=verify_extension&extension=49" "$NOTFOUND" xml
ask "action=verify_extension&extension=42" "$NOTFOUND" xml
ask "action=verify_service_flag&service_flag=+Night" "$OK" xml
ask "action=verify_service_flag&service_flag=40" "$NOTFOUND" xml
ask "action=verify_agents&accounts=40+41" "$OK" xml
ask "action=verify_agents&accounts=" "$OK" xml
ask "action=verify_agents&accounts=40+42+a%3Cb%26%22c" \
    "${P}404</code><explanation>Not Found</explanation><extension>42</extension></params>\r\n" xml
ask "action=verify_agents&accounts=40+a%3Cb%26%22c+99" \
    "${P}404</code><explanation>Not Found</explanation><extension>a&lt;b&amp;&quot;c</extension></params>\r\n" xml
ask "action=get_user_id&user=42" "3"
ask "action=get_user_type&user=42" "extensions"
ask "action=get_user_type&user=Night" "srvflags"
ask "action=get_user_id&user=+40" ""

# 2. The eight lists.
ask "action=search_suggest&extension=4" \
    "${R}<L><N>40</N><F>Ann &amp; &quot;Co&quot;</F><D>Front &lt;desk&gt;</D></L><L><N>41</N><F>Bob</F><D>O&apos;Hara</D></L><L><N>42</N><F></F><D>Extension 42</D></L>${E}" xml
ask "action=search_suggest&extension=&autoattendant=A&ivr=I" "${R}<L><N>Att1</N></L>${E}" xml
ask "action=search_suggest&autoattendant=a" "${R}${E}" xml
ask "action=search_suggest&conference=Conf" "${R}<L><N>Conf7</N></L>${E}" xml
ask "action=search_suggest&serviceflag=N" "${R}<L><N>Night</N><D>Night &amp; &quot;day&quot;</D></L>${E}" xml
ask "action=search_suggest&ivr=Ivr&speed=8" "${R}<L><N>Ivr9</N></L>${E}" xml
ask "action=search_suggest&speed=8" \
    "${R}<L><code>Codes in Use</code></L><L><code>*5</code></L><L><code>*7</code></L>${E}" xml
ask "action=search_suggest&speed=81" "${R}<L><code>Codes in Use</code></L><L><code>81</code></L>${E}" xml
ask "action=search_suggest&adrbook=o%27n" \
    "${R}<L><N>0301</N><F>Mary</F><D>O&apos;Neil &amp; &lt;Sons&gt;</D></L>${E}" xml
ask "action=search_suggest&adrbook=MA" \
    "${R}<L><N>0301</N><F>Mary</F><D>O&apos;Neil &amp; &lt;Sons&gt;</D></L>${E}" xml
ask "action=search_suggest&accounts=front+%3C" \
    "${R}<L><N>40</N><F>Ann &amp; &quot;Co&quot;</F><D>Front &lt;desk&gt;</D><T>extensions</T></L>${E}" xml
ask "action=search_suggest&accounts=main" \
    "${R}<L><N>Att1</N><F></F><D>Main &lt;menu&gt; &amp; &apos;more&apos;</D><T>attendants</T></L>${E}" xml
ask "action=search_suggest&accounts=ROOM" \
    "${R}<L><N>Conf7</N><F></F><D>Room &lt;7&gt;</D><T>conferences</T></L>${E}" xml
ask "action=search_suggest&accounts=a" \
    "${R}<L><N>40</N><F>Ann &amp; &quot;Co&quot;</F><D>Front &lt;desk&gt;</D><T>extensions</T></L><L><N>Att1</N><F></F><D>Main &lt;menu&gt; &amp; &apos;more&apos;</D><T>attendants</T></L>${E}" xml
# Typed text longer than every value.
long=$(printf 'A%.0s' $(seq 300))
for p in extension autoattendant conference serviceflag ivr adrbook accounts; do
    ask "action=search_suggest&$p=$long" "${R}${E}" xml
done
ask "action=search_suggest&speed=$long" "${R}<L><code>Codes in Use</code></L>${E}" xml
# Every parameter empty: no answer.
out=$(c -b "$JAR" -o "$TV_DIR/none.txt" -w '%{http_code}' \
    "$URL/ajax.htm?action=search_suggest&extension=&autoattendant=&conference=&serviceflag=&ivr=&speed=&adrbook=&accounts=")
[ "$out" = 000 ] && [ ! -s "$TV_DIR/none.txt" ] && tv_log "ok: every parameter empty gets no answer" ||
    tv_fail "every parameter empty: $out $(head -c 200 "$TV_DIR/none.txt")"
kill -0 "$TV_PID" 2>/dev/null || tv_fail "tolvard ended after the bad input"

# 3. The page script in a browser.
tv_chromium_start 120 "$DEVTOOLS" --host-resolver-rules="MAP pbx.test 127.0.0.1"
B() { tv_browser "$@"; }
S() { tv_ns timeout $((3 * TV_WAIT)) "$PY" "$HERE/web_login/suggest_page.py" "$DEVTOOLS" "$@" 2>&1 || true; }
HOSTURL="http://pbx.test:$PORT"
out=$(B login "$HOSTURL/" 40 "$W40" auto false)
grep -q "^url $HOSTURL/usr_index.htm" <<<"$out" || tv_fail "browser login: $out"
PAGE="$HOSTURL/usr_suggest.htm"
check() {   # what output expected-line
    if grep -qxF -- "$3" <<<"$2" && ! grep -q "^console" <<<"$2"; then tv_log "ok: $1 ($3)"; else tv_fail "$1: $2"; fi
}
check "typing \"ma\" into the accounts field" "$(S type "$PAGE" acc ma)" \
    "items Att1 Main <menu> & 'more' (attendants)"
check "typing \"4\" into the extension field" "$(S type "$PAGE" ext 4)" \
    "items 40 Ann & \"Co\" Front <desk> | 41 Bob O'Hara | 42 Extension 42"
check "typing \"8\" into the speed field" "$(S type "$PAGE" spd 8)" "items Codes in Use | *5 | *7"
check "typing \"MA\" into the address-book field" "$(S type "$PAGE" adr MA)" "items 0301 Mary O'Neil & <Sons>"
check "typing a name no entry has" "$(S type "$PAGE" adr zz)" "items "
check "picking the second extension" "$(S pick "$PAGE" ext 4 1)" "value 41"

kill -0 "$TV_PID" 2>/dev/null && tv_log "ok: the exchange still runs" || tv_fail "tolvard ended"
tv_finish
