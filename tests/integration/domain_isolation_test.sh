#!/bin/bash
# A domain administrator sees and changes only the own domain. Domain
# "localhost" (extensions 40 to 42, 41 its administrator) and a second
# domain "b.example" with extension 50 ("Bert Hidden", global number
# +4930999, an address-book entry) and a hunt group 51:
#   1. 41 opens every account editor and the address-book entry editor
#      with b.example's row ids in the address bar: each answer is 403 or
#      a page without b.example's names, number or entry;
#   2. the forms of those pages posted after such an address change no
#      row of b.example (byte for byte);
#   3. 41 gives 40 the global number +4930999 (b.example's): refused with
#      the page's message, 40's rows unchanged.
# Usage: domain_isolation_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"

tv_require curl ip md5sum
tv_netns_setup
tv_default_dir 40 3 || exit 1
W41="$(tv_web_password 41)"
[ -n "$W41" ] || { tv_fail "no password of 41 in passwords.txt"; exit 1; }
col() { printf '<Column name="%s">%s</Column>' "$1" "$2"; }
B_ROWS="$(printf '<SetEntry table="domains" row="2">%s</SetEntry>' "$(col name b.example)")"
B_ROWS+="$(printf '<SetEntry table="domain_alias" row="2">%s%s</SetEntry>' "$(col domain 2)" "$(col name b.example)")"
B_ROWS+="$(printf '<SetEntry table="extensions" row="10">%s%s%s</SetEntry>' "$(col password Bsecret9x)" \
    "$(col web_pass Bweb9x)" "$(col display_name "Bert Hidden")")"
B_ROWS+="$(printf '<SetEntry table="user_alias" row="10">%s%s%s</SetEntry>' "$(col user 10)" "$(col domain 2)" "$(col name 50)")"
B_ROWS+="$(printf '<SetEntry table="user_alias" row="11">%s%s%s</SetEntry>' "$(col user 10)" "$(col domain 2)" "$(col name +4930999)")"
B_ROWS+="$(printf '<SetEntry table="users" row="10">%s%s%s%s</SetEntry>' "$(col alias 10)" "$(col domain 2)" \
    "$(col type extensions)" "$(col id 10)")"
B_ROWS+="$(printf '<SetEntry table="hunts" row="11">%s</SetEntry>' "$(col display "Hunt Hidden")")"
B_ROWS+="$(printf '<SetEntry table="user_alias" row="12">%s%s%s</SetEntry>' "$(col user 11)" "$(col domain 2)" "$(col name 51)")"
B_ROWS+="$(printf '<SetEntry table="users" row="11">%s%s%s%s</SetEntry>' "$(col alias 12)" "$(col domain 2)" \
    "$(col type hunts)" "$(col id 11)")"
B_ROWS+="$(printf '<SetEntry table="adrbook" row="20">%s%s%s%s</SetEntry>' "$(col domain 2)" "$(col number 4930777)" \
    "$(col first Entry)" "$(col last Hidden)")"
sed -i "s|</Config>|$B_ROWS</Config>|; s|<SetEntry table=\"extensions\" row=\"2\">|&<Column name=\"admin\">true</Column>|" "$TV_DIR/default.xml"
grep -q 'table="adrbook" row="20"' "$TV_DIR/default.xml" && grep -q 'row="2"><Column name="admin">true' "$TV_DIR/default.xml" ||
    { tv_fail "could not write the second domain into default.xml"; exit 1; }

tv_start_default || exit 1
tv_wait_port tcp 80 || { tv_fail "the web port never opened"; exit 1; }
URL="http://127.0.0.1"
JAR="$TV_DIR/curl.jar"
c() { tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o "$TV_DIR/body.txt" -w '%{http_code}' "$@" || true; }
token() { sed -n 's/.*name="form_token" value="\([0-9a-z]*\)".*/\1/p' "$TV_DIR/body.txt" | head -1; }
tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null "$URL/" || true
where=$(tv_ns timeout 30 curl -s -c "$JAR" -b "$JAR" -o /dev/null -w '%{redirect_url}' --data-urlencode "login_account=41" \
    --data-urlencode "login_password=$W41" -d "login=1&login_type=domain" "$URL/login.htm" || true)
grep -q 'dom_index.htm' <<<"$where" || { tv_fail "41's login as domain administrator: $where"; exit 1; }

# The rows the start-up stored for b.example: their files must not change.
b_files() { cat "$TV_DIR"/extensions/10.xml "$TV_DIR"/users/10.xml "$TV_DIR"/users/11.xml "$TV_DIR"/hunts/11.xml \
    "$TV_DIR"/user_alias/1[012].xml "$TV_DIR"/adrbook/20.xml 2>/dev/null; }
