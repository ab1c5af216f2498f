#!/usr/bin/env bash
# Outside checks of the appliance's host files, written by the exchange below
# a temporary host root (never the machine's own /etc):
#   - named-checkconf -t <root> accepts named.conf, and named-checkzone
#     (chrooted to the root, the ".custom" include files present) loads both
#     zones with their fixed serials;
#   - ifquery reads the interface file: the eth0 stanza's options and the
#     VLAN interface eth1.7;
#   - dhcpd -t accepts the DHCP file once "ddns-update-style ad-hoc;", which
#     current dhcpd no longer knows, reads "none" in the checked copy (whose
#     include points into the root, where the static file exists);
#   - a file broken on purpose is refused by each checker, so none of them
#     passes by accepting anything;
#   - domain.tar written by the exchange is read by Python's tarfile (every
#     header checksum checked), its members are "domain.xml" and then the
#     numbered recordings in byte order of their names, and xmllint finds
#     domain.xml well formed.
# The files are written by hooks of frame_tests and admin_tests.
# Usage: tests/integration/hostfiles_test.sh <build-directory>
set -euo pipefail
. "$(dirname "$0")/sip_helpers.sh"

build="$(cd "${1:-build}" && pwd)"
for prog in frame_tests admin_tests; do
    [ -x "$build/$prog" ] || { echo "hostfiles_test: $build/$prog not built"; exit 1; }
done
export PATH="$PATH:/usr/sbin:/sbin"
for tool in named-checkconf named-checkzone ifquery dhcpd python3 xmllint; do
    command -v "$tool" >/dev/null || { echo "hostfiles_test: $tool missing"; exit 1; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-hostfiles-it.XXXXXX)"
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
fail() { echo "hostfiles_test: FAIL: $*"; exit 1; }

run_hook() {   # run_hook <program> <gtest filter>, environment set by the caller
    timeout 60 "$build/$1" --gtest_filter="$2" >"$scratch/hook.log" 2>&1 || {
        cat "$scratch/hook.log"; fail "hook $2 failed"; }
    grep -q "\[  PASSED  \] 1 test" "$scratch/hook.log" || { cat "$scratch/hook.log"; fail "hook $2 did not run"; }
}

root="$scratch/root"
TOLVARD_HOSTFILES_ROOT="$root" run_hook frame_tests 'host_files.external_write_example_root'
for f in etc/network/interfaces etc/resolv.conf etc/ntp.conf etc/dhcp3/dhcpd.conf etc/bind/named.conf \
         etc/bind/db.zintrax.forward etc/bind/db.zintrax.reverse; do
    [ -s "$root/$f" ] || fail "$f not written"
done
[ ! -e "$root/etc/bind/db.zintrax.forward.custom" ] || fail "the exchange wrote a .custom file"

# --- the name server -----------------------------------------------------------
mkdir -p "$root/var/cache/bind"
: >"$root/etc/bind/db.zintrax.forward.custom"
: >"$root/etc/bind/db.zintrax.reverse.custom"
named-checkconf -t "$root" /etc/bind/named.conf || fail "named-checkconf refuses named.conf"
out="$(named-checkzone -t "$root" example.net /etc/bind/db.zintrax.forward)" || { echo "$out"; fail "forward zone refused"; }
grep -q "loaded serial 2009100100" <<<"$out" || { echo "$out"; fail "forward zone serial"; }
out="$(named-checkzone -t "$root" 5.168.192.in-addr.arpa /etc/bind/db.zintrax.reverse)" || { echo "$out"; fail "reverse zone refused"; }
grep -q "loaded serial 1" <<<"$out" || { echo "$out"; fail "reverse zone serial"; }
# The zone really is read: its names are there.
named-compilezone -q -o - -t "$root" example.net /etc/bind/db.zintrax.forward 2>/dev/null \
    | sip_has -E '^pbx\.example\.net\.[[:space:]].*CNAME[[:space:]]+ns\.example\.net\.$' || fail "alias pbx missing from the forward zone"
# Teeth: a named.conf with a brace missing and a zone with a broken SOA fail.
mkdir -p "$scratch/bad/etc/bind" "$scratch/bad/var/cache/bind"
sed '0,/^};$/s/^};$//' "$root/etc/bind/named.conf" >"$scratch/bad/etc/bind/named.conf"
if named-checkconf -t "$scratch/bad" /etc/bind/named.conf >/dev/null 2>&1; then fail "named-checkconf accepts anything"; fi
sed 's/ 2009100100 ;/ serial ;/' "$root/etc/bind/db.zintrax.forward" >"$scratch/bad/etc/bind/db.zintrax.forward"
: >"$scratch/bad/etc/bind/db.zintrax.forward.custom"
if named-checkzone -t "$scratch/bad" example.net /etc/bind/db.zintrax.forward >/dev/null 2>&1; then
    fail "named-checkzone accepts anything"
