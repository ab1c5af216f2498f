#!/usr/bin/env bash
# E-mail delivery speed: 500 messages of 20 KB each laid into the spool of
# a tolvard started on them, delivered by its e-mail thread to aiosmtpd on
# loopback; then the same 500 messages sent by Python's smtplib, one
# connection per message, to the same server in the same run. The rate of
# each is taken from the server's arrival times (first to last message).
# Printed: both rates and the ratio tolvard/smtplib (goal at least 0.8 x).
#
#   bench/email_send_bench.sh [BUILD_DIR]     (default: build)
#
# Needs python3-aiosmtpd, iproute2 and root (network namespace).
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
. "$ROOT/tests/integration/lib.sh"
set +e
COUNT="${COUNT:-500}"
PY=/usr/bin/python3

tv_require ip
$PY -c 'import aiosmtpd' 2>/dev/null || { tv_log "FAIL: python3-aiosmtpd is not installed"; exit 1; }
tv_netns_setup
tv_default_dir 41 1 || exit 1
PEER=""
arrived_at_least() { [ "$(ls "$MAILS"/*.json 2>/dev/null | wc -l)" -ge "$1" ]; }
trap '[ -n "$PEER" ] && kill "$PEER" 2>/dev/null; tv_cleanup' EXIT

# The spool: COUNT messages with a 20 KB body of 76-column text lines.
mkdir -p "$TV_DIR/spool"
chmod 700 "$TV_DIR/spool"
$PY - "$TV_DIR/spool" "$COUNT" <<'PYEOF'
import sys
d, n = sys.argv[1], int(sys.argv[2])
line = ("0123456789abcdefghijklmnopqrstuvwxyz" * 3)[:76] + "\r\n"
body = line * (20480 // len(line))
for i in range(1, n + 1):
    with open("%s/%07d-00.msg" % (d, i), "w", newline="") as f:
        f.write("From: <pbx@localhost>\r\nTo: <bench%d@example.com>\r\nSubject: Bench %d\r\n"
                "Content-Type: text/plain\r\n\r\n%s" % (i, i, body))
open(d + "/index.txt", "w").write(str(n))
PYEOF

MAILS="$TV_DIR/mails"
mkdir -p "$MAILS"
ip netns exec "$TV_NS" $PY "$ROOT/tests/integration/email/smtp_peer.py" 2525 "$MAILS" >"$TV_DIR/peer.out" 2>&1 &
PEER=$!
tv_wait_for 20 grep -q ready "$TV_DIR/peer.out" || { tv_fail "the SMTP peer did not start"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><email_from>pbx@localhost</email_from><email_list_performance></email_list_performance><email_smtp>127.0.0.1:2525</email_smtp><log_level>1</log_level></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
    >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_for 300 arrived_at_least "$COUNT" ||
    { tv_fail "tolvard delivered $(ls "$MAILS"/*.json 2>/dev/null | wc -l) of $COUNT"; exit 1; }
tv_stop_tolvard

# The rate of arrivals in a set of the peer's records.
rate() {   # first last
    $PY - "$MAILS" "$1" "$2" <<'PYEOF'
import json, sys
d, a, b = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
t = sorted(json.load(open("%s/%d.json" % (d, i)))["time"] for i in range(a, b + 1))
print("%.1f" % ((len(t) - 1) / max(t[-1] - t[0], 1e-6)))
PYEOF
}
ours=$(rate 1 "$COUNT")

# smtplib: the same messages, one connection each.
tv_ns $PY - "$COUNT" <<'PYEOF'
import smtplib, sys
n = int(sys.argv[1])
line = ("0123456789abcdefghijklmnopqrstuvwxyz" * 3)[:76] + "\r\n"
body = line * (20480 // len(line))
for i in range(1, n + 1):
    msg = ("From: <pbx@localhost>\r\nTo: <bench%d@example.com>\r\nSubject: Bench %d\r\n"
           "Content-Type: text/plain\r\n\r\n%s" % (i, i, body))
    with smtplib.SMTP("127.0.0.1", 2525) as s:
        s.ehlo("localhost")
        s.sendmail("pbx@localhost", ["bench%d@example.com" % i], msg)
PYEOF
tv_wait_for 30 arrived_at_least $((2 * COUNT)) ||
    { tv_fail "smtplib delivered $(($(ls "$MAILS"/*.json | wc -l) - COUNT)) of $COUNT"; exit 1; }
theirs=$(rate $((COUNT + 1)) $((2 * COUNT)))
ratio=$($PY -c "print('%.2f' % ($ours / $theirs))")
echo "email_send: tolvard $ours messages/s, smtplib $theirs messages/s, ratio ${ratio}x (goal >= 0.8x), $COUNT messages of 20 KB"
tv_finish
