#!/usr/bin/python3
# LDAP search load: CONNECTIONS processes, each with one connection bound
# once, sending substring searches on cn (prefixes F000 .. F099, ten
# matches each) one after the other and reading every answer up to its
# searchResultDone, for SECONDS. Prints the searches per second of all.
#   ldap_load.py HOST PORT BIND_NAME PASSWORD BASE CONNECTIONS SECONDS
import multiprocessing
import socket
import sys
import time


def enc(tag, v):
    n = len(v)
    if n < 128:
        return bytes([tag, n]) + v
    if n < 256:
        return bytes([tag, 0x81, n]) + v
    return bytes([tag, 0x82, n >> 8, n & 255]) + v


def message(i, tag, v):
    return enc(0x30, enc(2, i.to_bytes(2, 'big')) + enc(tag, v))


def search(i, base, prefix):
    f = enc(0xA4, enc(4, b'cn') + enc(0x30, enc(0x80, prefix)))
    v = (enc(4, base) + enc(10, b'\x02') + enc(10, b'\x00') + enc(2, b'\x00') + enc(2, b'\x00') + enc(1, b'\x00') +
         f + enc(0x30, enc(4, b'cn') + enc(4, b'telephoneNumber')))
    return message(i, 0x63, v)


class reader:
    def __init__(self, s):
        self.s, self.data = s, b''

    def next(self):
        while True:
            d = self.data
            if len(d) >= 2:
                n, h = d[1], 2
                if n & 0x80:
                    k = n & 7
                    if len(d) >= 2 + k:
                        n, h = int.from_bytes(d[2:2 + k], 'big'), 2 + k
                    else:
                        n = None
                if n is not None and len(d) >= h + n:
                    m, self.data = d[:h + n], d[h + n:]
                    return m
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.data += chunk


def op_of(m):
    # SEQUENCE header, then INTEGER messageID, then the operation tag.
    h = 2 + (m[1] & 7 if m[1] & 0x80 else 0)
    return m[h + 2 + m[h + 1]]


def worker(args, out):
    host, port, name, password, base, seconds = args
    s = socket.create_connection((host, port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    r = reader(s)
    s.sendall(message(1, 0x60, enc(2, b'\x03') + enc(4, name) + enc(0x80, password)))
    m = r.next()
    if op_of(m) != 0x61 or b'\x0a\x01\x00' not in m:
        out.put((-1, 0))
        return
    count, entries, i = 0, 0, 2
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        s.sendall(search(i & 0x7fff, base, b'F%03d' % (i % 100)))
        i += 1
        while True:
            op = op_of(r.next())
            if op == 0x65:
                break
            entries += 1
        count += 1
    out.put((count, entries))


def main():
    host, port, name, password, base, conns, seconds = sys.argv[1:8]
    args = (host, int(port), name.encode(), password.encode(), base.encode(), float(seconds))
    q = multiprocessing.Queue()
    ps = [multiprocessing.Process(target=worker, args=(args, q)) for _ in range(int(conns))]
    for p in ps:
        p.start()
    results = [q.get(timeout=float(seconds) + 30) for _ in ps]
    for p in ps:
        p.join()
    if any(c < 0 for c, _ in results):
        print('bind failed')
        sys.exit(1)
    total = sum(c for c, _ in results)
    entries = sum(e for _, e in results)
    print('%.1f %d' % (total / float(seconds), entries // max(total, 1)))


main()
