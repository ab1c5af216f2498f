#!/usr/bin/python3
"""Reads the ACDWelcome posts that post_receiver.py wrote, in arrival order.

  check_posts.py POSTDIR

For each post N (N.head, N.body) prints one line:
  N <tab> Queue <tab> CallID <tab> State <tab> Reason <tab> Extension <tab> Agent <tab> head-ok
where head-ok is "yes" when the request line is a POST and the head holds
"SOAPAction: IvrInput" and "Content-Type: text/xml". Fails (exit 1) when a
body does not parse as XML or has no ACDWelcome element.
"""
import os
import sys
import xml.etree.ElementTree as ET

d = sys.argv[1]
names = sorted((int(n[:-5]) for n in os.listdir(d) if n.endswith(".body")))
ok = True
for n in names:
    head = open(os.path.join(d, "%d.head" % n), encoding="utf-8", errors="replace").read()
    body = open(os.path.join(d, "%d.body" % n), "rb").read()
    head_ok = head.startswith("POST ") and "SOAPAction: IvrInput" in head and "Content-Type: text/xml" in head
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        print("%d\tnot XML: %s" % (n, e))
        ok = False
        continue
    welcome = None
    for el in root.iter():
        if el.tag.endswith("ACDWelcome"):
            welcome = el
    if welcome is None:
        print("%d\tno ACDWelcome" % n)
        ok = False
        continue

    def text(path):
        e = welcome.find(path)
        return "" if e is None or e.text is None else e.text

    print("\t".join([str(n), text("Queue"), text("Element/CallID"), text("Element/State"), text("Element/Reason"),
                     text("Element/Extension"), text("Element/Agent"), "yes" if head_ok else "no"]))
sys.exit(0 if ok else 1)
