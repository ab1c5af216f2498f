#!/usr/bin/env python3
"""One CSTA client asking GetLogicalDeviceInformation (or the REQUEST
named: GetForwarding, GetDoNotDisturb) round trip after round trip for
SECONDS, on a connection logged in as 40 (LOGIN "none": no login, for an
echo peer). Prints the round trips per second.

Usage: csta_load.py HOST PORT SECONDS WEBPASS|none [REQUEST]
"""
import socket
import struct
import sys
import time

HOST, PORT, SECONDS, PASS = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]


def frame(invoke, xml):
    body = invoke.encode() + xml.encode()
    return b"\0\0" + struct.pack(">H", len(body) + 4) + body


buf = b""


def read_frame(s):
    global buf
    while True:
        if len(buf) >= 4:
            n = struct.unpack(">H", buf[2:4])[0]
            if n >= 8 and len(buf) >= n:
                f, buf = buf[:n], buf[n:]
                return f
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit("connection closed")
        buf += chunk


s = socket.create_connection((HOST, PORT), timeout=10)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
if PASS != "none":
    s.sendall(frame("0001", "<StartApplicationSession><applicationInfo><applicationSpecificInfo><SessionLoginInfo>"
                            "<userName>40</userName><password>%s</password><domain>localhost</domain>"
                            "</SessionLoginInfo></applicationSpecificInfo></applicationInfo></StartApplicationSession>"
                    % PASS))
    if b"<sessionID>" not in read_frame(s):
        raise SystemExit("login failed")
NAME = sys.argv[5] if len(sys.argv) > 5 else "GetLogicalDeviceInformation"
request = frame("0002", "<%s><device>40@localhost</device></%s>" % (NAME, NAME))
expected = (NAME + "Response").encode()
n = 0
start = time.time()
end = start + SECONDS
while time.time() < end:
    s.sendall(request)
    f = read_frame(s)
    if PASS != "none" and expected not in f:
        raise SystemExit("unexpected answer %r" % f[:200])
    n += 1
print("%.0f" % (n / (time.time() - start)))
