#!/bin/bash
# The administrator's settings, log, graph, text and network pages in headless
# Chromium (web_login/browser.py over DevTools) against tolvard on a fresh
# working directory (extensions 40 and 41 on "localhost"; a pbx.xml with an
# SMTP sink, an e-mail password and the product texts unlocked):
#   1. every page answers the administrator with 200 and a user with 403, is
#      reached from the menus, loads without a console error or a failed
#      load, passes tidy -q -e and holds no "{ssi" or "Unknown" text; every
#      settings form saved as it is shown leaves pbx.xml byte for byte;
#      a field of each of the general settings, access and appearance
#      pages changed in the browser is stored;
#   2. the SIP port changed on "reg_ports.htm" is stored, and after the
#      restart the page asks for the exchange listens there and no longer
#      on 5060;
#   3. the test mail of "reg_email.htm" reaches an aiosmtpd sink;
#   4. REGISTER logging switched on at "reg_logging.htm": the next sipp
#      REGISTER is on "reg_logfile.htm", and its level filter hides it;
#   5. a text edited on "reg_texts.htm" shows on the next page; a mail
#      template saved on "reg_messages.htm" is served as saved while the
#      shipped one stays readable;
#   6. bad input: text in a number field refuses the whole post with the
#      page's message; empty, 10 000 characters, "<script>" and a double
#      quote are stored as sent and shown escaped, never a blank page or a
#      lost setting;
#   7. locked product texts are shown on "reg_appear.htm", not offered.
# After 1 it takes a screenshot of "reg_ports.htm" (TV_SCREENSHOT names the
# file to keep; else it stays in the scratch directory).
# Usage: admin_pages_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy cmp xmllint
"$PY" -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
DEVTOOLS=19517
SMTP_PORT=2527
NEW_SIP=5090

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W40="$(tv_web_password 40)"
[ -n "$ADMIN_PASS" ] && [ -n "$W40" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><oem_lock>false</oem_lock><email_smtp>127.0.0.1:%s</email_smtp><email_from>pbx@localhost</email_from><email_pass>mail-Secret-7</email_pass><email_list_performance>admin@sink.test</email_list_performance></pbx-config>\n' \
    "$SMTP_PORT" >"$TV_DIR/pbx.xml"

MAIL="$TV_DIR/mail"
tv_ns timeout 400 "$PY" "$HERE/cdr_outputs/smtp_sink.py" "$SMTP_PORT" "$MAIL" 390 >"$TV_DIR/smtp_sink.out" 2>&1 &
tv_wait_for 15 test -e "$MAIL/.ready" || { tv_fail "the SMTP sink did not start: $(cat "$TV_DIR/smtp_sink.out")"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_chromium_start 400 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; e.click(); return true; })()"; }
browser_login() {
    local out
    out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
    grep -q "^url $URL/reg_index.htm" <<<"$out" || { tv_fail "browser login: $out"; return 1; }
}
curl_login() {   # jar account password type
    rm -f "$1"
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/" || true
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -w '%{redirect_url}' \
        --data-urlencode "login_account=$2" --data-urlencode "login_password=$3" -d "login=1&login_type=$4" \
        "$URL/login.htm" || true
}
ADMIN_JAR="$TV_DIR/admin.jar"
USER_JAR="$TV_DIR/user.jar"
logins() {
    [ "$(curl_login "$ADMIN_JAR" admin "$ADMIN_PASS" system)" = "$URL/reg_index.htm" ] || tv_fail "curl administrator login"
    [ "$(curl_login "$USER_JAR" 40 "$W40" auto)" = "$URL/usr_index.htm" ] || tv_fail "curl login of 40"
}
browser_login || exit 1
logins
c() { tv_ns timeout 30 curl -s -b "$ADMIN_JAR" "$@" || true; }

PAGES="reg_settings.htm reg_access.htm reg_ports.htm reg_email.htm reg_logging.htm reg_logfile.htm reg_appear.htm reg_texts.htm reg_messages.htm
       reg_graph.htm reg_ip.htm reg_dns.htm reg_dhcp.htm reg_help.htm"

