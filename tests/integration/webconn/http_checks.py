#!/usr/bin/env python3
"""Raw HTTP checks against the exchange's web port: pipelined, split, slow
and lying requests. Prints one "ok: ..." or "FAIL: ..." line per check and
exits 1 when any check failed.

Usage: http_checks.py HOST PORT
"""
import socket
import sys
import time

HOST, PORT = sys.argv[1], int(sys.argv[2])
failed = False


def report(ok, text):
    global failed
    print(("ok: " if ok else "FAIL: ") + text, flush=True)
    if not ok:
        failed = True


def connect():
    s = socket.create_connection((HOST, PORT), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_until_close(s, limit=40):
    """Everything until the peer closes; (data, closed, seconds)."""
    start = time.time()
    data = b""
    s.settimeout(1)
    while time.time() - start < limit:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        except ConnectionResetError:
            return data, True, time.time() - start
        if not chunk:
            return data, True, time.time() - start
        data += chunk
    return data, False, time.time() - start


def read_answers(s, count, limit=10):
    """Reads until count status lines with their bodies arrived."""
    start = time.time()
    data = b""
    s.settimeout(1)
    while time.time() - start < limit:
        if answers_in(data) >= count:
            break
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return data


def answers_in(data):
    n = 0
    while True:
        head_end = data.find(b"\r\n\r\n")
        if head_end < 0:
            return n
        head = data[:head_end].decode(errors="replace")
        length = 0
        for line in head.split("\r\n")[1:]:
            if line.lower().startswith("content-length:"):
                length = int(line.split(":", 1)[1])
        if len(data) < head_end + 4 + length:
            return n
        data = data[head_end + 4 + length:]
        n += 1


def status_lines(data):
    return [l.decode(errors="replace") for l in data.split(b"\r\n") if l.startswith(b"HTTP/")]


# Pipelined: two GETs in one write, answered in order, connection kept.
s = connect()
s.sendall(b"GET /x.cgi/a HTTP/1.1\r\nHost: x\r\n\r\nGET /x.cgi/b HTTP/1.0\r\nHost: x\r\n\r\n")
data, closed, _ = read_until_close(s, 10)
lines = status_lines(data)
report(lines == ["HTTP/1.1 500 Loop Detected", "HTTP/1.0 500 Loop Detected"] and closed,
       "two pipelined GETs answered in order, closed after the HTTP/1.0 one: %s" % lines)

# Split: a request in three writes with pauses, LF LF header end; the
# connection stays for a second request.
s = connect()
for part in (b"\r\nGE", b"T /x.cgi/split HTTP/1.1\nHo", b"st: x\n\n"):
    s.sendall(part)
    time.sleep(0.3)
data = read_answers(s, 1)
report(status_lines(data) == ["HTTP/1.1 500 Loop Detected"], "split request with LF LF answered")
s.sendall(b"POST /x.cgi/p HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc")
time.sleep(0.5)
s.settimeout(0.5)
try:
    early = s.recv(4096)
except socket.timeout:
    early = b""
report(early == b"", "POST not answered before its body is complete")
s.sendall(b"def")
data = read_answers(s, 1)
report(status_lines(data) == ["HTTP/1.1 500 Loop Detected"], "POST answered after its last byte")
s.close()

# Lying and refused forms: each answered as listed and closed; the request
# smuggled behind never answered.
cases = [
    (b"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"),
    (b"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc", "HTTP/1.1 400 Bad Request"),
    (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented"),
    (b"GET / HTTP/1.x\r\n\r\n", "HTTP/1.1 400 Bad Request"),
    (b"GET /x.cgi/\r\n\r\n", "HTTP/1.0 500 Loop Detected"),
    (b"GET /x.cgi/ HTTP/1.1\r\nConnection: CLOSE\r\n\r\n", "HTTP/1.1 500 Loop Detected"),
    (b"GET /x.cgi/\x00\x00 HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 500 Loop Detected"),
]
for request, expected in cases:
    s = connect()
    s.sendall(request + b"GET /smuggled HTTP/1.1\r\n\r\n")
    data, closed, _ = read_until_close(s, 10)
    lines = status_lines(data)
    report(lines == [expected] and closed, "%r -> %s, closed" % (request[:40], lines))

# Too long: 1048577 bytes without a session cookie close unanswered.
s = connect()
body = b"POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n"
body += b"x" * (1048577 - len(body))
try:
    s.sendall(body)
except (BrokenPipeError, ConnectionResetError):
    pass
data, closed, _ = read_until_close(s, 15)
report(closed and data == b"", "1048577 bytes close the connection unanswered (%d bytes back)" % len(data))

sys.exit(1 if failed else 0)
