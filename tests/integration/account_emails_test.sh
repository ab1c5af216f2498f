#!/usr/bin/env bash
# The voicemail and missed-call e-mails of a running tolvard, built from the
# shipped templates, against real peers in a network namespace with
# loopback only:
#   1. a sipp caller (42, whose display name is "<b>Eve & Co</b>") leaves
#      41 a 3 s message through the mailbox; 41 has an e-mail address,
#      email_vmail "attach", vmail_option "keep" and reads German.
#      aiosmtpd receives one mail, checked by email/check_template_mail.py:
#      the subject decodes and is the page's title, the HTML part decodes
#      from Base64, is German and passes tidy -q -e (and xmllint --html),
#      no template brace is left, the time and length of the message show, the
#      caller's name shows as text (no <b> element), and the WAV
#      attachment equals the message file.
#   2. a Python http.server (setting soap_mailbox_file) receives one
#      MailboxFile post for the message: "SOAPAction: MailboxFile",
#      "Content-Type: text/xml", a body that passes xmllint and names the
#      message's Call-ID, file and purpose "mailbox".
#   3. the same caller hangs up while the mailbox greets: 41 gets the
#      missed-call mail, single-part HTML, German, with the same checks.
# Not covered here (unit tests only): the welcome, status, mailbox-full and
# black-list mails, the "delete"/"read" options and call recordings.
# Usage: tests/integration/account_emails_test.sh BUILD_DIR (needs
# python3-aiosmtpd, libxml2-utils, sip-tester, espeak-ng, sox, iproute2; a
# missing tool or answer fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require ip sox soxi sipp espeak-ng xmllint cmp tidy
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
tv_netns_setup
tv_default_dir 41 2 || exit 1
PEERS=()
cleanup_account_emails() {
    local p
    for p in "${PEERS[@]}"; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    [ -n "${ACCOUNT_EMAILS_KEEP:-}" ] && cp -r "$TV_DIR" "$ACCOUNT_EMAILS_KEEP"
    tv_cleanup
}
trap cleanup_account_emails EXIT

# The domain's mailbox prefix "8" and 3 s before the mailbox answers; 41's
# address and voicemail style; 42's display name with markup and "&".
sed -i "s|<SetEntry table=\"domains\" row=\"1\">|&$(column mb_prefix 8)$(column mb_timeout 3)$(column camp_enabled false)|" \
    "$TV_DIR/default.xml"
sed -i "s|$(column display_name 'Extension 41')|&$(column email_address 'vm41@example.com')$(column email_vmail attach)$(column vmail_option keep)$(column lang_web de)|" \
    "$TV_DIR/default.xml"
sed -i "s|$(column display_name 'Extension 42')|$(column display_name '\&lt;b\&gt;Eve \&amp; Co\&lt;/b\&gt;')|" \
    "$TV_DIR/default.xml"
grep -q 'vm41@example.com' "$TV_DIR/default.xml" && grep -q '&lt;b&gt;Eve &amp; Co' "$TV_DIR/default.xml" ||
    { tv_fail "could not set up 41 and 42 in default.xml"; exit 1; }
