#!/usr/bin/env bash
# The daily report of an agent group from a running tolvard, started under
# libfaketime at 2026-12-14 23:58:50 UTC in a network namespace with
# loopback only, on the default configuration of
# tools/make_default_config.sh (extensions 41 and 42 on "localhost") with
# queue 800 ("Sales", all_agents "41 42", email_cdr set) and call records
# and login periods written as row files:
#   the queue's quarter-hour job just after midnight sends the report of
#   the day that has just ended (2026/12/14) to python3-aiosmtpd: the
#   subject names the day; the counts by end reason, the totals and
#   averages of the answered call, the call rows newest first (a caller's
#   display name with markup shown as text), the agent rows in name order
#   with 41's work time "09:00-17:00 (08:00 / 08:00)"; a record of the new
#   day is not counted and the older day's record ends the scan ("Ref day
#   13, day 14, total acd calls 3"); the page passes xmllint --html and
#   the template mail checks (email/check_template_mail.py: tidy -q -e, no
#   brace left, English).
# Usage: tests/integration/acd_report_test.sh BUILD_DIR (needs faketime,
# python3-aiosmtpd, libxml2-utils, iproute2; a missing tool or answer fails
# the test). Every wait is bounded; the namespace and the scratch directory
# are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

PY=/usr/bin/python3
tv_require ip faketime xmllint
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
[ -n "$(tv_faketime_lib)" ] || { tv_log "FAIL: libfaketime is not installed (package faketime)"; exit 1; }
tv_netns_setup
tv_default_dir 41 2 || exit 1
PEER=""
cleanup_acd_report() {
    [ -n "$PEER" ] && { kill "$PEER" 2>/dev/null; wait "$PEER" 2>/dev/null; }
    [ -n "${ACD_REPORT_KEEP:-}" ] && cp -r "$TV_DIR" "$ACD_REPORT_KEEP"
    tv_cleanup
}
trap cleanup_acd_report EXIT

