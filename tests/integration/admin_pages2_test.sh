#!/bin/bash
# The administrator's domain, backup, phone and rights pages in headless
# Chromium (web_login/browser.py over DevTools) against tolvard on a fresh
# working directory (extensions 40 and 41 on "localhost"):
#   1. every page is reached from the menus (the domain editor from the
#      domain list's edit link), answers 200 to the administrator and 403 to
#      a user, shows no template text, no console error and passes tidy;
#   2. each settings form saved unchanged leaves "pbx.xml" byte for byte as
#      it was, the domain editor's two forms the domain's row, the phone
#      parameters their rows; an empty external-application form writes no
#      file;
#   3. an alias added on the domain editor is stored and sipp registers 40
#      at it;
#   4. a phone parameter saved on its page is in the phone's provisioning
#      file (curl with 40's web password);
#   5. the external application saved on its page shows as its menu entry;
#   6. bad input: text in a number field is refused by the page, "<script>",
#      a quote and 10 000 characters are stored and shown escaped, a bad
#      alias is refused with the name shown escaped;
#   7. "pbx.tar" downloaded from this exchange and restored through the
#      backup page into a second, fresh one: the second then takes the first
#      one's administrator password.
# Usage: admin_pages2_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
tv_require_chromium
tv_require curl ip sipp tidy cmp
DEVTOOLS=19517
FIRST_DIR=""
# Chromium keeps its profile in the first exchange's directory: tv_cleanup
# ends it (with all else in the namespace) before that directory goes, and
# a directory that cannot go does not turn a passed script into a failure.
cleanup_all() {
    local first="$FIRST_DIR"
    tv_cleanup
    if [ -n "$first" ] && [ "$first" != "$TV_DIR" ]; then rm -rf "$first" || true; fi
}
trap cleanup_all EXIT

tv_netns_setup
tv_default_dir 40 2 || exit 1
ADMIN_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
W40="$(tv_web_password 40)"
[ -n "$ADMIN_PASS" ] && [ -n "$W40" ] || { tv_fail "no passwords in passwords.txt"; exit 1; }
tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_chromium_start 900 "$DEVTOOLS"
tv_wait_port tcp "$DEVTOOLS" || { tv_fail "chromium's DevTools port never opened"; exit 1; }
B() { tv_browser "$@"; }
value() { sed -n 's/^value //p'; }
# A click after the expression has returned: the page it leaves cannot end
# the evaluation.
click() { echo "(function () { var e = document.querySelector('$1'); if (!e) return false; setTimeout(function () { e.click(); }, 0); return true; })()"; }
curl_login() {   # jar account password type -> "code redirect"
    rm -f "$1"
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null "$URL/" || true
    tv_ns timeout 30 curl -s -c "$1" -b "$1" -o /dev/null -w '%{http_code} %{redirect_url}' \
        --data-urlencode "login_account=$2" --data-urlencode "login_password=$3" -d "login=1&login_type=$4" \
        "$URL/login.htm" || true
}
AJAR="$TV_DIR/admin.jar"
UJAR="$TV_DIR/user.jar"
c() { tv_ns timeout 30 curl -s -b "$AJAR" "$@" || true; }