# The shipped templates in the override directory (they hold until the
# stored files are registered).
mkdir -p "$TV_DIR/html" && cp "$ROOT"/webfiles/email_*.htm "$TV_DIR/html/" || { tv_fail "no templates"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_from>pbx@localhost</email_from><email_global>true</email_global><email_smtp>127.0.0.1:2525</email_smtp><soap_mailbox_file>http://127.0.0.1:8099/mailbox</soap_mailbox_file></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# The peers: aiosmtpd writes each mail to mails/<n>.eml, the HTTP server
# each post to posts/<n>.head and .body.
MAILS="$TV_DIR/mails"
POSTS="$TV_DIR/posts"
mkdir -p "$MAILS" "$POSTS"
ip netns exec "$TV_NS" $PY "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$TV_DIR/smtp.out" 2>&1 &
PEERS+=($!)
ip netns exec "$TV_NS" $PY "$HERE/account_emails/post_receiver.py" 8099 "$POSTS" >"$TV_DIR/http.out" 2>&1 &
PEERS+=($!)
tv_wait_for 20 grep -q ready "$TV_DIR/smtp.out" || { tv_fail "the SMTP peer did not start"; cat "$TV_DIR/smtp.out"; exit 1; }
tv_wait_for 20 grep -q ready "$TV_DIR/http.out" || { tv_fail "the HTTP peer did not start"; cat "$TV_DIR/http.out"; exit 1; }

# Prompts of the mailbox and 3 s of speech for the caller.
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
# The caller that hangs up half a second into the greeting.
sed -e "s/GREETING_MS/500/" -e "s/TALK_MS/0/" -e "/rtp_stream/d" \
    "$HERE/voicemail/uac_message.xml.in" >"$TV_DIR/uac_hangup.xml"

tv_start_default || exit 1
call_as_42() {   # scenario out
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$1" "127.0.0.1:5060" \
        -i 127.0.0.1 -p 5070 -mp 6400 -s 841 -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 \
        -nostdin -timeout 45s -timeout_error >"$2" 2>&1 </dev/null)
}
mails_to_41() { grep -l 'vm41@example.com' "$MAILS"/*.json 2>/dev/null | sed 's/\.json$/.eml/'; }
count_mails_to_41() { mails_to_41 | wc -l; }
mails_at_least() { [ "$(count_mails_to_41)" -ge "$1" ]; }

# Checks one mail (email/check_template_mail.py: subject, title, German,
# tidy, no brace, no <b> element, the caller's name as text), then xmllint.
check_page() {   # eml name subject check-options...
    local eml="$1" name="$2" subject="$3" out
    shift 3
    out=$($PY "$HERE/email/check_template_mail.py" "$eml" "$subject" --lang de --forbid-tag b \
        --has "&#60;b&#62;Eve &#38; Co&#60;/b&#62;" "$@") || { tv_fail "$name: $(tr '\n' '|' <<<"$out")"; return 1; }
    xmllint --html --noout "$eml.html" 2>"$eml.xmllint" || { tv_fail "$name: xmllint --html: $(head -3 "$eml.xmllint")"; return 1; }
    [ -s "$eml.xmllint" ] && tv_fail "$name: xmllint --html warned: $(head -3 "$eml.xmllint")"
    tv_log "ok: $name: $out"
}

# --- 1. a message for an "attach", "keep" mailbox ---------------------------
call_as_42 "$TV_DIR/uac_message.xml" "$TV_DIR/call-vm.out" ||
    { tv_fail "voicemail: the caller failed"; tail -20 "$TV_DIR/call-vm.out"; }
tv_wait_for 60 mails_at_least 1 || tv_fail "voicemail: no mail for 41"
m=$(mails_to_41 | head -1)
row=""
for f in "$TV_DIR"/messages/*.xml; do
    grep -q '<type>vmail</type>' "$f" 2>/dev/null && row=$(basename "$f" .xml)
done
if [ -n "$m" ] && [ -n "$row" ]; then
    check_page "$m" voicemail "Sprachnachricht von *" --part "audio/wav=$TV_DIR/recordings/msg$row.wav"
    # When the caller spoke, as the owner's local date and time.
    grep -Eq '<td[^>]*>[0-9]{4}[-/ ][0-9]{2}[-/ ][0-9]{2} [0-9]{1,2}:[0-9]{2}' "$m.html" &&
        tv_log "ok: voicemail: the mail names when the caller spoke" || tv_fail "voicemail: no time of the message in the mail"
    # How long the message is: the caller spoke 3 s (the recording may hold
    # the beep's tail too).
    grep -Eq '<td[^>]*>[3-5] s</td>' "$m.html" && tv_log "ok: voicemail: the mail gives the message's length" ||
        tv_fail "voicemail: no length of 3 to 5 s: $(grep -o '<td[^>]*>[0-9]* s</td>' "$m.html")"
    grep -q '<new>true</new>' "$TV_DIR/messages/$row.xml" || tv_fail "voicemail: \"keep\" changed the message"
else
    tv_fail "voicemail: mail [$m] row [$row]"
fi

# --- 2. the MailboxFile post of the message -----------------------------------
mailbox_post() { grep -l 'SOAPAction: MailboxFile' "$POSTS"/*.head 2>/dev/null | head -1; }
has_post() { [ -n "$(mailbox_post)" ]; }
tv_wait_for 30 has_post || tv_fail "MailboxFile: no post arrived"
h=$(mailbox_post)
if [ -n "$h" ]; then
    b="${h%.head}.body"
    head -1 "$h" | sip_has '^POST /mailbox HTTP/1' || tv_fail "MailboxFile: request line $(head -1 "$h")"
    grep -qi '^Content-Type: text/xml' "$h" || tv_fail "MailboxFile: no text/xml content type"
    xmllint --noout "$b" 2>"$TV_DIR/post.xmllint" || tv_fail "MailboxFile: xmllint: $(head -3 "$TV_DIR/post.xmllint")"
    grep -q "<File>recordings/msg$row.wav</File><Purpose>mailbox</Purpose>" "$b" ||
        tv_fail "MailboxFile: body $(head -c 600 "$b")"
    cid=$(sed -n 's:.*<callid>\(.*\)</callid>.*:\1:p' "$TV_DIR/messages/$row.xml" 2>/dev/null)
    [ -n "$cid" ] && grep -qF "<CallID>$cid</CallID>" "$b" || tv_fail "MailboxFile: Call-ID [$cid] not in $(head -c 600 "$b")"
    [ "$(grep -l 'SOAPAction: MailboxFile' "$POSTS"/*.head | wc -l)" = 1 ] || tv_fail "MailboxFile: more than one post"
fi

# --- 3. the caller hangs up during the greeting -----------------------------------
call_as_42 "$TV_DIR/uac_hangup.xml" "$TV_DIR/call-hangup.out" ||
    { tv_fail "missed call: the caller failed"; tail -20 "$TV_DIR/call-hangup.out"; }
tv_wait_for 60 mails_at_least 2 || tv_fail "missed call: no second mail for 41"
m2=$(for f in $(mails_to_41); do [ "$f" != "$m" ] && echo "$f"; done | head -1)
if [ -n "$m2" ]; then
    $PY - "$m2" <<'EOF' || tv_fail "missed call: not a single HTML part"
import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
sys.exit(0 if not m.is_multipart() and m.get_content_type() == "text/html" else 1)
EOF
    check_page "$m2" "missed call" "Verpasster Anruf von *"
fi

tv_finish
