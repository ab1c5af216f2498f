#!/usr/bin/env python3
"""StartDialogs a second through link_driver's script port: N StartDialog
commands (call form with an empty URI: the leg is taken and reported with
UpdateCID, nothing is sent), each in its own envelope, written at once;
the time from the first command to the N-th UpdateCID gives the rate. The
legs are then ended with SetDialogState 486 (a leg without dialog posts
DialogHangup and DialogEND).

  incoming_start_dialogs.py PORT N
"""
import json
import socket
import sys
import time


def main():
    port, n = int(sys.argv[1]), int(sys.argv[2])
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    f = s.makefile("rb")

    def wait_for(event, count):
        got = []
        deadline = time.time() + 60
        while len(got) < count and time.time() < deadline:
            line = f.readline()
            if not line:
                break
            try:
                ev = json.loads(line)
            except ValueError:
                continue
            if ev.get("event") == event:
                got.append(ev)
        return got

    s.sendall(b"ping\n")
    wait_for("pong", 1)
    lines = "".join("<sns:StartDialog><CallID>bench-%d@pbx</CallID><URI></URI></sns:StartDialog>\n" % i
                    for i in range(n))
    start = time.time()
    s.sendall(lines.encode())
    cids = wait_for("UpdateCID", n)
    elapsed = time.time() - start
    ends = "".join("<sns:SetDialogState><CallID>%s</CallID><StateCode>486</StateCode></sns:SetDialogState>\n"
                   % ev.get("New", "") for ev in cids)
    s.sendall(ends.encode())
    ended = wait_for("DialogEND", len(cids))
    rate = len(cids) / elapsed if elapsed > 0 else 0.0
    print("StartDialog: %d legs reported in %.3f s, %.1f a second; 200 a second allowed by the 5 ms pause;"
          " ratio %.2f x; %d legs ended" % (len(cids), elapsed, rate, rate / 200.0, len(ended)))
    return 0 if len(cids) == n and len(ended) == n else 1


if __name__ == "__main__":
    sys.exit(main())
