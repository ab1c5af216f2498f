#!/usr/bin/env python3
"""A CSTA client for one step of a phone test: it logs in as USER on DOMAIN,
monitors USER's device, prints "ready" and then does one of:

  answer           waits for the DeliveredEvent of a call ringing USER and
                   answers it with AnswerCall, then waits for the
                   EstablishedEvent;
  makecall NUMBER  MakeCall "doNotPrompt" to NUMBER, waits for the
                   EstablishedEvent and ends the call with ClearConnection
                   (ConnectionClearedEvent follows);
  forward DN       SetForwarding immediate to DN ("-" switches it off);
  dnd on|off       SetDoNotDisturb, then GetDoNotDisturb reads it back.

It ends with MonitorStop. Every answer and event goes through `xmllint --noout`. Prints "ok:"/"FAIL:"
lines; exits 1 on a failure.

Usage: csta_phone.py HOST PORT USER WEBPASS DOMAIN STEP [ARG]
"""
import re
import socket
import struct
import subprocess
import sys
import time

HOST, PORT, USER, PASS, DOMAIN, STEP = sys.argv[1:7]
ARG = sys.argv[7] if len(sys.argv) > 7 else ""
DEVICE = USER + "@" + DOMAIN
failed = False
events = []
buf = b""
invoke = 0


def report(ok, text):
    global failed
    print(("ok: " if ok else "FAIL: ") + text, flush=True)
    failed |= not ok


def well_formed(xml):
    r = subprocess.run(["xmllint", "--noout", "-"], input=xml.encode(), capture_output=True)
    if r.returncode != 0:
        report(False, "not well-formed: " + xml[:200])


sock = socket.create_connection((HOST, int(PORT)), timeout=10)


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
    events.append((m.group(1) if m else "?", xml))
    print("event " + events[-1][0], flush=True)


def ask(xml, seconds=10):
    global invoke
    invoke += 1
    body = ("%04d" % invoke).encode() + xml.encode()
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


def wait_event(name, seconds):
    """The first event of that name not taken yet, waiting up to SECONDS."""
    deadline = time.time() + seconds
    while True:
        for i, (n, x) in enumerate(events):
            if n == name:
                events[i] = ("taken", x)
                return x
        got, xml = read_frame(deadline)
        if got is None:
            return None
        if got == "9999":
            note_event(xml)


def call_id_of(xml):
    m = re.search(r"<callID>([^<]*)</callID>", xml)
    return m.group(1) if m else ""


a = ask("<StartApplicationSession><applicationInfo><applicationID>t</applicationID><applicationSpecificInfo>"
        "<SessionLoginInfo><userName>%s</userName><password>%s</password><domain>%s</domain></SessionLoginInfo>"
        "</applicationSpecificInfo></applicationInfo></StartApplicationSession>" % (USER, PASS, DOMAIN))
report("<sessionID>" in a, "logged in as " + DEVICE)
a = ask("<MonitorStart><monitorObject><deviceObject>%s</deviceObject></monitorObject></MonitorStart>" % DEVICE)
report("<monitorCrossRefID>" in a, "monitors " + DEVICE)
xref = re.search(r"<monitorCrossRefID>([^<]*)<", a)
print("ready", flush=True)

if STEP == "answer":
    d = wait_event("DeliveredEvent", 30)
    report(d is not None, "DeliveredEvent of the ringing call")
    if d is not None:
        a = ask("<AnswerCall><callToBeAnswered><callID>%s</callID><deviceID>%s</deviceID></callToBeAnswered>"
                "</AnswerCall>" % (call_id_of(d), DEVICE))
        report("<AnswerCallResponse" in a, "AnswerCall answered")
        report(wait_event("EstablishedEvent", 20) is not None, "EstablishedEvent after AnswerCall")
elif STEP == "makecall":
    a = ask("<MakeCall><callingDevice>%s</callingDevice><calledDirectoryNumber>%s</calledDirectoryNumber>"
            "<autoOriginate>doNotPrompt</autoOriginate></MakeCall>" % (DEVICE, ARG))
    report("<MakeCallResponse" in a and "<deviceID>%s</deviceID>" % DEVICE in a, "MakeCallResponse")
    est = wait_event("EstablishedEvent", 25)
    report(est is not None, "EstablishedEvent after MakeCall")
    if est is not None:
        a = ask("<ClearConnection><connectionToBeCleared><callID>%s</callID><deviceID>%s</deviceID>"
                "</connectionToBeCleared></ClearConnection>" % (call_id_of(est), DEVICE))
        report("<ClearConnectionResponse" in a, "ClearConnection answered")
        report(wait_event("ConnectionClearedEvent", 15) is not None, "ConnectionClearedEvent")
elif STEP == "forward":
    on = "false" if ARG == "-" else "true"
    a = ask("<SetForwarding><device>%s</device><forwardingType>forwardImmediate</forwardingType>"
            "<activateForward>%s</activateForward><forwardDN>%s</forwardDN></SetForwarding>"
            % (DEVICE, on, "" if ARG == "-" else ARG))
    report("<SetForwardingResponse" in a, "SetForwarding answered")
    report(wait_event("ForwardingEvent", 10) is not None, "ForwardingEvent")
elif STEP == "dnd":
    on = "true" if ARG == "on" else "false"
    a = ask("<SetDoNotDisturb><device>%s</device><doNotDisturbOn>%s</doNotDisturbOn></SetDoNotDisturb>" % (DEVICE, on))
    report("<SetDoNotDisturbResponse" in a, "SetDoNotDisturb " + on)
    report(wait_event("DoNotDisturbEvent", 10) is not None, "DoNotDisturbEvent")
    a = ask("<GetDoNotDisturb><device>%s</device></GetDoNotDisturb>" % DEVICE)
    report("<doNotDisturbOn>%s</doNotDisturbOn>" % on in a, "GetDoNotDisturb reads " + on)
else:
    report(False, "unknown step " + STEP)
# Only the oldest monitor of a device gets its events, and a monitor
# outlives its connection: the next step's client must not be hidden.
if xref:
    a = ask("<MonitorStop><monitorCrossRefID>%s</monitorCrossRefID></MonitorStop>" % xref.group(1))
    report("MonitorStopResponse" in a, "monitor stopped")
print("done", flush=True)
sys.exit(1 if failed else 0)
