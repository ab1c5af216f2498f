#!/usr/bin/env bash
# Writes a first-start default configuration for a new working directory:
# the domain "localhost" with the extensions 40 to 43, as a "<Config>"
# document of configuration commands that tolvard applies when it starts
# with "--default <file>" and finds no domain.
#
# Every password is made here from the kernel's random source and printed
# once; the file is readable by its owner only. Nothing is overwritten: an
# existing file is left as it is (its passwords were printed when it was
# made).
#
#   tools/make_default_config.sh <output-file> [first-extension] [count]
set -euo pipefail

out="${1:?usage: $0 <output-file> [first-extension] [count]}"
first="${2:-40}"
count="${3:-4}"
case "$first$count" in *[!0-9]*) echo "$0: extension and count must be numbers" >&2; exit 2 ;; esac
[ "$count" -ge 1 ] && [ "$count" -le 100 ] || { echo "$0: count must be 1 to 100" >&2; exit 2; }

if [ -e "$out" ]; then
    echo "Default configuration $out exists; left as it is."
    exit 0
fi

# draw VARIABLE N CLASS: N random characters of CLASS (alnum: [A-Za-z0-9],
# digit: [0-9]) into VARIABLE. The characters come from /dev/urandom, 4 KB
# at a time, keeping the bytes that are of the class (so each character is
# uniform) and handing each out once. Set in this shell, never in a
# subshell, so that no two draws share characters.
POOL_alnum="" POOL_digit=""
draw() {
    local -n _drawn=$1 _pool=POOL_$3
    local set='A-Za-z0-9'
    [ "$3" = digit ] && set='0-9'
    while [ "${#_pool}" -lt "$2" ]; do
        _pool+=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc "$set")
    done
    _drawn=${_pool:0:$2}
    _pool=${_pool:$2}
}

setting() { printf '<SetSetting name="%s">%s</SetSetting>' "$1" "$2"; }

draw admin_pass 16 alnum
admin_md5="$(printf '%s' "$admin_pass" | md5sum)"
admin_md5=${admin_md5%% *}

dir="$(dirname "$out")"
mkdir -p "$dir"
umask 077
tmp="$(mktemp "$dir/.default-config.XXXXXX")"
trap 'rm -f "$tmp"' EXIT

report="Administrator login: admin / $admin_pass"$'\n'
{
    printf '<?xml version="1.0" standalone="yes"?>\r\n<Config>'
    # Marks the configuration as current, so the start-up upgrade of old
    # databases leaves it alone.
    setting version "2.0.4"
    setting pw_user admin
    setting pw_pass "$admin_md5"
    printf '<DeleteTable table="domains"/><DeleteTable table="domain_alias"/>'
    printf '<DeleteTable table="users"/><DeleteTable table="user_alias"/><DeleteTable table="extensions"/>'
    printf '<SetEntry table="domains" row="1"><Column name="name">localhost</Column></SetEntry>'
    printf '<SetEntry table="domain_alias" row="1"><Column name="domain">1</Column><Column name="name">localhost</Column></SetEntry>'
    for ((i = 0; i < count; i++)); do
        row=$((i + 1))
        ext=$((first + i))
        draw sip 12 alnum
        draw web 12 alnum
        draw mb 6 digit
        printf '<SetEntry table="extensions" row="%d"><Column name="password">%s</Column><Column name="web_pass">%s</Column>' \
            "$row" "$sip" "$web"
        printf '<Column name="mb_pin">%s</Column><Column name="display_name">Extension %s</Column></SetEntry>' "$mb" "$ext"
        printf '<SetEntry table="user_alias" row="%d"><Column name="user">%d</Column><Column name="domain">1</Column>' "$row" "$row"
        printf '<Column name="name">%s</Column><Column name="display">%s</Column></SetEntry>' "$ext" "$ext"
        printf '<SetEntry table="users" row="%d"><Column name="alias">%d</Column><Column name="domain">1</Column>' "$row" "$row"
        printf '<Column name="type">extensions</Column><Column name="id">%d</Column></SetEntry>' "$row"
        report+="Extension $ext@localhost: SIP password $sip, web password $web, voicemail PIN $mb"$'\n'
    done
    printf '</Config>'
} >"$tmp"
mv "$tmp" "$out"
trap - EXIT

echo "Wrote the default configuration $out. Its passwords, shown only this once:"
printf '%s' "$report"
