#!/usr/bin/env python3
"""A scripted call-control half for the conference test: connects to
link_driver's script port and answers new calls.

  controller.py PORT SECONDS

GetDialogPolicy -> SetDialogPolicy Found false (127.0.0.1 is trusted).
GetDialogState -> a call to user 800 is answered (200) into conference 1;
any other call is answered (200) alone. Every event line is printed;
runs SECONDS seconds, then exits 0.
"""
import json
import socket
import sys
import time


def main():
    port, seconds = sys.argv[1:3]
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=0.05)
    s.sendall(b"ping\n")
    buf = b""
    end = time.time() + float(seconds)
    while time.time() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            print(line.decode(errors="replace"), flush=True)
            try:
                ev = json.loads(line)
            except ValueError:
                continue
            call = ev.get("Call-ID", "")
            if ev.get("event") == "GetDialogPolicy":
                out = "<sns:SetDialogPolicy><CallID>%s</CallID><Found>false</Found></sns:SetDialogPolicy>\n" % call
                s.sendall(out.encode())
            elif ev.get("event") == "GetDialogState":
                conf = "1" if "sip:800@" in ev.get("URI", "") + ev.get("To", "") else ""
                out = ("<sns:SetDialogState><CallID>%s</CallID><PlayFile></PlayFile><ConfDest>%s</ConfDest>"
                       "<StateCode>200</StateCode><StateReason>Ok</StateReason></sns:SetDialogState>\n"
                       % (call, conf))
                s.sendall(out.encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
