#!/usr/bin/python3
"""Reads the NOTIFYs of a sipp message trace and checks their bodies.

Usage: notifies.py TRACE OUTDIR [--lint]

Prints one line per NOTIFY (retransmissions, same CSeq, counted once):
"notify CSEQ EVENT TYPE" followed by the body's lines indented, and for
XML bodies (and every part of a multipart body) writes the body into
OUTDIR and runs xmllint --noout on it; a document that does not parse
prints "FAIL: ..." and makes the exit status 1."""
import os
import re
import subprocess
import sys

trace, outdir = sys.argv[1], sys.argv[2]
text = open(trace, "rb").read().decode("utf-8", "replace")
blocks = re.split(r"\n-{20,}[^\n]*\n", text)
seen = set()
failures = 0
count = 0


def lint(name, body):
    global failures
    path = os.path.join(outdir, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(body)
    r = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        print("FAIL: %s does not parse: %s" % (name, r.stderr.strip()))
        failures += 1


for block in blocks:
    if "message received" not in block:
        continue
    msg = block[block.index("message received"):]
    msg = msg.split("\n", 1)[1] if "\n" in msg else ""
    msg = msg.lstrip("\r\n ").replace("\r\n", "\n")
    if not msg.startswith("NOTIFY "):
        continue
    head, _, body = msg.partition("\n\n")
    headers = {}
    for line in head.split("\n")[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), value.strip())
    cseq = headers.get("cseq", "")
    if cseq in seen:
        continue
    seen.add(cseq)
    event = headers.get("event", headers.get("o", ""))
    ctype = headers.get("content-type", headers.get("c", ""))
    count += 1
    print("notify %s %s %s" % (cseq.split()[0] if cseq else "?", event, ctype))
    for line in body.split("\n"):
        print("  " + line)
    m = re.search(r'boundary="?([^";]+)"?', ctype)
    if ctype.startswith("multipart/") and m:
        parts = body.replace("\r\n", "\n").split("--" + m.group(1))
        n = 0
        for part in parts[1:]:
            if part.startswith("--"):
                break
            _, _, pbody = part.partition("\n\n")
            n += 1
            lint("notify-%d-part-%d.xml" % (count, n), pbody.strip("\n") + "\n")
        print("  parts %d" % n)
    elif "xml" in ctype and body.strip():
        lint("notify-%d.xml" % count, body)
print("notifies %d" % count)
sys.exit(1 if failures else 0)
