#!/usr/bin/env python3
"""Time-outs of the exchange's web port, run side by side: an idle
connection closes after 30 s; a header sent a byte every 2 s (each byte well
inside the idle time) is closed 30 s after its first byte; a body at 100
bytes a second (below 500) is closed by its deadline. Prints "ok:" or
"FAIL:" lines; exits 1 on a failure.

Usage: slow_checks.py HOST PORT
"""
import socket
import sys
import threading
import time

HOST, PORT = sys.argv[1], int(sys.argv[2])
results = []


def closed_after(s, limit):
    start = time.time()
    s.settimeout(1)
    while time.time() - start < limit:
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            continue
        except ConnectionResetError:
            return time.time() - start
        if not chunk:
            return time.time() - start
    return None


def idle():
    s = socket.create_connection((HOST, PORT), timeout=10)
    t = closed_after(s, 50)
    results.append((t is not None and 28 <= t <= 40, "idle connection closed after %s s" % t))


def slow_header():
    s = socket.create_connection((HOST, PORT), timeout=10)
    start = time.time()
    request = b"GET / HTTP/1.1\r\nX-Slow: " + b"a" * 100
    closed = None
    for b in request:
        try:
            s.send(bytes([b]))
        except (BrokenPipeError, ConnectionResetError):
            closed = time.time() - start
            break
        s.settimeout(2)
        try:
            chunk = s.recv(4096)
            if not chunk:
                closed = time.time() - start
                break
        except socket.timeout:
            pass
        if time.time() - start > 50:
            break
    results.append((closed is not None and 28 <= closed <= 40,
                    "header at a byte every 2 s closed after %s s" % closed))


def slow_body():
    s = socket.create_connection((HOST, PORT), timeout=10)
    start = time.time()
    # 10000 bytes get 30 s + 20 s; at 100 bytes a second they need 100 s.
    s.sendall(b"POST / HTTP/1.1\r\nContent-Length: 10000\r\n\r\n")
    closed = None
    while time.time() - start < 70:
        try:
            s.send(b"x" * 100)
        except (BrokenPipeError, ConnectionResetError):
            closed = time.time() - start
            break
        s.settimeout(1)
        try:
            if not s.recv(4096):
                closed = time.time() - start
                break
        except socket.timeout:
            pass
    results.append((closed is not None and 48 <= closed <= 60,
                    "body at 100 bytes a second closed after %s s" % closed))


threads = [threading.Thread(target=f) for f in (idle, slow_header, slow_body)]
for t in threads:
    t.start()
for t in threads:
    t.join()
failed = False
for ok, text in results:
    print(("ok: " if ok else "FAIL: ") + text, flush=True)
    failed |= not ok
sys.exit(1 if failed or len(results) != 3 else 0)
