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
#   4. The exchange restarted under libfaketime at 2026-12-14 23:58:50 UTC
#      with call records of that day (trunk calls of the domain, calls of
#      41): the quarter-hour run at midnight mails python3-aiosmtpd the
#      domain report (subject "%s (%s): %s" with the display name, oldest
#      call first, an unanswered call with an empty duration, 7322 s as
#      2:02:02, a caller's "<b>&" escaped), 41's report and the domain
#      status mail (its attachment's first lines); every HTML page passes
#      xmllint --html --noout. (The performance report is drawn once a day
#      by the CPU statistics; its MIME layout is checked by the unit tests.)
# Usage: tests/integration/buttons_test.sh BUILD_DIR
# (needs sip-tester, iproute2, python3, python3-aiosmtpd, faketime,
# libxml2-utils; a missing tool or an answer that does not come fails the
# test). Every wait is bounded; the namespace and
# the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp ip /usr/bin/python3 faketime xmllint
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
[ -n "$(tv_faketime_lib)" ] || { tv_log "FAIL: libfaketime is not installed (package faketime)"; exit 1; }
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
    -e 's|<SetEntry table="domains" row="1">|&<Column name="display">Head \&lt;Office\&gt;</Column><Column name="email_cdr">cdr@example.com</Column><Column name="email_from">pbx@localhost</Column><Column name="code_seize">*602</Column><Column name="code_unseize">*603</Column><Column name="code_dnde">*78</Column><Column name="code_dndd">*79</Column>|' \
    -e 's|<SetEntry table="users" row="2">|&<Column name="email_cdr">Boss \&lt;u41@example.com\&gt;</Column>|' \
    -e "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
