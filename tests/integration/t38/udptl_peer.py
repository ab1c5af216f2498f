#!/usr/bin/env python3
"""A UDPTL peer for the T.38 black-box test (ITU-T T.38 UDPTL with
redundancy). It listens on 127.0.0.1:PORT for the leg's packets and sends
to the leg's port:
  1. checks the no-signal indicator repeating with one sequence number,
  2. sends the calling tone (CNG) and checks the answer: indicator 2 (CED)
     in exactly three packets with one number, then no signal with the next
     number, each with its redundant IFPs oldest first,
  3. sends a TSI frame (HDLC data in two pieces, then a frame end),
  4. sends hostile datagrams (0 to 3 bytes, a length byte past the end,
     endless HDLC data, old numbers) and checks that the leg still sends.
Prints "ok ..." or "FAIL ..." lines; exit status 1 on any failure.
Usage: udptl_peer.py PORT LEG_PORT NUMBER"""
import socket
import sys
import time

port, leg_port, number = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
failures = 0
# The longest a count of packets is waited for; a loaded machine may pace
# the leg's 20 ms packets late, which is not what these checks are about.
BOUND = 5.0


def fail(text):
    global failures
    failures += 1
    print("FAIL " + text, flush=True)


def ok(text):
    print("ok " + text, flush=True)


def parse(d):
    """(seq, primary IFP, [redundant IFPs]) or None when malformed."""
    if len(d) < 3:
        return None
    seq = (d[0] << 8) | d[1]
    n = d[2]
    if 3 + n > len(d):
        return None
    primary = d[3:3 + n]
    i = 3 + n
    if i + 2 > len(d) or d[i] != 0:
        return None
    count = d[i + 1]
    i += 2
    red = []
    for _ in range(count):
        if i >= len(d):
            return None
        m = d[i]
        if i + 1 + m > len(d):
            return None
        red.append(d[i + 1:i + 1 + m])
        i += 1 + m
    if i != len(d) or count > 3:
        return None
    return seq, primary, red


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", port))
sock.settimeout(2.0)
leg = ("127.0.0.1", leg_port)


def receive_for(seconds, want=None):
    """Packets for the given seconds, or until want of them have come."""
    out = []
    end = time.time() + seconds
    while time.time() < end and (want is None or len(out) < want):
        try:
            d, _ = sock.recvfrom(2048)
        except socket.timeout:
            break
        p = parse(d)
        if p is None:
            fail("malformed packet %s" % d.hex())
        else:
            out.append(p)
    return out


def send(seq, ifp, tail=b""):
    sock.sendto(bytes([(seq >> 8) & 0xFF, seq & 0xFF, len(ifp)]) + ifp + tail, leg)


def data_ifp(kind, data, field_type=0):
    n = max(len(data) - 1, 0)
    return bytes([0x80 | (kind << 1), 0x01, field_type << 4, (n >> 8) & 0xFF, n & 0xFF]) + data


def reverse_bits(b):
    return int("{:08b}".format(b)[::-1], 2)


# 1. no signal, one number, every 20 ms
first = receive_for(BOUND, want=25)
if len(first) < 10:
    fail("only %d packets in %g s" % (len(first), BOUND))
elif any(p != first[0] for p in first) or first[0][1] != b"\x00":
    fail("no-signal packets differ: %s" % first[:3])
else:
    ok("no-signal indicator repeated %d times with number %d" % (len(first), first[0][0]))
seq0 = first[0][0] if first else 0

# 2. calling tone: three CED packets, then no signal with the next number
rx = 100
send(rx, bytes([1 << 1]))
rx += 1
got = receive_for(0.6)
ced = [p for p in got if p[1] == b"\x04"]
after = [p for p in got if p[1] == b"\x00" and p[0] != seq0]
if len(ced) != 3 or len({p[0] for p in ced}) != 1 or ced[0][0] != seq0 + 1:
    fail("CED answer: %s" % [(p[0], p[1].hex()) for p in got[:8]])
elif ced[0][2] != [b"\x00"]:
    fail("CED packet redundancy %s" % ced[0][2])
else:
    ok("calling tone answered with indicator 2 in three packets, number %d" % ced[0][0])
if not after or after[0][0] != seq0 + 2 or after[0][2] != [b"\x00", b"\x04"]:
    fail("no signal after CED: %s" % [(p[0], p[1].hex(), [r.hex() for r in p[2]]) for p in after[:2]])
else:
    ok("no signal again with number %d and two redundant IFPs oldest first" % after[0][0])

# 3. a TSI frame: address, control, FCF 0xC2, 20 digits last first, bits reversed
digits = number.rjust(20)[::-1]
frame = bytes([0xFF, 0x03, 0xC2]) + bytes(reverse_bits(ord(c)) for c in digits)
send(rx, data_ifp(0, frame[:9]))
rx += 1
send(rx, data_ifp(0, frame[9:]))
rx += 1
send(rx, data_ifp(2, b"\x00"))
rx += 1
ok("TSI frame for %s sent" % number)

# 4. hostile datagrams: the leg must go on sending
for d in [b"", b"\x01", b"\x01\x02", bytes([rx >> 8, rx & 0xFF, 0]), bytes([0x70, 0x00, 200, 0x02]),
          bytes([0x70, 0x01, 5, 0x80, 0, 0x80, 0xFF, 0xFF])]:
    sock.sendto(d, leg)
rx = 0x7F00
for i in range(200):
    send(rx, data_ifp(0, b"z" * 200))
    rx += 1
send(3, bytes([1 << 1]))  # old number: no CED answer
late = receive_for(BOUND, want=25)
if len(late) < 10:
    fail("the leg stopped sending after hostile datagrams (%d packets)" % len(late))
elif any(p[1] == b"\x04" for p in late[5:]):
    fail("an old calling tone was answered")
else:
    ok("still sending after hostile datagrams")
sys.exit(1 if failures else 0)
