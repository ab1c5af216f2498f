#!/usr/bin/env python3
"""A bounded flood of new Call-IDs and a registered phone that keeps asking.

flood.py flood PORT RATE SECONDS [SOURCES [NET]]
    Sends INVITE without credentials, REGISTER and OPTIONS, each with a new
    Call-ID, from 127.0.0.1, at RATE per second for SECONDS; prints the
    number sent. Answers are read and thrown away. With SOURCES, from that
    many addresses 127.NET.x.y (NET 1 unless given; a flood from many
    hosts) in turn.
flood.py phone PORT USER PASSWORD SECONDS
    Registers USER (digest), then every 0.5 s sends an OPTIONS and a
    REGISTER refresh from its own port for SECONDS; prints one line per
    second "t answered/asked" and at the end "phone ok N of M, mean T ms,
    max T ms" (the time to each answer) and a line of its percentiles.
flood.py calls PORT CALLER PASSWORD CALLEE PASSWORD SECONDS
    Registers both (each from its own port), then once a second the caller
    calls the callee (digest on a challenge), the callee answers 200, the
    caller acknowledges and hangs up; a call succeeds when the BYE gets its
    200 within 4 s. Prints one line per call "t ok/tried" and at the end
    "calls ok N of M".
flood.py ask PORT TIMEOUT
    One OPTIONS (sent again every 500 ms, as a SIP client does); exits 0
    when its 200 comes within TIMEOUT seconds.
flood.py rss PID
    Prints VmRSS of PID in kB.
"""
import hashlib
import os
import random
import re
import select
import socket
import sys
import time


def rss_kb(pid):
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def request(method, user, lport, call_id, cseq, extra="", uri="sip:localhost", host="127.0.0.1"):
    branch = "z9hG4bK%x" % random.getrandbits(48)
    body = ""
    if method == "INVITE":
        body = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                "m=audio 4000 RTP/AVP 0\r\n")
        extra += "Content-Type: application/sdp\r\n"
    return ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\n"
            "From: <sip:%s@localhost>;tag=%x\r\nTo: <sip:%s@localhost>\r\nCall-ID: %s\r\n"
            "CSeq: %d %s\r\nContact: <sip:%s@%s:%d>\r\nMax-Forwards: 70\r\n%s"
            "Content-Length: %d\r\n\r\n%s" % (method, uri if method != "INVITE" else "sip:%s@localhost" % user,
                                              host, lport, branch, user, random.getrandbits(32), user, call_id, cseq,
                                              method, user, host, lport, extra, len(body), body)).encode()


def flood(port, rate, seconds, sources=0, net=1):
    socks = []
    for i in range(sources or 8):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.%d.%d.%d" % (net, i // 254, i % 254 + 1) if sources else "127.0.0.1", 0))
        s.setblocking(False)
        socks.append(s)
    hosts = [s.getsockname() for s in socks]
    methods = ["INVITE", "REGISTER", "OPTIONS"]
    start = time.monotonic()
    sent = 0
    tick = 0.01
    while True:
        now = time.monotonic()
        elapsed = now - start
        if elapsed >= seconds:
            break
        due = int(elapsed * rate)
        while sent < due:
            s = socks[sent % len(socks)]
            user = "%d" % (1000 + sent % 9000)
            host, lport = hosts[sent % len(socks)]
            msg = request(methods[sent % 3], user, lport, "fl-%d-%x" % (sent, random.getrandbits(32)), 1, host=host)
            try:
                s.sendto(msg, ("127.0.0.1", port))
            except OSError:
                pass
            sent += 1
        for s in socks:
            try:
                while True:
                    s.recv(65535)
            except OSError:
                pass
        time.sleep(tick)
    print(sent)


