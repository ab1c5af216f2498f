"""Prints the tones heard in a PCMU RTP stream, in order, one per line.

Input (stdin): lines "time<TAB>payload" from tshark (-e frame.time_relative
-e rtp.payload), the payload in hex with or without colons. Arguments: the
candidate frequencies in Hz. A 20 ms packet counts as a tone when one
candidate holds most of its energy; a tone heard in at least three packets
in a row is printed as "<frequency> <start time>".
"""
import math
import sys


def ulaw(byte):
    byte = ~byte & 0xFF
    sign = byte & 0x80
    exponent = (byte >> 4) & 0x07
    mantissa = byte & 0x0F
    value = ((mantissa << 3) + 0x84) << exponent
    value -= 0x84
    return -value if sign else value


TABLE = [ulaw(b) for b in range(256)]


def power(samples, freq):
    k = 2 * math.cos(2 * math.pi * freq / 8000)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def main():
    freqs = [int(f) for f in sys.argv[1:]]
    run_freq, run_len, run_start = None, 0, 0.0
    last_printed = None
    for line in sys.stdin:
        parts = line.strip().split("\t")
        if len(parts) < 2 or not parts[1]:
            continue
        try:
            data = bytes.fromhex(parts[1].replace(":", ""))
            t = float(parts[0])
        except ValueError:
            continue
        samples = [TABLE[b] for b in data[:160]]
        energy = sum(x * x for x in samples)
        best = None
        if len(samples) >= 80 and energy > len(samples) * 200 ** 2:
            powers = [(power(samples, f), f) for f in freqs]
            p, f = max(powers)
            # A pure tone gives about N/2 * energy at its frequency.
            if p > 0.6 * len(samples) / 2 * energy:
                best = f
        if best is not None and best == run_freq:
            run_len += 1
        else:
            run_freq, run_len, run_start = best, 1, t
        if run_freq is not None and run_len == 3 and run_freq != last_printed:
            print(run_freq, "%.2f" % run_start)
            last_printed = run_freq
        if run_freq is None:
            last_printed = None


main()
