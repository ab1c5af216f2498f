#!/usr/bin/python3
"""A server whose greeting is one line of 1 MB without a line end:
long_reply.py PORT. Answers one connection, then ends."""
import socket
import sys

s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(1)
s.settimeout(120)
c, _ = s.accept()
c.settimeout(30)
try:
    c.sendall(b"220-" + b"x" * (1 << 20))
    c.recv(100)
except OSError:
    pass
c.close()
