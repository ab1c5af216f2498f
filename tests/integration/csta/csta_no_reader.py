#!/usr/bin/env python3
"""A CSTA client that asks and never reads: 20000 GetSwitchingFunctionCaps
(about 22 MB of answers). The exchange must close the connection instead
of holding the answers: after the requests the client reads what arrives
and expects the end of the stream well before all answers.

Usage: csta_no_reader.py HOST PORT
"""
import socket
import struct
import sys
import time

s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
body = b"0001<GetSwitchingFunctionCaps/>"
request = b"\0\0" + struct.pack(">H", len(body) + 4) + body
sent = 0
try:
    for _ in range(200):
        s.sendall(request * 100)
        sent += 100
except OSError:
    pass
time.sleep(0.5)
received = 0
end = time.time() + 30
closed = False
while time.time() < end:
    try:
        chunk = s.recv(65536)
    except (socket.timeout, ConnectionResetError):
        closed = True
        break
    if not chunk:
        closed = True
        break
    received += len(chunk)
answers = received // 1100
print("sent %d requests, received %d bytes (about %d answers), closed %s" % (sent, received, answers, closed))
sys.exit(0 if closed and answers < sent else 1)
