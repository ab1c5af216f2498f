#!/usr/bin/env python3
"""A CSTA client that controls a call and a phone's features: it logs in as
USER, monitors USER's device, is refused a MakeCall for OTHER, places a
MakeCall "doNotPrompt" to NUMBER, waits for the EstablishedEvent, holds and
retrieves the call (HeldEvent, EstablishedEvent again), clears the call with ClearConnection and waits for the ConnectionClearedEvent, then
switches do-not-disturb on and forwarding immediate to FORWARD and reads
both back; it leaves forwarding on and do-not-disturb off. Every answer and event goes through `xmllint --noout`.

Prints "ok:"/"FAIL:" lines and "event NAME" per event; exits 1 on a failure.

Usage: csta_control.py HOST PORT USER WEBPASS DOMAIN OTHER NUMBER FORWARD
"""
import re
import socket
import struct
import subprocess
import sys
import time

HOST, PORT, USER, PASS, DOMAIN, OTHER, NUMBER, FORWARD = sys.argv[1:9]
PORT = int(PORT)
DEVICE = USER + "@" + DOMAIN
failed = False
events = []


def report(ok, text):
    global failed
    print(("ok: " if ok else "FAIL: ") + text, flush=True)
    failed |= not ok


def well_formed(xml):
    r = subprocess.run(["xmllint", "--noout", "-"], input=xml.encode(), capture_output=True)
    if r.returncode != 0:
        report(False, "not well-formed: " + xml[:200])


sock = socket.create_connection((HOST, PORT), timeout=10)
buf = b""
invoke = 0


def read_frame(deadline):
    global buf
    while True:
        if len(buf) >= 4:
            length = struct.unpack(">H", buf[2:4])[0]
            if length >= 8 and len(buf) >= length:
                f, buf = buf[:length], buf[length:]
                return f[4:8].decode(), f[8:].decode("utf-8", "replace")
        left = deadline - time.time()
        if left <= 0:
            return None, None
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return None, None
        if not chunk:
            return None, None
        buf += chunk


def note_event(xml):
    well_formed(xml)
    m = re.search(r"<(\w+Event)\b", xml)
    name = m.group(1) if m else "?"
    print("event " + name, flush=True)
    events.append((name, xml))


def ask(xml, seconds=10):
    global invoke
    invoke += 1
    inv = "%04d" % invoke
    body = inv.encode() + xml.encode()
    sock.sendall(b"\0\0" + struct.pack(">H", len(body) + 4) + body)
    deadline = time.time() + seconds
    while True:
        got, answer = read_frame(deadline)
        if got is None:
            report(False, "no answer to " + xml[:60])
            return ""
        if got == "9999":
            note_event(answer)
            continue
        well_formed(answer)
        return answer


def wait_event(name, seconds, nth=1):
    """The nth event of that name, waiting up to SECONDS for it."""
    seen = [x for n, x in events if n == name]
    if len(seen) >= nth:
        return seen[nth - 1]
    deadline = time.time() + seconds
    while True:
        got, xml = read_frame(deadline)
        if got is None:
            return None
        if got == "9999":
            note_event(xml)
            if events[-1][0] == name:
                seen.append(xml)
                if len(seen) >= nth:
                    return xml


def error_of(answer):
    m = re.search(r"<operation>([^<]*)</operation>", answer)
    return m.group(1) if m else ""


login = ("<StartApplicationSession><applicationInfo><applicationID>t</applicationID><applicationSpecificInfo>"
         "<SessionLoginInfo><userName>%s</userName><password>%s</password><domain>%s</domain></SessionLoginInfo>"
         "</applicationSpecificInfo></applicationInfo></StartApplicationSession>" % (USER, PASS, DOMAIN))
a = ask(login)
report("<sessionID>" in a, "logged in as " + DEVICE)
a = ask("<MonitorStart><monitorObject><deviceObject>%s</deviceObject></monitorObject></MonitorStart>" % DEVICE)
report("<monitorCrossRefID>" in a, "monitors " + DEVICE)

a = ask("<MakeCall><callingDevice>%s@%s</callingDevice><calledDirectoryNumber>%s</calledDirectoryNumber>"
        "<autoOriginate>doNotPrompt</autoOriginate></MakeCall>" % (OTHER, DOMAIN, NUMBER))
report(error_of(a) == "privilegeViolationOnSpecifiedDevice", "MakeCall for another account refused: " + error_of(a))

a = ask("<MakeCall><callingDevice>%s</callingDevice><calledDirectoryNumber>%s</calledDirectoryNumber>"
        "<autoOriginate>doNotPrompt</autoOriginate></MakeCall>" % (DEVICE, NUMBER))
report("<MakeCallResponse" in a and "<deviceID>%s</deviceID>" % DEVICE in a, "MakeCallResponse")
est = wait_event("EstablishedEvent", 25)
report(est is not None, "EstablishedEvent after MakeCall")
if est is not None:
    call_id = re.search(r"<callID>([^<]*)</callID>", est).group(1)
    conn = "<callID>%s</callID><deviceID>%s</deviceID>" % (call_id, DEVICE)
    a = ask("<HoldCall><callToBeHeld>%s</callToBeHeld></HoldCall>" % conn)
    report("<HoldCallResponse" in a, "HoldCall answered")
    report(wait_event("HeldEvent", 10) is not None, "HeldEvent after HoldCall")
    a = ask("<RetrieveCall><callToBeRetrieved>%s</callToBeRetrieved></RetrieveCall>" % conn)
    report("<RetrieveCallResponse" in a, "RetrieveCall answered")
    # Taken off hold, the leg is connected again: a second EstablishedEvent.
    report(wait_event("EstablishedEvent", 10, 2) is not None, "EstablishedEvent after RetrieveCall")
    a = ask("<ClearConnection><connectionToBeCleared><callID>%s</callID><deviceID>%s</deviceID>"
            "</connectionToBeCleared></ClearConnection>" % (call_id, DEVICE))
    report("<ClearConnectionResponse" in a, "ClearConnection answered")
    report(wait_event("ConnectionClearedEvent", 15) is not None, "ConnectionClearedEvent after ClearConnection")

a = ask("<SetDoNotDisturb><device>%s</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>" % DEVICE)
report("<SetDoNotDisturbResponse" in a, "SetDoNotDisturb answered")
report(wait_event("DoNotDisturbEvent", 10) is not None, "DoNotDisturbEvent")
a = ask("<GetDoNotDisturb><device>%s</device></GetDoNotDisturb>" % DEVICE)
report("<doNotDisturbOn>true</doNotDisturbOn>" in a, "GetDoNotDisturb: on")
a = ask("<SetForwarding><device>%s</device><forwardingType>forwardImmediate</forwardingType>"
        "<activateForward>true</activateForward><forwardDN>%s</forwardDN></SetForwarding>" % (DEVICE, FORWARD))
report("<SetForwardingResponse" in a, "SetForwarding answered")
report(wait_event("ForwardingEvent", 10) is not None, "ForwardingEvent")
a = ask("<GetForwarding><device>%s</device></GetForwarding>" % DEVICE)
report("<forwardingType>forwardImmediate</forwardingType><forwardStatus>true</forwardStatus><forwardDN>%s"
       "</forwardDN>" % FORWARD in a, "GetForwarding: immediate to " + FORWARD)
a = ask("<SetDoNotDisturb><device>%s</device><doNotDisturbOn>false</doNotDisturbOn></SetDoNotDisturb>" % DEVICE)
report("<SetDoNotDisturbResponse" in a, "do-not-disturb off again (forwarding stays on)")
print("done", flush=True)
sys.exit(1 if failed else 0)
