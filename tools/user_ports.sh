#!/usr/bin/env bash
# Moves the listening ports of a working directory's settings file above
# 1024, so that an ordinary user (not root) can start the exchange there:
# LDAP 10389 (TCP), TFTP 10069 and SNMP 10161 (UDP). SIP keeps 5060/5061 and
# NTP stays off, both already above 1024 or closed; the web ports are
# moved for each run by the options this prints:
#     --http-port 8080 --https-port 8443
# A settings file that does not exist yet is written with these three
# settings only (the exchange adds the rest at its start); an existing one
# keeps every other setting.
#
#   tools/user_ports.sh <working-directory>
set -euo pipefail

dir="${1:?usage: $0 <working-directory>}"
file="$dir/pbx.xml"
ports=(ip_ldap_port 10389 ip_tftp_port 10069 ip_snmp_port 10161)

mkdir -p "$dir"
umask 077
if [ ! -e "$file" ]; then
    {
        printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config>'
        for ((i = 0; i < ${#ports[@]}; i += 2)); do
            printf '<%s>%s</%s>' "${ports[i]}" "${ports[i + 1]}" "${ports[i]}"
        done
        printf '</pbx-config>\n'
    } >"$file.tmp"
    mv "$file.tmp" "$file"
else
    cp -p "$file" "$file.tmp"
    for ((i = 0; i < ${#ports[@]}; i += 2)); do
        name="${ports[i]}" value="${ports[i + 1]}"
        if grep -q "<$name>\|<$name/>\|<$name />" "$file.tmp"; then
            sed -i -e "s|<$name>[^<]*</$name>|<$name>$value</$name>|" -e "s|<$name */>|<$name>$value</$name>|" "$file.tmp"
        else
            sed -i "s|</pbx-config>|<$name>$value</$name></pbx-config>|" "$file.tmp"
        fi
    done
    mv "$file.tmp" "$file"
fi
echo "--http-port 8080 --https-port 8443"