class Phone:
    def __init__(self, port, user, password):
        self.port, self.user, self.password = port, user, password
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind(("127.0.0.1", 0))
        self.lport = self.s.getsockname()[1]
        self.call_id = "phone-%x@flood" % random.getrandbits(48)
        self.cseq = 0
        self.auth = ""

    def wait(self, call_id, cseq, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.s], [], [], left)
            if not r:
                return None
            data = self.s.recv(65535).decode("latin-1")
            if (call_id in data and re.search(r"CSeq: *%d " % cseq, data)
                    and not data.startswith("SIP/2.0 100")):
                return data

    def register(self, timeout=2.0):
        for _ in range(3):
            self.cseq += 1
            self.s.sendto(request("REGISTER", self.user, self.lport, self.call_id, self.cseq,
                                  "Expires: 300\r\n" + self.auth), ("127.0.0.1", self.port))
            answer = self.wait(self.call_id, self.cseq, timeout)
            if answer is None:
                return False
            if answer.startswith("SIP/2.0 200"):
                return True
            if answer.startswith("SIP/2.0 401"):
                nonce = re.search(r'nonce="([^"]*)"', answer)
                realm = re.search(r'realm="([^"]*)"', answer)
                if not nonce or not realm:
                    return False
                h1 = hashlib.md5(("%s:%s:%s" % (self.user, realm.group(1), self.password)).encode()).hexdigest()
                h2 = hashlib.md5(b"REGISTER:sip:localhost").hexdigest()
                resp = hashlib.md5(("%s:%s:%s" % (h1, nonce.group(1), h2)).encode()).hexdigest()
                self.auth = ('Authorization: Digest username="%s",realm="%s",nonce="%s",uri="sip:localhost",'
                             'response="%s",algorithm=MD5\r\n' % (self.user, realm.group(1), nonce.group(1), resp))
                continue
            return False
        return False

    def unregister(self, timeout=2.0):
        """Expires 0 with the credentials of the last challenge: the binding
        goes, so that runs one after the other do not pile up bindings
        against the account's limit."""
        self.cseq += 1
        self.s.sendto(request("REGISTER", self.user, self.lport, self.call_id, self.cseq,
                              "Expires: 0\r\n" + self.auth), ("127.0.0.1", self.port))
        answer = self.wait(self.call_id, self.cseq, timeout)
        if answer is not None and answer.startswith("SIP/2.0 401"):
            self.auth = ""
            nonce = re.search(r'nonce="([^"]*)"', answer)
            realm = re.search(r'realm="([^"]*)"', answer)
            if nonce and realm:
                h1 = hashlib.md5(("%s:%s:%s" % (self.user, realm.group(1), self.password)).encode()).hexdigest()
                h2 = hashlib.md5(b"REGISTER:sip:localhost").hexdigest()
                resp = hashlib.md5(("%s:%s:%s" % (h1, nonce.group(1), h2)).encode()).hexdigest()
                self.cseq += 1
                self.s.sendto(request("REGISTER", self.user, self.lport, self.call_id, self.cseq,
                                      'Expires: 0\r\nAuthorization: Digest username="%s",realm="%s",nonce="%s",'
                                      'uri="sip:localhost",response="%s",algorithm=MD5\r\n'
                                      % (self.user, realm.group(1), nonce.group(1), resp)), ("127.0.0.1", self.port))
                self.wait(self.call_id, self.cseq, timeout)

    def options(self, timeout=2.0):
        cid = "phone-opt-%x@flood" % random.getrandbits(48)
        self.s.sendto(request("OPTIONS", self.user, self.lport, cid, 1), ("127.0.0.1", self.port))
        return self.wait(cid, 1, timeout) is not None


def phone(port, user, password, seconds):
    p = Phone(port, user, password)
    if not p.register(5.0):
        print("phone could not register")
        sys.exit(1)
    asked = answered = 0
    times = []
    slow = []
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        t0 = time.monotonic()
        for ask_one in (p.options, p.register):
            t = time.monotonic()
            asked += 1
            if ask_one(2.0):
                answered += 1
                times.append(time.monotonic() - t)
                if times[-1] > 0.01 and len(slow) < 20:
                    slow.append("%s at %.1f s: %.0f ms" % (ask_one.__name__, t - start, 1000 * times[-1]))
        print("%.1f %d/%d" % (time.monotonic() - start, answered, asked), flush=True)
        time.sleep(max(0, 0.5 - (time.monotonic() - t0)))
    p.unregister()
    mean = 1000 * sum(times) / len(times) if times else 0
    print("phone ok %d of %d, mean %.1f ms, max %.1f ms" % (answered, asked, mean, 1000 * max(times or [0])),
          flush=True)
    if slow:
        print("phone slow answers: " + "; ".join(slow), flush=True)
    ordered = sorted(times) or [0]
    print("phone answer times p50 %.1f ms, p90 %.1f ms, p99 %.1f ms" % tuple(
        1000 * ordered[min(len(ordered) - 1, int(q * len(ordered)))] for q in (0.5, 0.9, 0.99)), flush=True)


SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio %d RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n")


def header(data, name):
    m = re.search(r"(?im)^%s *:(.*)$" % name, data)
    return m.group(1).strip() if m else ""


def answer_request(sock, data, peer, code=200, body="", extra=""):
    """A response to a request the exchange sent: its Via, From, To (with
    a tag of ours), Call-ID and CSeq."""
    lines = data.split("\r\n")
    vias = [l for l in lines if re.match(r"(?i)^(via|v) *:", l)]
    to = header(data, "To") or header(data, "t")
    if ";tag=" not in to:
        to += ";tag=b%x" % (hash(header(data, "Call-ID")) & 0xffffffff)
    reason = "OK" if code == 200 else "Ringing"
    msg = ("SIP/2.0 %d %s\r\n%s\r\nFrom: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n%s"
           "Content-Length: %d\r\n\r\n%s" % (code, reason, "\r\n".join(vias), header(data, "From") or header(data, "f"),
                                          to, header(data, "Call-ID") or header(data, "i"), header(data, "CSeq"),
                                          extra, len(body), body))
    sock.sendto(msg.encode(), peer)


def digest(method, uri, user, password, challenge):
    realm = re.search(r'realm="([^"]*)"', challenge).group(1)
    nonce = re.search(r'nonce="([^"]*)"', challenge).group(1)
    h1 = hashlib.md5(("%s:%s:%s" % (user, realm, password)).encode()).hexdigest()
    h2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
    if re.search(r'qop="?[^",]*auth', challenge):
        cnonce = "%x" % random.getrandbits(32)
        resp = hashlib.md5(("%s:%s:00000001:%s:auth:%s" % (h1, nonce, cnonce, h2)).encode()).hexdigest()
        return ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5,'
                'qop=auth,nc=00000001,cnonce="%s"' % (user, realm, nonce, uri, resp, cnonce))
    resp = hashlib.md5(("%s:%s:%s" % (h1, nonce, h2)).encode()).hexdigest()
    return ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5'
            % (user, realm, nonce, uri, resp))


