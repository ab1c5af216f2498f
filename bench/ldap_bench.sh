#!/usr/bin/env bash
# LDAP address-book searches answered per second: tolvard's directory (1000
# shared address-book entries of one domain, bound once per connection as
# "localhost\40") against Debian's slapd (mdb backend, the same 1000 people
# as inetOrgPerson entries, bound once as its root name), both on loopback
# under the same python3 load (scripts/ldap_load.py: 16 connections, each a
# process, substring searches on cn matching ten entries each), measured in
# one run. Prints both figures and their ratio (goal: tolvard >= 0.5 x
# slapd).
#
#   bench/ldap_bench.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR should be a Release build. Needs slapd, slapadd and python3;
# runs in a private network namespace when it may create one (root).
# Knobs: SECONDS_EACH (default 10), CONNECTIONS (default 16).
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../tests/integration/sip_helpers.sh"
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_EACH="${SECONDS_EACH:-10}"
CONNECTIONS="${CONNECTIONS:-16}"
NAME=ldap_bench
PATH="$PATH:/usr/sbin"

bench_require "$NAME" slapd slapadd python3
[ -x "$BUILD/tolvard" ] || { echo "$NAME: $BUILD/tolvard is not built"; exit 1; }
bench_workdir ldap-bench
RUN=()
if sip_netns_create "tvldap$$"; then
    NS="tvldap$$"
    RUN=(ip netns exec "$NS")
fi
TV_PORT=23890
SLAPD_PORT=23891

# The same people for both: first name F0000.., last name L0000.., number.
mkdir -p "$WORK/tolvard" "$WORK/slapd/db"
python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
col = lambda n, v: '<Column name="%s">%s</Column>' % (n, v)
with open(work + '/tolvard/default.xml', 'w') as f:
    f.write('<?xml version="1.0" standalone="yes"?>\r\n<Config>')
    f.write('<DeleteTable table="domains"/><DeleteTable table="domain_alias"/><DeleteTable table="users"/>')
    f.write('<DeleteTable table="user_alias"/><DeleteTable table="extensions"/>')
    f.write('<SetEntry table="domains" row="1">%s</SetEntry>' % col('name', 'localhost'))
    f.write('<SetEntry table="domain_alias" row="1">%s%s</SetEntry>' % (col('domain', 1), col('name', 'localhost')))
    f.write('<SetEntry table="extensions" row="1">%s%s%s</SetEntry>' % (col('web_pass', 'benchpass'),
            col('first_name', 'Bench'), col('display_name', 'Caller')))
    f.write('<SetEntry table="user_alias" row="1">%s%s%s</SetEntry>' % (col('user', 1), col('domain', 1), col('name', 40)))
    f.write('<SetEntry table="users" row="1">%s%s%s%s</SetEntry>' % (col('alias', 1), col('domain', 1),
            col('type', 'extensions'), col('id', 1)))
    for i in range(1000):
        f.write('<SetEntry table="adrbook" row="%d">%s%s%s%s</SetEntry>' % (i + 1, col('domain', 1),
                col('first', 'F%04d' % i), col('name', 'L%04d' % i), col('display_number', '+4930%06d' % i)))
    f.write('</Config>')
with open(work + '/slapd/people.ldif', 'w') as f:
    f.write('dn: dc=example\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: example\n\n')
    for i in range(1000):
        f.write('dn: uid=p%d,dc=example\nobjectClass: inetOrgPerson\nuid: p%d\ncn: F%04d L%04d\nsn: L%04d\n'
                'givenName: F%04d\ntelephoneNumber: +4930%06d\n\n' % (i, i, i, i, i, i, i))
PY
cat >"$WORK/slapd/slapd.conf" <<EOF2
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $WORK/slapd/slapd.pid
loglevel 0
sizelimit unlimited
database mdb
suffix "dc=example"
rootdn "cn=admin,dc=example"
rootpw benchpass
directory $WORK/slapd/db
maxsize 104857600
index objectClass eq
index cn eq,sub
EOF2
slapadd -f "$WORK/slapd/slapd.conf" -l "$WORK/slapd/people.ldif" >"$WORK/slapadd.out" 2>&1 ||
    { echo "$NAME: slapadd failed"; cat "$WORK/slapadd.out"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_ldap_port>127.0.0.1:%s</ip_ldap_port><log_level>0</log_level><http_rate>10000</http_rate><http_threads>100</http_threads><ip_sip_udp_port>127.0.0.1:25098</ip_sip_udp_port><ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port></pbx-config>\n' \
    "$TV_PORT" >"$WORK/tolvard/pbx.xml"
(cd "$WORK/tolvard" && exec "${RUN[@]}" "$BUILD/tolvard" --no-daemon --no-check-ports --dir "$WORK/tolvard" \
    --default default.xml --http-port 28082 --https-port 28444 >"$WORK/tolvard.out" 2>&1) &
PIDS+=($!)
"${RUN[@]}" slapd -d 0 -f "$WORK/slapd/slapd.conf" -h "ldap://127.0.0.1:$SLAPD_PORT/" >"$WORK/slapd.out" 2>&1 &
PIDS+=($!)

load() {   # port bind-name password base
    "${RUN[@]}" python3 "$HERE/scripts/ldap_load.py" 127.0.0.1 "$1" "$2" "$3" "$4" "$CONNECTIONS" "$SECONDS_EACH"
}
ready() {   # port bind-name password base
    local i
    for i in $(seq 100); do
        "${RUN[@]}" python3 "$HERE/scripts/ldap_load.py" 127.0.0.1 "$1" "$2" "$3" "$4" 1 0.05 >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "$NAME: nothing answers on port $1"
    return 1
}
ready "$TV_PORT" 'localhost\40' benchpass '' || { tail -20 "$WORK/tolvard.out"; exit 1; }
ready "$SLAPD_PORT" 'cn=admin,dc=example' benchpass 'dc=example' || { cat "$WORK/slapd.out"; exit 1; }

read -r tv tv_entries < <(load "$TV_PORT" 'localhost\40' benchpass '')
read -r sl sl_entries < <(load "$SLAPD_PORT" 'cn=admin,dc=example' benchpass 'dc=example')
[ -n "$tv" ] && [ -n "$sl" ] || { echo "$NAME: the load gave no rate"; exit 1; }
[ "$tv_entries" = 10 ] && [ "$sl_entries" = 10 ] ||
    { echo "$NAME: entries per search differ: tolvard $tv_entries, slapd $sl_entries"; exit 1; }
echo "$NAME: tolvard $tv searches/s, slapd (mdb) $sl searches/s, $CONNECTIONS connections, 10 of 1000 entries each"
awk -v a="$tv" -v b="$sl" -v n="$NAME" 'BEGIN { r = a / b; printf "%s: ratio %.2f x (goal >= 0.5)\n", n, r; exit (r >= 0.5 ? 0 : 1) }'
