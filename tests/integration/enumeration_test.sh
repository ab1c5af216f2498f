#!/usr/bin/env bash
# Account names are what an attacker guesses first: from outside, in a
# network namespace with loopback only, against tolvard on a fresh working
# directory with the extensions 201 to 203 on "localhost" (127.0.0.1
# white-listed so that the scans are not blocked):
#   1. svwar (sipvicious) over 195-210 by REGISTER, INVITE and OPTIONS finds
#      no difference between the existing 201-203 and the missing others:
#      it lists none of them or all of them;
#   2. the same by hand, as a table of probes: REGISTER and SUBSCRIBE of
#      the account itself and of the known 202, INVITE and MESSAGE to 202,
#      OPTIONS and MESSAGE to itself, each without credentials and (when
#      challenged) with a wrong password, get the same status lines and
#      header names from 201 and from 299; the log names the unknown
#      account (also as the sender naming 202);
#   3. svmap finds the server;
#   4. svcrack from 10.99.0.1 (an address that is not white-listed) against 201 is blocked after the configured
#      attempts: the block is reported on the link and the address gets no
#      answer afterwards, while 127.0.0.1 still does.
# Usage: tests/integration/enumeration_test.sh BUILD_DIR
# (needs sipvicious, python3, iproute2; a missing tool or a server that does
# not answer fails the test). Every wait is bounded; the namespace and the
# scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require svwar svmap svcrack python3 ip
SIP_PORT=5060
tv_netns_setup

tv_default_dir 201 3 || exit 1
tv_trust_loopback
tv_start_default "$SIP_PORT" || exit 1

LOG() { cat "$TV_DIR"/log-*.txt "$TV_DIR/stdout.txt" 2>/dev/null; }
wait_log() {   # text [seconds]
    tv_wait_for "${2:-10}" sh -c "cat \"$TV_DIR\"/log-*.txt \"$TV_DIR/stdout.txt\" 2>/dev/null | grep -qF -- \"\$1\"" _ "$1"
}

# 1. svwar by each method: the extensions it lists.
for method in REGISTER INVITE OPTIONS; do
    out="$TV_DIR/svwar-$method.out"
    timeout 120 ip netns exec "$TV_NS" svwar -m "$method" -e 195-210 --domain localhost --force -t 0.05 \
        -b 127.0.0.1 -p "$SIP_PORT" 127.0.0.1 >"$out" 2>&1
    listed=$(sed -n 's/^| *\([0-9][0-9]*\) *|.*/\1/p' "$out" | sort -n | tr '\n' ' ')
    existing=$(sed -n 's/^| *\(20[123]\) *|.*/\1/p' "$out" | wc -l)
    total=$(printf '%s' "$listed" | wc -w)
    if ! grep -qE "found nothing|Extension" "$out"; then
        tv_fail "svwar $method: no result"; tail -20 "$out"
    elif [ "$total" -eq 0 ] || [ "$total" -eq 16 ]; then
        tv_log "ok: svwar by $method tells no extension apart (listed: ${listed:-none})"
    else
        tv_fail "svwar by $method lists $existing existing among: $listed"; cat "$out"
    fi
done

