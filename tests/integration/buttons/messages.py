#!/usr/bin/python3
"""Prints, as JSON, the MESSAGE requests a sipp phone received, read from
its -trace_msg file: one object per MESSAGE with the Content-Type, the
Subject and the body exactly as received (bytes as Latin-1 text).
Usage: messages.py TRACE_FILE"""
import json
import re
import sys

data = open(sys.argv[1], "rb").read()
out = []
for m in re.finditer(rb"message received \[(\d+)\] bytes :\n\n", data):
    n = int(m.group(1))
    msg = data[m.end():m.end() + n]
    if not msg.startswith(b"MESSAGE "):
        continue
    head, _, body = msg.partition(b"\r\n\r\n")
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower().decode("latin-1")] = value.strip().decode("latin-1")
    length = int(fields.get("content-length", fields.get("l", "0")))
    out.append({"type": fields.get("content-type", fields.get("c", "")),
                "subject": fields.get("subject", fields.get("s", "")),
                "body": body[:length].decode("latin-1"),
                "whole": len(body) == length})
json.dump(out, sys.stdout)