def one_call(caller, callee, timeout=4.0):
    """One call from caller to callee through the exchange: "ok" when it was
    answered, acknowledged and hung up, else what went wrong."""
    uri = "sip:%s@localhost" % callee.user
    cid = "call-%x@flood" % random.getrandbits(48)
    ftag = "%x" % random.getrandbits(32)
    cseq = 1
    body = SDP % 4000

    def invite(auth=""):
        branch = "z9hG4bK%x" % random.getrandbits(48)
        msg = ("INVITE %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport\r\n"
               "From: <sip:%s@localhost>;tag=%s\r\nTo: <%s>\r\nCall-ID: %s\r\nCSeq: %d INVITE\r\n"
               "Contact: <sip:%s@127.0.0.1:%d>\r\nMax-Forwards: 70\r\n%sContent-Type: application/sdp\r\n"
               "Content-Length: %d\r\n\r\n%s" % (uri, caller.lport, branch, caller.user, ftag, uri, cid, cseq,
                                                 caller.user, caller.lport, auth, len(body), body))
        caller.s.sendto(msg.encode(), ("127.0.0.1", caller.port))
        return branch

    def simple(method, n, to, branch=None, target=None):
        branch = branch or "z9hG4bK%x" % random.getrandbits(48)
        msg = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport\r\n"
               "From: <sip:%s@localhost>;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
               "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
               % (method, target or uri, caller.lport, branch, caller.user, ftag, to, cid, n, method))
        caller.s.sendto(msg.encode(), ("127.0.0.1", caller.port))

    branch = invite()
    answered = rang = False
    bye_cseq = 0
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return "no answer to the %s" % ("BYE" if bye_cseq else "INVITE (callee %s)" % (
                "rang" if rang else "not reached"))
        r, _, _ = select.select([caller.s, callee.s], [], [], left)
        for sock in r:
            data, peer = sock.recvfrom(65535)
            data = data.decode("latin-1")
            if not data.startswith("SIP/2.0 "):
                method = data.split(" ", 1)[0]
                if sock is callee.s and method == "INVITE":
                    rang = True
                    answer_request(sock, data, peer, 200, SDP % 4002,
                                   "Contact: <sip:%s@127.0.0.1:%d>\r\nContent-Type: application/sdp\r\n"
                                   % (callee.user, callee.lport))
                elif method != "ACK":
                    answer_request(sock, data, peer)
                continue
            if sock is not caller.s or cid not in data:
                continue
            code = int(data.split(" ", 2)[1])
            this_cseq = header(data, "CSeq")
            if code < 200:
                continue
            if this_cseq.endswith("BYE"):
                if bye_cseq and this_cseq.startswith("%d " % bye_cseq):
                    # The callee itself must have taken the call.
                    return "ok" if code == 200 and rang else "BYE answered %d" % code
                continue
            if not this_cseq.startswith("%d " % cseq):
                continue
            to = header(data, "To") or header(data, "t")
            if code in (401, 407) and cseq == 1:
                simple("ACK", cseq, to, branch)
                challenge = header(data, "WWW-Authenticate" if code == 401 else "Proxy-Authenticate")
                name = "Authorization" if code == 401 else "Proxy-Authorization"
                cseq = 2
                branch = invite("%s: %s\r\n" % (name, digest("INVITE", uri, caller.user, caller.password,
                                                              challenge)))
            elif code == 200 and not answered:
                answered = True
                contact = re.search(r"<([^>]*)>", header(data, "Contact") or "<%s>" % uri).group(1)
                simple("ACK", cseq, to, target=contact)
                bye_cseq = cseq + 1
                simple("BYE", bye_cseq, to, target=contact)
            elif code >= 300:
                simple("ACK", cseq, to, branch)
                return "INVITE refused: " + data.split("\r\n", 1)[0]


def calls(port, caller_user, caller_password, callee_user, callee_password, seconds):
    caller = Phone(port, caller_user, caller_password)
    callee = Phone(port, callee_user, callee_password)
    if not caller.register(5.0) or not callee.register(5.0):
        print("calls: a phone could not register")
        sys.exit(1)
    tried = ok = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        t0 = time.monotonic()
        tried += 1
        result = one_call(caller, callee)
        ok += result == "ok"
        print("%.1f %d/%d %s" % (time.monotonic() - start, ok, tried, result), flush=True)
        time.sleep(max(0, 1.0 - (time.monotonic() - t0)))
    caller.unregister()
    callee.unregister()
    print("calls ok %d of %d" % (ok, tried), flush=True)


def ask(port, timeout):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    cid = "ask-%x@flood" % random.getrandbits(48)
    msg = request("OPTIONS", "probe", s.getsockname()[1], cid, 1)
    s.sendto(msg, ("127.0.0.1", port))
    end = time.monotonic() + timeout
    # Sent again after 500 ms as a SIP client does (T1): a datagram lost
    # on a loaded loopback is not the exchange's silence.
    again = time.monotonic() + 0.5
    while True:
        now = time.monotonic()
        left = end - now
        if left <= 0:
            sys.exit(1)
        if now >= again:
            s.sendto(msg, ("127.0.0.1", port))
            again = now + 0.5
        r, _, _ = select.select([s], [], [], min(left, max(0.0, again - now)))
        if not r:
            continue
        data = s.recv(65535).decode("latin-1")
        if cid in data and data.startswith("SIP/2.0 200"):
            sys.exit(0)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "flood":
        flood(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 0,
              int(sys.argv[6]) if len(sys.argv) > 6 else 1)
    elif cmd == "phone":
        phone(int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5]))
    elif cmd == "calls":
        calls(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], float(sys.argv[7]))
    elif cmd == "ask":
        ask(int(sys.argv[2]), float(sys.argv[3]))
    elif cmd == "rss":
        print(rss_kb(sys.argv[2]))
