#!/usr/bin/env bash
# Phone buttons against tolvard on a fresh working directory with the
# default configuration of tools/make_default_config.sh for the extensions
# 40 to 43 on "localhost", in a network namespace with loopback only. 40
# uses the shared button profile "desk": a speed key (555, "Desk"), the
# key of the CO line "L1", a do-not-disturb key ("Quiet") and a key
# watching 41 ("Bob").
#   1. A sipp phone of 40 that registers with "Supported: buttons" receives
#      one MESSAGE (subject "buttons", "application/x-buttons") whose body
#      is the profile's four blocks, compared byte for byte.
#   2. A second such phone of 40 registers: both receive the profile again
#      (one message reaching both devices).
#   3. The first phone presses the line key: a MESSAGE "application/x-buttons"
#      to "*602L1" from the address it registered from. The release and
#      the seizure of the line each reach both phones once per phone of
#      40 (two messages per update each); the last two of each phone show
#      "a=release".
# Usage: tests/integration/buttons_test.sh BUILD_DIR
# (needs sip-tester, iproute2, python3; a missing tool or an answer that
# does not come fails the test). Every wait is bounded; the namespace and
# the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp ip /usr/bin/python3
SCEN="$HERE/buttons"
SIP_PORT=5060
tv_netns_setup
tv_default_dir 40 4 || exit 1

# The profile, its keys and the CO line (account row 10, line row 1).
rows='<SetEntry table="button_lists" row="1"><Column name="name">desk</Column><Column name="domain">1</Column><Column name="user">0</Column></SetEntry>'
key() {   # row number type parameter user label
    rows+="<SetEntry table=\"buttons\" row=\"$1\"><Column name=\"profile\">1</Column><Column name=\"number\">$2</Column><Column name=\"type\">$3</Column><Column name=\"parameter\">$4</Column><Column name=\"user\">$5</Column><Column name=\"label\">$6</Column></SetEntry>"
}
key 1 1 speed 555 0 Desk
key 2 2 shared L1 10 ""
key 3 3 dnd "" 0 Quiet
key 4 4 extension 41 2 Bob
rows+='<SetEntry table="colines" row="1"><Column name="leg">0</Column></SetEntry>'
rows+='<SetEntry table="user_alias" row="10"><Column name="user">10</Column><Column name="domain">1</Column><Column name="name">L1</Column><Column name="display">L1</Column></SetEntry>'
rows+='<SetEntry table="users" row="10"><Column name="alias">10</Column><Column name="domain">1</Column><Column name="type">colines</Column><Column name="id">1</Column></SetEntry>'
sed -i -e "s|<Column name=\"display_name\">Extension 40</Column>|&<Column name=\"profile\">1</Column>|" \
    -e 's|<SetEntry table="domains" row="1">|&<Column name="code_seize">*602</Column><Column name="code_unseize">*603</Column><Column name="code_dnde">*78</Column><Column name="code_dndd">*79</Column>|' \
    -e "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
grep -q 'name="profile">1<' "$TV_DIR/default.xml" && grep -q 'table="buttons" row="4"' "$TV_DIR/default.xml" &&
    grep -q 'code_seize' "$TV_DIR/default.xml" || { tv_fail "default.xml could not be prepared"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><seize_timeout>600</seize_timeout></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
tv_start_default "$SIP_PORT" || exit 1

# A phone of 40 in the background: name, port, ms before the key press
# (0: no press), ms after it.
phone() {
    local name="$1" port="$2" wait="$3" end="$4" press=""
    printf 'SEQUENTIAL\n40;[authentication username=40 password=%s];localhost\n' "$P40" >"$TV_DIR/$name.csv"
    [ "$wait" != 0 ] && press="$(sed -e 's/KEY_NUMBER/*602L1/g' "$SCEN/press.xml.part")"
    /usr/bin/python3 - "$SCEN/device.xml.in" "$TV_DIR/$name.xml" "$press" "${wait#0}" "$end" <<'PY'
import sys
src, dst, press, wait, end = sys.argv[1:]
text = open(src).read().replace("PRESS_BLOCK", press).replace("WAIT_MS", wait or "10").replace("END_MS", end)
open(dst, "w").write(text)
PY
    (cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/$name.xml" -oocsf "$SCEN/ooc_message.xml" \
        "127.0.0.1:$SIP_PORT" -i 127.0.0.1 -p "$port" -inf "$TV_DIR/$name.csv" -cid_str "$name-%u@sipp" -m 1 -nostdin \
        -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/$name.msg" -trace_err \
        -error_file "$TV_DIR/$name.err" >"$TV_DIR/$name.out" 2>&1 </dev/null) &
    eval "PID_$name=\$!"
}

phone a 5070 6000 4000
sleep 2.5
phone b 5072 0 6500
wait "$PID_a" || { tv_fail "phone a did not end its scenario"; tail -20 "$TV_DIR/a.out"; }
wait "$PID_b" || { tv_fail "phone b did not end its scenario"; tail -20 "$TV_DIR/b.out"; }

/usr/bin/python3 "$SCEN/messages.py" "$TV_DIR/a.msg" >"$TV_DIR/a.json" &&
    /usr/bin/python3 "$SCEN/messages.py" "$TV_DIR/b.msg" >"$TV_DIR/b.json" ||
    { tv_fail "the phones' traces could not be read"; tv_finish; }
/usr/bin/python3 - "$TV_DIR/a.json" "$TV_DIR/b.json" <<'PY' || tv_fail "the button messages differ (above)"
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:])
profile = ("k=1\r\nn=555\r\na=invite\r\nl=Desk\r\n\r\n"
           "k=2\r\nn=*602L1\r\na=seize\r\nl=(L1)\r\n\r\n"
           "k=3\r\nn=*78\r\na=message\r\nl=Quiet\r\n\r\n"
           "k=4\r\nx=ext\r\nl=Bob\r\n\r\n")
free = "k=2\r\nn=*602L1\r\na=seize\r\nl=(L1)\r\n\r\n"
seized = "k=2\r\nc=on\r\nn=*603L1\r\na=release\r\nl=(L1)\r\n\r\n"
bad = []
for name, got, configs in (("a", a, 2), ("b", b, 1)):
    for m in got:
        if m["type"] != "application/x-buttons" or m["subject"] != "buttons" or not m["whole"]:
            bad.append("%s: message %r" % (name, m))
    bodies = [m["body"] for m in got]
    want = [profile] * configs + [free, free, seized, seized]
    if bodies != want:
        bad.append("%s: got %r\n   want %r" % (name, bodies, want))
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
PY
tv_finish
