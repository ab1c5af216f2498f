#!/usr/bin/env python3
"""A CSTA XML client on the exchange's web port: a frame split over two
writes, two frames in one write, an unknown request and a frame with a
lying length. Prints "ok:"/"FAIL:" lines; exits 1 on a failure.

Usage: csta_client.py HOST PORT NAT_TCP
"""
import socket
import struct
import sys
import time

HOST, PORT, NAT_TCP = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
failed = False


def report(ok, text):
    global failed
    print(("ok: " if ok else "FAIL: ") + text, flush=True)
    failed |= not ok


def frame(invoke, xml):
    body = invoke.encode() + xml.encode()
    return b"\0\0" + struct.pack(">H", len(body) + 4) + body


def read_frames(s, count, limit=10):
    data = b""
    frames = []
    start = time.time()
    s.settimeout(1)
    while len(frames) < count and time.time() - start < limit:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
        while len(data) >= 4:
            n = struct.unpack(">H", data[2:4])[0]
            if len(data) < n:
                break
            frames.append(data[:n])
            data = data[n:]
    return frames


s = socket.create_connection((HOST, PORT), timeout=10)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
first = frame("0101", '<?xml version="1.0" encoding="UTF-8"?><csta:FlyToMoon xmlns:csta="x"><a>1</a></csta:FlyToMoon>')
s.sendall(first[:20])
time.sleep(0.5)
s.sendall(first[20:])
frames = read_frames(s, 1)
report(len(frames) == 1 and frames[0][4:8] == b"0101" and b"serviceNotSupported" in frames[0],
       "a frame in two writes answered with its invoke id: %r" % frames[:1])

s.sendall(frame("0102", "<DirectedPickupCall/>") + frame("0103", "<Unknown2/>"))
frames = read_frames(s, 2)
report([f[4:8] for f in frames] == [b"0102", b"0103"] and all(b"serviceNotSupported" in f for f in frames),
       "two frames in one write answered in order: %r" % [f[4:8] for f in frames])

# Without an application session only the session and capability
# requests are answered; the device list is refused, without a follow-up.
s.sendall(frame("0104", "<GetSwitchingFunctionDevices/>") + frame("0107", "<GetSwitchingFunctionCaps/>"))
frames = read_frames(s, 2)
report([f[4:8] for f in frames] == [b"0104", b"0107"] and b"privilegeViolationOnSpecifiedDevice" in frames[0]
       and b"Quorlan" in frames[1], "device list refused without a session, capabilities answered")

# A length field below 8 closes the connection.
s.sendall(b"\0\0\0\x05" + b"0105<MakeCall/>")
s.settimeout(5)
try:
    rest = s.recv(4096)
except (socket.timeout, ConnectionResetError):
    rest = None
report(rest == b"", "a frame length below 8 closes the connection")
# An idle CSTA connection closes after nat_tcp seconds.
s = socket.create_connection((HOST, PORT), timeout=10)
s.sendall(frame("0106", "<Idle/>"))
frames = read_frames(s, 1)
start = time.time()
s.settimeout(NAT_TCP + 20)
try:
    rest = s.recv(4096)
except (socket.timeout, ConnectionResetError):
    rest = None
took = time.time() - start
# Not before nat_tcp; the margin after it is for a loaded machine (the
# connection thread takes the main mutex once its wait ends) and stays
# well below the default of 30 s that the setting replaces.
report(len(frames) == 1 and rest == b"" and NAT_TCP - 1 <= took <= NAT_TCP + 15,
       "idle CSTA connection closed after %.1f s (nat_tcp %d)" % (took, NAT_TCP))
sys.exit(1 if failed else 0)
