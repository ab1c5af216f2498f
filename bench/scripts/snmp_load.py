#!/usr/bin/env python3
# SNMPv1 GetRequests for one OID from one socket, OUTSTANDING in flight, for
# SECONDS; prints the answers per second. Usage: snmp_load.py HOST PORT
# COMMUNITY OID SECONDS OUTSTANDING
import select, socket, sys, time

host, port, community, oid, seconds, outstanding = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), \
    sys.argv[4], float(sys.argv[5]), int(sys.argv[6])


def tlv(tag, content):
    n = len(content)
    length = bytes([n]) if n < 128 else bytes([0x81, n])
    return bytes([tag]) + length + content


def oid_bytes(text):
    parts = [int(p) for p in text.strip(".").split(".")]
    out = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        enc = [p & 0x7f]
        p >>= 7
        while p:
            enc.insert(0, 0x80 | (p & 0x7f))
            p >>= 7
        out += bytes(enc)
    return tlv(0x06, out)


def request(rid):
    vb = tlv(0x30, tlv(0x30, oid_bytes(oid) + b"\x05\x00"))
    pdu = tlv(0xA0, tlv(0x02, rid.to_bytes(4, "big")) + b"\x02\x01\x00\x02\x01\x00" + vb)
    return tlv(0x30, b"\x02\x01\x00" + tlv(0x04, community) + pdu)


s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((host, port))
rid = 1
for _ in range(outstanding):
    s.send(request(rid))
    rid += 1
answers = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    r, _, _ = select.select([s], [], [], 0.2)
    if not r:
        # A lost request or answer: refill the window.
        for _ in range(outstanding):
            s.send(request(rid))
            rid += 1
        continue
    try:
        s.recv(2048)
    except OSError:
        continue
    answers += 1
    s.send(request(rid))
    rid += 1
print("%.0f" % (answers / seconds))
