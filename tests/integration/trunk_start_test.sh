#!/usr/bin/env bash
# Trunks are set up on the SIP server half when the exchange starts, in a
# network namespace with loopback only. tolvard starts on a fresh working
# directory with the default configuration of tools/make_default_config.sh
# (extensions 40 to 43 on "localhost") plus three trunks rows: a registering
# trunk whose row still holds a status from an earlier run, a row without a
# name, and a gateway. Then, from the link's log of commands:
#   1. exactly the two named trunks get a SetupTrunk, with the domain's name
#      and its account aliases as DIDs; the gateway goes without Account;
#   2. the row without a name gets none;
#   3. the trunk's password is masked in the log and appears nowhere in it;
#   4. the old status and minor of the trunk's row are emptied on disk.
# Usage: tests/integration/trunk_start_test.sh BUILD_DIR   (needs iproute2).
# Every wait is bounded; the namespace and the scratch directory are removed
# at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e

tv_require ip
tv_netns_setup

TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
"$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" >/dev/null || { tv_fail "make_default_config.sh"; exit 1; }
SECRET="TrunkPw$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
trunks="$(printf '<SetEntry table="trunks" row="1">%s%s%s%s%s%s%s%s</SetEntry>' \
    "$(column name Carrier)" "$(column type register)" "$(column domain 1)" "$(column reg_account 4930123)" \
    "$(column reg_registrar 127.0.0.1:5099)" "$(column reg_pass "$SECRET")" "$(column status '200 OK')" \
    "$(column minor 'Refresh interval 30 seconds')")"
trunks+="$(printf '<SetEntry table="trunks" row="2">%s%s</SetEntry>' "$(column reg_account 111)" "$(column domain 1)")"
trunks+="$(printf '<SetEntry table="trunks" row="3">%s%s%s%s</SetEntry>' \
    "$(column name Gateway)" "$(column type gateway)" "$(column domain 1)" "$(column reg_account ignored)")"
sed -i "s|</Config>|$trunks</Config>|" "$TV_DIR/default.xml"
grep -q 'table="trunks" row="3"' "$TV_DIR/default.xml" || { tv_fail "trunks not added to default.xml"; exit 1; }

(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    --log 9 >"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp 5060 || { TV_FAILED=1; exit 1; }
# The log file alone (stdout holds a second copy of each line).
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

# Waits until the log holds the text (the seconds given, at least the
# common bound).
log_holds() { LOG | sip_has -F -- "$1"; }
wait_log() { tv_wait_for "${2:-5}" log_holds "$1"; }

# 1. the two named trunks, in row order
carrier='<sns:SetupTrunk><Name>1</Name><TrunkName>Carrier</TrunkName><DisplayName></DisplayName><Account>4930123</Account><Registrar>127.0.0.1:5099</Registrar><Username></Username><Password>****</Password>'
gateway='<sns:SetupTrunk><Name>3</Name><TrunkName>Gateway</TrunkName><DisplayName></DisplayName><Account></Account><Registrar></Registrar>'
lists='<Domains>localhost</Domains><IcidValue></IcidValue><DID>40 41 42 43</DID><AreaCode></AreaCode><CountryCode></CountryCode></sns:SetupTrunk>'
if wait_log "$gateway" 10; then
    tv_log "ok: the gateway is set up without Account"
else
    tv_fail "no SetupTrunk of the gateway"; LOG | grep -F 'SetupTrunk' | head -5
fi
LOG | sip_has -F -- "$carrier" && tv_log "ok: the registering trunk is set up" || tv_fail "no SetupTrunk of the trunk"
[ "$(LOG | grep -F '<sns:SetupTrunk>' | grep -cF -- "$lists")" -eq 2 ] &&
    tv_log "ok: both carry the domain's name and its aliases as DIDs" || tv_fail "Domains/DID not as expected"
# 2. none for the row without a name
n=$(LOG | grep -c '<sns:SetupTrunk>')
[ "$n" -eq 2 ] && tv_log "ok: two set-ups, none for the nameless row" || tv_fail "$n set-ups, expected 2"
# 3. the password never reaches the log
cat "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" | sip_has -F -- "$SECRET" && tv_fail "the trunk password is in the log" || tv_log "ok: the password is not logged"
# 4. the old status is gone from the row file
row="$TV_DIR/trunks/1.xml"
if [ -s "$row" ] && grep -qF 'Carrier' "$row"; then
    grep -qF '200 OK' "$row" && tv_fail "status of the trunk row kept: $(cat "$row")" ||
        tv_log "ok: status and minor emptied on disk"
    grep -qF 'Refresh interval' "$row" && tv_fail "minor of the trunk row kept"
else
    tv_fail "no row file $row"
fi

tv_stop_tolvard
tv_finish
