#!/usr/bin/env python3
"""Outside checks of the SIP front door on loopback.

  front_checks.py stun HOST PORT
      A Binding Request (RFC 3489 layout) gets a 32-byte Binding Response
      with the request's transaction id and our address and port in
      MAPPED-ADDRESS; a request whose length field lies gets no answer.
  front_checks.py block HOST PORT SOURCE
      From SOURCE (not white-listed): four REGISTERs, then a PING is still
      answered; the fifth REGISTER blocks the source: PING and STUN get no
      answer any more.
  front_checks.py trusted HOST PORT SOURCE
      From SOURCE (white-listed): ten REGISTERs do not block it.

Exit status 0 when every check holds; the reason of a failure is printed.
"""
import os
import socket
import struct
import sys
import time


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def sip_request(method, source, port, call_id, cseq, extra=""):
    return ("%s sip:pbx@127.0.0.1 SIP/2.0\r\n"
            "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s-%d;rport\r\n"
            "From: <sip:probe@%s>;tag=%s\r\n"
            "To: <sip:pbx@127.0.0.1>\r\n"
            "Call-ID: %s\r\n"
            "CSeq: %d %s\r\n"
            "Max-Forwards: 70\r\n"
            "%s"
            "Content-Length: 0\r\n\r\n" % (method, source, port, call_id, cseq, source, call_id[:8],
                                          call_id, cseq, method, extra)).encode()


def answer_to(sock, call_id, method, seconds):
    """The first response to our request (Call-ID and CSeq method), or None."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data = sock.recv(65536)
        except socket.timeout:
            return None
        text = data.decode("latin-1")
        if ("Call-ID: " + call_id) in text and (" " + method + "\r\n") in text:
            return text


def ping(sock, source, port, n):
    call_id = "ping-%d-%s" % (n, os.urandom(4).hex())
    sock.sendto(sip_request("PING", source, port, call_id, 1), target)
    return answer_to(sock, call_id, "PING", 1.0)


def stun_request(tid, length_field=0):
    return struct.pack("!HH", 1, length_field) + tid


def stun_answer(sock, tid, seconds):
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data = sock.recv(65536)
        except socket.timeout:
            return None
        if len(data) >= 20 and data[4:20] == tid:
            return data


def check_stun(host, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, 0))
    own_host, own_port = sock.getsockname()
    tid = os.urandom(16)
    sock.sendto(stun_request(tid), target)
    data = stun_answer(sock, tid, 2.0)
    if data is None:
        fail("no answer to a STUN Binding Request")
    if len(data) != 32:
        fail("Binding Response of %d bytes, expected 32" % len(data))
    msg_type, length = struct.unpack("!HH", data[:4])
    if msg_type != 0x0101 or length != 12:
        fail("type %04x length %d" % (msg_type, length))
    attr_type, attr_len, zero, family, mapped_port = struct.unpack("!HHBBH", data[20:28])
    mapped = socket.inet_ntoa(data[28:32])
    if (attr_type, attr_len, zero, family) != (1, 8, 0, 1):
        fail("MAPPED-ADDRESS header %r" % ((attr_type, attr_len, zero, family),))
    if (mapped, mapped_port) != (own_host, own_port):
        fail("mapped %s:%d, we are %s:%d" % (mapped, mapped_port, own_host, own_port))
    # A request whose length field announces attributes that are not there
    # is not answered.
    tid2 = os.urandom(16)
    sock.sendto(stun_request(tid2, 40), target)
    if stun_answer(sock, tid2, 0.5) is not None:
        fail("a malformed Binding Request was answered")
    print("stun: ok (mapped %s:%d)" % (mapped, mapped_port))


def check_block(host, port, source):
    # The PING after the first four REGISTERs is a new request of an unknown
    # source: a receive pass that runs long on a loaded machine may shed it,
    # and a slow answer leaves the blocking period. Such a try is repeated
    # from a fresh untrusted address (127.0.0.2, .3, .4); blocking too early
    # fails every try.
    first = source.rsplit(".", 1)
    for n in range(3):
        src = "%s.%d" % (first[0], int(first[1]) + n)
        verdict = block_try(host, port, src)
        if verdict is None:
            return
        print("block: %s: %s; again from another address" % (src, verdict))
    fail(verdict)


def block_try(host, port, source):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    own_port = sock.getsockname()[1]
    call_id = "burst-" + os.urandom(6).hex()
    started = time.monotonic()
    for cseq in range(1, 5):
        sock.sendto(sip_request("REGISTER", source, own_port, call_id, cseq, "Expires: 60\r\n"), target)
    if ping(sock, source, own_port, 1) is None:
        return "PING after four REGISTERs was not answered: blocked too early"
    sock.sendto(sip_request("REGISTER", source, own_port, call_id, 5, "Expires: 60\r\n"), target)
    if time.monotonic() - started > 0.9:
        return "the burst took longer than the blocking period; cannot judge"
    if ping(sock, source, own_port, 2) is not None:
        fail("PING after the fifth REGISTER was answered: not blocked")
    tid = os.urandom(16)
    sock.sendto(stun_request(tid), target)
    if stun_answer(sock, tid, 0.5) is not None:
        fail("a blocked source got a STUN answer")
    print("block: ok (%s blocked after the fifth REGISTER)" % source)
    return None


def check_trusted(host, port, source):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    own_port = sock.getsockname()[1]
    call_id = "trusted-" + os.urandom(6).hex()
    for cseq in range(1, 11):
        sock.sendto(sip_request("REGISTER", source, own_port, call_id, cseq, "Expires: 60\r\n"), target)
    # A PING that shares the exchange's receive pass with the burst may be
    # shed as a new request of an unknown source when the pass runs long
    # (a loaded machine); a blocked source gets no answer to any PING, so
    # a few PINGs, each in a pass of its own, tell the two apart.
    for n in range(3, 8):
        if ping(sock, source, own_port, n) is not None:
            break
    else:
        fail("a white-listed source was blocked")
    print("trusted: ok (%s not blocked after ten REGISTERs)" % source)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    what, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    target = (host, port)
    if what == "stun":
        check_stun(host, port)
    elif what == "block":
        check_block(host, port, sys.argv[4])
    elif what == "trusted":
        check_trusted(host, port, sys.argv[4])
    else:
        print(__doc__)
        sys.exit(2)
