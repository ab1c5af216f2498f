#!/usr/bin/env python3
"""Prints the rows of a table directory of tolvard's working directory.

Usage: rows.py TABLE_DIR COLUMN...
One line per row file ("<id>.xml", XML or the binary "TLVB" form): the
values of the named columns separated by blanks, "-" for an empty one.
"""
import os
import re
import sys


def cells(data):
    out = {}
    if data.startswith(b"TLVB"):
        p = 4
        while p + 2 <= len(data):
            n = int.from_bytes(data[p:p + 2], "big")
            name = data[p + 2:p + 2 + n].decode("latin-1")
            p += 2 + n
            v = int.from_bytes(data[p:p + 4], "big")
            out[name] = data[p + 4:p + 4 + v].decode("latin-1")
            p += 4 + v
    else:
        for m in re.finditer(rb"<([A-Za-z0-9_]+)>([^<]*)</\1>", data):
            out[m.group(1).decode()] = m.group(2).decode("latin-1")
    return out


directory = sys.argv[1]
for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
    if not re.fullmatch(r"[0-9]+\.xml", name):
        continue
    with open(os.path.join(directory, name), "rb") as f:
        row = cells(f.read())
    print(" ".join(row.get(c) or "-" for c in sys.argv[2:]))