# 1. Every page: reached from a menu, status, tidy, no template text, the
#    browser's console, and its settings form saved unchanged.
menus=""
for start in reg_index.htm reg_status.htm reg_settings.htm reg_system.htm; do
    menus="$menus $(c "$URL/$start" | grep -o 'href="reg_[a-z_]*\.htm"' | sed 's/href="\(.*\)"/\1/')"
done
for page in $PAGES; do
    grep -qw "$page" <<<"$menus" || tv_fail "$page is not reached from the administrator's menus"
    code=$(c -o "$TV_DIR/body.txt" -w '%{http_code}' "$URL/$page")
    ucode=$(tv_ns timeout 30 curl -s -b "$USER_JAR" -o /dev/null -w '%{http_code}' "$URL/$page" || true)
    [ "$code" = 200 ] && [ "$ucode" = 403 ] || tv_fail "$page: administrator $code, user $ucode"
    grep -q "{ssi\|Unknown SSI command\|Unknown loop" "$TV_DIR/body.txt" && tv_fail "$page holds template text"
    rc=0
    tidy -q -e "$TV_DIR/body.txt" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt"; then tv_fail "tidy finds errors in $page: $(cat "$TV_DIR/tidy.txt")"; fi
    out=$(B inspect "$URL/$page" "JSON.stringify([document.querySelectorAll('h1').length, Array.from(document.forms).filter(f => f.elements.save).map(f => f.id)])")
    grep -q "^console" <<<"$out" && tv_fail "$page in the browser: $(grep "^console" <<<"$out")"
    forms=$(value <<<"$out" | "$PY" -c 'import json,sys; v=json.loads(json.loads(sys.stdin.read())); print(" ".join(v[1]) if v[0] == 1 else "NOHEAD")' 2>/dev/null || echo BAD)
    [ "$forms" = NOHEAD ] || [ "$forms" = BAD ] && { tv_fail "$page in the browser: $out"; continue; }
    for form in $forms; do
        cp "$TV_DIR/pbx.xml" "$TV_DIR/before.xml"
        out=$(B submit "$URL/$page" "$(click "#$form input[name=save]")")
        # A click whose page went before DevTools answered is asked again.
        grep -q "Inspected target navigated" <<<"$out" && out=$(B submit "$URL/$page" "$(click "#$form input[name=save]")")
        grep -q "^url $URL/$page" <<<"$out" || tv_fail "$page: saving $form: $(head -c 300 <<<"$out")"
        cmp -s "$TV_DIR/before.xml" "$TV_DIR/pbx.xml" && tv_log "ok: $page: $form saved unchanged leaves pbx.xml byte for byte" ||
            tv_fail "$page: $form saved unchanged changed pbx.xml: $(diff "$TV_DIR/before.xml" "$TV_DIR/pbx.xml" | head -c 600)"
    done
    tv_log "ok: $page: 200 for the administrator, 403 for a user, tidy clean, no console error"
done
grep -q "mail-Secret-7" "$TV_DIR/pbx.xml" && tv_log "ok: the e-mail password is kept by the saves" || tv_fail "the e-mail password is gone"

# A field of each of the pages that hold the further settings, changed as a
# person would: the new values are stored, the others stay.
cp "$TV_DIR/pbx.xml" "$TV_DIR/before.xml"
for change in 'reg_settings.htm:{"max_regs": "7", "ring180": "true", "pref_http_scheme": "https"}' \
    'reg_access.htm:{"blacklist_attempts": "6", "password_policy": "strong"}' 'reg_appear.htm:{"hide_dom_alias": "true"}'; do
    out=$(B fill "$URL/${change%%:*}" save "${change#*:}")
    grep -q "^url $URL/${change%%:*}" <<<"$out" || tv_fail "${change%%:*}: saving the changed fields: $(head -c 300 <<<"$out")"
done
# The settings file is one line: its elements one per line to compare.
elements() { grep -o '<[a-z0-9_]*>[^<]*</[a-z0-9_]*>\|<[a-z0-9_]*/>' "$1" || true; }
changed=$( (diff <(elements "$TV_DIR/before.xml") <(elements "$TV_DIR/pbx.xml") || true) | sed -n 's/^> //p' | sort)
[ "$changed" = "$(printf '%s\n' '<blacklist_attempts>6</blacklist_attempts>' '<hide_dom_alias>true</hide_dom_alias>' \
    '<max_regs>7</max_regs>' '<password_policy>strong</password_policy>' '<pref_http_scheme>https</pref_http_scheme>' '<ring180>true</ring180>')" ] &&
    tv_log "ok: fields changed on reg_settings.htm, reg_access.htm and reg_appear.htm are stored, nothing else changed" ||
    tv_fail "changed fields: $changed"

# A picture of the ports page (TV_SCREENSHOT names the file to keep).
B screenshot "$URL/reg_ports.htm" "${TV_SCREENSHOT:-$TV_DIR/reg_ports.png}" >/dev/null

# 2. The SIP port, and the restart the page asks for.
out=$(B fill "$URL/reg_ports.htm" save "{\"ip_sip_udp_port\": \"$NEW_SIP\", \"ip_sip_tcp_port\": \"$NEW_SIP\"}")
grep -q "Changed ports are used after the exchange restarts" <<<"$out" || tv_fail "reg_ports.htm does not ask for the restart"
grep -q "<ip_sip_udp_port>$NEW_SIP</ip_sip_udp_port>" "$TV_DIR/pbx.xml" || tv_fail "the SIP port is not stored"
tv_stop_tolvard
tv_start_default "$NEW_SIP" || exit 1
tv_wait_port tcp 80 || exit 1
tv_ns ss -lun | awk '{print $4}' | grep -q ':5060$' && tv_fail "still on 5060 after the restart" ||
    tv_log "ok: after the restart the exchange listens on $NEW_SIP and not on 5060"
browser_login || exit 1
logins

# 3. The test mail.
out=$(B fill "$URL/reg_email.htm" testemail '{"email_test_to": "ops@sink.test"}')
grep -q "^url $URL/reg_email.htm" <<<"$out" || tv_fail "test mail post: $(head -c 300 <<<"$out")"
tv_wait_for 30 sh -c "grep -ls 'a test e-mail of the telephone system' '$MAIL'/*-ops@sink.test.eml" >/dev/null &&
    tv_log "ok: the test mail of reg_email.htm reached the SMTP sink" ||
    tv_fail "no test mail in the sink: $(ls "$MAIL"; LOG | grep -i "mail" | tail -5)"

# 4. REGISTER logging, the next REGISTER on the log page, the level filter.
B fill "$URL/reg_logging.htm" save '{"log_sip_register": "true", "log_level": "9"}' >/dev/null
grep -q "<log_sip_register>true</log_sip_register>" "$TV_DIR/pbx.xml" || tv_fail "log_sip_register not stored"
sip_register_port 40 "$P40" 5071 "$NEW_SIP"
SEEN="(function () { var r = Array.from(document.querySelectorAll('#log tbody tr')).filter(t => t.textContent.indexOf('REGISTER sip:') >= 0);
  if (!r.length) return 'none'; var shown = r.filter(t => t.style.display != 'none').length;
  var f = document.getElementById('level_filter'); f.value = '0'; f.dispatchEvent(new Event('change'));
  return r.length + ' ' + shown + ' ' + r.filter(t => t.style.display != 'none').length; })()"
