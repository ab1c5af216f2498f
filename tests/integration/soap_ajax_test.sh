#!/bin/bash
# SOAP over HTTP, the AJAX long polls and the file branches of the web
# server, with real peers in the test's own network namespace:
#   1. curl posts a SOAP envelope from loopback (a soap_trusted_ip address,
#      no session): answered by the SOAP interface as for the administrator
#      (a DBIndex with its Index), logged as without a session; from a second namespace over a veth pair: logged as
#      untrusted and redirected to the login page;
#   2. curl -T puts a phone file below "tftp/": written with tftp_write
#      "true" (200), refused with "false" (403, nothing written);
#   3. a python3 long-poll client holds "wait_for_im" of extension 40 while
#      curl (extension 41) sends "sendim" twice: the poll returns the later
#      message (sent within the delay after the first); a third poll of one
#      session ends the two held before it and gets the message;
#   4. curl fetches "pbx.tar" (tar -t), "certificate.cert" (certtool -i
#      --inder), "message.wav" (python3 wave), a letter graph (file).
. "$(dirname "$0")/lib.sh"
tv_require curl tar certtool file /usr/bin/python3
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
PORT=18290
NS2="tv-soap2-$$"
VETH="tvsoap$$"
cleanup_all() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_all EXIT

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W40="$(tv_web_password 40)"
W41="$(tv_web_password 41)"
[ -n "$ADMIN_PASS" ] && [ -n "$W40" ] && [ -n "$W41" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
ADMIN_MD5=$(printf '%s' "$ADMIN_PASS" | md5sum | cut -d' ' -f1)
write_config() {   # tftp_write
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><http_rate>1000</http_rate><pw_user>admin</pw_user><pw_pass>%s</pw_pass><soap_trusted_ip>127.0.0.1</soap_trusted_ip><tftp_write>%s</tftp_write><web_console_disabled>false</web_console_disabled></pbx-config>\n' \
        "$ADMIN_MD5" "$1" >"$TV_DIR/pbx.xml"
}
write_config true
mkdir -p "$TV_DIR/html" "$TV_DIR/tftp" "$TV_DIR/recordings" "$TV_DIR/messages" "$TV_DIR/certificates"
for page in login.htm reg_index.htm usr_index.htm; do
    printf '<html><body>page %s</body></html>\n' "$page" >"$TV_DIR/html/$page"
done
# A voicemail of extension 40 (account 1 of the default configuration).
/usr/bin/python3 - "$TV_DIR/recordings/m1.wav" <<'EOF'
import sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"\x00\x10" * 8000)
w.close()
EOF
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><user>1</user><filename>recordings/m1.wav</filename><new>true</new><callid>c-1</callid></row>' \
    >"$TV_DIR/messages/1.xml"
printf '2' >"$TV_DIR/messages/index.txt"
# A certificate row.
certtool --generate-privkey --rsa --bits 1024 --outfile "$TV_DIR/key.pem" >/dev/null 2>&1
printf 'cn = "soap.example"\nexpiration_days = 30\nca\n' >"$TV_DIR/cert.tmpl"
certtool --generate-self-signed --load-privkey "$TV_DIR/key.pem" --template "$TV_DIR/cert.tmpl" \
    --outfile "$TV_DIR/cert.pem" >/dev/null 2>&1 || tv_fail "certtool could not make a certificate"
{
    printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><public>'
    cat "$TV_DIR/cert.pem"
    printf '</public><subject>soap.example</subject></row>'
} >"$TV_DIR/certificates/1.xml"
printf '2' >"$TV_DIR/certificates/index.txt"

start() {
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
        --http-port "$PORT" --https-port 18643 --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port tcp "$PORT" || { TV_FAILED=1; exit 1; }
}
start
URL="http://127.0.0.1:$PORT"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
c() { tv_ns timeout 30 curl -s "$@" || true; }
login() {   # jar account password type
    rm -f "$1"
    c -c "$1" -b "$1" -o /dev/null "$URL/"
    c -c "$1" -b "$1" -o /dev/null -d "login=1&login_account=$2&login_password=$3&login_type=$4" "$URL/login.htm"
    grep -q session "$1" || tv_fail "login of $2"
}