rows="<SetEntry table=\"acds\" row=\"1\">$(column all_agents '41 42')$(column display Sales)</SetEntry>"
rows+="<SetEntry table=\"user_alias\" row=\"3\">$(column user 3)$(column domain 1)$(column name 800)$(column display 800)</SetEntry>"
rows+="<SetEntry table=\"users\" row=\"3\">$(column alias 3)$(column domain 1)$(column type acds)$(column id 1)$(column email_cdr boss@example.com)</SetEntry>"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
grep -q 'table="acds" row="1"' "$TV_DIR/default.xml" || { tv_fail "the queue could not be added to default.xml"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_from>pbx@localhost</email_from><email_global>true</email_global><email_smtp>127.0.0.1:2525</email_smtp><log_event_app>true</log_event_app><timezone>GMT</timezone></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# Row files of the call records (queue account 3, agent account 1 = 41)
# and of 41's login period, oldest row first.
mkdir -p "$TV_DIR/cdri" "$TV_DIR/login" "$TV_DIR/html"
cp "$ROOT"/webfiles/email_*.htm "$TV_DIR/html/" || { tv_fail "no templates in webfiles"; exit 1; }
record() {   # table row columns...
    local t="$1" r="$2" cells=""
    shift 2
    while [ $# -gt 1 ]; do cells+="<$1>$2</$1>"; shift 2; done
    printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row>%s</row>' "$cells" >"$TV_DIR/$t/$r.xml"
    printf '%d' $((r + 1)) >"$TV_DIR/$t/index.txt"
}
day=1797206400   # 2026-12-14 00:00:00 UTC
TO='&lt;sip:800@localhost&gt;'
record cdri 1 u 3 s "$((day - 3600)).0" r user f '&lt;sip:42@localhost&gt;' t "$TO"   # the day before
record cdri 2 u 3 e 1 s "$((day + 36000)).0" di 20000 dr 5000 dt 65000 dh 0 \
    f '&quot;Ann &lt;b&gt;&quot; &lt;sip:5550100@carrier.net&gt;' t "$TO"
record cdri 3 u 3 s "$((day + 39600)).0" di 30000 r hw f '&lt;sip:42@localhost&gt;' t "$TO"
record cdri 4 u 3 s "$((day + 43200)).0" di 60000 r rw f '&lt;sip:42@localhost&gt;' t "$TO"
record cdri 5 u 3 s "$((day + 86400 + 100)).0" r rr f '&lt;sip:42@localhost&gt;' t "$TO"   # the new day
record login 1 e 1 g 3 s "$((day + 32400)).0" n "$((day + 61200)).0" r ""

MAILS="$TV_DIR/mails"
mkdir -p "$MAILS"
ip netns exec "$TV_NS" $PY "$HERE/email/smtp_peer.py" 2525 "$MAILS" >"$TV_DIR/smtp.out" 2>&1 &
PEER=$!
tv_wait_for 20 grep -q ready "$TV_DIR/smtp.out" || { tv_fail "the SMTP peer did not start"; exit 1; }

tv_start_faked "2026-12-14 23:58:50" || exit 1
# The peer renames a mail into place whole (.eml) once it is written.
has_mail() { ls "$MAILS"/*.eml >/dev/null 2>&1; }
tv_wait_for 120 has_mail || { tv_fail "no report mail arrived"; exit 1; }

$PY - "$MAILS" "$TV_DIR" <<'PY' || tv_fail "the queue report differs (above)"
import email, email.policy, glob, re, subprocess, sys
mails, work = sys.argv[1:]
found = {}
for f in sorted(glob.glob(mails + "/*.eml")):
    m = email.message_from_bytes(open(f, "rb").read(), policy=email.policy.default)
    found[str(m["subject"])] = m
bad = []
m = found.get("Queue Sales on 2026/12/14")
if m is None:
    print("no mail 'Queue Sales on 2026/12/14' (got %r)" % sorted(found))
    sys.exit(1)
html = m.get_body(("html",)).get_content().replace("\r\n", "\n")
# The cells as a reader compares them: without their inline styles.
html = re.sub(r' style="[^"]*"', "", html)
open(work + "/report.html", "w").write(html)
r = subprocess.run(["xmllint", "--html", "--noout", work + "/report.html"], capture_output=True, text=True)
if r.returncode != 0 or r.stderr.strip():
    bad.append("xmllint --html: " + r.stderr.strip())
c = '<td class="cText">%s</td>'
want = [
    "<tr><th>Calls</th><td>3</td></tr>",
    "<tr><th>Completed</th><td>1</td></tr>",
    "<th>Redirected while waiting / ringing</th><td>1 / 0</td>",
    "<th>Hung up while waiting / ringing</th><td>1 / 0</td>",
    "<th>Left by the caller's choice</th><td>0</td>",
    "<th>IVR time (total / average)</th><td>00:20 / 00:20</td>",
    "<th>Ring time (total / average)</th><td>00:05 / 00:05</td>",
    "<th>Talk time (total / average)</th><td>01:05 / 01:05</td>",
    # Newest first: 12:01, 11:00 (plus 30 s), then the answered call.
    "<tr>" + c % "42" + c % "800" + c % "12:01" + c % "" + c % "01:00" + c % "" + "</tr>\n"
    "<tr>" + c % "42" + c % "800" + c % "11:00" + c % "" + c % "00:30" + c % "" + "</tr>\n"
    "<tr><td>Ann &#60;b&#62; (5550100)</td><td>800 (41)</td><td>10:01</td><td>41</td><td>00:20</td>"
    "<td>00:05</td><td>01:05</td><td></td></tr>",
    "<tr>" + c % "41" + c % "Extension 41" + c % "09:00-17:00 (08:00 / 08:00)" + c % "1" + c % "01:05" + c % ""
    + c % "01:05" + c % "" + "</tr>\n<tr>" + c % "42" + c % "Extension 42" + c % "" + c % "0" + c % "" + c % ""
    + c % "" + c % "" + "</tr>",
]
for w in want:
    if w not in html:
        bad.append("missing: " + w)
if "<b>" in html:
    bad.append("a caller's markup reached the page")
if bad:
    print("\n".join(bad))
    print(html)
sys.exit(1 if bad else 0)
PY
# The shared checks of a template mail: tidy, no brace left, the title as
# subject, English as the domain reads it.
out=$($PY "$HERE/email/check_template_mail.py" "$MAILS" "Queue Sales on 2026/12/14" --lang en --forbid-tag b) &&
    tv_log "ok: the report passes the template mail checks" || tv_fail "the report: $(tr '\n' '|' <<<"$out")"
grep -aq "Ref day 13, day 14, total acd calls 3" "$TV_DIR"/log-*.txt 2>/dev/null &&
    tv_log "ok: the scan ended at the older day's record" || tv_fail "no \"Ref day 13, day 14, total acd calls 3\" in the log"
tv_finish