out=$(B inspect "$URL/reg_logfile.htm" "$SEEN")
n=$(value <<<"$out" | tr -d '"')
case "$n" in
    "none" | "") tv_fail "no REGISTER on reg_logfile.htm: $out" ;;
    *" 0") [ "$(cut -d' ' -f1 <<<"$n")" = "$(cut -d' ' -f2 <<<"$n")" ] &&
        tv_log "ok: the REGISTER is on reg_logfile.htm ($n), level 0 hides it" || tv_fail "filter: $n" ;;
    *) tv_fail "the level filter did not hide the REGISTER lines: $n" ;;
esac

# 5. A dictionary text and a mail template.
ACT="(function () { var f = document.getElementById('dict_form'); f.page.value = 'reg_ports.htm'; f.lang.value = 'en';
  f.querySelector('.load').click(); return 1; })()"
READY="(function () { var v = document.getElementById('dict_content').value; return v.indexOf('heading: Ports') >= 0 ? 1 : 0; })()"
SUBMIT="(function () { var t = document.getElementById('dict_content'); t.value = t.value.replace('heading: Ports', 'heading: Port numbers');
  document.getElementById('dict_save').click(); return 1; })()"
out=$(B steps "$URL/reg_texts.htm" "$ACT" "$READY" "$SUBMIT")
grep -q "^ready 1" <<<"$out" || tv_fail "the dictionary editor never loaded: $out"
out=$(B open "$URL/reg_ports.htm")
grep -q "Port numbers" <<<"$out" && tv_log "ok: the text edited on reg_texts.htm shows on reg_ports.htm" ||
    tv_fail "the edited text is not on the page: $(head -c 300 <<<"$out")"
