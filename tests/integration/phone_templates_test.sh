#!/bin/bash
# Every file of the stored plug-and-play description "pnp.xml", as a phone
# of its family gets it from a working directory made as the README says
# (tools/make_default_config.sh: extensions 7301 to 7303), with 7301 and
# 7302 bound to the phone, the domain in Europe/Berlin with the dial plan
# "eu", a button profile with a watched extension and a speed dial,
# address-book entries, and a display name of 7301 made of XML's special
# characters (which every XML file must carry escaped):
#   1. the phone stand-in sits in a second namespace behind a veth pair;
#      for each family (phone_templates/families.tsv) it takes the
#      family's MAC and fetches each of the family's files by a name of its
#      pattern over HTTP (at the root, known by its User-Agent) and over
#      TFTP (tftp-hpa), where the entry allows that transport, and is
#      refused where it does not;
#   2. each file is checked as phone_templates/entries.tsv says: well-formed
#      (xmllint, or the family's line syntax), no placeholder left, both
#      bound accounts and their passwords in a phone's file and nothing of
#      the third account, no password in a shared or static file, the
#      exchange's address, the domain's dial plan and the family's
#      time-zone notation; HTTP and
#      TFTP give the same text; the Alert-Info texts that "ringtones.xml"
#      sends a family's User-Agent are the ones its files map to rings;
#      every placeholder of a stored template is a name the engine knows;
#   3. the phones' menu pages under "vako/" are served, validate against
#      the menu format (phone_templates/menu.xsd) and link to each other,
#      and the language files hold the seven languages.
# Usage: tests/integration/phone_templates_test.sh BUILD_DIR (root for the
# namespaces; curl, tftp from tftp-hpa, xmllint, python3).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
tv_require curl tftp xmllint python3
HTTP_PORT=18190
TFTP_PORT=16990
EX_IP=10.233.0.1
PH_IP=10.233.0.2

tv_netns_setup
NS2="${TV_NS}-p"
VETH="pt$$"
cleanup_second_namespace() {
    ip netns pids "$NS2" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$NS2" 2>/dev/null || true
    tv_cleanup
}
trap cleanup_second_namespace EXIT

tv_default_dir 7301 3 || exit 1
{
    # 7301 and 7302 use the button profile and watch each other.
    entry button_lists 1 name Desk domain 1
    entry buttons 1 profile 1 number 1 type blf parameter 7302
    entry buttons 2 profile 1 number 2 type speed parameter 030111222
    entry adrbook 1 domain 1 user 1 first Anna name Adler number 030111222 display_number 030111222 speed '*12'
    entry adrbook 2 domain 1 user '' first Shared name Desk number 030999888 display_number 030999888
    row=1
    while IFS=$'\t' read -r vendor mac agent; do
        case "$vendor" in '#'*|'') continue ;; esac
        for user in 1 2; do entry macs "$row" adr "$mac" user "$user"; row=$((row + 1)); done
    done <"$HERE/phone_templates/families.tsv"
} >"$TV_DIR/extra.xml"
# The extensions' profile and buddies go into their own rows.
sed -i -e 's|<SetEntry table="domains" row="1"><Column name="name">localhost</Column>|&<Column name="tz">Europe/Berlin</Column><Column name="dp">eu</Column>|' \
    -e 's|<Column name="display_name">Extension 7301</Column>|<Column name="display_name">Anna \&amp; \&lt;Bo\&gt; \&quot;B\&apos;s\&quot;</Column><Column name="profile">1</Column><Column name="buddies">7302</Column>|' \
    -e 's|<Column name="display_name">Extension 7302</Column>|&<Column name="profile">1</Column><Column name="buddies">7301</Column>|' \
    -e "s|</Config>|$(sed 's/[&|]/\\&/g' "$TV_DIR/extra.xml")</Config>|" "$TV_DIR/default.xml"
grep -q '<Column name="profile">1</Column>' "$TV_DIR/default.xml" && grep -q '<Column name="dp">eu</Column>' "$TV_DIR/default.xml" || { tv_fail "default.xml not extended"; exit 1; }
cat >"$TV_DIR/pbx.xml" <<EOF2
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><ip_tftp_port>$TFTP_PORT</ip_tftp_port><pnp_use_mac>true</pnp_use_mac></pbx-config>
EOF2
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --http-port "$HTTP_PORT" --no-check-ports --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port tcp "$HTTP_PORT" || { TV_FAILED=1; exit 1; }
tv_wait_port udp "$TFTP_PORT" || { TV_FAILED=1; exit 1; }

# The phone's namespace and link.
ip netns add "$NS2"
ip link add "$VETH" type veth peer name "${VETH}b"
ip link set "$VETH" netns "$TV_NS"
ip link set "${VETH}b" netns "$NS2"
tv_ns ip addr add "$EX_IP/24" dev "$VETH"
tv_ns ip link set "$VETH" up
ip netns exec "$NS2" ip addr add "$PH_IP/24" dev "${VETH}b"
ip netns exec "$NS2" ip link set "${VETH}b" up
ip netns exec "$NS2" ip link set lo up

# 1. and 2.
python3 "$HERE/phone_templates/fetch_check.py" "$ROOT/webfiles/pnp.xml" "$TV_NS" "$NS2" "${VETH}b" "$VETH" \
    "$EX_IP" "$PH_IP" "$HTTP_PORT" "$TFTP_PORT" "$TV_DIR/passwords.txt" "$TV_DIR/fetched" ||
    tv_fail "phone files (the lines above)"

# 3. The menu pages and language files.
python3 "$HERE/phone_templates/menu_check.py" "$ROOT/webfiles/manifest.txt" "$NS2" "$EX_IP" "$HTTP_PORT" \
    "$TV_DIR/menus" || tv_fail "phone menus (the lines above)"
tv_finish
