#!/usr/bin/env python3
"""Raw stream checks of the exchange's SIP TCP port on loopback.

  conn_checks.py stream HOST PORT
      On one connection: two OPTIONS in one segment are both answered, in
      order; one OPTIONS cut into single bytes is answered once complete;
      CR LF keep-alives are not answered (no outbound mark); a STUN Binding
      Request in the stream gets its Binding Response with our address and
      port; an OPTIONS in a tunnel packet (transport tcp) is answered in a
      tunnel packet to the client's address; a tunnel packet whose length
      is below its 8-byte header closes the connection.
  conn_checks.py bounds HOST PORT IDLE
      In parallel: a client that sends nothing, one that sends a byte every
      half second without ever ending a header, and one that sends 100 KB
      without a header end are all disconnected: the silent and the slow
      one after about IDLE seconds, the endless one at once.
  conn_checks.py many HOST PORT N
      N connections from one address, opened at once, then an OPTIONS on
      a new connection is still answered within 30 seconds.

Exit status 0 when every check holds; the reason of a failure is printed.
"""
import os
import socket
import struct
import sys
import threading
import time


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def options(call_id, local):
    return ("OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n"
            "Via: SIP/2.0/TCP %s:%d;branch=z9hG4bK-%s;rport\r\n"
            "From: <sip:probe@127.0.0.1>;tag=t%s\r\n"
            "To: <sip:pbx@127.0.0.1>\r\n"
            "Call-ID: %s\r\n"
            "CSeq: 1 OPTIONS\r\n"
            "Max-Forwards: 70\r\n"
            "Content-Length: 0\r\n\r\n" % (local[0], local[1], call_id, call_id[:6], call_id)).encode()


