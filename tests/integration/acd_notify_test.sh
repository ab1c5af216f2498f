#!/usr/bin/env bash
# The notifications of agent groups (ACD queues) from a running tolvard, in
# a network namespace with loopback only, on the default configuration of
# tools/make_default_config.sh (extensions 41 and 42 on "localhost") with
# two queues added: 800 (agent 41, e-mail to the answering agent on) and
# 801 (no agent logged in). Both post to a Python http.server collector
# (soap_welcome); aiosmtpd takes the e-mails.
#   1. sipp calls 800 as 42 with a From display name holding markup and
#      quotes; baresip, registered as 41, is rung and accepts; the caller
#      hangs up after a few seconds. The collector gets the call's
#      ACDWelcome posts in the order "waiting", "connected", "terminated"
#      (the connected one carrying Extension 41@localhost, the terminated
#      one Reason "normal"), each a POST with "SOAPAction: IvrInput" and
#      "Content-Type: text/xml" whose body passes xmllint --noout.
#   2. 41 gets the connect e-mail: Python's email decodes its Base64 body
#      (lines of 72) to the queue's expanded `ecc` template, HTML, with the
#      page's title as subject.
#   3. sipp calls 801 and hangs up while waiting: "waiting", then
#      "terminated" with Reason "hw".
#   4. sipp calls 802 ("Support", agent 41, the shipped connect template
#      "email_acd_connect.htm" as its `ecc`), baresip accepts: 41 gets the
#      connect mail in its language (German), checked by
#      email/check_template_mail.py (title as subject, tidy -q -e, no brace
#      left, no markup from the caller, the caller and the queue's name).
# Left out here (unit tests): redirects ("rw", "rr", "redirected"), the
# plain-text e-mail, other URL schemes and silent collectors.
# Usage: tests/integration/acd_notify_test.sh BUILD_DIR (needs sip-tester,
# baresip, python3-aiosmtpd, libxml2-utils, iproute2; a missing tool or
# answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require ip sipp baresip xmllint
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
tv_netns_setup
tv_default_dir 41 2 || exit 1
PEERS=()
cleanup_acd_notify() {
    local p
    for p in "${PEERS[@]}"; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    exec 7>&- 2>/dev/null
    tv_cleanup
}
trap cleanup_acd_notify EXIT