# 1. SOAP from loopback and from a second namespace.
ENV='<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><DBIndex><Table>users</Table></DBIndex></soap:Body></soap:Envelope>'
out=$(c -o "$TV_DIR/soap.txt" -w '%{http_code} %{content_type}' -H 'Content-Type: text/xml; charset=utf-8' --data-binary "$ENV" "$URL/soap")
if [ "$out" = "200 application/xml" ] && grep -q '<sns:DBIndexResponse><Index>[0-9]*</Index>' "$TV_DIR/soap.txt" &&
    LOG | sip_has "SOAP: Request from IP address 127.0.0.1 without a session"; then
    tv_log "ok: SOAP from loopback answered by the SOAP interface as for the administrator"
else
    tv_fail "SOAP from loopback: $out $(cat "$TV_DIR/soap.txt")"
fi
ip netns add "$NS2"
ip link add "$VETH" type veth peer name "${VETH}b"
ip link set "$VETH" netns "$TV_NS"
ip link set "${VETH}b" netns "$NS2"
tv_ns ip addr add 10.233.0.1/24 dev "$VETH"
tv_ns ip link set "$VETH" up
ip netns exec "$NS2" ip addr add 10.233.0.2/24 dev "${VETH}b"
ip netns exec "$NS2" ip link set "${VETH}b" up
out=$(ip netns exec "$NS2" timeout 30 curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -H 'Content-Type: application/xml' \
    --data-binary "$ENV" "http://10.233.0.1:$PORT/soap" || true)
if [ "$out" = "302 http://10.233.0.1:$PORT/login.htm" ] &&
    LOG | sip_has "SOAP: Request from untrusted IP address 10.233.0.2"; then
    tv_log "ok: SOAP from the second namespace logged as untrusted and sent to the login page"
else
    tv_fail "SOAP from the second namespace: $out"
fi

# 2. Phone uploads.
printf 'phone-config-1\n' >"$TV_DIR/upload.cfg"
out=$(c -o /dev/null -w '%{http_code}' -T "$TV_DIR/upload.cfg" "$URL/tftp/phone1.cfg")
[ "$out" = 200 ] && cmp -s "$TV_DIR/upload.cfg" "$TV_DIR/tftp/phone1.cfg" && LOG | sip_has "PnP: Receive phone1.cfg:" &&
    tv_log "ok: curl -T wrote tftp/phone1.cfg with tftp_write true" || tv_fail "upload with tftp_write true: $out"
out=$(c -w '%{http_code}' "$URL/tftp/phone1.cfg")
[ "$out" = "phone-config-1
200" ] && tv_log "ok: the uploaded file comes back" || tv_fail "download of the upload: $out"

# 3. Long poll and instant message (before the restart: sessions live in memory).
J40="$TV_DIR/j40.txt"
J41="$TV_DIR/j41.txt"
login "$J40" 40 "$W40" auto
login "$J41" 41 "$W41" auto
S40=$(awk '$6 == "session" {print $7}' "$J40" | tail -1 | tr -d '"' | cut -d' ' -f1)
im_poll() {   # output file: one held wait_for_im of 40's session, printed as "status seconds body"
    tv_ns timeout 60 /usr/bin/python3 - "$PORT" "$S40" >"$1" 2>&1 <<'EOF2'
import http.client, sys, time
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=50)
start = time.time()
c.request("GET", "/ajax.htm?action=wait_for_im", headers={"Cookie": "session=" + sys.argv[2]})
r = c.getresponse()
print(r.status, round(time.time() - start, 1), r.read().decode().replace("\r", "").replace("\n", ""))
EOF2
}
im_poll "$TV_DIR/poll.txt" &
POLL=$!
# The exchange writes nothing when it holds a poll: a fixed moment for the
# held poll to arrive before the next one.
sleep 1.5
tv_ns timeout 60 curl -s -o /dev/null -b "$J40" "$URL/ajax.htm?action=wait_for_im" &
SECOND=$!
sleep 1   # the same: the second poll held before the third
# A session holds two polls; a third is taken as the poll of a page that
# replaced the one the first two came from: those two are answered now,
# without a message, and the third waits for it.
im_poll "$TV_DIR/third.txt" &
THIRD=$!
wait "$POLL" || true
wait "$SECOND" || true
poll=$(cat "$TV_DIR/poll.txt")
grep -q "^200 " <<<"$poll" && ! grep -q "<IM>[^<]" <<<"$poll" && awk '{ exit !($2 < 10) }' <<<"$poll" &&
    tv_log "ok: a third poll of one session ends the two held before it ($poll)" || tv_fail "the first poll after a third: $poll"
