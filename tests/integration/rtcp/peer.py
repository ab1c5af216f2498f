#!/usr/bin/python3
# The far end of rtcp_probe: takes the leg's reports on 127.0.0.1:PEER_PORT
# and reads them with scapy's RTCP dissector, and sends the leg the peer's
# side of the exchange: a sender report with a report block about the leg,
# an XR with a receiver reference time, a VoIP metrics block and a block of
# an unknown type, reports about other sources, cut and malformed compounds,
# and one report from a second address (127.0.0.2), which the leg must
# ignore because its first report came from 127.0.0.1.
# Usage: peer.py LEG_PORT PEER_PORT SECONDS; prints "ready" once it listens,
# then one line per finding.
import socket
import struct
import sys
import time

from scapy.contrib.rtcp import RTCP

LEG_SSRC = 0xAABBCCDD
PEER_SSRC = 0x11223344
leg_port, peer_port, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])


def ntp_middle(t):
    seconds_ntp = (int(t) + 2208988800) & 0xFFFFFFFF
    fraction = (int((t - int(t)) * 1000) * 4294967) & 0xFFFFFFFF
    return ((seconds_ntp << 16) | (fraction >> 16)) & 0xFFFFFFFF


def sr(sender, about, jitter, lsr, dlsr):
    body = struct.pack("!IIIIII", sender, 0x83AA7E81, 0x12345678, 1, 2, 3)
    block = struct.pack("!IIIIII", about, 0, 100, jitter, lsr, dlsr)
    return struct.pack("!BBH", 0x81, 200, 12) + body + block


def xr(sender, blocks):
    data = struct.pack("!I", sender) + blocks
    return struct.pack("!BBH", 0x80, 207, len(data) // 4) + data


# A VoIP metrics block with jitter-buffer values (JBA 2, rate 0; nominal
# 40, maximum 80, absolute maximum 120 ms), loss 13/256 and MOS 4.2 / 3.9.
VOIP = struct.pack("!BBH I BBBB HH HH BBBB BBBB BBH HH", 7, 0, 8, LEG_SSRC,
                   13, 0, 0, 13, 0, 520, 30, 0, 127, 127, 127, 16, 0, 0, 42, 39, 0x20, 0, 40, 80, 120)
assert len(VOIP) == 36

out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
out.bind(("127.0.0.1", peer_port))
out.settimeout(0.2)
second = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
second.bind(("127.0.0.2", peer_port))
leg = ("127.0.0.1", leg_port)
# The script starts the leg once this is out: loading scapy may take
# seconds on a busy machine, and the leg's first reports must not be lost.
print("ready", flush=True)

reports = []
deadline = time.time() + seconds
sent = False
while time.time() < deadline:
    try:
        data, source = out.recvfrom(4096)
    except socket.timeout:
        continue
    reports.append(data)
    if not sent:
        sent = True
        now = time.time()
        # About the leg: its SR of 1.0 s ago, held 0.5 s here: 0.5 s round trip.
        out.sendto(sr(PEER_SSRC, LEG_SSRC, 1234, (ntp_middle(now) - 65536) & 0xFFFFFFFF, 32768), leg)
        time.sleep(0.05)
        rrt = struct.pack("!BBHII", 4, 0, 2, 0x01020304, 0x05060708)
        unknown = struct.pack("!BBHI", 42, 0, 1, 0)
        out.sendto(xr(PEER_SSRC, rrt + unknown + VOIP), leg)
        # About other sources: ignored.
        out.sendto(sr(0x99999999, LEG_SSRC, 9999, 0, 0), leg)
        out.sendto(xr(0x99999999, struct.pack("!BBH", 7, 0, 8) + b"\x09" * 32), leg)
        # Cut and malformed: a length past the datagram, an XR block past its
        # packet, an SR without sender information, a lone header.
        out.sendto(struct.pack("!BBH", 0x81, 200, 0xFFFF) + b"\x00" * 20, leg)
        out.sendto(struct.pack("!BBHI", 0x80, 207, 2, PEER_SSRC) + struct.pack("!BBH", 7, 0, 0xFF), leg)
        out.sendto(struct.pack("!BBHI", 0x80, 200, 1, PEER_SSRC), leg)
        out.sendto(b"\x80\xc8\x00", leg)
        # From the second address: dropped for the rest of the call.
        second.sendto(sr(PEER_SSRC, LEG_SSRC, 5555, 0, 0), leg)
    if len(data) >= 4 and data[1] == 203:
        break

print("reports=%d" % len(reports))
kinds = set()
for data in reports:
    offset = 0
    parts = []
    while offset + 4 <= len(data):
        length = (struct.unpack("!H", data[offset + 2:offset + 4])[0] + 1) * 4
        parts.append(data[offset + 1])
        offset += length
    kinds.add(",".join(str(p) for p in parts))
    if data[1] == 200:
        r = RTCP(data)
        if r.packet_type != 200 or r.sourcesync != LEG_SSRC:
            print("bad_sr=%r" % data)
        else:
            # scapy keeps what follows the sender information as its payload.
            block = bytes(r.sender_info.payload)
            if r.count == 1 and struct.unpack("!I", block[:4])[0] == PEER_SSRC:
                print("sr_block_about_peer=1")
            print("sr_packets=%d" % r.sender_info.sender_packet_count)
for k in sorted(kinds):
    print("compound=%s" % k)
