#!/usr/bin/python3
"""Checks the connect e-mail of an agent group.

  check_connect_mail.py EML SUBJECT EXPECTED_TEXT

Parses the mail with Python's email package: one text/html part, sent as
Base64 in lines of at most 72 characters, whose decoded text is
EXPECTED_TEXT exactly, and the decoded subject SUBJECT. Prints what differs.
"""
import email
import email.policy
import sys

raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
problems = []
if str(msg["Subject"]) != sys.argv[2]:
    problems.append("subject %r" % str(msg["Subject"]))
parts = [p for p in msg.walk() if p.get_content_type() == "text/html"]
if len(parts) != 1:
    problems.append("%d text/html parts" % len(parts))
else:
    p = parts[0]
    if p.get("Content-Transfer-Encoding", "").lower() != "base64":
        problems.append("transfer encoding %r" % p.get("Content-Transfer-Encoding"))
    lines = [l for l in p.get_payload(decode=False).splitlines() if l]
    if any(len(l) > 72 for l in lines) or any(len(l) != 72 for l in lines[:-1]):
        problems.append("Base64 line lengths %s" % sorted(set(len(l) for l in lines)))
    text = p.get_payload(decode=True).decode("utf-8")
    if text != sys.argv[3]:
        problems.append("decoded body %r" % text)
print("; ".join(problems) if problems else "ok")
sys.exit(1 if problems else 0)
