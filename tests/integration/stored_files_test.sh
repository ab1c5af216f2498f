#!/bin/bash
# The files stored in the program, fetched from the running exchange by
# real peers on loopback in the test's own network namespace, with an
# empty override directory "html/" and no edited copies:
#   1. curl fetches every name of webfiles/manifest.txt over kept
#      connections: each answers 200 and is not empty; the static files
#      (images, style sheets, the archive) come back byte for byte;
#   2. a name that differs only in letter case answers 404, and so do names
#      that would leave the working directory;
#   3. a style sheet asked again with its Last-Modified value in
#      If-Modified-Since (as browsers echo it) answers 304 without a body;
#   4. `file` names the format of every image as its extension does,
#      `identify` decodes each as a drawing larger than one pixel (the
#      spacer alone is one transparent pixel),
#      `xmllint --noout` passes every XML file, `tar -t` reads the default
#      configuration archive;
#   5. chromium --headless: a screenshot of login.htm that is not blank
#      (python3-pil), and --dump-dom shows the login form's fields;
#   6. a large file below "tftp/" fetched slowly does not hold up other
#      requests and is never read into memory whole.
. "$(dirname "$0")/lib.sh"
tv_require curl file xmllint tar chromium /usr/bin/python3 identify
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { tv_log "FAIL: python3-pil is not installed"; exit 1; }
PORT=18190

tv_netns_setup
TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
mkdir -p "$TV_DIR/html" "$TV_DIR/tftp"
# Stored pages are served to a logged-in session: the administrator logs in.
ADMIN_PASS=stored-files-test
ADMIN_MD5=$(printf '%s' "$ADMIN_PASS" | md5sum | cut -d' ' -f1)
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><http_rate>1000</http_rate><pw_user>admin</pw_user><pw_pass>%s</pw_pass></pbx-config>\n' \
    "$ADMIN_MD5" >"$TV_DIR/pbx.xml"
# The memory check below measures the exchange's own buffers: under
# AddressSanitizer every freed read buffer would also wait in its quarantine
# (256 MB by default), which grows with how the sends happen to interleave.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16" \
ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --http-port "$PORT" --https-port 18543 \
    --no-check-ports --log 9 >"$TV_DIR/stdout.txt" 2>&1 &
