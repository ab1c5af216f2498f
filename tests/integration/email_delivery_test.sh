#!/usr/bin/env bash
# E-mail that is never lost silently: the delivery thread of a running
# tolvard against aiosmtpd, in a network namespace with loopback only. The
# back-off pauses are shortened through the test-only environment variable
# TOLVARD_TEST_EMAIL_RETRY ("first_ms,max_ms"), so the script runs in
# seconds; each phase restarts tolvard on its own spool:
#   1. server down, then back: three queued mails; the first is tried again
#      and again ("Connection refused", the attempt count rising, the other
#      two untouched); once aiosmtpd listens all three arrive in spool order.
#   2. 421 to MAIL, then 250: the mail is tried again and delivered; the log
#      has the 421 with its text.
#   3. 550 to RCPT: the mail is given up at once, logged at level 1 with
#      recipient, subject and the server's answer, and kept in spool/failed/.
#   4. the connection dropped after the message text: tried again, delivered;
#      the log names the closed connection.
#   5. STARTTLS refused by a current TLS stack (Python's, TLS 1.2 and later):
#      the log names the failed TLS handshake (the alert when the server
#      sends one, else that it closed the connection), never
#      "Connection refused"; the mail stays in the spool.
#   6. a voicemail kept only for its e-mail ("0000001-50.msg" naming row 7
#      of type "email", recordings/msg7.wav) whose tries are used up (the file
#      two days old) at a closed port: the mail goes to spool/failed/, the
#      row stays as a new "vmail" message, the recording stays, extension
#      41's message-waiting count shows it and the log says so.
#   7. a wrong password: "authentication refused: 535 ..." and the mail in
#      spool/failed/; neither the password nor its AUTH PLAIN token logged.
#   8. a server address without a route: "no route to 192.0.2.1:25", the
#      mail kept.
# Usage: tests/integration/email_delivery_test.sh BUILD_DIR (needs
# python3-aiosmtpd, openssl, iproute2; a missing tool or answer fails the
# test). Every wait is bounded.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require ip openssl
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
tv_netns_setup
tv_default_dir 41 2 || exit 1
export TOLVARD_TEST_EMAIL_RETRY="300,1200"
PEER=""

stop_peer() {
    if [ -n "$PEER" ]; then
        kill "$PEER" 2>/dev/null
        wait "$PEER" 2>/dev/null
    fi
    PEER=""
}
cleanup_delivery() {
    stop_peer
    [ -n "${EMAIL_TEST_KEEP:-}" ] && cp -r "$TV_DIR" "$EMAIL_TEST_KEEP"
    tv_cleanup
}
trap cleanup_delivery EXIT

# aiosmtpd on 127.0.0.1:2526 writing into a fresh directory MAILS.
start_peer() {   # name options...
    MAILS="$TV_DIR/mails-$1"
    shift
    mkdir -p "$MAILS"
    ip netns exec "$TV_NS" $PY "$HERE/email/smtp_peer.py" 2526 "$MAILS" "$@" >"$MAILS.out" 2>&1 &
    PEER=$!
    tv_wait_for 20 grep -q ready "$MAILS.out" || { tv_fail "the SMTP peer did not start"; cat "$MAILS.out"; return 1; }
}

