#!/usr/bin/env bash
# The e-mail spool and SMTP client of a running tolvard against real SMTP
# servers, in a network namespace with loopback only. The start-up mail
# ("PBX Start" to setting email_list_performance) and spool files laid
# down before the start are what the e-mail thread delivers:
#   1. aiosmtpd without authentication takes three mails: "PBX Start"; a
#      voicemail notice whose "audio/wav" part names a messages row of type
#      "email": the attachment is byte-equal to recordings/msg7.wav and
#      accepted by soxi, the row and its file are gone afterwards; a mail
#      whose body holds a lone "." line and a line ".x" arrives whole (the
#      client dot-stuffs), its UTF-8 subject decoded by Python's email.
#   2. aiosmtpd with an authenticator offering PLAIN and LOGIN: the client
#      logs in with PLAIN as alice; the password never shows in the log.
#   3. aiosmtpd offering only LOGIN, with a 60-byte password: LOGIN works.
#   4. setting smtp_starttls "true" and a server that offers STARTTLS but
#      answers 454: "SMTP Server returned 454", the message stays in the
#      spool under its next attempt count.
#   5. a server whose greeting is one 1 MB line: "SMTP: Reply too long",
#      the message stays for another attempt; tolvard runs on.
#   6. a server name that dnsmasq (the namespace's only name server)
#      answers with NXDOMAIN: "SMTP: Cannot resolve nosuch.test:2525".
#   7. exim4 (GnuTLS) speaking TLS 1.0 with RC4 only: STARTTLS, and TLS
#      from the first byte on port 465 (setting smtp_starttls "tls"); exim
#      queues the mails and logs them as taken over TLS1.0 with ARCFOUR_128.
#   8. end to end: a sipp caller (42, digest authentication) leaves 41 a
#      3 s message through the mailbox (domain mailbox prefix "8"); 41's
#      email_address is set and email_vmail is "attach", so aiosmtpd gets
#      one mail whose subject
#      Python's email decodes, whose WAV attachment is byte-equal to
#      recordings/msg<N>.wav and accepted by soxi, and which has no lone
#      "." line.
# Usage: tests/integration/email_test.sh BUILD_DIR (needs python3-aiosmtpd,
# exim4-daemon-heavy, dnsmasq-base, sip-tester, espeak-ng, openssl, sox,
# iproute2; a missing tool or answer fails
# the test). Every wait is bounded; the namespace and the scratch directory
# are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require ip sox soxi openssl exim4 dnsmasq sipp espeak-ng
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
tv_netns_setup
tv_default_dir 41 2 || exit 1
# The mailbox of 41 (mailbox prefix "8", reached after 3 s of ringing) and
# its e-mail address, for the end-to-end part.
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column mb_prefix 8)$(column mb_timeout 3)$(column camp_enabled false)|" \
    "$TV_DIR/default.xml"
sed -i "s|$(column display_name 'Extension 41')|&$(column email_address 'vm41@example.com')$(column email_vmail attach)|" \
    "$TV_DIR/default.xml"
grep -q 'vm41@example.com' "$TV_DIR/default.xml" || { tv_fail "could not set the e-mail address of 41"; exit 1; }
# The voicemail page of the mail: the shipped template in the override
# directory, which holds until the stored files are registered.
mkdir -p "$TV_DIR/html" && cp "$ROOT/webfiles/email_voicemail.htm" "$TV_DIR/html/" ||
    { tv_fail "no voicemail template"; exit 1; }
PEER=""
EXIM_DIR=""

stop_peer() {
    if [ -n "$PEER" ]; then
        kill "$PEER" 2>/dev/null
        wait "$PEER" 2>/dev/null
    fi
    PEER=""
}
cleanup_email() {
    stop_peer
    [ -n "${DNSMASQ_PID:-}" ] && kill "$DNSMASQ_PID" 2>/dev/null
    [ -n "$EXIM_DIR" ] && rm -rf "$EXIM_DIR"
    rm -rf "/etc/netns/$TV_NS"
    [ -n "${EMAIL_TEST_KEEP:-}" ] && cp -r "$TV_DIR" "$EMAIL_TEST_KEEP"
    tv_cleanup
}
trap cleanup_email EXIT