URL="http://127.0.0.1:8099/acd"
# The connect e-mail's template, as the queue's ecc cell (XML-escaped in
# default.xml), and the page it expands to.
TEMPLATE='<html><head><title>Queue call for {ssi variable name}</title></head><body><p>A caller waits in {ssi htmvar name}.</p></body></html>'
EXPANDED='<html><head><title>Queue call for Sales</title></head><body><p>A caller waits in Sales.</p></body></html>'
ECC=$(printf '%s' "$TEMPLATE" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g')
rows="<SetEntry table=\"acds\" row=\"1\">$(column agents 41)$(column all_agents 41)$(column display Sales)$(column soap_welcome "$URL")$(column ecf true)$(column ecc "$ECC")</SetEntry>"
rows+="<SetEntry table=\"acds\" row=\"2\">$(column display Empty)$(column soap_welcome "$URL")</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"3\">$(column user 3)$(column domain 1)$(column name 800)$(column display 800)</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"4\">$(column user 4)$(column domain 1)$(column name 801)$(column display 801)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"3\">$(column alias 3)$(column domain 1)$(column type acds)$(column id 1)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"4\">$(column alias 4)$(column domain 1)$(column type acds)$(column id 2)</SetEntry>"
# 802 sends the shipped connect template (its lines joined: one cell).
SHIPPED=$(tr '\n' ' ' <"$ROOT/webfiles/email_acd_connect.htm" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g')
rows+="<SetEntry table=\"acds\" row=\"3\">$(column agents 41)$(column all_agents 41)$(column display Support)$(column ecf true)$(column ecc "$SHIPPED")</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"5\">$(column user 5)$(column domain 1)$(column name 802)$(column display 802)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"5\">$(column alias 5)$(column domain 1)$(column type acds)$(column id 3)</SetEntry>"
rows_escaped=$(printf '%s' "$rows" | sed -e 's/[&|\\]/\\&/g')
sed -i "s|</Config>|$rows_escaped</Config>|" "$TV_DIR/default.xml"
sed -i "s|$(column display_name 'Extension 41')|&$(column email_address 'agent41@example.com')$(column lang_web de)|" "$TV_DIR/default.xml"
grep -q 'table="acds" row="3"' "$TV_DIR/default.xml" && grep -q 'agent41@example.com' "$TV_DIR/default.xml" ||
    { tv_fail "the queues could not be added to default.xml"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_from>pbx@localhost</email_from><email_global>true</email_global><email_smtp>127.0.0.1:2525</email_smtp><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

MAILS="$TV_DIR/mails"
POSTS="$TV_DIR/posts"
mkdir -p "$MAILS" "$POSTS"
ip netns exec "$TV_NS" $PY "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$TV_DIR/smtp.out" 2>&1 &
PEERS+=($!)
ip netns exec "$TV_NS" $PY "$HERE/account_emails/post_receiver.py" 8099 "$POSTS" >"$TV_DIR/http.out" 2>&1 &
PEERS+=($!)
tv_wait_for 20 grep -q ready "$TV_DIR/smtp.out" || { tv_fail "the SMTP peer did not start"; exit 1; }
tv_wait_for 20 grep -q ready "$TV_DIR/http.out" || { tv_fail "the HTTP peer did not start"; exit 1; }

# The caller: 42 with a display name holding markup, "&" and quotes, who
# hangs up HANGUP_MS after the queue's answer.
caller_scenario() {   # hangup_ms out
    sed -e "s/GREETING_MS/$1/" -e "s/TALK_MS/0/" -e "/rtp_stream/d" \
        -e "s|From: <sip:\[\$from\]|From: \"<b>Bob \& 'Co'</b>\" <sip:[\$from]|" \
        "$HERE/voicemail/uac_message.xml.in" >"$2"
}
caller_scenario 9000 "$TV_DIR/uac_800.xml"
caller_scenario 3000 "$TV_DIR/uac_801.xml"
caller_scenario 6000 "$TV_DIR/uac_802.xml"
grep -q "From: \"<b>Bob & 'Co'</b>\" <sip:" "$TV_DIR/uac_800.xml" || { tv_fail "could not write the caller's scenario"; exit 1; }
call_as_42() {   # queue scenario out
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$2" "127.0.0.1:5060" -i 127.0.0.1 -p 5070 \
        -mp 6400 -s "$1" -set from 42 -set host localhost -au 42 -ap "$P42" -m 1 -nostdin -timeout 45s \
        -timeout_error -trace_msg -message_file "$3.msg" >"$3" 2>&1 </dev/null)
}

tv_start_default || exit 1
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
out_has() { tail -c +"$(($2 + 1))" "$1" 2>/dev/null | sip_has -aE "$3"; }
BHOME="$TV_DIR/baresip"
tv_baresip_start "$BHOME" 41 "$P41" 5060 5041 120 "$TV_DIR/baresip.out"
exec 7>"$BHOME/in"
bare() { printf '%s\n' "$1" >&7; }
tv_wait_for 20 grep -qaE "registered successfully|200 OK" "$TV_DIR/baresip.out" &&
    tv_log "ok: baresip registered as 41" || { tv_fail "baresip did not register"; tail -10 "$TV_DIR/baresip.out"; }

posts() { $PY "$HERE/acd_notify/check_posts.py" "$POSTS"; }
# The posts of one queue, as "State/Reason" words in arrival order.
states_of() { posts | awk -F'\t' -v q="sip:$1@localhost" '$2 == q { printf "%s%s/%s", (n++ ? " " : ""), $4, $5 }'; }
posts_at_least() { [ "$(states_of "$1" | wc -w)" -ge "$2" ]; }
check_bodies() {   # label
    local b
    for b in "$POSTS"/*.body; do
        [ -e "$b" ] || continue
        xmllint --noout "$b" 2>"$TV_DIR/xmllint.out" || tv_fail "$1: $(basename "$b") fails xmllint: $(head -3 "$TV_DIR/xmllint.out")"
    done
    posts | awk -F'\t' '$8 != "yes" { bad = 1 } END { exit bad }' || tv_fail "$1: a post lacks the POST line or its headers"
}

# --- 1. a queued call answered by 41 -----------------------------------------
B0=$(size "$TV_DIR/baresip.out")
call_as_42 800 "$TV_DIR/uac_800.xml" "$TV_DIR/call-800.out" &
CALLER=$!
if tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "Incoming call from"; then
    bare "/accept"
    tv_log "ok: 800: the queue rang 41, which accepts"
else
    tv_fail "800: baresip (41) was not rung"
fi
wait "$CALLER" || { tv_fail "800: the caller's scenario failed"; tail -15 "$TV_DIR/call-800.out"; }
tv_wait_for 20 posts_at_least 800 3
got=$(states_of 800)
[ "$got" = "waiting/ connected/ terminated/normal" ] && tv_log "ok: 800: posts $got" ||
    tv_fail "800: posts [$got], expected [waiting/ connected/ terminated/normal]"
posts | awk -F'\t' '$2 == "sip:800@localhost" && $4 == "connected" && $6 == "41@localhost" { found = 1 } END { exit !found }' &&
    tv_log "ok: 800: the connected post names Extension 41@localhost" ||
    tv_fail "800: no connected post with Extension 41@localhost: $(posts)"
calls=$(posts | awk -F'\t' '$2 == "sip:800@localhost" { print $3 }' | sort -u | wc -l)
[ "$calls" = 1 ] || tv_fail "800: the posts name $calls Call-IDs"
check_bodies 800

# --- 2. the connect e-mail to 41 ----------------------------------------------
mail_to_41() { grep -l 'agent41@example.com' "$MAILS"/*.json 2>/dev/null | head -1 | sed 's/\.json$/.eml/'; }
has_mail() { [ -n "$(mail_to_41)" ]; }
if tv_wait_for 30 has_mail; then
    out=$($PY "$HERE/acd_notify/check_connect_mail.py" "$(mail_to_41)" "Queue call for Sales" "$EXPANDED") &&
        tv_log "ok: the connect e-mail decodes to the expanded template" || tv_fail "connect e-mail: $out"
else
    tv_fail "no connect e-mail for 41"
fi

# --- 3. a caller who hangs up while waiting ----------------------------------
call_as_42 801 "$TV_DIR/uac_801.xml" "$TV_DIR/call-801.out" ||
    { tv_fail "801: the caller's scenario failed"; tail -15 "$TV_DIR/call-801.out"; }
tv_wait_for 20 posts_at_least 801 2
got=$(states_of 801)
[ "$got" = "waiting/ terminated/hw" ] && tv_log "ok: 801: posts $got" ||
    tv_fail "801: posts [$got], expected [waiting/ terminated/hw]"
check_bodies 801

# --- 4. the shipped connect template, in 41's language --------------------------
B0=$(size "$TV_DIR/baresip.out")
call_as_42 802 "$TV_DIR/uac_802.xml" "$TV_DIR/call-802.out" &
CALLER=$!
if tv_wait_for 20 out_has "$TV_DIR/baresip.out" "$B0" "Incoming call from"; then
    bare "/accept"
else
    tv_fail "802: baresip (41) was not rung"
fi
wait "$CALLER" || { tv_fail "802: the caller's scenario failed"; tail -15 "$TV_DIR/call-802.out"; }
out=$($PY "$HERE/email/check_template_mail.py" "$MAILS" "Support: Anrufer *" --wait 20 --lang de --forbid-tag b \
    --has "\"Extension 42\" &#60;sip:42@localhost&#62;" --has "Agentengruppe" --has "Support") &&
    tv_log "ok: 802: the shipped connect template: $out" || tv_fail "802: $(tr '\n' '|' <<<"$out")"

bare "/quit"
tv_finish
