#!/usr/bin/env bash
# A refusal to an INVITE of a stranger made before any call leg (beyond the
# call rate of sources without a registration), in a network namespace with
# loopback only, against tolvard on a fresh working directory with the
# default configuration:
#   1. the refusal comes again at 0.5, 1.5 and 3.5 s after the first, the
#      same bytes each time (T1 doubling towards T2);
#   2. a repeated INVITE while it is being repeated gets the same bytes;
#   3. after the ACK nothing more comes for 4.5 s (more than T2), and a
#      repeated INVITE still gets the same bytes.
# Usage: tests/integration/refusal_retransmission_test.sh BUILD_DIR
# (needs python3 and iproute2). About 15 seconds; every wait is bounded.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require python3 ip
SIP_PORT=5060
tv_netns_setup
tv_default_dir 201 2 || exit 1
# The burst of INVITEs without credentials would block the source.
tv_trust_loopback
tv_start_default "$SIP_PORT" || exit 1

ip netns exec "$TV_NS" python3 - "$SIP_PORT" "$TV_WAIT" <<'PY' >"$TV_DIR/check.out" 2>&1
import random, select, socket, sys, time
port = int(sys.argv[1])
bound = float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
lport = s.getsockname()[1]
def request(method, call_id, to_tag=""):
    body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"
    if method != "INVITE":
        body = ""
    return ("%s sip:201@localhost SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK%s;rport\r\n"
            "From: <sip:stranger@localhost>;tag=strangertag\r\nTo: <sip:201@localhost>%s\r\nCall-ID: %s\r\n"
            "CSeq: 1 %s\r\nContact: <sip:stranger@127.0.0.1:%d>\r\nMax-Forwards: 70\r\n%s"
            "Content-Length: %d\r\n\r\n%s" % (method, lport, call_id.split("@")[0], to_tag, call_id, method, lport,
                                              "Content-Type: application/sdp\r\n" if body else "", len(body),
                                              body)).encode()
def call_id_of(data):
    for l in data.split(b"\r\n"):
        if l.lower().startswith(b"call-id:"):
            return l.split(b":", 1)[1].strip().decode()
    return ""
def receive(until, call_id=None):
    out = []
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return out
        if select.select([s], [], [], left)[0]:
            data = s.recv(65536)
            if call_id is None or call_id_of(data) == call_id:
                out.append((time.monotonic(), data))
# New calls from a source without a registration beyond the call rate are
# refused before any call leg is made: bursts of them bring such refusals.
# A loaded exchange serves only the first requests of a burst and drops the
# rest of the pass unanswered, so a burst follows every 50 ms until the
# first refusal other than a challenge, within the scripts' common bound.
ids, burst, finals, chosen = [], [], {}, []
deadline = time.monotonic() + bound
while not chosen and time.monotonic() < deadline:
    for i in range(30):
        c = "refusal%d-%x@127.0.0.1" % (len(ids), random.getrandbits(32))
        ids.append(c)
        s.sendto(request("INVITE", c), ("127.0.0.1", port))
    for t, data in receive(min(deadline, time.monotonic() + 0.05)):
        burst.append((t, data))
        status = int(data.split(b" ", 2)[1])
        c = call_id_of(data)
        if status >= 300 and c not in finals:
            finals[c] = (status, t, data)
    chosen = [c for c in ids if c in finals and finals[c][0] not in (401, 407)]
if not chosen:
    print("FAIL: no refusal other than a challenge among %s" % sorted(set(v[0] for v in finals.values()))); sys.exit(1)
call_id = chosen[0]
status, t0, first = finals[call_id]
invite = request("INVITE", call_id)
print("refusal: %s" % first.split(b"\r\n", 1)[0].decode())
ok = True
# A repeated INVITE at 1 s, while the refusal is being repeated.
got = [(t, d) for t, d in burst if call_id_of(d) == call_id and t > t0]
got += receive(t0 + 1.0, call_id)
s.sendto(invite, ("127.0.0.1", port))
got += receive(t0 + 4.2, call_id)
times = [round(t - t0, 2) for t, _ in got]
print("after the first: %s" % times)
if any(d != first for _, d in got):
    print("FAIL: an answer other than the same bytes"); ok = False
expected = [0.5, 1.0, 1.5, 3.5]   # the answer to the repeat at about 1.0
if len(times) != len(expected) or any(abs(a - b) > 0.25 for a, b in zip(sorted(times), expected)):
    print("FAIL: expected the refusal at about %s" % expected); ok = False
# The ACK ends the repetition.
tag = [l for l in first.split(b"\r\n") if l.lower().startswith(b"to:")][0]
to_tag = ";tag=" + tag.split(b";tag=")[1].split(b";")[0].decode() if b";tag=" in tag else ""
s.sendto(request("ACK", call_id, to_tag), ("127.0.0.1", port))
after = receive(time.monotonic() + 4.5, call_id)
if after:
    print("FAIL: %d answers after the ACK" % len(after)); ok = False
else:
    print("nothing after the ACK for 4.5 s")
s.sendto(invite, ("127.0.0.1", port))
again = receive(time.monotonic() + 1.0, call_id)
if [d for _, d in again] != [first]:
    print("FAIL: a repeated INVITE after the ACK got %d answers, not the same bytes" % len(again)); ok = False
else:
    print("a repeated INVITE after the ACK got the same bytes")
sys.exit(0 if ok else 1)
PY
rc=$?
sed 's/^/  /' "$TV_DIR/check.out"
[ "$rc" = 0 ] && tv_log "ok: refusal repeated until its ACK, repeats answered with the same bytes" \
    || tv_fail "refusal retransmission"
tv_finish