# 2. By hand: the status lines for a known and an unknown account, without
#    and with (wrong) credentials, for every method that names an account:
#    the account as sender and target (REGISTER, SUBSCRIBE, OPTIONS,
#    MESSAGE), the account calling or subscribing to the known 202 (INVITE,
#    SUBSCRIBE, MESSAGE), and a third-party registration of 202 by the account.
probe() {   # method from-user to-user
    ip netns exec "$TV_NS" timeout 20 python3 - "$1" "$2" "$3" "$SIP_PORT" <<'PY'
import hashlib, random, re, socket, sys
method, user, target, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(3)
lport = s.getsockname()[1]
cid = "enum-%s-%d@probe" % (user, random.randrange(1 << 30))
uri = "sip:localhost" if method == "REGISTER" else "sip:%s@localhost" % target
to = "<sip:%s@localhost>" % target
extra_headers = {"SUBSCRIBE": "Event: %s\r\nAccept: application/simple-message-summary, application/pidf+xml\r\n"
                              % ("message-summary" if user == target else "presence"),
                 "MESSAGE": "Content-Type: text/plain\r\n"}.get(method, "")
body = "hello" if method == "MESSAGE" else ""
def send(cseq, extra=""):
    branch = "z9hG4bK%d" % random.randrange(1 << 30)
    msg = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport\r\n"
           "From: <sip:%s@localhost>;tag=t%d\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
           "Contact: <sip:%s@127.0.0.1:%d>\r\nMax-Forwards: 70\r\nExpires: 60\r\n%s%sContent-Length: %d\r\n\r\n%s"
           % (method, uri, lport, branch, user, lport, to, cid, cseq, method, user, lport, extra_headers, extra,
              len(body), body))
    s.sendto(msg.encode(), ("127.0.0.1", port))
    while True:
        data = s.recv(65535).decode("latin-1")
        # Only this request's final answer: no 100, no repetition of an
        # earlier answer, no request of the exchange's own.
        if data.startswith("SIP/2.0 1") or not data.startswith("SIP/2.0 ") \
                or not re.search(r"(?im)^CSeq: *%d " % cseq, data):
            continue
        if method == "INVITE":
            totag = re.search(r"(?im)^To: *(.*)$", data).group(1).strip()
            s.sendto(("ACK %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport\r\n"
                      "From: <sip:%s@localhost>;tag=t%d\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d ACK\r\n"
                      "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                      % (uri, lport, branch, user, lport, totag, cid, cseq)).encode(), ("127.0.0.1", port))
        return data
# What a prober can compare: the status line and the headers that are not
# the request's own echo or a fresh random value.
def shape(data):
    lines = data.split("\r\n")
    keep = [l.split(":", 1)[0].strip().lower() for l in lines[1:] if ":" in l]
    return "%s [%s]" % (lines[0], ",".join(sorted(set(keep))))
first = send(1)
m = re.search(r'nonce="([^"]*)"', first)
realm = re.search(r'realm="([^"]*)"', first)
if not m or not realm:
    print(shape(first) + " | no challenge")
    sys.exit(0)
h1 = hashlib.md5(("%s:%s:%s" % (user, realm.group(1), "wrong-guess")).encode()).hexdigest()
h2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
resp = hashlib.md5(("%s:%s:%s" % (h1, m.group(1), h2)).encode()).hexdigest()
auth = ('Authorization: Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",'
        'algorithm=MD5\r\n' % (user, realm.group(1), m.group(1), uri, resp))
second = send(2, auth)
warn = [l.split(" ", 3)[-1] for l in second.split("\r\n") if l.lower().startswith("warning:")]
print("%s | realm %s | %s | %s" % (shape(first), realm.group(1), shape(second), " ".join(warn)))
PY
}
# method, target ("self": the probed account itself), the answer expected
# for the known and the unknown account alike (a challenge, then a refusal
# of the wrong password; OPTIONS and MESSAGE are not challenged).
while read -r method target expected; do
    [ "$target" = self ] && t201=201 t299=299 || t201=$target t299=$target
    known=$(probe "$method" 201 "$t201")
    unknown=$(probe "$method" 299 "$t299")
    case_name="$method from 201/299 to $target"
    if [ -n "$known" ] && [ "$known" = "$unknown" ] && printf '%s' "$known" | sip_has "$expected"; then
        tv_log "ok: $case_name answered alike: $known"
    else
        tv_fail "$case_name answers differ: 201 '$known', 299 '$unknown'"
    fi
done <<'CASES'
REGISTER self ^SIP/2.0 401 .*realm localhost.*SIP/2.0 401 .*Password does not match
REGISTER 202 ^SIP/2.0 401 .*realm localhost.*SIP/2.0 401 .*Password does not match
INVITE 202 ^SIP/2.0 401 .*realm localhost.*SIP/2.0 401 .*Password does not match
SUBSCRIBE self ^SIP/2.0 401 .*realm localhost.*SIP/2.0 401 .*Password does not match
SUBSCRIBE 202 ^SIP/2.0 401 .*realm localhost.*SIP/2.0 401 .*Password does not match
OPTIONS self ^SIP/2.0 200 .*no challenge
MESSAGE 202 ^SIP/2.0 200 .*no challenge
MESSAGE self ^SIP/2.0 200 .*no challenge
CASES
if wait_log "REGISTER for unknown account sip:299@localhost answered as a wrong password" &&
    wait_log "SUBSCRIBE for unknown account sip:299@localhost answered as a wrong password" &&
    wait_log "REGISTER from unknown account sip:299@localhost answered as a wrong password" &&
    wait_log "SUBSCRIBE from unknown account sip:299@localhost answered as a wrong password" &&
    wait_log "Call from unknown user sip:299@localhost answered as a wrong password"; then
    tv_log "ok: the log names the unknown account"
else
    tv_fail "the unknown account is not logged"
fi
# The INVITE's leg ends with its refusal, for the unknown caller as for the
# known one: no slot is held after a wrong answer.
if wait_log "Challenge refused, leg of enum-299-" && wait_log "Challenge refused, leg of enum-201-"; then
    tv_log "ok: the refused INVITEs' legs are released"
else
    tv_fail "a refused INVITE's leg is not released"
fi

# 3. svmap finds the server.
timeout 60 ip netns exec "$TV_NS" svmap -b 127.0.0.1 -p "$SIP_PORT" 127.0.0.1 >"$TV_DIR/svmap.out" 2>&1
if grep -q "127.0.0.1:$SIP_PORT" "$TV_DIR/svmap.out"; then
    tv_log "ok: svmap finds the server"
else
    tv_fail "svmap did not find the server"; cat "$TV_DIR/svmap.out"
fi

# 4. svcrack from an address that is not white-listed.
options_answered() {   # source-ip
    ip netns exec "$TV_NS" timeout 10 python3 - "$1" "$SIP_PORT" <<'PY'
import random, socket, sys
src, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((src, 0))
s.settimeout(2)
lport = s.getsockname()[1]
msg = ("OPTIONS sip:localhost SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK%d;rport\r\n"
       "From: <sip:probe@localhost>;tag=p\r\nTo: <sip:localhost>\r\nCall-ID: opt-%d@probe\r\nCSeq: 1 OPTIONS\r\n"
       "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n" % (src, lport, random.randrange(1 << 30), random.randrange(1 << 30)))
for _ in range(2):
    s.sendto(msg.encode(), ("127.0.0.1", port))
    try:
        if s.recv(65535).startswith(b"SIP/2.0 200"):
            sys.exit(0)
    except socket.timeout:
        pass
sys.exit(1)
PY
}
# svcrack binds to any address whatever -b says: sent to an address of its
# own that is not white-listed, its packets come from there.
ip netns exec "$TV_NS" ip addr add 10.99.0.1/32 dev lo
options_answered 10.99.0.1 || tv_fail "10.99.0.1 gets no answer before the scan"
timeout 60 ip netns exec "$TV_NS" svcrack -u 201 -r 100000-100040 --domain localhost -p "$SIP_PORT" \
    10.99.0.1 >"$TV_DIR/svcrack.out" 2>&1
if wait_log "<BlackListAdr>" 10 || LOG | sip_has "BlackListAdr"; then
    tv_log "ok: svcrack's address reported blocked"
else
    tv_fail "svcrack was not blocked"; tail -20 "$TV_DIR/svcrack.out"
fi
if options_answered 10.99.0.1; then
    tv_fail "10.99.0.1 is still answered after the block"
else
    tv_log "ok: the blocked address gets no answer"
fi
options_answered 127.0.0.1 || tv_fail "127.0.0.1 is no longer answered"
if grep -q "cracked\|Password" "$TV_DIR/svcrack.out" && ! grep -q "found nothing" "$TV_DIR/svcrack.out"; then
    tv_fail "svcrack reports a password"; cat "$TV_DIR/svcrack.out"
fi

tv_finish
