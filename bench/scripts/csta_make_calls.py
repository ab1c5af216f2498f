#!/usr/bin/env python3
"""MakeCall "doNotPrompt" load of one CSTA client logged in as 40: it
monitors 40@localhost and keeps up to LIMIT calls placed and not yet
cleared (a ConnectionClearedEvent of 40 ends one), for SECONDS. Prints the
number of MakeCall requests answered positively; stops its monitor at the end.

Usage: csta_make_calls.py HOST PORT SECONDS WEBPASS NUMBER LIMIT
"""
import socket
import struct
import sys
import time

HOST, PORT, SECONDS, PASS, NUMBER, LIMIT = sys.argv[1:7]
PORT, SECONDS, LIMIT = int(PORT), float(SECONDS), int(LIMIT)
buf = b""


def frame(invoke, xml):
    body = invoke.encode() + xml.encode()
    return b"\0\0" + struct.pack(">H", len(body) + 4) + body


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


def answer(s):
    while True:
        f = read_frame(s)
        if f[4:8] != b"9999":
            return f


s = socket.create_connection((HOST, PORT), timeout=30)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s.sendall(frame("0001", "<StartApplicationSession><applicationInfo><applicationSpecificInfo><SessionLoginInfo>"
                        "<userName>40</userName><password>%s</password><domain>localhost</domain>"
                        "</SessionLoginInfo></applicationSpecificInfo></applicationInfo></StartApplicationSession>"
                % PASS))
if b"<sessionID>" not in answer(s):
    raise SystemExit("login failed")
s.sendall(frame("0002", "<MonitorStart><monitorObject><deviceObject>40@localhost</deviceObject></monitorObject>"
                        "</MonitorStart>"))
a = answer(s)
if b"<monitorCrossRefID>" not in a:
    raise SystemExit("monitor failed")
xref = a.split(b"<monitorCrossRefID>")[1].split(b"<")[0].decode()
request = frame("0003", "<MakeCall><callingDevice>40@localhost</callingDevice><calledDirectoryNumber>%s"
                        "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>" % NUMBER)
placed = cleared = 0
end = time.time() + SECONDS


def next_frame():
    """The next frame, counting the cleared calls; None at the end."""
    global cleared
    left = end - time.time()
    if left <= 0:
        return None
    s.settimeout(left)
    try:
        f = read_frame(s)
    except socket.timeout:
        return None
    if f[4:8] == b"9999" and b"<ConnectionClearedEvent" in f:
        cleared += 1
    return f


while time.time() < end:
    if placed - cleared < LIMIT:
        s.sendall(request)
        placed += 1
        while True:
            f = next_frame()
            if f is None or f[4:8] != b"9999":
                break
        if f is not None and b"<MakeCallResponse" not in f:
            raise SystemExit("unexpected answer %r" % f[:200])
    elif next_frame() is None:
        break
# A monitor outlives its connection, and only the oldest monitor of a device
# gets its events: the next round's client must not be left without them.
end = time.time() + 10
s.sendall(frame("0004", "<MonitorStop><monitorCrossRefID>%s</monitorCrossRefID></MonitorStop>" % xref))
while True:
    f = next_frame()
    if f is None or b"MonitorStopResponse" in f:
        break
print(placed)