ACT="(function () { var f = document.getElementById('tmpl_form'); f.page.value = 'email_missed.htm';
  f.querySelector('.load').click(); return 1; })()"
READY="(function () { var v = document.getElementById('tmpl_content').value; return v.indexOf('</html>') >= 0 ? 1 : 0; })()"
SUBMIT="(function () { var t = document.getElementById('tmpl_content'); t.value = t.value.replace('</body>', '<p>Marked-4711</p></body>');
  document.getElementById('tmpl_save').click(); return 1; })()"
out=$(B steps "$URL/reg_messages.htm" "$ACT" "$READY" "$SUBMIT")
grep -q "^ready 1" <<<"$out" || tv_fail "the template editor never loaded: $out"
c -o "$TV_DIR/tmpl.xml" "$URL/ajax.htm?action=load_template&page=email_missed.htm"
c -o "$TV_DIR/tmpl0.xml" "$URL/ajax.htm?action=load_template&page=email_missed.htm&default=true"
grep -q "Marked-4711" "$TV_DIR/tmpl.xml" && ! grep -q "Marked-4711" "$TV_DIR/tmpl0.xml" && grep -q "&lt;/html&gt;" "$TV_DIR/tmpl0.xml" &&
    tv_log "ok: the template saved on reg_messages.htm is served as saved, the shipped one stays" ||
    tv_fail "template: $(head -c 300 "$TV_DIR/tmpl.xml")"
out=$(B inspect "$URL/reg_messages.htm?page=email_missed.htm" "new Promise(r => setTimeout(() => r(document.getElementById('tmpl_content').value.indexOf('Marked-4711') >= 0), 2000))")
grep -q "^value true" <<<"$out" && tv_log "ok: reg_messages.htm opened for a template loads it" || tv_fail "reopened editor: $out"

