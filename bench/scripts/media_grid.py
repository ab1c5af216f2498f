#!/usr/bin/env python3
"""How far the packets of each RTP stream are off their send grid.

  media_grid.py FIELDS [LOAD]

FIELDS holds one packet a line: capture time (s), UDP source port, SSRC,
RTP time stamp, payload type (tshark -T fields). A stream is one source
port and SSRC. Each packet's grid position is the stream's own time stamp
distance at 8 kHz; its phase is the median offset of the 50 packets before
it (so one late send counts, and a stream that moves to a new grid after a
long stall counts only until its phase follows). Prints the share of
packets more than 2 ms off, and the same against one phase for the whole
stream. Status 1 when nothing was measured.
"""
import statistics
import sys


def main():
    streams = {}
    for line in open(sys.argv[1]):
        f = line.split()
        if len(f) < 5:
            continue
        try:
            streams.setdefault((f[1], f[2]), []).append((float(f[0]), int(f[3]), f[4]))
        except ValueError:
            continue
    load = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else "?"
    total = off = off_whole = 0
    worst = 0.0
    kinds = {}
    for pk in streams.values():
        if len(pk) < 20:
            continue
        pk.sort()
        t0, ts0, _ = pk[0]
        rel = []
        for t, ts, _ in pk:
            rel.append(t - t0 - ((ts - ts0) & 0xffffffff) / 8000.0)
        whole = statistics.median(rel)
        for i, r in enumerate(rel):
            window = rel[max(0, i - 50):i] if i >= 10 else rel[:50]
            d = abs(r - statistics.median(window))
            total += 1
            worst = max(worst, d)
            if d > 0.002:
                off += 1
            if abs(r - whole) > 0.002:
                off_whole += 1
        kinds[pk[0][2]] = kinds.get(pk[0][2], 0) + 1
    legs = sum(kinds.values())
    print("c: %d sending legs seen (payload types %s), %d packets, media thread busy %s %%"
          % (legs, ", ".join("%s: %d" % kv for kv in sorted(kinds.items())), total, load))
    if total == 0:
        print("   no packets measured")
        return 1
    print("   %d packets more than 2 ms off their grid: %.3f %% (goal <= 1 %%); worst %.1f ms"
          % (off, off * 100.0 / total, worst * 1000))
    print("   against one phase for each whole stream: %.3f %% more than 2 ms off" % (off_whole * 100.0 / total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
