#!/usr/bin/env python3
"""A scripted call-control half for the incoming-call tests: connects to
link_driver's script port and answers the events of new calls.

  controller.py PORT SECONDS MODE REALM USER PASSWORD

GetDialogPolicy -> SetDialogPolicy Found true with REALM, USER, PASSWORD
(REALM "-": Found false, no credentials). GetDialogState -> by MODE:
  "486": SetDialogState 180 (Ring180) then 486 "Busy Here";
  "200": SetDialogState 180 (Ring180) then 200 "Ok";
  "200dtmf": the same 200 with AnalyseDTMF true (digits come back as DialogDTMF);
  "1486": 180 then 1486 (completed elsewhere);
  "hold486": 180 at once, 486 two seconds later (the benchmark's ramp);
  "100": SetDialogState 100 only: the call waits until the caller cancels.
Every event line is printed; runs SECONDS seconds, then exits 0.
"""
import json
import socket
import sys
import time


def state(call, code, reason, ring=False, dtmf=False):
    extra = "<Ring180>true</Ring180>" if ring else ""
    extra += "<AnalyseDTMF>true</AnalyseDTMF>" if dtmf else ""
    return ("<sns:SetDialogState><CallID>%s</CallID><PlayFile></PlayFile><StateCode>%d</StateCode>%s"
            "<StateReason>%s</StateReason></sns:SetDialogState>\n" % (call, code, extra, reason))


def main():
    port, seconds, mode, realm, user, password = sys.argv[1:7]
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=0.05)
    # The "pong" in the output tells the test that events now reach us.
    s.sendall(b"ping\n")
    buf = b""
    later = []   # (due time, command text)
    end = time.time() + float(seconds)
    while time.time() < end:
        now = time.time()
        due = [c for t, c in later if t <= now]
        if due:
            later = [(t, c) for t, c in later if t > now]
            s.sendall("".join(due).encode())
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
                if realm == "-":
                    out = "<sns:SetDialogPolicy><CallID>%s</CallID><Found>false</Found></sns:SetDialogPolicy>\n" % call
                else:
                    out = ("<sns:SetDialogPolicy><CallID>%s</CallID><Found>true</Found><Trusted></Trusted>"
                           "<Realm>%s</Realm><Username>%s</Username><Password>%s</Password>"
                           "<Trunk>false</Trunk></sns:SetDialogPolicy>\n" % (call, realm, user, password))
                s.sendall(out.encode())
            elif ev.get("event") == "GetDialogState":
                out = state(call, 180, "Ringing", True)
                if mode == "100":
                    out = state(call, 100, "Trying")
                elif mode == "200":
                    out += state(call, 200, "Ok")
                elif mode == "200dtmf":
                    out += state(call, 200, "Ok", dtmf=True)
                elif mode == "hold486":
                    later.append((time.time() + 2.0, state(call, 486, "Busy Here")))
                elif mode == "1486":
                    out += state(call, 1486, "Busy Here")
                else:
                    out += state(call, 486, "Busy Here")
                s.sendall(out.encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