# 6. Bad input, posted as a form would be: text in a number setting refuses
#    the whole post with the page's message; the rest is stored as sent and
#    shown escaped.
c -o "$TV_DIR/ports.html" "$URL/reg_ports.htm"
TOKEN=$(sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/ports.html" | sort -u)
LONG=$(head -c 10000 /dev/zero | tr '\0' 'x')
bad_post() {
    c -o "$TV_DIR/bad.html" -w '%{http_code}' --data-urlencode "ntp_host=" --data-urlencode "ip_snmp_community=<script>alert(1)</script>" \
        --data-urlencode 'soap_trusted_ip=a"b' --data-urlencode "mcast_addresses=$LONG" "$@" -d "save=1&form_token=$TOKEN" "$URL/reg_ports.htm"
}
cp "$TV_DIR/pbx.xml" "$TV_DIR/before.xml"
code=$(bad_post --data-urlencode "ip_snmp_port=abc")
[ "$code" = 200 ] && grep -q '<p class="error" id="bad_number">[^<]*ip_snmp_port</p>' "$TV_DIR/bad.html" &&
    cmp -s "$TV_DIR/before.xml" "$TV_DIR/pbx.xml" && ! tidy -q -e "$TV_DIR/bad.html" 2>&1 | grep -q "Error:" &&
    tv_log "ok: text in a number field is refused with the page's message, nothing of the post stored" ||
    tv_fail "text in a number field: $code $(grep -o '<p class="error"[^/]*' "$TV_DIR/bad.html") $(diff "$TV_DIR/before.xml" "$TV_DIR/pbx.xml" | head -c 300)"
c -o "$TV_DIR/after.html" "$URL/reg_ports.htm"
grep -q 'id="bad_number"' "$TV_DIR/after.html" && tv_fail "the refusal is still shown on the next page"
code=$(bad_post)
[ "$code" = 200 ] && grep -q '</html>' "$TV_DIR/bad.html" || tv_fail "the page after bad input: $code $(head -c 200 "$TV_DIR/bad.html")"
xmllint --noout "$TV_DIR/pbx.xml" && grep -q "<ntp_host></ntp_host>\|<ntp_host/>" "$TV_DIR/pbx.xml" &&
    grep -q "<mcast_addresses>$LONG</mcast_addresses>" "$TV_DIR/pbx.xml" &&
    grep -q "&lt;script&gt;alert(1)&lt;/script&gt;" "$TV_DIR/pbx.xml" &&
    tv_log "ok: empty, long and markup values are stored as sent" ||
    tv_fail "bad input in pbx.xml: $(grep -o '<\(ntp_host\|ip_snmp_port\|ip_snmp_community\|soap_trusted_ip\)>[^<]*' "$TV_DIR/pbx.xml")"
grep -q 'value="&#60;script&#62;alert(1)&#60;/script&#62;"' "$TV_DIR/bad.html" && grep -q 'value="a&#34;b"' "$TV_DIR/bad.html" &&
    grep -q "value=\"$LONG\"" "$TV_DIR/bad.html" &&
    ! grep -q "<script>alert" "$TV_DIR/bad.html" && tv_log "ok: the page shows them escaped" ||
    tv_fail "bad input on the page: $(grep -o 'name="\(ip_snmp_community\|soap_trusted_ip\|ip_snmp_port\)"[^>]*' "$TV_DIR/bad.html")"
tidy -q -e "$TV_DIR/bad.html" 2>&1 | grep -q "Error:" && tv_fail "tidy errors after bad input"
out=$(B inspect "$URL/reg_ports.htm" "document.getElementById('ip_snmp_community').value + '|' + document.getElementById('soap_trusted_ip').value")
grep -qF 'value "<script>alert(1)</script>|a\"b"' <<<"$out" && ! grep -q "^console" <<<"$out" &&
    tv_log "ok: in the browser the fields hold the values as typed" || tv_fail "browser fields: $out"
cp "$TV_DIR/pbx.xml" "$TV_DIR/before.xml"
B submit "$URL/reg_ports.htm" "$(click '#ports_form input[name=save]')" >/dev/null
cmp -s "$TV_DIR/before.xml" "$TV_DIR/pbx.xml" && tv_log "ok: saved again unchanged, the odd values stay byte for byte" ||
    tv_fail "the odd values changed on an unchanged save: $(diff "$TV_DIR/before.xml" "$TV_DIR/pbx.xml" | head -c 600)"


# 7. With the product texts locked (the shipped edition) the appearance page
#    shows them and offers no field for them.
c -o /dev/null -d "oem_lock=true&save=1&form_token=$TOKEN" "$URL/reg_ports.htm"
c -o "$TV_DIR/appear.html" "$URL/reg_appear.htm"
grep -q 'id="shown_app_product"' "$TV_DIR/appear.html" && ! grep -q 'name="app_product"' "$TV_DIR/appear.html" &&
    ! tidy -q -e "$TV_DIR/appear.html" 2>&1 | grep -q "Error:" &&
    tv_log "ok: locked product texts are shown, not offered" || tv_fail "reg_appear.htm while locked"

tv_finish
