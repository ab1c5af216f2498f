#!/usr/bin/env python3
"""Checks a 4-bit palette BMP file from its bytes alone.

usage: bmp_check.py FILE WIDTH HEIGHT [X,Y,COLOUR ...]

Reads the file header and the 40-byte information header with struct,
checks every field against the BMP layout, checks that every palette entry
that was set ends in 255, and decodes the named pixels (row 0 at the bottom, the high
nibble for an even x). Prints "ok" or the first mismatch and exits 1.
"""
import struct
import sys


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = open(path, "rb").read()
    if len(data) < 54:
        fail("shorter than the headers: %d bytes" % len(data))
    magic, size, reserved, offset = struct.unpack_from("<2sIII", data, 0)
    (info, w, h, planes, bits, compression, image_size, xppm, yppm, used,
     important) = struct.unpack_from("<IiiHHIIiiII", data, 14)
    stride = (4 * width + 31) // 32 * 4
    palette_length = offset - 54
    expect = [
        ("magic", magic, b"BM"), ("file size", size, len(data)), ("reserved", reserved, 0),
        ("info size", info, 40), ("width", w, width), ("height", h, height), ("planes", planes, 1),
        ("bits", bits, 4), ("compression", compression, 0), ("image size", image_size, 0),
        ("x pixels per metre", xppm, 3780), ("y pixels per metre", yppm, 3780),
        ("colours used", used, 16), ("important colours", important, 16),
        ("pixel bytes", len(data) - offset, stride * height),
    ]
    for name, got, want in expect:
        if got != want:
            fail("%s is %r, not %r" % (name, got, want))
    if palette_length < 0 or palette_length % 4:
        fail("palette length %d" % palette_length)
    for i in range(0, palette_length, 4):
        entry = data[54 + i:58 + i]
        if entry != bytes(4) and entry[3] != 255:
            fail("palette entry %d ends in %d" % (i // 4, data[54 + i + 3]))
    for spec in sys.argv[4:]:
        x, y, colour = (int(v) for v in spec.split(","))
        byte = data[offset + y * stride + x // 2]
        got = byte >> 4 if x % 2 == 0 else byte & 0x0F
        if got != colour:
            fail("pixel (%d, %d) is %d, not %d" % (x, y, got, colour))
    print("ok")


main()