out=$(B login "$URL/login.htm" admin "$ADMIN_PASS" system false)
grep -q "^url $URL/reg_index.htm" <<<"$out" || { tv_fail "administrator login: $out"; exit 1; }
[ "$(curl_login "$AJAR" admin "$ADMIN_PASS" system)" = "302 $URL/reg_index.htm" ] || { tv_fail "curl's administrator login"; exit 1; }
[ "$(curl_login "$UJAR" 40 "$W40" auto)" = "302 $URL/usr_index.htm" ] || { tv_fail "curl's login as 40"; exit 1; }
TOKEN=$(c "$URL/reg_config.htm" | sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' | sort -u)
[ ${#TOKEN} = 32 ] || { tv_fail "no form token on reg_config.htm"; exit 1; }

# 1. The menus reach every page; each page as the administrator and a user.
LINKS="JSON.stringify(Array.from(document.querySelectorAll('table.mainmenu a, table.submenu a, #domains a')).map(a => a.getAttribute('href')))"
found=""
for start in reg_index.htm reg_settings.htm reg_system.htm reg_plug_ip.htm reg_domains.htm; do
    found="$found $(B inspect "$URL/$start" "$LINKS" | value)"
done
EDIT=$(grep -o 'reg_edit_domain.htm?domainedit=[0-9]*' <<<"$found" | head -1)
MINE="reg_config.htm reg_configure.htm reg_pnpparm.htm reg_plug_ip.htm reg_update.htm reg_usr_control.htm reg_callf.htm
  reg_failover.htm reg_external.htm reg_sangoma.htm"
for p in $MINE; do grep -qF "\\\"$p\\\"" <<<"$found" || tv_fail "no menu entry leads to $p"; done
[ -n "$EDIT" ] && tv_log "ok: the menus lead to every page, the domain list to $EDIT" || tv_fail "no edit link in the domain list"
for p in $EDIT $MINE; do
    out=$(B inspect "$URL/$p" "JSON.stringify([document.title, document.body.innerText.length, !!document.querySelector('table.mainmenu')])")
    if grep -q "^console" <<<"$out" || grep -qE '\{ssi|Unknown SSI|Unknown loop' <<<"$out" || ! grep -q ',true\]' <<<"$out"; then
        tv_fail "$p in the browser: $out"
    fi
    c -o "$TV_DIR/body.txt" "$URL/$p"
    code=$(c -o /dev/null -w '%{http_code}' "$URL/$p")
    ucode=$(tv_ns timeout 30 curl -s -b "$UJAR" -o /dev/null -w '%{http_code}' "$URL/$p" || true)
    rc=0
    tidy -q -e "$TV_DIR/body.txt" >"$TV_DIR/tidy.txt" 2>&1 || rc=$?
    if [ "$code" != 200 ] || [ "$ucode" != 403 ] || [ "$rc" -ge 2 ] || grep -q "Error:" "$TV_DIR/tidy.txt" ||
        grep -qE '\{ssi|Unknown SSI|Unknown loop|\{lng' "$TV_DIR/body.txt"; then
        tv_fail "$p: administrator $code, user $ucode, tidy: $(cat "$TV_DIR/tidy.txt" | head -5)"
    else
        tv_log "ok: $p: 200 for the administrator, 403 for a user, no console error, tidy clean"
    fi
done

# 2. Forms saved as they are shown.
c -o /dev/null -d "save=1&form_token=$TOKEN" "$URL/reg_callf.htm"   # the settings file written whole once
tv_wait_for 10 test -s "$TV_DIR/pbx.xml" || tv_fail "no pbx.xml"
cp "$TV_DIR/pbx.xml" "$TV_DIR/pbx.before"
for pf in reg_usr_control.htm:usr_control_form reg_callf.htm:callf_form reg_failover.htm:failover_form \
    reg_sangoma.htm:sangoma_form reg_plug_ip.htm:plug_ip_settings; do
    out=$(B submit "$URL/${pf%%:*}" "$(click "#${pf##*:} input[name=save]")")
    grep -q "^url $URL/${pf%%:*}" <<<"$out" && cmp -s "$TV_DIR/pbx.xml" "$TV_DIR/pbx.before" &&
        tv_log "ok: ${pf%%:*} saved unchanged leaves pbx.xml byte for byte" ||
        tv_fail "${pf%%:*} saved unchanged: $(diff "$TV_DIR/pbx.before" "$TV_DIR/pbx.xml" | head -5) $(head -c 200 <<<"$out")"
done
# The domain names with their row files: a kept name keeps its row.
aliases() { (cd "$TV_DIR/domain_alias" 2>/dev/null && grep -o '<name>[^<]*</name>' *.xml | sort | tr '\n' ' '); }
DOMROW="$TV_DIR/domains/1.xml"
cp "$DOMROW" "$TV_DIR/domain.before"
ALIASES=$(aliases)
for form in domain_names:editdomainname domain_settings:editdomain; do
    B submit "$URL/$EDIT" "$(click "#${form%%:*} input[name=${form##*:}]")" >/dev/null
    cmp -s "$DOMROW" "$TV_DIR/domain.before" && [ "$(aliases)" = "$ALIASES" ] &&
        tv_log "ok: the domain editor's form ${form%%:*} saved unchanged leaves the domain's row byte for byte" ||
        tv_fail "${form%%:*} saved unchanged: $(diff "$TV_DIR/domain.before" "$DOMROW") $(aliases)"
done
B fill "$URL/$EDIT" editdomain '{"prov_pass": "Prov-Pass-5"}' >/dev/null
grep -q "Prov-Pass-5" "$DOMROW" || tv_fail "the provisioning password was not stored"
cp "$DOMROW" "$TV_DIR/domain.before"
out=$(B submit "$URL/$EDIT" "$(click '#domain_settings input[name=editdomain]')")
cmp -s "$DOMROW" "$TV_DIR/domain.before" && ! grep -q "Prov-Pass-5" <<<"$out" &&
    ! c "$URL/$EDIT" | grep -q "Prov-Pass-5" &&
    tv_log "ok: the provisioning password is never shown, and an empty field keeps it" ||
    tv_fail "provisioning password: $(diff "$TV_DIR/domain.before" "$DOMROW")"
pnp_rows() { cat "$TV_DIR"/pnp_parms/*.xml 2>/dev/null | md5sum; }
[ -n "$(ls "$TV_DIR"/pnp_parms/ 2>/dev/null)" ] || tv_fail "no pnp_parms rows"
before=$(pnp_rows)
B submit "$URL/reg_pnpparm.htm" "$(click '#pnp_parms input[name=savepnp]')" >/dev/null
[ "$(pnp_rows)" = "$before" ] && tv_log "ok: the phone parameters saved unchanged leave their rows byte for byte" ||
    tv_fail "the phone parameters changed"
B submit "$URL/reg_external.htm" "$(click '#external_form input[name=upload]')" >/dev/null
B submit "$URL/reg_plug_ip.htm" "$(click '#descriptions_form input[name=loadcore]')" >/dev/null
[ ! -e "$TV_DIR/zintrax-external-application.txt" ] && [ ! -e "$TV_DIR/html/pnp.xml" ] && [ ! -e "$TV_DIR/html/ringtones.xml" ] &&
    tv_log "ok: the external application and description forms saved empty write no file" ||
    tv_fail "an empty form wrote a file: $(ls "$TV_DIR" "$TV_DIR/html")"

# 3. An alias added on the domain editor, and sipp registering at it.
FILL="(function () { var f = document.getElementById('domain_names'); if (!f) return false;
  f.alias_name.value = 'pbx.example'; setTimeout(function () { f.editdomainname.click(); }, 0); return true; })()"
B submit "$URL/$EDIT" "$FILL" >/dev/null
grep -q "<name>pbx.example</name>" <<<"$(aliases)" && cmp -s "$DOMROW" "$TV_DIR/domain.before" &&
    tv_log "ok: the alias pbx.example is stored; the domain's row is unchanged" || tv_fail "aliases after the edit: $(aliases)"
printf 'SEQUENTIAL\n40;[authentication username=40 password=%s];pbx.example;300\n' "$P40" >"$TV_DIR/reg.csv"
(cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$HERE/register/register.xml" 127.0.0.1:5060 -i 127.0.0.1 \
    -p 15081 -inf "$TV_DIR/reg.csv" -m 1 -nostdin -timeout 20s -timeout_error >"$TV_DIR/reg.out" 2>&1 </dev/null) &&
    tv_log "ok: sipp registers 40@pbx.example" || tv_fail "REGISTER at the new alias: $(tail -5 "$TV_DIR/reg.out")"

# 4. A phone parameter in the phone's provisioning file.
out=$(B fill "$URL/reg_pnpparm.htm" savepnp '{"vako_admin_password": "Pnp-Secret-17"}')
grep -q "^url $URL/reg_pnpparm.htm" <<<"$out" || tv_fail "savepnp: $(head -c 300 <<<"$out")"
body=$(tv_ns timeout 20 curl -s -u "40:$W40" "$URL/provisioning/vako110-0019E8000001.xml" 2>&1 || true)
grep -q 'password="Pnp-Secret-17"' <<<"$body" && tv_log "ok: the parameter saved on its page is in the phone's file" ||
    tv_fail "provisioning file: $(head -c 400 <<<"$body")"

# 4b. A template edited on the page, loaded there first; the MAC list.
ACT="(function () { document.getElementById('template_page').value = 'vako_m110.xml';
  setTimeout(function () { document.getElementById('load_template').click(); }, 0); return 1; })()"
READY="(function () { var v = document.getElementById('template_content').value;
  return v.indexOf('{parameter vako_admin_password}') >= 0 ? v.length : 0; })()"
SUBMIT="(function () { var t = document.getElementById('template_content');
  t.value = t.value.replace('<admin ', '<!-- edited on the page --><admin ');
  setTimeout(function () { document.getElementById('save_template').click(); }, 0); return 1; })()"
out=$(B steps "$URL/reg_plug_ip.htm" "$ACT" "$READY" "$SUBMIT")
grep -q "^ready [0-9]" <<<"$out" || tv_fail "the template never loaded: $(head -c 300 <<<"$out")"
body=$(tv_ns timeout 20 curl -s -u "40:$W40" "$URL/provisioning/vako110-0019E8000001.xml" 2>&1 || true)
grep -q 'edited on the page --><admin password="Pnp-Secret-17"' <<<"$body" &&
    tv_log "ok: a template loaded, edited and saved on the page makes the phone's file" ||
    tv_fail "edited template: $(head -c 400 <<<"$body")"
c -o /dev/null "$URL/reg_domains.htm?gotodomain=1"
c -o /dev/null -d "addacc=1&type=extensions&account1=60&pnp=perm&form_token=$TOKEN" "$URL/dom_accounts.htm"
out=$(B inspect "$URL/reg_plug_ip.htm?gotodomain=1" "JSON.stringify(Array.from(document.querySelectorAll('#macs tbody tr')).map(r => r.textContent))")
grep -qF '[\"60*\"]' <<<"$out" && tv_log "ok: the MAC list shows the domain's extension waiting for its phone" ||
    tv_fail "MAC list: $out"

# 5. The external application's entry.
B fill "$URL/reg_external.htm" upload '{"file": "vendor Acme\nurl http://gw.example/app\n"}' >/dev/null
out=$(B inspect "$URL/reg_external.htm" "JSON.stringify(Array.from(document.querySelectorAll('#external_link a')).map(a => [a.textContent, a.getAttribute('href'), a.getAttribute('target')]))")
grep -qF '[[\"Acme\",\"http://gw.example/app\",\"_blank\"]]' <<<"$out" &&
    tv_log "ok: the external application shows as its entry" || tv_fail "external application entry: $out"

# 6. Bad input.
out=$(B inspect "$URL/reg_callf.htm" "(function () { var f = document.getElementById('callf_form');
  f.max_loop.value = 'ten'; return f.checkValidity(); })()")
grep -q '^value false' <<<"$out" && tv_log "ok: text in a number field is refused by the page" || tv_fail "number field: $out"
BAD='<script>alert(1)</script>"x'
c -o /dev/null --data-urlencode "diversion_style=$BAD" -d "save=1&form_token=$TOKEN" "$URL/reg_callf.htm"
c -o "$TV_DIR/body.txt" "$URL/reg_callf.htm"
grep -qE 'value="(&lt;|&#60;)script(&gt;|&#62;)alert\(1\)(&lt;|&#60;)/script(&gt;|&#62;)(&quot;|&#34;)x"' "$TV_DIR/body.txt" &&
    ! grep -qF '<script>alert' "$TV_DIR/body.txt" && grep -qF 'alert(1)' "$TV_DIR/pbx.xml" &&
    tv_log "ok: markup and a quote are stored and shown escaped" || tv_fail "escaped value: $(grep diversion "$TV_DIR/body.txt")"
LONG="(function () { var f = document.getElementById('callf_form'); f.diversion_style.value = 'a'.repeat(10000);
  setTimeout(function () { f.save.click(); }, 0); return true; })()"
B submit "$URL/reg_callf.htm" "$LONG" >/dev/null
out=$(B inspect "$URL/reg_callf.htm" "document.getElementById('diversion_style').value.length")
grep -q '^value 10000' <<<"$out" && tv_log "ok: 10 000 characters are stored and shown" || tv_fail "long value: $out"
LONG="(function () { var f = document.getElementById('domain_settings'); f.display.value = '\"<b>' + 'd'.repeat(9996);
  setTimeout(function () { f.editdomain.click(); }, 0); return true; })()"
B submit "$URL/$EDIT" "$LONG" >/dev/null
out=$(B inspect "$URL/$EDIT" "(function () { var v = document.getElementById('domain_settings').display.value; return v.length + ' ' + v.substring(0, 4); })()")
grep -qF 'value "10000 \"<b>"' <<<"$out" && tv_log "ok: a display name of 10 000 characters with a quote and markup is kept" ||
    tv_fail "long display name: $out"
cp "$DOMROW" "$TV_DIR/domain.before"
ALIASES=$(aliases)
BADALIAS="(function () { var f = document.getElementById('domain_names'); f.alias_name.value = '<script>x</script>';
  setTimeout(function () { f.editdomainname.click(); }, 0); return true; })()"
out=$(B submit "$URL/$EDIT" "$BADALIAS")
grep -qF 'Not a valid domain name: localhost <script>x</script>' <<<"$out" && cmp -s "$DOMROW" "$TV_DIR/domain.before" &&
    [ "$(aliases)" = "$ALIASES" ] && tv_log "ok: a bad alias is refused on the page, shown as text" || tv_fail "bad alias: $out"
c -o "$TV_DIR/body.txt" -d "editdomainname=1&domain=1&primary_name=&form_token=$TOKEN" "$URL/reg_edit_domain.htm"
grep -q 'id="bad_name"' "$TV_DIR/body.txt" && cmp -s "$DOMROW" "$TV_DIR/domain.before" && [ "$(aliases)" = "$ALIASES" ] &&
    tv_log "ok: an empty domain name is refused" || tv_fail "empty name: $(grep -c . "$TV_DIR/body.txt") lines"
out=$(B inspect "$URL/$EDIT" "!!document.getElementById('bad_name')")
grep -q '^value false' <<<"$out" && tv_log "ok: the refusal shows once" || tv_fail "the refusal stays: $out"

# 6b. A file uploaded on the configuration-files page.
printf 'uploaded on the page\n' >"$TV_DIR/note.txt"
UP="(function () { var f = document.getElementById('configure_upload'); if (!f) return false; f.name.value = 'html/note.txt';
  setTimeout(function () { f.upload.click(); }, 0); return true; })()"
B submit "$URL/reg_configure.htm" "$UP" '#configure_upload input[name=file]' "$TV_DIR/note.txt" >/dev/null
cmp -s "$TV_DIR/note.txt" "$TV_DIR/html/note.txt" && tv_log "ok: a file uploaded on the configuration-files page is written" ||
    tv_fail "upload on reg_configure.htm: $(ls "$TV_DIR/html" 2>&1)"

# 7. The backup of this exchange restored through the page into a fresh one.
href=$(B inspect "$URL/reg_config.htm" "document.getElementById('download').getAttribute('href')" | value)
[ "$href" = '"pbx.tar"' ] || tv_fail "the download link: $href"
code=$(c -o "$TV_DIR/pbx.tar" -w '%{http_code} %{size_download}' "$URL/pbx.tar")
tar -tf "$TV_DIR/pbx.tar" >"$TV_DIR/members.txt" 2>&1
grep -qx "pbx.xml" "$TV_DIR/members.txt" ||
    { tv_fail "pbx.tar ($code) holds no pbx.xml: $(head -c 300 "$TV_DIR/members.txt")"; exit 1; }
tv_stop_tolvard
if tv_sanitizer_report; then tv_fail "sanitizer report of the first exchange"; fi
FIRST_DIR="$TV_DIR"
tv_default_dir 40 2 || exit 1
SECOND_PASS="$(sed -n 's/^Administrator login: admin \/ //p' "$TV_DIR/passwords.txt")"
[ -n "$SECOND_PASS" ] && [ "$SECOND_PASS" != "$ADMIN_PASS" ] || { tv_fail "the second exchange's password: $SECOND_PASS"; exit 1; }
tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the second web port never opened"; exit 1; }
out=$(B login "$URL/login.htm" admin "$SECOND_PASS" system false)
grep -q "^url $URL/reg_index.htm" <<<"$out" || { tv_fail "login to the second exchange: $out"; exit 1; }
B submit "$URL/reg_config.htm" "$(click '#config_restore input[name=savetar]')" '#config_restore input[name=tar]' \
    "$FIRST_DIR/pbx.tar" >/dev/null
restored() { [ "$(curl_login "$TV_DIR/restored.jar" admin "$ADMIN_PASS" system)" = "302 $URL/reg_index.htm" ]; }
tv_wait_for 30 restored && tv_log "ok: after the restore through the page the first exchange's administrator password logs in" ||
    tv_fail "the restored exchange does not take the first password: $(LOG | grep -i restor | tail -3)"
[ "$(curl_login "$TV_DIR/second.jar" admin "$SECOND_PASS" system)" != "302 $URL/reg_index.htm" ] &&
    grep -q "<name>pbx.example</name>" <<<"$(aliases)" && tv_log "ok: its own password no longer does; the alias came along" ||
    tv_fail "after the restore: $(aliases)"
tv_finish
