#!/usr/bin/env python3
"""A bounded flood of new Call-IDs and a registered phone that keeps asking.

flood.py flood PORT RATE SECONDS
    Sends INVITE without credentials, REGISTER and OPTIONS, each with a new
    Call-ID, from 127.0.0.1, at RATE per second for SECONDS; prints the
    number sent. Answers are read and thrown away.
flood.py phone PORT USER PASSWORD SECONDS
    Registers USER (digest), then every 0.5 s sends an OPTIONS and a
    REGISTER refresh from its own port for SECONDS; prints one line per
    second "t answered/asked" and at the end "phone ok N of M".
flood.py ask PORT TIMEOUT
    One OPTIONS; exits 0 when its 200 comes within TIMEOUT seconds.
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


def request(method, user, lport, call_id, cseq, extra="", uri="sip:localhost"):
    branch = "z9hG4bK%x" % random.getrandbits(48)
    body = ""
    if method == "INVITE":
        body = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                "m=audio 4000 RTP/AVP 0\r\n")
        extra += "Content-Type: application/sdp\r\n"
    return ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport\r\n"
            "From: <sip:%s@localhost>;tag=%x\r\nTo: <sip:%s@localhost>\r\nCall-ID: %s\r\n"
            "CSeq: %d %s\r\nContact: <sip:%s@127.0.0.1:%d>\r\nMax-Forwards: 70\r\n%s"
            "Content-Length: %d\r\n\r\n%s" % (method, uri if method != "INVITE" else "sip:%s@localhost" % user,
                                              lport, branch, user, random.getrandbits(32), user, call_id, cseq,
                                              method, user, lport, extra, len(body), body)).encode()


def flood(port, rate, seconds):
    socks = []
    for _ in range(8):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
        socks.append(s)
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
            msg = request(methods[sent % 3], user, s.getsockname()[1], "fl-%d-%x" % (sent, random.getrandbits(32)), 1)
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
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        t0 = time.monotonic()
        asked += 2
        answered += p.options(2.0)
        answered += p.register(2.0)
        print("%.1f %d/%d" % (time.monotonic() - start, answered, asked), flush=True)
        time.sleep(max(0, 0.5 - (time.monotonic() - t0)))
    print("phone ok %d of %d" % (answered, asked), flush=True)


def ask(port, timeout):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    cid = "ask-%x@flood" % random.getrandbits(48)
    s.sendto(request("OPTIONS", "probe", s.getsockname()[1], cid, 1), ("127.0.0.1", port))
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            sys.exit(1)
        r, _, _ = select.select([s], [], [], left)
        if not r:
            sys.exit(1)
        data = s.recv(65535).decode("latin-1")
        if cid in data and data.startswith("SIP/2.0 200"):
            sys.exit(0)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "flood":
        flood(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]))
    elif cmd == "phone":
        phone(int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5]))
    elif cmd == "ask":
        ask(int(sys.argv[2]), float(sys.argv[3]))
    elif cmd == "rss":
        print(rss_kb(sys.argv[2]))