grep -q 'name="profile">1<' "$TV_DIR/default.xml" && grep -q 'table="buttons" row="4"' "$TV_DIR/default.xml" &&
    grep -q 'code_seize' "$TV_DIR/default.xml" && grep -q 'u41@example.com' "$TV_DIR/default.xml" || { tv_fail "default.xml could not be prepared"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><seize_timeout>600</seize_timeout><email_from>pbx@localhost</email_from><email_smtp>127.0.0.1:2525</email_smtp><hosted_email_address>ops@example.com</hosted_email_address><timezone>GMT</timezone><email_cpu_report>false</email_cpu_report></pbx-config>\n' \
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

phone a 5070 9000 4000
# b registers after a, well before a's key press.
a_registered() { grep -aq '^ *SIP/2.0 200' "$TV_DIR/a.msg" 2>/dev/null; }
tv_wait_for 10 a_registered || tv_fail "phone a did not register"
phone b 5072 0 10000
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

# 4. The report mails around midnight.
tv_stop_tolvard
PEER=""
stop_peer() { [ -n "$PEER" ] && { kill "$PEER" 2>/dev/null; wait "$PEER" 2>/dev/null; }; PEER=""; }
trap 'stop_peer; [ -n "${BUTTONS_TEST_KEEP:-}" ] && cp -r "$TV_DIR" "$BUTTONS_TEST_KEEP"; tv_cleanup' EXIT
MAILS="$TV_DIR/mails"
mkdir -p "$MAILS" "$TV_DIR/html" "$TV_DIR/cdrt" "$TV_DIR/cdre"
ip netns exec "$TV_NS" /usr/bin/python3 "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$MAILS.out" 2>&1 &
PEER=$!
tv_wait_for 20 grep -q ready "$MAILS.out" || { tv_fail "the SMTP peer did not start"; cat "$MAILS.out"; tv_finish; }
cp "$ROOT"/webfiles/email_*.htm "$TV_DIR/html/" || { tv_fail "no templates in webfiles"; tv_finish; }
day=1797206400   # 2026-12-14 00:00:00 UTC
record() {   # table row columns...
    local t="$1" r="$2" cells=""
    shift 2
    while [ $# -gt 1 ]; do cells+="<$1>$2</$1>"; shift 2; done
    printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row>%s</row>' "$cells" >"$TV_DIR/$t/$r.xml"
    printf '%d' $((r + 1)) >"$TV_DIR/$t/index.txt"
}
trunk_call() {   # row start talk answered
    local c=""
    [ "$4" = yes ] && c=$(($2 + 2)).0
    record cdrt "$1" s "$2.0" c "$c" e "$(($2 + 2 + $3)).0" o out f '&quot;Ann &lt;b&gt;&amp;&quot; &lt;sip:41@localhost&gt;' \
        t '&lt;sip:5550100@carrier.net;user=phone&gt;' r carrier l L1 u 41 i 1 d 1
}
trunk_call 1 $((day + 36000)) 65 yes
trunk_call 2 $((day + 39600)) 0 no
trunk_call 3 $((day + 43200)) 7322 yes
record cdre 1 u 2 s "$((day + 50400)).0" c "$((day + 50402)).0" e "$((day + 50461)).0" f '&lt;sip:42@localhost&gt;' \
    t '&lt;sip:41@localhost&gt;'
tv_start_faked "2026-12-14 23:58:50" "$SIP_PORT" --log 9 || tv_finish
mails_at_least() { [ "$(ls "$MAILS"/*.eml 2>/dev/null | wc -l)" -ge "$1" ]; }
tv_wait_for 150 mails_at_least 3 || tv_fail "only $(ls "$MAILS"/*.eml 2>/dev/null | wc -l) of 3 report mails arrived"
/usr/bin/python3 - "$MAILS" "$TV_DIR" <<'PY' || tv_fail "the report mails differ (above)"
import email, email.policy, glob, subprocess, sys
mails, work = sys.argv[1:]
found, bad = {}, []
for f in sorted(glob.glob(mails + "/*.eml")):
    m = email.message_from_bytes(open(f, "rb").read(), policy=email.policy.default)
    found[str(m["subject"])] = m
def html_of(subject):
    m = found.get(subject)
    if m is None:
        bad.append("no mail %r (got %r)" % (subject, sorted(found)))
        return ""
    part = m.get_body(("html",))
    text = part.get_content() if part is not None else ""
    path = work + "/check.html"
    open(path, "w").write(text)
    r = subprocess.run(["xmllint", "--html", "--noout", path], capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        bad.append("%s: xmllint: %s" % (subject, r.stderr.strip()))
    return text
def row(time, duration):
    return ("<tr><td>%s</td><td>out</td><td>Ann &#60;b&#62;&#38; (41)</td><td>5550100</td><td>carrier</td>"
            "<td>L1</td><td>%s</td><td>41</td></tr>" % (time, duration))
domain = html_of("Head <Office> (localhost): Call records of 2026/12/14")
want = "\r\n".join([row("10:00", "01:05"), row("11:00", ""), row("12:00", "2:02:02")])
if domain and want not in domain.replace("\r\n", "\n").replace("\n", "\r\n"):
    bad.append("domain report history:\n" + domain)
if domain and "Calls: 3, talk time: 2:03:07" not in domain:
    bad.append("domain report totals:\n" + domain)
account = html_of("41@localhost: Calls of 2026/12/14")
if account and "<tr><td>14:00</td><td>42</td><td>41</td><td>00:59</td></tr>" not in account:
    bad.append("41's report:\n" + account)
status = found.get("Status of Head <Office> (localhost)")
if status is None:
    bad.append("no status mail (got %r)" % sorted(found))
else:
    parts = [p.get_content() for p in status.walk() if p.get_content_maintype() == "text"]
    if len(parts) != 2 or not parts[1].startswith(
            "Status of Head <Office> (localhost) on 2026/12/14\n\nDomain Name: Head <Office> (localhost)\r\n\r\nTotal: 4\r\n\r\nExtensions: 4\r\n"):
        bad.append("status attachment: %r" % parts)
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
PY
tv_finish