sent=$(c -b "$J41" -w '%{http_code}' "$URL/ajax.htm?action=sendim&im_dest=40&im_msg=lunch+at+12")
sent2=$(c -b "$J41" -w '%{http_code}' "$URL/ajax.htm?action=sendim&im_dest=40&im_msg=second")
wait "$THIRD" || true
third=$(cat "$TV_DIR/third.txt")
if [ "$sent" = 200 ] && [ "$sent2" = 200 ] && grep -q "^200 .*<IM>second</IM>" <<<"$third"; then
    tv_log "ok: the held wait_for_im poll returned the later message sent by sendim ($third)"
else
    tv_fail "long poll: sendim $sent, poll $third"
fi
none=$(c -b "$J41" -o /dev/null -w '%{http_code}' "$URL/ajax.htm?action=sendim&im_dest=77&im_msg=x")
[ "$none" = 000 ] && tv_log "ok: sendim to an unknown account gets no answer" || tv_fail "sendim to unknown: $none"

# 4. With tftp_write false a PUT is refused; the downloads.
tv_stop_tolvard
write_config false
start
printf 'phone-config-2\n' >"$TV_DIR/upload2.cfg"
out=$(c -o /dev/null -w '%{http_code}' -T "$TV_DIR/upload2.cfg" "$URL/tftp/phone2.cfg")
[ "$out" = 403 ] && [ ! -e "$TV_DIR/tftp/phone2.cfg" ] &&
    tv_log "ok: curl -T refused with 403 and nothing written with tftp_write false" || tv_fail "upload with tftp_write false: $out"
JA="$TV_DIR/ja.txt"
login "$JA" admin "$ADMIN_PASS" system
c -b "$JA" -o "$TV_DIR/pbx.tar" "$URL/pbx.tar"
tar -tf "$TV_DIR/pbx.tar" >"$TV_DIR/tar.txt" 2>&1 && grep -q 'pbx.xml' "$TV_DIR/tar.txt" &&
    tv_log "ok: pbx.tar lists $(wc -l <"$TV_DIR/tar.txt") members with tar -t" || tv_fail "pbx.tar: $(head -3 "$TV_DIR/tar.txt")"
c -b "$JA" -o "$TV_DIR/cert.der" "$URL/certificate.cert?id=1"
certtool -i --inder --infile "$TV_DIR/cert.der" 2>&1 | sip_has "CN=soap.example" &&
    tv_log "ok: certificate.cert reads with certtool -i --inder" || tv_fail "certificate.cert: $(certtool -i --inder --infile "$TV_DIR/cert.der" 2>&1 | head -3)"
login "$J40" 40 "$W40" auto
c -b "$J40" -o "$TV_DIR/msg.wav" "$URL/message.wav?msg=1"
wav=$(/usr/bin/python3 -c 'import sys,wave; w=wave.open(sys.argv[1]); print(w.getframerate(), w.getnframes())' "$TV_DIR/msg.wav" 2>&1 || true)
[ "$wav" = "8000 8000" ] && tv_log "ok: message.wav reads with python3 wave ($wav)" || tv_fail "message.wav: $wav"
login "$J41" 41 "$W41" auto
c -b "$J41" -o "$TV_DIR/other.wav" "$URL/message.wav?msg=1"
cmp -s "$TV_DIR/other.wav" "$TV_DIR/recordings/m1.wav" && tv_fail "another account got the message" ||
    tv_log "ok: another account's message.wav falls through"
c -o "$TV_DIR/graph.bmp" "$URL/performance/hello.bmp"
kind=$(file -b "$TV_DIR/graph.bmp")
grep -q "PC bitmap" <<<"$kind" && tv_log "ok: the letter graph is a bitmap ($kind)" || tv_fail "letter graph: $kind"
for bad in "images/../pbx.xml" "performance/%ff.bmp" "playback.wav?file=personal1/../../x" "message.wav?msg=-1"; do
    code=$(c -b "$J40" -o /dev/null -w '%{http_code}' "$URL/$bad")
    [ "$code" != 000 ] || tv_fail "no answer to $bad"
done
head -c 1048576 /dev/zero >"$TV_DIR/big.cfg"
big=$(c -o /dev/null -w '%{http_code}' -T "$TV_DIR/big.cfg" "$URL/tftp/big.cfg")
[ "$big" != 200 ] && [ ! -e "$TV_DIR/tftp/big.cfg" ] && tv_log "ok: a 1 MB PUT is refused ($big)" || tv_fail "1 MB PUT: $big"
kill -0 "$TV_PID" 2>/dev/null && tv_log "ok: bad input answered, the exchange still runs" || tv_fail "tolvard ended"
tv_finish