tv_wait_for "b.example's rows stored" test -s "$TV_DIR/adrbook/20.xml" -a -s "$TV_DIR/hunts/11.xml" ||
    { ls -R "$TV_DIR" | head -40; exit 1; }
before=$(b_files | md5sum)
hidden='Bert Hidden\|Hunt Hidden\|Entry\b\|4930777\|4930999\|Bsecret9x\|Bweb9x'

# 1 and 2: every editor opened with a row id of b.example, then its form
# posted as the page would post it.
c "$URL/dom_ext.htm" >/dev/null   # an own page first: the session's last id is 41's domain's
for page in dom_ext dom_ext2 dom_ext3 dom_ext4 dom_ext5 dom_exte dom_extb dom_extm dom_hunt dom_att dom_att2 dom_conf \
    dom_srvflag dom_orbit dom_callcard dom_ivrnode dom_acd dom_acd2 dom_acd3 dom_acd4 dom_acd5 dom_acd6; do
    for id in 10 11; do
        code=$(c "$URL/$page.htm?id=$id")
        if [ "$code" = 403 ]; then continue; fi
        [ "$code" = 200 ] || { tv_fail "$page.htm?id=$id: status $code"; continue; }
        if grep -q "$hidden" "$TV_DIR/body.txt"; then
            tv_fail "$page.htm?id=$id shows b.example's data: $(grep -o "$hidden" "$TV_DIR/body.txt" | head -3 | tr '\n' ' ')"
        fi
        t=$(token)
        [ -n "$t" ] && c -F "form_token=$t" -F "display_name=Taken over" -F "display=Taken over" -F "first_name=Taken" \
            -F "alias_hint=aliases" -F "aliases=50 52" -F "editaccount=Save" "$URL/$page.htm" >/dev/null
    done
done
for q in "dom_adrbook_edit.htm?adrbook=20" "dom_adrbook_edit.htm?id=20"; do
    code=$(c "$URL/$q")
    [ "$code" = 403 ] && continue
    grep -q "$hidden" "$TV_DIR/body.txt" && tv_fail "$q shows b.example's entry"
    t=$(token)
    [ -n "$t" ] && c -d "form_token=$t&mode=domain&adrbook=20&number=1&first=Taken&last=Over&addadrbook=Save" \
        "$URL/dom_adrbook.htm" >/dev/null
done
# The ids did name b.example's rows: the exchange says it refused them.
grep -q "trying to access b.example domain user" "$TV_DIR"/log-*.txt ||
    tv_fail "no refused access to b.example's rows in the log: the ids named nothing"
[ "$(b_files | md5sum)" = "$before" ] && tv_log "ok: b.example's rows are byte for byte as they were after 44 editor views and posts" ||
    tv_fail "a row of b.example changed: $(b_files | head -c 600)"

# 3: b.example's global number refused for 40.
acc40=$(grep -l '<name>40</name>' "$TV_DIR"/user_alias/*.xml | head -1 | xargs sed -n 's|.*<user>\([0-9]*\)</user>.*|\1|p')
[ -n "$acc40" ] || { tv_fail "no account of 40"; exit 1; }
rows40() { cat "$TV_DIR/users/$acc40.xml" "$TV_DIR"/user_alias/*.xml | md5sum; }
before40=$(rows40)
c "$URL/dom_ext.htm?id=$acc40" >/dev/null
c -F "form_token=$(token)" -F "check_hint=false" -F "alias_hint=aliases" -F "aliases=40 +4930999" -F "first_name=Forty" -F "editaccount=Save" \
    "$URL/dom_ext.htm" >/dev/null
grep -q 'id="user_exists"' "$TV_DIR/body.txt" && tv_log "ok: the global number of b.example is refused with the page's message" ||
    tv_fail "no refusal shown: $(grep -o '<p class="error[^<]*' "$TV_DIR/body.txt" | head -3)"
[ "$(rows40)" = "$before40" ] && [ "$(b_files | md5sum)" = "$before" ] &&
    tv_log "ok: nothing of the refused form is stored" || tv_fail "the refused form changed rows"
grep -q 'Forty' "$TV_DIR/extensions/$(sed -n 's|.*<id>\([0-9]*\)</id>.*|\1|p' "$TV_DIR/users/$acc40.xml").xml" &&
    tv_fail "the first name of the refused form was stored"

tv_finish
