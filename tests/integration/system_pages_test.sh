#!/bin/bash
# The administrator's system pages against real peers:
#   1. curl posts the forms with the session's token: an upload inside the
#      working directory is written, "../../etc/X", "/etc/X" and "a/../../X"
#      are refused; the host commands reach host control, which refuses them
#      outside an appliance build;
#   2. openssl makes a CA, an RSA key and a server certificate for pbx.test:
#      gnutls-cli (TLS 1.0, RC4, the CA as its only trust) fails to verify the
#      HTTPS port before "importcert" and passes right after it;
#   3. sipp in a second namespace over a veth pair: its OPTIONS is answered,
#      refused after "addaccess" of its /32 as black, answered after "da";
#   4. headless Chromium (web_login/browser.py) loads the translation editor,
#      changes one text and saves it; the next page shows it, the shipped text
#      stays readable; xmllint checks the editor's answers and the settings
#      file;
#   5. a music-on-hold WAV upload and a refused name; the settings form
#      refuses a line break in dns_domain_name; "savetar" restores a backup
#      with the session id shortened in the log.
# Usage: system_pages_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip openssl gnutls-cli sipp xmllint cmp
DEVTOOLS=19261
TLS_PORT=443
PRIO="NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL"
NS2="tv-sys2-$$"
VETH="tvsys$$"
cleanup_all() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_all EXIT

