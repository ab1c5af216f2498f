#!/usr/bin/env python3
"""What the exchange does to RTP it relays, from a loopback capture.

  rtp_through.py PCAP PORT_LOW PORT_HIGH GRID_FIELDS_OUT [GRID_FIELDS_IN]

PCAP is a classic pcap of loopback UDP (dumpcap -P). The exchange's media
ports are PORT_LOW..PORT_HIGH. A datagram into one of them from outside is
an arrival, a datagram from one of them to outside a departure. Each
arriving stream (source and destination port) is paired with the departing
stream that carries its payloads soonest (majority over its first packets;
the payload is compared, so headers may be rewritten), then every arrival
is looked up in its departing stream: found (delay = departure - arrival)
or lost (arrivals in the last 200 ms of the capture are not judged).
Prints packets judged, lost, the delay's median, p99 and maximum in ms,
the streams arriving and paired, and the share of found packets delayed by
more than 2 ms (in %); writes the departures (and, when named, the
arrivals: how far the senders were off their own grid) as media_grid.py
fields.
"""
import bisect
import statistics
import struct
import sys
import zlib
from collections import Counter, defaultdict


def packets(path):
    with open(path, "rb") as f:
        head = f.read(24)
        magic = struct.unpack("<I", head[:4])[0]
        endian = "<" if magic in (0xa1b2c3d4, 0xa1b23c4d) else ">"
        nano = magic in (0xa1b23c4d, 0x4d3cb2a1)
        link = struct.unpack(endian + "I", head[20:24])[0]
        while True:
            h = f.read(16)
            if len(h) < 16:
                return
            sec, frac, incl, _ = struct.unpack(endian + "IIII", h)
            data = f.read(incl)
            t = sec + frac / (1e9 if nano else 1e6)
            off = 14 if link == 1 else (16 if link == 113 else 0)
            if link == 1 and data[12:14] != b"\x08\x00":
                continue
            ip = data[off:]
            if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 17:
                continue
            ihl = (ip[0] & 15) * 4
            udp = ip[ihl:]
            if len(udp) < 8 + 12:
                continue
            sport, dport = struct.unpack(">HH", udp[:4])
            yield t, sport, dport, udp[8:]


def main():
    path, low, high, grid_out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    grid_in = open(sys.argv[5], "w") if len(sys.argv) > 5 else None
    inside = lambda p: low <= p <= high
    arrivals = defaultdict(list)
    departures = defaultdict(list)
    by_payload = defaultdict(list)
    last = 0.0
    with open(grid_out, "w") as grid:
        for t, sport, dport, rtp in packets(path):
            if rtp[0] >> 6 != 2 or len(rtp) < 12 + 20:
                continue
            last = max(last, t)
            key = zlib.crc32(rtp[12:])
            if inside(dport) and not inside(sport):
                arrivals[(sport, dport)].append((t, key))
                if grid_in:
                    ts, ssrc = struct.unpack(">II", rtp[4:12])
                    grid_in.write("%.6f %d %d %d %d\n" % (t, sport * 100000 + dport, ssrc, ts, rtp[1] & 127))
            elif inside(sport) and not inside(dport):
                flow = (sport, dport)
                departures[flow].append((t, key))
                by_payload[key].append((t, flow))
                ts, ssrc = struct.unpack(">II", rtp[4:12])
                grid.write("%.6f %d %d %d %d\n" % (t, sport, ssrc, ts, rtp[1] & 127))
    # The departing stream of each arriving one.
    pair = {}
    for flow, pk in arrivals.items():
        votes = Counter()
        for t, key in pk[:60]:
            best = None
            for to, out in by_payload.get(key, ()):
                if 0 <= to - t < 0.05 and (best is None or to < best[0]):
                    best = (to, out)
            if best:
                votes[best[1]] += 1
        if votes:
            pair[flow] = votes.most_common(1)[0][0]
    judged = lost = 0
    delays = []
    for flow, pk in arrivals.items():
        out = pair.get(flow)
        index = defaultdict(list)
        for to, key in departures.get(out, ()):
            index[key].append(to)
        for t, key in pk:
            if t > last - 0.2:
                continue
            judged += 1
            times = index.get(key, [])
            i = bisect.bisect_left(times, t)
            if i < len(times) and times[i] - t < 1.0:
                delays.append(times[i] - t)
            else:
                lost += 1
    if not delays:
        print("rtp_through: nothing relayed (%d streams arriving, %d departing)" % (len(arrivals), len(departures)))
        sys.exit(1)
    delays.sort()
    p99 = delays[min(len(delays) - 1, int(len(delays) * 0.99))]
    if grid_in:
        grid_in.close()
    late = sum(1 for d in delays if d > 0.002)
    print("%d %d %.3f %.3f %.3f %d %d %.3f" % (judged, lost, statistics.median(delays) * 1000, p99 * 1000,
                                               delays[-1] * 1000, len(arrivals), len(pair), 100.0 * late / len(delays)))


main()