# The settings file: the sender, the administrators' list and the server
# (default 127.0.0.1:2525), then the given elements.
write_settings() {   # elements [server]
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_from>pbx@localhost</email_from><email_list_performance>admin@example.com</email_list_performance><email_smtp>%s</email_smtp>%s</pbx-config>\n' \
        "${2:-127.0.0.1:2525}" "$1" >"$TV_DIR/pbx.xml"
}

# aiosmtpd on 127.0.0.1:2525 writing into a fresh directory MAILS.
start_peer() {   # name options...
    MAILS="$TV_DIR/mails-$1"
    shift
    mkdir -p "$MAILS"
    ip netns exec "$TV_NS" $PY "$HERE/email/smtp_peer.py" 2525 "$MAILS" "$@" >"$MAILS.out" 2>&1 &
    PEER=$!
    tv_wait_for 20 grep -q ready "$MAILS.out" || { tv_fail "the SMTP peer did not start"; cat "$MAILS.out"; return 1; }
}

# Restarts tolvard on these settings with a fresh log (earlier logs go to
# old/). The settings file is written once tolvard has stopped, since it
# writes the file itself.
RUN=0
restart_exchange() {   # elements [server]
    tv_stop_tolvard
    RUN=$((RUN + 1))
    mkdir -p "$TV_DIR/old"
    for f in "$TV_DIR"/log-*.txt; do [ -e "$f" ] && mv "$f" "$TV_DIR/old/run$RUN-$(basename "$f")"; done
    write_settings "$@"
    tv_start_default
}

