#!/usr/bin/env python3
"""Talks to link_driver's script port: sends the lines given and prints the
replies (one JSON line each) until one of the expected events arrived for
every line, within a time limit.

  driver.py PORT LINE...
"""
import json
import socket
import sys
import time


def main():
    port = int(sys.argv[1])
    lines = sys.argv[2:]
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    want = {"check": "check", "status": "status", "ping": "pong", "history": "history-end", "load": "load"}
    pending = [want.get(l) for l in lines if want.get(l)]
    s.sendall(("\n".join(lines) + "\n").encode())
    buf = b""
    deadline = time.time() + 20
    while pending and time.time() < deadline:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            try:
                ev = json.loads(line)
            except ValueError:
                continue
            if ev.get("event") in ("check", "status", "pong", "history-end", "load", "error"):
                print(line.decode(errors="replace"))
                if pending and ev.get("event") == pending[0]:
                    pending.pop(0)
    return 1 if pending else 0


if __name__ == "__main__":
    sys.exit(main())
