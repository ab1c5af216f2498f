#!/usr/bin/env python3
"""A scripted STUN server (RFC 3489 Binding Requests) for the trunk test.

stun_server.py ADDRESS PORT MODE LOG SECONDS
  MODE "answer": every Binding Request gets a Binding Response with the
  MAPPED-ADDRESS 198.51.100.4:40000; MODE "silent": nothing is answered.
  Every request is written to LOG as "<seconds since start> <transaction id
  hex>". Ends after SECONDS.
"""
import socket
import struct
import sys
import time

address, port, mode, log_name, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((address, port))
start = time.monotonic()
end = start + seconds
with open(log_name, "w", buffering=1) as log:
    while time.monotonic() < end:
        sock.settimeout(max(0.05, end - time.monotonic()))
        try:
            data, peer = sock.recvfrom(2048)
        except socket.timeout:
            continue
        if len(data) < 20:
            continue
        kind, length = struct.unpack("!HH", data[:4])
        if kind != 0x0001 or length != len(data) - 20:
            continue
        tid = data[4:20]
        log.write("%.3f %s\n" % (time.monotonic() - start, tid.hex()))
        if mode != "answer":
            continue
        value = struct.pack("!BBH4s", 0, 1, 40000, socket.inet_aton("198.51.100.4"))
        attribute = struct.pack("!HH", 1, len(value)) + value
        sock.sendto(struct.pack("!HH", 0x0101, len(attribute)) + tid + attribute, peer)