class stream:
    def __init__(self, host, port):
        self.s = socket.create_connection((host, port), timeout=5)
        self.buffer = b""

    def local(self):
        return self.s.getsockname()

    def read_until(self, predicate, seconds):
        end = time.time() + seconds
        while not predicate(self.buffer):
            left = end - time.time()
            if left <= 0:
                return False
            self.s.settimeout(left)
            try:
                data = self.s.recv(65536)
            except socket.timeout:
                return False
            if not data:
                return False
            self.buffer += data
        return True

    def take_sip(self, seconds=5):
        """The next complete SIP message (by Content-Length)."""
        def complete(b):
            end = b.find(b"\r\n\r\n")
            if end < 0:
                return False
            length = 0
            for line in b[:end].split(b"\r\n"):
                if line.lower().startswith(b"content-length:") or line.lower().startswith(b"l:"):
                    length = int(line.split(b":", 1)[1])
            return len(b) >= end + 4 + length
        if not self.read_until(complete, seconds):
            return None
        end = self.buffer.find(b"\r\n\r\n")
        length = 0
        for line in self.buffer[:end].split(b"\r\n"):
            if line.lower().startswith(b"content-length:") or line.lower().startswith(b"l:"):
                length = int(line.split(b":", 1)[1])
        message = self.buffer[:end + 4 + length]
        self.buffer = self.buffer[end + 4 + length:]
        return message

    def closed_within(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.s.settimeout(max(0.05, end - time.time()))
            try:
                data = self.s.recv(65536)
            except socket.timeout:
                return False
            except ConnectionResetError:
                return True
            if not data:
                return True
        return False


def call_id_of(message):
    for line in message.split(b"\r\n"):
        if line.lower().startswith(b"call-id:"):
            return line.split(b":", 1)[1].strip().decode()
    return ""


def tunnel_packet(payload, address, port, transport):
    items = b""
    items += struct.pack(">B", 2) + len(address).to_bytes(3, "big") + address
    items += struct.pack(">B", 3) + (2).to_bytes(3, "big") + struct.pack(">H", port)
    items += struct.pack(">B", 4) + (1).to_bytes(3, "big") + bytes([transport])
    items += struct.pack(">B", 1) + len(payload).to_bytes(3, "big") + payload
    return b"TUNN" + struct.pack(">I", 8 + len(items)) + items


def parse_tunnel(data):
    total = struct.unpack(">I", data[4:8])[0]
    items = {}
    i = 8
    while i + 4 <= total:
        t = data[i]
        n = int.from_bytes(data[i + 1:i + 4], "big")
        items[t] = data[i + 4:i + 4 + n]
        i += 4 + n
    return total, items


def check_stream(host, port):
    c = stream(host, port)
    local = c.local()
    c.s.sendall(options("two-a", local) + options("two-b", local))
    first, second = c.take_sip(), c.take_sip()
    if not first or not second:
        fail("two OPTIONS in one segment: not both answered")
    if not first.startswith(b"SIP/2.0 200") or call_id_of(first) != "two-a" or call_id_of(second) != "two-b":
        fail("two OPTIONS in one segment: answers %r / %r" % (first[:40], second[:40]))
    print("ok: two messages in one segment answered in order")

    for byte in options("split", local):
        c.s.send(bytes([byte]))
        time.sleep(0.002)
    answer = c.take_sip()
    if not answer or call_id_of(answer) != "split":
        fail("OPTIONS cut into single bytes not answered")
    print("ok: a message split over many segments answered once complete")

    c.s.sendall(b"\r\n\r\n")
    if c.read_until(lambda b: len(b) > 0, 1.0):
        fail("CR LF keep-alive answered without the outbound mark: %r" % c.buffer)
    print("ok: CR LF keep-alives consumed silently")

    tid = os.urandom(16)
    c.s.sendall(struct.pack(">HH", 1, 0) + tid)
    if not c.read_until(lambda b: len(b) >= 32, 5):
        fail("STUN Binding Request in the stream not answered")
    response, c.buffer = c.buffer[:32], c.buffer[32:]
    kind, length = struct.unpack(">HH", response[:4])
    if kind != 0x0101 or response[4:20] != tid:
        fail("STUN answer in the stream: type %x" % kind)
    attr, alen, _, family, mport = struct.unpack(">HHBBH", response[20:28])
    if attr != 1 or family != 1 or mport != local[1] or socket.inet_ntoa(response[28:32]) != local[0]:
        fail("STUN MAPPED-ADDRESS %s:%d, expected %s:%d" % (socket.inet_ntoa(response[28:32]), mport, *local))
    print("ok: STUN Binding Request in the stream answered with our address and port")

    client = socket.inet_aton("192.0.2.44")
    c.s.sendall(tunnel_packet(options("tunnelled", ("192.0.2.44", 5099)), client, 5099, 2))
    if not c.read_until(lambda b: len(b) >= 8 and len(b) >= struct.unpack(">I", b[4:8])[0], 5):
        fail("OPTIONS in a tunnel packet not answered")
    if not c.buffer.startswith(b"TUNN"):
        fail("answer to the tunnelled OPTIONS is no tunnel packet: %r" % c.buffer[:40])
    total, items = parse_tunnel(c.buffer)
    c.buffer = c.buffer[total:]
    if items.get(2) != client or items.get(3) != struct.pack(">H", 5099) or \
            not items.get(1, b"").startswith(b"SIP/2.0 200") or call_id_of(items.get(1, b"")) != "tunnelled":
        fail("tunnel answer items: %r" % items)
    print("ok: an OPTIONS in a tunnel packet answered in a tunnel packet to the client")

    c.s.sendall(b"TUNN" + struct.pack(">I", 4) + b"rest")
    if not c.closed_within(5):
        fail("a tunnel packet shorter than its header did not close the connection")
    print("ok: a tunnel packet with a length below its header closes the connection")


def check_bounds(host, port, idle):
    results = {}

    def silent():
        c = stream(host, port)
        start = time.time()
        results["silent"] = (c.closed_within(idle + 5), time.time() - start)

    def slow():
        c = stream(host, port)
        start = time.time()
        c.s.sendall(b"OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n")
        closed = False
        while not closed and time.time() - start < idle + 5:
            try:
                c.s.send(b"X")
            except OSError:
                closed = True
                break
            closed = c.closed_within(0.5)
        results["slow"] = (closed, time.time() - start)

    def endless():
        c = stream(host, port)
        start = time.time()
        closed = False
        try:
            for _ in range(100):
                c.s.sendall(b"A" * 1000)
        except OSError:
            closed = True
        if not closed:
            closed = c.closed_within(5)
        results["endless"] = (closed, time.time() - start)

    threads = [threading.Thread(target=f) for f in (silent, slow, endless)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(idle + 20)
    for name, low, high in (("silent", idle - 1, idle + 2), ("slow", idle - 1, idle + 3), ("endless", 0, 3)):
        if name not in results:
            fail("%s client: no result" % name)
        closed, seconds = results[name]
        if not closed or seconds < low or seconds > high:
            fail("%s client: closed=%s after %.1f s, expected between %d and %d s" % (name, closed, seconds, low, high))
        print("ok: %s client disconnected after %.1f s" % (name, seconds))


def check_many(host, port, n):
    held = []
    for _ in range(n):
        try:
            held.append(socket.create_connection((host, port), timeout=5))
        except OSError as e:
            fail("connection %d refused: %s" % (len(held) + 1, e))
    start = time.time()
    c = stream(host, port)
    c.s.sendall(options("after-many", c.local()))
    answer = c.take_sip(30)
    if not answer or call_id_of(answer) != "after-many":
        fail("after %d connections from one address a new one is not served" % n)
    print("ok: %d connections from one address, a new one still served after %.1f s" % (n, time.time() - start))
    for s in held:
        s.close()


if __name__ == "__main__":
    if len(sys.argv) < 4:
        fail("usage: conn_checks.py stream|bounds|many HOST PORT [N]")
    what, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if what == "stream":
        check_stream(host, port)
    elif what == "bounds":
        check_bounds(host, port, int(sys.argv[4]))
    elif what == "many":
        check_many(host, port, int(sys.argv[4]))
    else:
        fail("unknown check " + what)