# Restarts tolvard on a fresh spool and log with these settings.
RUN=0
restart_exchange() {   # elements [server]
    tv_stop_tolvard
    RUN=$((RUN + 1))
    mkdir -p "$TV_DIR/old/$RUN"
    for f in "$TV_DIR"/log-*.txt; do [ -e "$f" ] && mv "$f" "$TV_DIR/old/$RUN/"; done
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_from>pbx@localhost</email_from><email_smtp>%s</email_smtp>%s</pbx-config>\n' \
        "${2:-127.0.0.1:2526}" "$1" >"$TV_DIR/pbx.xml"
    tv_start_default
}
# A plain mail in the spool (before the start).
spool_mail() {   # number subject
    printf 'From: <pbx@localhost>\r\nTo: <user@example.com>\r\nSubject: %s\r\nContent-Type: text/plain\r\n\r\nmail %s\r\n' \
        "$2" "$2" >"$TV_DIR/spool/$(printf '%07d' "$1")-00.msg"
    printf '%s' "$1" >"$TV_DIR/spool/index.txt"
}
# The spool is laid down while no tolvard runs, so that no e-mail thread
# takes a mail meant for the next phase.
new_spool() { tv_stop_tolvard; rm -rf "$TV_DIR/spool" && mkdir -p "$TV_DIR/spool" && chmod 700 "$TV_DIR/spool"; }
logged() { grep -qF -- "$1" "$TV_DIR"/log-*.txt 2>/dev/null; }
mail_count() { ls "$MAILS"/*.eml 2>/dev/null | wc -l; }
mails_at_least() { [ "$(mail_count)" -ge "$1" ]; }
# The names from one directory read: "ls *.msg" looked each name up again,
# and a retry's rename between the two made a kept mail look gone.
spool_files() { (cd "$TV_DIR/spool" 2>/dev/null && shopt -s nullglob && f=(*.msg) && [ ${#f[@]} -gt 0 ] && printf '%s ' "${f[@]}"); }
spool_empty() { [ -z "$(spool_files)" ]; }
subject_of() { sed -n 's/^Subject: *//p' "$MAILS/$1.eml" | tr -d '\r'; }

# --- 1. server down for a while, then back -----------------------------------
new_spool
spool_mail 1 first
spool_mail 2 second
spool_mail 3 third
restart_exchange "" || exit 1
tv_wait_for 20 logged "SMTP: Connection refused on 127.0.0.1:2526" || tv_fail "down: no refused line"
tv_wait_for 20 logged "(connection refused by 127.0.0.1:2526); try 3 failed" || tv_fail "down: no third try"
# Only the first mail is tried; by now it has three tries or more.
echo "$(spool_files)" | sip_has -E '^0000001-(0[3-9]|[1-4][0-9]|50)\.msg 0000002-00\.msg 0000003-00\.msg $' ||
    tv_fail "down: spool $(spool_files)"
start_peer back || exit 1
tv_wait_for 20 mails_at_least 3 || tv_fail "back: $(mail_count) of 3 mails"
[ "$(subject_of 1) $(subject_of 2) $(subject_of 3)" = "first second third" ] ||
    tv_fail "back: order $(subject_of 1) $(subject_of 2) $(subject_of 3)"
tv_wait_for 10 spool_empty || tv_fail "back: spool $(spool_files)"
stop_peer

# --- 2. 421, then 250 ----------------------------------------------------------------
new_spool
spool_mail 1 busy
start_peer 421 --mail-421 1 || exit 1
restart_exchange "" || exit 1
tv_wait_for 20 mails_at_least 1 || tv_fail "421: no mail"
logged "MAIL FROM refused: 421 4.3.2 Service not available, try later); try 1 failed" || tv_fail "421: no reason line"
tv_wait_for 10 spool_empty || tv_fail "421: spool $(spool_files)"
stop_peer

# --- 3. 550 to RCPT -----------------------------------------------------------------
new_spool
spool_mail 1 nobody
start_peer 550 --rcpt-550 || exit 1
restart_exchange "" || exit 1
tv_wait_for 20 logged 'SMTP: Gave up the e-mail to <user@example.com>, subject "nobody", after 1 tries: RCPT TO refused: 550 5.1.1 No such user here; the server'"'"'s last answer: 550 5.1.1 No such user here; kept as spool/failed/0000001-00.msg' ||
    tv_fail "550: no give-up line"
grep -F 'SMTP: Gave up the e-mail' "$TV_DIR"/log-*.txt | sip_has '^\[1\] ' || tv_fail "550: the give-up line is not at level 1"
[ -s "$TV_DIR/spool/failed/0000001-00.msg" ] || tv_fail "550: not in spool/failed"
spool_empty || tv_fail "550: spool $(spool_files)"
[ "$(mail_count)" -eq 0 ] || tv_fail "550: a mail arrived"
stop_peer

# --- 4. the connection dropped after the message text ------------------------------------
new_spool
spool_mail 1 dropped
start_peer drop --drop-data 1 || exit 1
restart_exchange "" || exit 1
tv_wait_for 20 mails_at_least 1 || tv_fail "drop: no mail"
logged "(connection closed by 127.0.0.1:2526 during message text); try 1 failed" || tv_fail "drop: no reason line"
tv_wait_for 10 spool_empty || tv_fail "drop: spool $(spool_files)"
stop_peer

# --- 5. STARTTLS against a current TLS stack --------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$TV_DIR/peer.key" -out "$TV_DIR/peer.crt" -days 1 \
    -subj /CN=localhost >/dev/null 2>&1 || tv_fail "openssl req"
new_spool
spool_mail 1 secret
start_peer tls --starttls "$TV_DIR/peer.crt" "$TV_DIR/peer.key" || exit 1
restart_exchange "<smtp_starttls>true</smtp_starttls>" || exit 1
tv_wait_for 20 logged "SMTP: TLS handshake with 127.0.0.1:2526 failed: the server" ||
    tv_fail "tls: no handshake line: $(grep 'SMTP' "$TV_DIR"/log-*.txt | tail -5)"
logged "SMTP: Connection refused" && tv_fail "tls: logged as a refused connection"
ls "$TV_DIR/spool" | grep -v -- '-00.msg' | sip_has '.msg$' || tv_fail "tls: the mail is not kept for another try: $(spool_files)"
[ "$(mail_count)" -eq 0 ] || tv_fail "tls: a mail arrived"
grep -h 'TLS handshake' "$TV_DIR"/log-*.txt | head -1
stop_peer

# --- 6. a voicemail kept only for its e-mail, its tries used up ----------------------------
new_spool
mkdir -p "$TV_DIR/recordings" "$TV_DIR/messages"
printf 'RIFF' >"$TV_DIR/recordings/msg7.wav"
head -c 8000 /dev/zero >>"$TV_DIR/recordings/msg7.wav"
owner=$(grep -l '<name>41</name>' "$TV_DIR"/users/*.xml 2>/dev/null | head -1 | xargs -r basename | sed 's/\.xml$//')
[ -n "$owner" ] || owner=1
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><user>%s</user><from>42</from><type>email</type><filename>recordings/msg7.wav</filename><new>true</new></row>' \
    "$owner" >"$TV_DIR/messages/7.xml"
printf '8' >"$TV_DIR/messages/index.txt"
printf 'From: <pbx@localhost>\r\nTo: <vm@example.com>\r\nSubject: Voicemail from 42\r\nContent-Type: multipart/mixed;boundary="b-0123456789abcdefghijklmnop"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--b-0123456789abcdefghijklmnop\r\nContent-Type: text/plain\r\n\r\nYou have a new message.\r\n\r\n--b-0123456789abcdefghijklmnop\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="msg7.wav"\r\nContent-Type: audio/wav\r\n\r\n7 true\r\n--b-0123456789abcdefghijklmnop--\r\n' \
    >"$TV_DIR/spool/0000001-50.msg"
touch -d '2 days ago' "$TV_DIR/spool/0000001-50.msg"
printf '1' >"$TV_DIR/spool/index.txt"
restart_exchange "" || exit 1
tv_wait_for 30 logged "SMTP: The e-mail of message 7 was given up; its recording recordings/msg7.wav stays in the mailbox" ||
    tv_fail "voicemail: no keep line"
logged 'SMTP: Gave up the e-mail to <vm@example.com>, subject "Voicemail from 42", after 51 tries: connection refused by 127.0.0.1:2526' ||
    tv_fail "voicemail: no give-up line"
[ -s "$TV_DIR/spool/failed/0000001-50.msg" ] || tv_fail "voicemail: not in spool/failed"
[ "$(stat -c %s "$TV_DIR/recordings/msg7.wav" 2>/dev/null)" = 8004 ] || tv_fail "voicemail: the recording is gone"
row_kept() { grep -q '<type>vmail</type>' "$TV_DIR/messages/7.xml" 2>/dev/null && grep -q '<new>true</new>' "$TV_DIR/messages/7.xml"; }
tv_wait_for 10 row_kept || tv_fail "voicemail: row 7 is $(cat "$TV_DIR/messages/7.xml" 2>/dev/null)"
mwi_lit() { grep -qF '<vm_indicator>1/0 (0/0)</vm_indicator>' "$TV_DIR"/extensions/*.xml 2>/dev/null; }
tv_wait_for 10 mwi_lit || tv_fail "voicemail: no message-waiting count 1/0 for 41"

# --- 7. authentication refused: the code, never the password -----------------------------
new_spool
spool_mail 1 login
start_peer auth --auth plain alice s3cret --auth-refuse || exit 1
restart_exchange "<email_global>true</email_global><email_user>alice</email_user><email_pass>wr0ngpw</email_pass>" || exit 1
tv_wait_for 20 logged 'after 1 tries: authentication refused: 535' ||
    tv_fail "auth: no give-up line: $(grep -h 'SMTP' "$TV_DIR"/log-*.txt | tail -3)"
token=$(printf 'alice\0alice\0wr0ngpw' | base64)
grep -q "wr0ngpw\|$token" "$TV_DIR"/log-*.txt && tv_fail "auth: the password is in the log"
[ -s "$TV_DIR/spool/failed/0000001-00.msg" ] || tv_fail "auth: not in spool/failed"
stop_peer

# --- 8. no route to the server (the namespace has loopback only) ---------------------------
new_spool
spool_mail 1 unrouted
restart_exchange "" "192.0.2.1:25" || exit 1
tv_wait_for 20 logged "(no route to 192.0.2.1:25); try 1 failed" ||
    tv_fail "no route: $(grep -h 'SMTP' "$TV_DIR"/log-*.txt | tail -3)"
# Gone would be for good (sent or set aside), so a short wait is no
# leniency; it only steps over a directory read during a rename.
spool_kept() { [ -n "$(spool_files)" ]; }
tv_wait_for 2 spool_kept || tv_fail "no route: the mail is gone"

tv_finish