tv_netns_setup
tv_default_dir 40 1 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
[ -n "$ADMIN_PASS" ] || { tv_fail "no administrator password in passwords.txt"; exit 1; }
# The ports of the settings (80, 443): a restore that keeps them keeps the
# listeners.
tv_start_default || exit 1
tv_wait_port tcp 80 && tv_wait_port tcp "$TLS_PORT" || { tv_fail "the web ports never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
count() { LOG | grep -cF -- "$1" || true; }
more_than() { [ "$(count "$1")" -gt "$2" ]; }
JAR="$TV_DIR/admin.jar"
c() { tv_ns timeout 30 curl -s -b "$JAR" "$@" || true; }

tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/" || true
out=$(tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "login_account=admin" --data-urlencode "login_password=$ADMIN_PASS" -d "login=1&login_type=system" \
    "$URL/login.htm" || true)
[ "$out" = "$URL/reg_index.htm" ] || { tv_fail "administrator login: $out"; exit 1; }
SESSION=$(awk '$6 == "session" {print $7}' "$JAR" | tail -1 | tr -d '"' | cut -d' ' -f1)
c -o "$TV_DIR/maintenance.html" "$URL/reg_maintenance.htm"
TOKEN=$(sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/maintenance.html" | sort -u)
[ ${#TOKEN} = 32 ] || { tv_fail "no form token on reg_maintenance.htm: $(head -c 400 "$TV_DIR/maintenance.html")"; exit 1; }
# post page line-to-wait-for curl-args...: posts to the page that carries the
# form, with the token, and waits for the line.
post() {
    local page="$1" line="$2" n
    shift 2
    n=$(count "$line")
    c -o /dev/null "$@" -F "form_token=$TOKEN" "$URL/$page"
    tv_wait_for 10 more_than "$line" "$n"
}

# 1. Uploads and host commands.
printf 'uploaded text' >"$TV_DIR/up.txt"
post reg_configure.htm "Uploaded file html/extra.txt (13 bytes)" -F upload=1 -F name=html/extra.txt -F "file=@$TV_DIR/up.txt" &&
    cmp -s "$TV_DIR/up.txt" "$TV_DIR/html/extra.txt" && tv_log "ok: upload inside the working directory" ||
    tv_fail "upload of html/extra.txt"
X="tv-system-$$"   # a name nobody else uses, so its absence means something
for bad in "../../etc/$X" "/etc/$X" "a/../../$X"; do
    post reg_configure.htm "Upload: $bad refused, not a path inside the working directory" -F upload=1 -F "name=$bad" \
        -F "file=@$TV_DIR/up.txt" && tv_log "ok: upload to $bad refused" || tv_fail "upload to $bad"
done
[ ! -e "/etc/$X" ] && [ ! -e "$(dirname "$TV_DIR")/$X" ] && [ ! -e "$(dirname "$TV_DIR")/etc/$X" ] ||
    tv_fail "an upload left the working directory"
for key in restart shutdown pbxstop pbxrestart upgradepbx restartsysservice; do
    page=reg_maintenance.htm; [ "$key" = upgradepbx ] && page=reg_update.htm
    post "$page" "refused, not an appliance build" -F "$key=1" || tv_fail "$key did not reach host control"
done
[ "$(count "refused, not an appliance build")" = 6 ] && tv_log "ok: six host commands, host control refused each once" ||
    tv_fail "host control lines: $(LOG | grep -c "Host control")"

# 2. A certificate imported and served at once.
CNF="$HERE/system_pages/openssl.cnf"
openssl genrsa -traditional -out "$TV_DIR/ca.key" 2048 2>/dev/null &&
    openssl req -new -x509 -config "$CNF" -key "$TV_DIR/ca.key" -subj "/CN=Test CA" -extensions ca_ext -days 30 \
        -out "$TV_DIR/ca.pem" &&
    openssl genrsa -traditional -out "$TV_DIR/server.key" 2048 2>/dev/null &&
    openssl req -new -config "$CNF" -key "$TV_DIR/server.key" -subj "/CN=pbx.test" -out "$TV_DIR/server.csr" &&
    openssl x509 -req -in "$TV_DIR/server.csr" -CA "$TV_DIR/ca.pem" -CAkey "$TV_DIR/ca.key" -CAcreateserial \
        -extfile "$CNF" -extensions server_ext -days 30 -out "$TV_DIR/server.pem" 2>/dev/null ||
    { tv_fail "openssl could not make the certificates"; exit 1; }
cat "$TV_DIR/server.pem" "$TV_DIR/ca.pem" >"$TV_DIR/chain.pem"
tls() {
    echo | tv_ns timeout 20 gnutls-cli --priority "$PRIO" --x509cafile "$TV_DIR/ca.pem" --sni-hostname pbx.test \
        --verify-hostname pbx.test -p "$TLS_PORT" 127.0.0.1 >"$TV_DIR/tls.out" 2>&1
}
tls && tv_fail "the CA's certificate verified before the import: $(tail -5 "$TV_DIR/tls.out")" ||
    tv_log "ok: before the import the HTTPS port fails verification against the test CA"
post reg_certificate.htm "Certificate for pbx.test imported as domain" -F importcert=1 -F type=domain -F "public=<$TV_DIR/chain.pem" \
    -F "private=<$TV_DIR/server.key" || tv_fail "importcert: $(LOG | grep -i certif | tail -3)"
tls && grep -q "pbx.test" "$TV_DIR/tls.out" && tv_log "ok: after the import gnutls-cli verifies pbx.test on the HTTPS port" ||
    tv_fail "after the import: $(grep -E "Status|verif|Error|\*\*\*" "$TV_DIR/tls.out" | head -5)"
grep -rqF "BEGIN RSA PRIVATE KEY" "$TV_DIR/certificates" && [ -z "$(find "$TV_DIR/certificates" -name '*.xml' -perm /077)" ] &&
    tv_log "ok: the certificate row with its key is readable by the owner only" || tv_fail "certificate row files"
LOG | grep -qF "BEGIN RSA PRIVATE KEY" && tv_fail "the private key is in the log"

# 3. The access list against sipp from a second namespace.
ip netns add "$NS2"
ip netns exec "$NS2" ip link set lo up
ip link add "$VETH" type veth peer name "${VETH}b"
ip link set "$VETH" netns "$TV_NS"
ip link set "${VETH}b" netns "$NS2"
tv_ns ip addr add 10.233.7.1/24 dev "$VETH"
tv_ns ip link set "$VETH" up
ip netns exec "$NS2" ip addr add 10.233.7.2/24 dev "${VETH}b"
ip netns exec "$NS2" ip link set "${VETH}b" up
options() {
    (cd "$TV_DIR" && timeout 20 ip netns exec "$NS2" sipp -sf "$HERE/system_pages/options.xml" 10.233.7.1:5060 \
        -i 10.233.7.2 -p 15071 -m 1 -timeout 6s -timeout_error -nostdin >"$TV_DIR/sipp.out" 2>&1 </dev/null)
}
tv_wait_for 10 options && tv_log "ok: OPTIONS from 10.233.7.2 answered" || tv_fail "OPTIONS before the entry"
post reg_access.htm "" -F addaccess=1 -F ip=10.233.7.2 -F netmask=32 -F type=false
ROW=$(grep -lF "10.233.7.2" "$TV_DIR"/accesslist/*.xml 2>/dev/null | head -1)
[ -n "$ROW" ] || { tv_fail "no accesslist row for 10.233.7.2"; exit 1; }
options && tv_fail "OPTIONS answered while black-listed" || tv_log "ok: OPTIONS refused after addaccess of 10.233.7.2/32 black"
ID=$(basename "$ROW" .xml)
c -o /dev/null -F "da=$ID" -F "form_token=$TOKEN" "$URL/reg_access.htm"
[ ! -e "$ROW" ] && options && tv_log "ok: answered again after da=$ID" || tv_fail "OPTIONS after da"
for bad in "10.1.1.1 33" "10.1.1.1 -1" "10.1.1.1 x"; do
    set -- $bad
    c -o /dev/null -F addaccess=1 -F "ip=$1" -F "netmask=$2" -F type=false -F "form_token=$TOKEN" "$URL/reg_access.htm"
done
grep -lF "10.1.1.1" "$TV_DIR"/accesslist/*.xml >/dev/null 2>&1 && tv_fail "an invalid netmask was stored" ||
    tv_log "ok: netmasks 33, -1 and x stored nothing"

# 4. The translation editor in the browser.
tv_chromium_start 200 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
grep -q "^url $URL/reg_index.htm" <<<"$out" || { tv_fail "browser login: $out"; exit 1; }
ACT="(function () { var f = document.getElementById('translation_form'); f.page.value = 'reg_system.htm';
  f.lang.value = 'en'; document.getElementById('load_translation').click(); return 1; })()"
READY="(function () { var v = document.getElementById('content').value;
  return v.indexOf('heading: System') >= 0 ? v.split('\\n').length : 0; })()"
SUBMIT="(function () { var t = document.getElementById('content');
  t.value = t.value.replace('heading: System', 'heading: Engine room');
  document.getElementById('save_translation').click(); return 1; })()"
out=$(B steps "$URL/reg_translation.htm" "$ACT" "$READY" "$SUBMIT")
grep -q "^ready [0-9]" <<<"$out" || tv_fail "the editor never loaded the texts: $out"
out=$(B open "$URL/reg_system.htm")
grep -q "Engine room" <<<"$out" && tv_log "ok: the edited heading shows on reg_system.htm" ||
    tv_fail "the edit is not on the page: $(head -c 300 <<<"$out")"
c -o "$TV_DIR/current.xml" "$URL/ajax.htm?action=load_translation&page=reg_system.htm&lang=en"
c -o "$TV_DIR/shipped.xml" "$URL/ajax.htm?action=load_translation&page=reg_system.htm&lang=en&default=true"
c -o "$TV_DIR/template.xml" "$URL/ajax.htm?action=load_template&page=reg_moh.htm"
xmllint --noout "$TV_DIR/current.xml" "$TV_DIR/shipped.xml" "$TV_DIR/template.xml" &&
    grep -q "heading: Engine room" "$TV_DIR/current.xml" && grep -q "heading: System" "$TV_DIR/shipped.xml" &&
    grep -q "&lt;title&gt;" "$TV_DIR/template.xml" &&
    tv_log "ok: the editor's answers are well-formed; current and shipped texts differ as saved" ||
    tv_fail "editor answers: $(head -c 300 "$TV_DIR/current.xml")"
[ ! -e "$TV_DIR/dict.txt" ] && tv_log "ok: without write_dict the dictionary lives in the webpages table only" ||
    tv_fail "dict.txt was written"
c -o /dev/null "$URL/ajax.htm?action=load_translation&page=reg_system.htm&lang=zz"
tv_wait_for 5 more_than "Language zz not found in dictionary" 0 || tv_fail "unknown language not logged"

# 5. Music on hold, the settings form and a restore.
"$PY" - "$TV_DIR/hold.wav" <<'PYEOF'
import sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"\x00\x10" * 800)
w.close()
PYEOF
post reg_moh.htm "MoH: audio_moh/hold.wav is has been created on the PBX" -F savemoh=1 -F name=Hold -F type=file \
    -F file=hold.wav -F "upload=@$TV_DIR/hold.wav" && cmp -s "$TV_DIR/hold.wav" "$TV_DIR/audio_moh/hold.wav" &&
    tv_log "ok: a music-on-hold WAV upload is written below audio_moh" || tv_fail "music-on-hold upload"
post reg_moh.htm "MoH: ../hold.wav is not a file name inside the audio_moh folder" -F savemoh=1 -F name=Bad -F type=file \
    -F file=../hold.wav -F "upload=@$TV_DIR/hold.wav" && tv_log "ok: a music-on-hold name leaving its folder is refused" ||
    tv_fail "music-on-hold name ../hold.wav"
c -o /dev/null --data-urlencode "dns_domain_name=evil.example
forwarders { 6.6.6.6; };" -d "dns_forwarder1=9.9.9.9&save=1&form_token=$TOKEN" "$URL/reg_settings.htm"
tv_wait_for 10 more_than "Settings: value of dns_domain_name refused" 0 &&
    xmllint --noout "$TV_DIR/pbx.xml" && grep -q "9.9.9.9" "$TV_DIR/pbx.xml" && ! grep -q "6.6.6.6" "$TV_DIR/pbx.xml" &&
    ! grep -rq "6.6.6.6" "$TV_DIR/host" && tv_log "ok: a line break in dns_domain_name is refused, the rest stored" ||
    tv_fail "settings form: $(grep -o '<dns_[a-z0-9_]*>[^<]*' "$TV_DIR/pbx.xml")"
c -o "$TV_DIR/backup.tar" "$URL/pbx.tar"
SIZE=$(stat -c %s "$TV_DIR/backup.tar")
[ "$SIZE" -gt 1000 ] || tv_fail "backup of $SIZE bytes"
SHORT="${SESSION:0:4}..."
post reg_config.htm "Restore config ($SIZE bytes, session=$SHORT)" -F savetar=1 -F "tar=@$TV_DIR/backup.tar;type=application/x-tar" &&
    tv_log "ok: savetar logs the archive's size and the shortened session id" || tv_fail "savetar line"
LOG | grep -qF "$SESSION" && tv_fail "a whole session id is in the log"
tv_wait_for 20 more_than "Restart" 0 || tv_fail "no restart after the restore"
code=$(c -o /dev/null -w '%{http_code}' "$URL/reg_index.htm")
[ "$code" = 200 ] && tv_log "ok: the web server answers the session after the restore" || tv_fail "after the restore: $code"
tv_finish
