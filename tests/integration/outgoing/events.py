#!/usr/bin/env python3
"""Reads link_driver's event file (one JSON object a line).

  events.py FILE leg NAME          the leg number that UpdateCID gave NAME
  events.py FILE trail LEG         the events of that leg after its UpdateCID,
                                   one a line: DialogResponse CODE METHOD
                                   REDIRECT?, DialogHangup REASON, DialogEND
Exit status 1 when the answer is not (yet) there.
"""
import json
import sys


def read(path):
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass
    except OSError:
        pass
    return out


def main():
    events = read(sys.argv[1])
    what = sys.argv[2]
    if what == "leg":
        for e in events:
            if e.get("event") == "UpdateCID" and e.get("Old") == sys.argv[3]:
                print(e.get("New"))
                return 0
        return 1
    if what == "trail":
        leg = sys.argv[3]
        started = False
        for e in events:
            name = e.get("event")
            if name == "UpdateCID" and e.get("New") == leg:
                started = True
                continue
            if not started or e.get("Call-ID") != leg:
                continue
            if name == "DialogResponse":
                text = "DialogResponse %s %s" % (e.get("Code"), e.get("Method"))
                if e.get("Redirect"):
                    text += " redirect"
                print(text)
            elif name == "DialogHangup":
                print("DialogHangup %s" % e.get("Reason"))
            elif name == "DialogEND":
                print("DialogEND")
                return 0
            else:
                print(name)
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