logged() { grep -qF -- "$1" "$TV_DIR"/log-*.txt 2>/dev/null; }
mail_count() { ls "$MAILS"/*.eml 2>/dev/null | wc -l; }
mails_at_least() { [ "$(mail_count)" -ge "$1" ]; }
# The received mail with that subject (decoded).
mail_with() { $PY "$HERE/email/check_mail.py" --find "$MAILS" "$1"; }
spool_files() { (cd "$TV_DIR/spool" 2>/dev/null && ls *.msg 2>/dev/null | tr '\n' ' '); }
spool_empty() { [ -z "$(spool_files)" ]; }
retried_file() { ls "$TV_DIR/spool" 2>/dev/null | sip_has -- '-0[1-9].msg'; }

# --- spool files laid down before the first start -------------------------
mkdir -p "$TV_DIR/spool" "$TV_DIR/recordings" "$TV_DIR/messages"
chmod 700 "$TV_DIR/spool"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/recordings/msg7.wav" synth 1 sine 440 || tv_fail "sox"
cp "$TV_DIR/recordings/msg7.wav" "$TV_DIR/msg7-original.wav"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><user>1</user><from>42</from><type>email</type><filename>recordings/msg7.wav</filename><new>true</new></row>' \
    >"$TV_DIR/messages/7.xml"
printf '8' >"$TV_DIR/messages/index.txt"
printf 'From: <pbx@localhost>\r\nTo: <vm@example.com>\r\nSubject: Voicemail from 42\r\nContent-Type: multipart/mixed;boundary="b-0123456789abcdefghijklmnop"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--b-0123456789abcdefghijklmnop\r\nContent-Type: text/plain\r\n\r\nYou have a new message.\r\n\r\n--b-0123456789abcdefghijklmnop\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="msg7.wav"\r\nContent-Type: audio/wav\r\n\r\n7\r\n--b-0123456789abcdefghijklmnop--\r\n' \
    >"$TV_DIR/spool/0000101-00.msg"
printf 'From: <pbx@localhost>\r\nTo: <dots@example.com>\r\nSubject: Nachricht f\303\274r 42\r\nContent-Type: text/plain;charset=utf-8\r\n\r\nline one\r\n.\r\n.x\r\nlast' \
    >"$TV_DIR/spool/0000102-00.msg"
printf '102' >"$TV_DIR/spool/index.txt"

# --- 1. plain delivery ---------------------------------------------------------
start_peer plain || exit 1
restart_exchange "" || exit 1
tv_wait_for 60 mails_at_least 3 || tv_fail "plain: $(mail_count) of 3 mails arrived"
m=$(mail_with "PBX Start")
[ -n "$m" ] && out=$($PY "$HERE/email/check_mail.py" "$m" "PBX Start") || tv_fail "plain: PBX Start mail: ${out:-missing}"
m=$(mail_with "Voicemail from 42")
if [ -n "$m" ]; then
    out=$($PY "$HERE/email/check_mail.py" "$m" "Voicemail from 42" --wav "$TV_DIR/msg7-original.wav") ||
        tv_fail "plain: voicemail mail: $out"
    soxi "$m.wav" >/dev/null 2>&1 || tv_fail "plain: soxi refuses the attachment"
else
    tv_fail "plain: no voicemail mail"
fi
m=$(ls "$MAILS"/*.eml 2>/dev/null | while read -r f; do grep -q 'dots@example.com' "$f" && echo "$f"; done | head -1)
[ -n "$m" ] && out=$($PY "$HERE/email/check_mail.py" "$m" "Nachricht für 42" --body 'line one\r\n.\r\n.x\r\nlast\r\n') ||
    tv_fail "plain: dot mail: ${out:-missing}"
tv_wait_for 10 spool_empty || tv_fail "plain: spool not empty: $(spool_files)"
[ -e "$TV_DIR/messages/7.xml" ] && tv_fail "plain: the e-mail-only messages row stayed"
[ -e "$TV_DIR/recordings/msg7.wav" ] && tv_fail "plain: the e-mail-only recording stayed"
logged "Sucessfully sent email to <admin@example.com>" || tv_fail "plain: no success line"
stop_peer

# --- 2. AUTH PLAIN preferred ----------------------------------------------------
start_peer plain-auth --auth plain alice s3cret || exit 1
restart_exchange "<email_user>alice</email_user><email_pass>s3cret</email_pass>" || exit 1
tv_wait_for 60 mails_at_least 1 || tv_fail "auth plain: no mail"
grep -q '"auth": "PLAIN"' "$MAILS"/1.json 2>/dev/null && grep -q '"login": "alice"' "$MAILS"/1.json ||
    tv_fail "auth plain: $(cat "$MAILS"/1.json 2>/dev/null)"
grep -q 's3cret\|YWxpY2UAYWxpY2UAczNjcmV0' "$TV_DIR"/log-*.txt && tv_fail "auth plain: the password is in the log"
stop_peer

# --- 3. AUTH LOGIN with a long password -------------------------------------------
LONGPW=$(printf 'p%.0s' $(seq 60))
start_peer login-auth --auth login alice "$LONGPW" || exit 1
restart_exchange "<email_user>alice</email_user><email_pass>$LONGPW</email_pass>" || exit 1
tv_wait_for 60 mails_at_least 1 || tv_fail "auth login: no mail"
grep -q '"auth": "LOGIN"' "$MAILS"/1.json 2>/dev/null || tv_fail "auth login: $(cat "$MAILS"/1.json 2>/dev/null)"
stop_peer

# --- 4. 454 to STARTTLS ------------------------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$TV_DIR/peer.key" -out "$TV_DIR/peer.crt" -days 1 \
    -subj /CN=localhost >/dev/null 2>&1 || tv_fail "openssl req"
start_peer starttls-454 --starttls-454 "$TV_DIR/peer.crt" "$TV_DIR/peer.key" || exit 1
restart_exchange "<smtp_starttls>true</smtp_starttls>" || exit 1
tv_wait_for 60 logged "SMTP Server returned 454" || tv_fail "454: no log line"
tv_wait_for 10 retried_file || tv_fail "454: no retried file: $(spool_files)"
[ "$(mail_count)" -eq 0 ] || tv_fail "454: a mail arrived without TLS"
stop_peer

# --- 5. a 1 MB reply line ---------------------------------------------------------------------
ip netns exec "$TV_NS" $PY "$HERE/email/long_reply.py" 2525 >"$TV_DIR/long.out" 2>&1 &
PEER=$!
tv_wait_port tcp 2525 || tv_fail "the long-reply peer does not listen"
restart_exchange "" || exit 1
tv_wait_for 60 logged "SMTP: Reply too long" || tv_fail "long reply: no log line"
kill -0 "$TV_PID" 2>/dev/null || tv_fail "long reply: tolvard ended"
stop_peer

# --- 6. a name that does not resolve ----------------------------------------------------------
# ip netns exec puts this file over /etc/resolv.conf for the namespace.
mkdir -p "/etc/netns/$TV_NS"
echo "nameserver 127.0.0.2" >"/etc/netns/$TV_NS/resolv.conf"
sip_start_dnsmasq "$TV_NS" "$TV_DIR" --local=/test/ --log-queries
sip_wait_log "$TV_DIR/dnsmasq.log" started || true
restart_exchange "" "nosuch.test:2525" || exit 1
tv_wait_for 150 logged "SMTP: Cannot resolve nosuch.test:2525" || tv_fail "unresolvable: no log line"
grep -q 'nosuch.test' "$TV_DIR/dnsmasq.log" || tv_fail "unresolvable: dnsmasq was not asked"
kill "$DNSMASQ_PID" 2>/dev/null
DNSMASQ_PID=""

# --- 7. exim4 with TLS 1.0 and RC4 only: STARTTLS, then TLS from the first byte --------------------
# exim gives up root for parts of its work, so its directory is open to it.
EXIM_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-email-exim.XXXXXX)"
chmod 755 "$EXIM_DIR"
mkdir -p "$EXIM_DIR/spool" "$EXIM_DIR/log"
chmod 777 "$EXIM_DIR/spool" "$EXIM_DIR/log"
# The exchange's client checks the server's chain against the issuers of
# its certificates table: a CA of the test's own, trusted there, signs
# exim's certificate (SHA-1, RSA 1024, as the client reads them).
W="$EXIM_DIR"
printf '[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n' >"$W/req.cnf"
openssl genrsa -traditional -out "$W/ca.key" 1024 2>/dev/null &&
openssl req -config "$W/req.cnf" -x509 -new -sha1 -days 30 -key "$W/ca.key" -subj "/CN=mail-ca" -out "$W/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE 2>/dev/null &&
openssl genrsa -traditional -out "$W/peer.key" 1024 2>/dev/null &&
openssl req -config "$W/req.cnf" -new -key "$W/peer.key" -subj "/CN=127.0.0.1" -out "$W/peer.csr" 2>/dev/null &&
openssl x509 -req -sha1 -days 30 -in "$W/peer.csr" -CA "$W/ca.pem" -CAkey "$W/ca.key" -set_serial 0x2345 \
    -out "$W/peer.crt" 2>/dev/null || tv_fail "openssl could not make exim's certificates"
chmod 644 "$W/peer.key"
mkdir -p "$TV_DIR/certificates"
{ printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><subject>mail-ca</subject><type>server</type><public>'
  cat "$W/ca.pem"
  printf '</public></row>'; } >"$TV_DIR/certificates/1.xml"
printf '2' >"$TV_DIR/certificates/index.txt"
cat >"$EXIM_DIR/exim.conf" <<CONF
primary_hostname = localhost
spool_directory = $EXIM_DIR/spool
log_file_path = $EXIM_DIR/log/%slog
pid_file_path = $EXIM_DIR/exim.pid
daemon_smtp_ports = 2525 : 465
tls_on_connect_ports = 465
tls_advertise_hosts = *
tls_certificate = $EXIM_DIR/peer.crt
tls_privatekey = $EXIM_DIR/peer.key
tls_require_ciphers = NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL
queue_only = true
acl_smtp_rcpt = acl_check_rcpt
begin acl
acl_check_rcpt:
  accept
begin routers
all:
  driver = accept
  transport = to_file
begin transports
to_file:
  driver = appendfile
  file = $EXIM_DIR/mailbox
CONF
ip netns exec "$TV_NS" exim4 -C "$EXIM_DIR/exim.conf" -bdf -oX 2525:465 -oP "$EXIM_DIR/exim.pid" >"$EXIM_DIR/out.txt" 2>&1 &
PEER=$!
tv_wait_for 20 grep -q "daemon started" "$EXIM_DIR"/log/mainlog || { tv_fail "exim did not start"; cat "$EXIM_DIR/out.txt"; }
# Messages exim took over TLS 1.0 (its "<=" lines carry the TLS version).
exim_tls_count() { grep '<=' "$EXIM_DIR/log/mainlog" 2>/dev/null | grep -c 'X=TLS1.0'; }
exim_more_than() { [ "$(exim_tls_count)" -gt "$1" ]; }
restart_exchange "<smtp_starttls>true</smtp_starttls>" || exit 1
tv_wait_for 90 exim_more_than 0 || tv_fail "exim STARTTLS: no mail over TLS 1.0"
grep -rl "Subject: =?UTF-8?Q?PBX_Start?=" "$EXIM_DIR/spool/input" >/dev/null 2>&1 || tv_fail "exim STARTTLS: no PBX Start mail queued"
before=$(exim_tls_count)
restart_exchange "<smtp_starttls>tls</smtp_starttls>" "127.0.0.1" || exit 1
tv_wait_for 90 exim_more_than "$before" || tv_fail "exim TLS on 465: no mail over TLS 1.0"
grep '<=' "$EXIM_DIR/log/mainlog" | sip_has "X=TLS1.0:RSA_*ARCFOUR_128" || tv_fail "exim: not RC4: $(grep '<=' "$EXIM_DIR/log/mainlog" | tail -2)"
stop_peer

# --- 8. a voicemail message reaches an inbox -------------------------------------------------------
a="$TV_DIR/audio_en"
tv_make_prompts "$a" mb_this_is_the_mailbox_of="this is the mailbox of" bi_1=one bi_4=four \
    mb_leave_msg_after_tone="please leave a message after the tone" mb_thank_you_for_message="thank you" || exit 1
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/mb_beep.wav" synth 0.3 sine 1000 vol 0.5 || tv_fail "sox beep"
espeak-ng -w "$TV_DIR/speech.tmp.wav" "the quick brown fox jumps over the lazy dog again and again" &&
    sox "$TV_DIR/speech.tmp.wav" -r 8000 -c 1 -t ul "$TV_DIR/speech3.ul" trim 0 3 || tv_fail "speech"
greeting=0
for f in mb_this_is_the_mailbox_of bi_4 bi_1 mb_leave_msg_after_tone; do
    greeting=$(awk -v t="$greeting" -v d="$(soxi -D "$a/$f.wav")" 'BEGIN { print t + d }')
done
greeting_ms=$(awk -v t="$greeting" 'BEGIN { printf "%d", (t + 0.3 + 1.7) * 1000 }')
sed -e "s/GREETING_MS/$greeting_ms/" -e "s/TALK_MS/3000/" -e "s/speech.ul/speech3.ul/" \
    "$HERE/voicemail/uac_message.xml.in" >"$TV_DIR/uac_message.xml"
start_peer voicemail || exit 1
# The domain has no sender of its own: the system's is used.
restart_exchange "<email_global>true</email_global>" || exit 1
tv_wait_for 60 mails_at_least 1   # the start-up mail first
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac_message.xml" "127.0.0.1:5060" \
    -i 127.0.0.1 -p 5070 -mp 6400 -s 841 -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 \
    -nostdin -timeout 45s -timeout_error >"$TV_DIR/call-vm.out" 2>&1 </dev/null) ||
    { tv_fail "voicemail: the caller failed"; tail -20 "$TV_DIR/call-vm.out"; }
vm_mail() { grep -l 'vm41@example.com' "$MAILS"/*.eml 2>/dev/null | head -1; }
has_vm_mail() { [ -n "$(vm_mail)" ]; }
tv_wait_for 60 has_vm_mail || tv_fail "voicemail: no mail for 41"
m=$(vm_mail)
row=""
for f in "$TV_DIR"/messages/*.xml; do
    grep -q '<type>vmail</type>' "$f" 2>/dev/null && row=$(basename "$f" .xml)
done
if [ -n "$m" ] && [ -n "$row" ]; then
    out=$($PY "$HERE/email/check_mail.py" "$m" "Voicemail from *" --wav "$TV_DIR/recordings/msg$row.wav") &&
        soxi "$m.wav" >/dev/null 2>&1 || tv_fail "voicemail: $out (row $row)"
    [ "$(grep -c 'vm41@example.com' "$MAILS"/*.eml | awk -F: '{ s += ($2 > 0) } END { print s }')" = 1 ] ||
        tv_fail "voicemail: more than one mail for 41"
else
    tv_fail "voicemail: mail [$m] row [$row]"
fi
stop_peer

tv_finish
