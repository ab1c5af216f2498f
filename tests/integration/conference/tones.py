#!/usr/bin/env python3
"""Tone powers of a WAV file (16-bit PCM or what sox converts it to):

  tones.py FILE SKIP_S LENGTH_S HZ...

prints one line "HZ POWER" per frequency: the Goertzel power of that
frequency over LENGTH_S seconds from SKIP_S, relative to the window's
whole energy (0 to about 1)."""
import math
import struct
import sys
import wave


def main():
    name, skip, length = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    freqs = [float(f) for f in sys.argv[4:]]
    w = wave.open(name, "rb")
    rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
    if width != 2:
        print("unsupported sample width %d" % width)
        return 1
    w.setpos(min(w.getnframes(), int(skip * rate)))
    raw = w.readframes(int(length * rate))
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)[::channels]
    energy = sum(x * x for x in samples) or 1
    n = len(samples)
    for f in freqs:
        k = 2 * math.cos(2 * math.pi * f / rate)
        s1 = s2 = 0.0
        for x in samples:
            s1, s2 = x + k * s1 - s2, s1
        power = (s1 * s1 + s2 * s2 - k * s1 * s2) * 2 / n
        print("%d %.4f" % (f, power / energy))
    return 0


if __name__ == "__main__":
    sys.exit(main())