TV_PID=$!
tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
BASE="http://127.0.0.1:$PORT"
JAR="$TV_DIR/cookies.txt"
admin_login() {
    rm -f "$JAR"
    tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null "$BASE/" || true
    login=$(tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{http_code} %{redirect_url}' \
        -d "login=1&login_account=admin&login_password=$ADMIN_PASS&login_type=system" "$BASE/login.htm") || true
    [ "${login%% *}" = 302 ] && tv_log "ok: the administrator logged in ($login)" || tv_fail "administrator login: $login"
}
admin_login
GOT="$TV_DIR/got"
mkdir -p "$GOT"

# 1. Every manifest name, one curl over kept connections.
# "login.htm" ends the session that fetches it: it comes last. The
# operator panel's login page answers its login, not the stored file; the
# click-to-dial pages place a call or challenge a request without account.
mapfile -t NAMES < <(awk '!/^#/ && NF == 2 && $2 != "pac_login.htm" && $2 !~ /^(pac_)?remote_call\.htm$/ {print $2}' \
    "$ROOT/webfiles/manifest.txt" |
    awk '/^login\.htm$/ {last = last $0 "\n"; next} {print} END {printf "%s", last}')
[ "${#NAMES[@]}" -gt 500 ] || tv_fail "only ${#NAMES[@]} names in the manifest"
config="$TV_DIR/curl.cfg"
# The loops over the 575 names start as few processes as they can: on a
# busy machine each start costs tens of milliseconds.
declare -A dirs=()
for n in "${NAMES[@]}"; do
    d="$GOT/$n"
    dirs[${d%/*}]=1
    printf 'url = "%s/%s"\noutput = "%s/%s"\n' "$BASE" "$n" "$GOT" "$n"
done >"$config"
mkdir -p "${!dirs[@]}"
tv_ns timeout 120 curl -s -b "$JAR" -K "$config" -w '%{http_code} %{size_download} %{url_effective}\n' >"$TV_DIR/fetch.out" || true
admin_login
answered=$(wc -l <"$TV_DIR/fetch.out")
bad=$(awk '$1 != 200 || $2 == 0' "$TV_DIR/fetch.out")
if [ "$answered" = "${#NAMES[@]}" ] && [ -z "$bad" ]; then
    tv_log "ok: all $answered stored files answered 200 and not empty"
else
    tv_fail "$answered of ${#NAMES[@]} answered; not 200 or empty: $(head -5 <<<"$bad")"
fi
mismatch=0
static=() sources=() fetched=()
for n in "${NAMES[@]}"; do
    case "$n" in
    *.gif | *.png | *.jpg | *.ico | *.css | *.tar)
        # The images are drawn by the build, the rest is kept in webfiles/.
        src="$ROOT/webfiles/$n"
        [ -f "$TV_BUILD/generated/webfiles/$n" ] && src="$TV_BUILD/generated/webfiles/$n"
        static+=("$n") sources+=("$src") fetched+=("$GOT/$n") ;;
    esac
done
# The checksums of both sides, a line each in the same order (a file
# missing on either side gives no line, and so a difference too).
mapfile -t want_sums < <(sha256sum "${sources[@]}" 2>/dev/null | cut -c1-64)
mapfile -t got_sums < <(sha256sum "${fetched[@]}" 2>/dev/null | cut -c1-64)
if [ "${#want_sums[@]}" != "${#static[@]}" ] || [ "${#got_sums[@]}" != "${#static[@]}" ]; then
    mismatch=1
    tv_log "checksums of ${#want_sums[@]} stored and ${#got_sums[@]} fetched files for ${#static[@]} names"
else
    for i in "${!static[@]}"; do
        [ "${want_sums[i]}" = "${got_sums[i]}" ] || { mismatch=$((mismatch + 1)); tv_log "differs: ${static[i]}"; }
    done
fi
[ "$mismatch" = 0 ] && tv_log "ok: the static files came back byte for byte" || tv_fail "$mismatch static files differ"

# 2. Letter case counts; names that leave the directory are not found.
for path in Login.htm IMG/l11.gif style.CSS ../pbx.xml %2e%2e/pbx.xml //etc/passwd tftp/../pbx.xml; do
    code=$(tv_ns timeout 10 curl -s -b "$JAR" --path-as-is -o "$TV_DIR/bad.out" -w '%{http_code}' "$BASE/$path") || true
    if [ "$code" = 404 ] && ! grep -q "pbx-config\|root:" "$TV_DIR/bad.out"; then
        tv_log "ok: $path answers 404"
    else
        tv_fail "$path answered $code"
    fi
done

# 3. Revalidation with the Last-Modified value.
lm=$(tv_ns timeout 10 curl -s -b "$JAR" -D - -o /dev/null "$BASE/style.css" | tr -d '\r' | sed -n 's/^Last-Modified: //p')
[ -n "$lm" ] || tv_fail "no Last-Modified for style.css"
out=$(tv_ns timeout 10 curl -s -b "$JAR" -i -H "If-Modified-Since: $lm" "$BASE/style.css") || true
if head -1 <<<"$out" | sip_has "^HTTP/1.1 304 Not Modified" && [ -z "$(sed '1,/^\r$/d' <<<"$out")" ]; then
    tv_log "ok: If-Modified-Since '$lm' answers 304 without a body"
else
    tv_fail "revalidation: $(head -3 <<<"$out")"
fi
code=$(tv_ns timeout 10 curl -s -b "$JAR" -o /dev/null -w '%{http_code}' -H "If-Modified-Since: Thu, 01 Jan 2004 00:00:00 GMT" \
    "$BASE/style.css") || true
[ "$code" = 200 ] && tv_log "ok: another date answers 200" || tv_fail "another date answered $code"

# 4. Formats.
wrong=0
images=0
pictures=()
for n in "${NAMES[@]}"; do
    case "$n" in *.gif | *.png | *.jpg | *.ico) pictures+=("$n") ;; esac
done
# file names one file a line, in the order given.
mapfile -t kinds < <(cd "$GOT" && file -b -- "${pictures[@]}")
for i in "${!pictures[@]}"; do
    n=${pictures[i]}
    case "$n" in
    *.gif) want="GIF image data" ;;
    *.png) want="PNG image data" ;;
    *.jpg) want="JPEG image data" ;;
    *.ico) want="MS Windows icon resource" ;;
    esac
    images=$((images + 1))
    [[ "${kinds[i]:-}" == "$want"* ]] || { wrong=$((wrong + 1)); tv_log "not $want: $n: ${kinds[i]:-}"; }
done
[ "$wrong" = 0 ] && [ "$images" -gt 250 ] && tv_log "ok: file names the format of all $images images" ||
    tv_fail "$wrong of $images images not in their extension's format"
# Every image of the catalogue decodes and is a drawing: larger than one
# pixel and of more than two colours (a stand-in dot or flat square is
# not), except the one-pixel spacer.
flat=0
drawn=0
# One identify for all of them: the first frame's line of each file, by
# name (an animation has a line per frame; a file it cannot decode, none).
declare -A sizes=()
mapfile -t drawings < <(awk '$1 == "image" && $2 ~ /\.(gif|png|jpg)$/ {print $2}' "$ROOT/webfiles/manifest.txt")
while read -r scene name w h k; do
    [ "$scene" = 0 ] && sizes[$name]="$w $h $k"
done < <(cd "$GOT" && identify -format '%p %i %w %h %k\n' "${drawings[@]}" 2>/dev/null)
for n in "${drawings[@]}"; do
    got=${sizes[$n]:-"identify read nothing"}
    read -r w h k <<<"$got"
    if [ "$n" = img/spacer.gif ]; then
        [ "$w" = 1 ] && [ "$h" = 1 ] || { flat=$((flat + 1)); tv_log "spacer is ${w}x$h"; }
    elif [[ "$w" =~ ^[0-9]+$ ]] && [ "$w" -gt 1 ] && [ "$h" -gt 1 ] && [ "$k" -gt 2 ]; then
        drawn=$((drawn + 1))
    else
        flat=$((flat + 1))
        tv_log "not a drawing: $n: $got"
    fi
done
[ "$flat" = 0 ] && [ "$drawn" -gt 260 ] && tv_log "ok: identify decodes all $drawn images as drawings" ||
    tv_fail "$flat images are not drawings ($drawn are)"
xml=0
bad_xml=0
for n in "${NAMES[@]}"; do
    case "$n" in *.xml) ;; *) continue ;; esac
    # Polycom's attribute names carry the line number ("reg.{lc}.address"),
    # so only this template's expansion is XML: phone_templates_test.sh
    # checks it as each phone gets it.
    [ "$n" = polycom_phone.xml ] && continue
    xml=$((xml + 1))
    xmllint --noout "$GOT/$n" 2>>"$TV_DIR/xmllint.out" || bad_xml=$((bad_xml + 1))
done
[ "$bad_xml" = 0 ] && [ "$xml" -gt 30 ] && tv_log "ok: xmllint passes all $xml XML files" ||
    { tv_fail "$bad_xml of $xml XML files rejected"; head -20 "$TV_DIR/xmllint.out"; }
if tar -tf "$GOT/default.tar" >"$TV_DIR/tar.out" 2>&1 && grep -qx "domains/1.xml" "$TV_DIR/tar.out"; then
    tv_log "ok: tar reads default.tar ($(wc -l <"$TV_DIR/tar.out") entries)"
else
    tv_fail "default.tar: $(head -5 "$TV_DIR/tar.out")"
fi

# 5. chromium: the login page as a browser shows it.
CHROME=(timeout 90 env HOME="$TV_DIR" chromium --headless --no-sandbox --disable-gpu --no-first-run
    --user-data-dir="$TV_DIR/chrome" --window-size=800,600)
tv_ns "${CHROME[@]}" --screenshot="$TV_DIR/login.png" "$BASE/login.htm" >"$TV_DIR/chrome.out" 2>&1 || true
if [ -s "$TV_DIR/login.png" ] && res=$(/usr/bin/python3 "$HERE/stored_files/image_check.py" "$TV_DIR/login.png"); then
    tv_log "ok: the screenshot of login.htm is not blank ($res)"
else
    tv_fail "screenshot of login.htm: ${res:-none}"; tail -5 "$TV_DIR/chrome.out"
fi
tv_ns "${CHROME[@]}" --dump-dom "$BASE/login.htm" >"$TV_DIR/dom.html" 2>"$TV_DIR/chrome-dom.out" || true
missing=""
for f in login_account login_password login_type lang login_extension login_cookie login; do
    grep -q "name=\"$f\"" "$TV_DIR/dom.html" || missing="$missing $f"
done
grep -q '<link rel="stylesheet"' "$TV_DIR/dom.html" || missing="$missing stylesheet"
[ -z "$missing" ] && tv_log "ok: the browser's DOM of login.htm holds the form fields" ||
    { tv_fail "DOM lacks:$missing"; tail -5 "$TV_DIR/chrome-dom.out"; }

# 6. A 200 MB disk file read slowly, as a phone asks for it (no session).
dd if=/dev/urandom of="$TV_DIR/tftp/big.bin" bs=1M count=200 status=none
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$TV_PID/status"; }
before=$(rss)
tv_ns timeout 60 curl -s --limit-rate 2M --max-time 6 -o "$TV_DIR/slow.bin" "$BASE/tftp/big.bin" &
SLOW=$!
# The check runs while the slow download is under way: once a part has come.
slow_going() { [ "$(stat -c %s "$TV_DIR/slow.bin" 2>/dev/null || echo 0)" -gt 1000000 ]; }
tv_wait_for 10 slow_going || true
quick=$(tv_ns timeout 10 curl -s -b "$JAR" -o /dev/null -w '%{http_code} %{time_total}' "$BASE/login.htm") || true
during=$(rss)
wait "$SLOW" 2>/dev/null || true
got=$(stat -c %s "$TV_DIR/slow.bin" 2>/dev/null || echo 0)
if [ "${quick%% *}" = 200 ] && [ "$got" -gt 1000000 ] && [ "$got" -lt 209715200 ] &&
    cmp -s -n "$got" "$TV_DIR/slow.bin" "$TV_DIR/tftp/big.bin"; then
    tv_log "ok: login.htm answered ($quick s) while the slow transfer had $got bytes"
else
    tv_fail "slow transfer: quick '$quick', $got bytes"
fi
if [ $((during - before)) -lt 51200 ]; then
    tv_log "ok: the exchange grew by $((during - before)) kB during the 200 MB transfer"
else
    tv_fail "the exchange grew by $((during - before)) kB during the transfer"
fi
grep -q "HTTP Request tftp/big.bin" "$TV_DIR"/log-*.txt && tv_log "ok: the disk file request is logged" ||
    tv_fail "no 'HTTP Request tftp/big.bin' log line"
kill -0 "$TV_PID" 2>/dev/null || tv_fail "tolvard ended"

tv_finish