fi

# --- the interface file ----------------------------------------------------------
interfaces="$root/etc/network/interfaces"
list="$(ifquery -i "$interfaces" --list -a 2>&1)" || { echo "$list"; fail "ifquery cannot list the interfaces"; }
for iface in lo eth0 eth1.7; do grep -qx "$iface" <<<"$list" || { echo "$list"; fail "ifquery does not list $iface"; }; done
opts="$(ifquery -i "$interfaces" eth0 2>&1)" || { echo "$opts"; fail "ifquery cannot read eth0"; }
for want in "address: 192.168.1.10" "network: 192.168.1.0" "netmask: 255.255.255.0" \
            "broadcast: 192.168.1.255" "gateway: 192.168.1.1"; do
    grep -qx "$want" <<<"$opts" || { echo "$opts"; fail "ifquery: '$want' missing for eth0"; }
done
opts="$(ifquery -i "$interfaces" eth1.7 2>&1)" || { echo "$opts"; fail "ifquery cannot read eth1.7"; }
grep -qx "address: 192.168.5.20" <<<"$opts" || { echo "$opts"; fail "ifquery: eth1.7 address"; }
printf 'iface eth0 inet static\n\taddress\n' >"$scratch/bad-interfaces"
if ifquery -i "$scratch/bad-interfaces" --list -a >/dev/null 2>&1; then fail "ifquery accepts anything"; fi

# --- the DHCP server -------------------------------------------------------------
: >"$root/etc/dhcp3/static_dhcpd.conf"
grep -qx 'ddns-update-style ad-hoc;' "$root/etc/dhcp3/dhcpd.conf" || fail "the DHCP file lost its ddns line"
sed -e 's/^ddns-update-style ad-hoc;$/ddns-update-style none;/' \
    -e "s#\"/etc/dhcp3/#\"$root/etc/dhcp3/#" "$root/etc/dhcp3/dhcpd.conf" >"$scratch/dhcpd.conf"
dhcpd -t -q -cf "$scratch/dhcpd.conf" >"$scratch/dhcpd.log" 2>&1 || { cat "$scratch/dhcpd.log"; fail "dhcpd refuses the DHCP file"; }
sed 's/ range \(.*\);/ range \1/' "$scratch/dhcpd.conf" >"$scratch/bad-dhcpd.conf"
if dhcpd -t -q -cf "$scratch/bad-dhcpd.conf" >/dev/null 2>&1; then fail "dhcpd accepts anything"; fi

# --- the domain archive ----------------------------------------------------------
domain_tar="$scratch/domain.tar"
TOLVARD_DOMAIN_TAR="$domain_tar" run_hook admin_tests 'domain_export.external_write_archive'
[ -s "$domain_tar" ] || fail "no domain archive written"
python3 - "$domain_tar" "$scratch/domain.xml" <<'PY' || fail "Python's tarfile refuses domain.tar"
import sys, tarfile
archive, xml_out = sys.argv[1], sys.argv[2]
with tarfile.open(archive, "r:") as t:          # raises on a wrong checksum
    members = t.getmembers()
    names = [m.name for m in members]
    assert names[0] == "domain.xml", names
    numbered = names[1:]
    assert numbered and all(n.isdigit() for n in numbered), names
    assert numbered == sorted(numbered), "members not in byte order: %s" % numbered
    assert sorted(numbered, key=int) == [str(i) for i in range(1, len(numbered) + 1)], numbered
    for m in members:
        assert m.isfile() and m.size > 0, m.name
    with open(xml_out, "wb") as f:
        f.write(t.extractfile("domain.xml").read())
print("tarfile: %d members in order" % len(names))
PY
head -c 23 "$scratch/domain.xml" | cmp -s - <(printf '<?xml version="1.0"?>\r\n') || fail "domain.xml does not begin with the declaration and CR LF"
xmllint --noout "$scratch/domain.xml" || fail "domain.xml is not well formed"
[ "$(xmllint --xpath 'string(/domain/domains/default_dialplan)' "$scratch/domain.xml")" = "Plan <A> & co" ] \
    || fail "an escaped name does not read back"

echo "hostfiles_test: ok"
