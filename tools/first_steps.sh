#!/usr/bin/env bash
# Prints what to do after the start of a working directory: the web address
# to open and the account to log in with, how to register a phone (server,
# port, user, password) and how to reach the voicemail. run.sh prints it
# after the passwords of a new working directory, at every start.
# The ports are those of this start: the last --http-port/--https-port of
# the tolvard options, else the working directory's settings file, else
# the built-in defaults.
#
#   tools/first_steps.sh <working-directory> [tolvard options...]
set -euo pipefail

dir="${1:?usage: $0 <working-directory> [tolvard options...]}"
shift

# A port setting of the settings file: the first port of its first entry.
setting() {   # name default
    local v=""
    [ -r "$dir/pbx.xml" ] && v=$(sed -n "s|.*<$1>\([^<]*\)</$1>.*|\1|p" "$dir/pbx.xml" | head -1)
    v="${v%% *}"
    v="${v##*:}"
    case "$v" in '' | *[!0-9]*) v="$2" ;; esac
    echo "$v"
}
http=$(setting ip_http_port 80)
https=$(setting ip_https_port 443)
while [ $# -ge 2 ]; do
    case "$1" in
        --http-port) http="$2"; shift ;;
        --https-port) https="$2"; shift ;;
    esac
    shift
done
sip=$(setting ip_sip_udp_port 5060)
tls=$(setting ip_sip_tls_port 5061)
host=$(hostname -I 2>/dev/null | awk '{print $1}' || true)
host="${host:-localhost}"
url="http://$host/"
[ "$http" != 80 ] && url="http://$host:$http/"

echo
echo "Web:       open $url (HTTPS port $https) and log in as \"admin\" with the"
echo "           administrator password printed at the first start (login type \"Automatic\");"
echo "           an extension logs in with its number and its web password."
if [ -e "$dir/default.xml" ]; then
    echo "Phones:    register one as extension 40 (or 41, 42, 43): server $host, port $sip"
    echo "           (UDP or TCP; TLS $tls), user 40, domain localhost, password the SIP password"
    echo "           of 40 (printed at the first start; also in $dir/default.xml)."
    echo "Voicemail: dial *97 from an extension and enter its voicemail PIN; a call that nobody"
    echo "           answers reaches the called extension's mailbox after 20 s."
fi
echo "Starting tolvard on $dir: SIP on UDP/TCP port $sip (TLS $tls), web on port $http (HTTPS $https)."
