#!/usr/bin/env python3
"""A CSTA client that watches a call: it checks that a connection without
an application session is refused, logs in, queries the switch and the
device, monitors two devices and then prints every event it receives until
the file STOP exists or SECONDS pass. Every answer and event goes through
`xmllint --noout`. Over "tls" the bytes travel through gnutls-cli.

Prints "ok:"/"FAIL:" lines, "ready" once the monitors stand and one line
"event NAME DEVICE-XREF" per event; exits 1 on a failure.

Usage: csta_watch.py tcp|tls HOST PORT USER WEBPASS DOMAIN STOP SECONDS DEVICES [PRIORITY]
(DEVICES: the extensions to monitor, separated by commas)
"""
import re
import subprocess
import sys
import time
import os

from csta_link import Link, frame

MODE, HOST, PORT, USER, PASS, DOMAIN, STOP, SECONDS = sys.argv[1:9]
PORT, SECONDS = int(PORT), float(SECONDS)
DEVICES = sys.argv[9].split(",")
PRIORITY = sys.argv[10] if len(sys.argv) > 10 else "NORMAL"
failed = False


def report(ok, text):
    global failed
    print(("ok: " if ok else "FAIL: ") + text, flush=True)
    failed |= not ok


def well_formed(xml):
    r = subprocess.run(["xmllint", "--noout", "-"], input=xml, capture_output=True)
    return r.returncode == 0


checked = 0


def ask(link, invoke, xml, count=1):
    global checked
    link.send(frame(invoke, xml))
    out = []
    for _ in range(count):
        f = link.next_raw(10)
        if f is None:
            break
        if not well_formed(f[8:]):
            report(False, "answer is not well-formed XML: %r" % f)
        checked += 1
        out.append(f)
    return out


def text(frames, i=0):
    return frames[i][8:].decode("utf-8", "replace") if len(frames) > i else ""


def login_xml(password):
    return ("<StartApplicationSession xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\">"
            "<applicationInfo><applicationID>watch</applicationID><applicationSpecificInfo><SessionLoginInfo>"
            "<userName>%s</userName><password>%s</password><domain>%s</domain></SessionLoginInfo>"
            "</applicationSpecificInfo></applicationInfo><requestedProtocolVersions><protocolVersion>"
            "http://www.ecma-international.org/standards/ecma-323/csta/ed4</protocolVersion>"
            "</requestedProtocolVersions><requestedSessionDuration>120</requestedSessionDuration>"
            "</StartApplicationSession>" % (USER, password, DOMAIN))


link = Link(HOST, PORT, PRIORITY if MODE == "tls" else None)
# Without a session only the session and capability requests are answered.
a = ask(link, "0001", "<MonitorStart><monitorObject><deviceObject>%s@%s</deviceObject></monitorObject></MonitorStart>"
        % (USER, DOMAIN))
report(a and a[0][4:8] == b"0001" and "privilegeViolationOnSpecifiedDevice" in text(a),
       "%s: MonitorStart without a session refused" % MODE)
a = ask(link, "0002", login_xml(PASS + "x"))
report("serverResourcesBusy" in text(a), "%s: a wrong web password gets no session" % MODE)
a = ask(link, "0003", login_xml(PASS))
m = re.search(r"<sessionID>([0-9a-z]{20})</sessionID>", text(a))
report(m is not None and "<actualSessionDuration>120</actualSessionDuration>" in text(a),
       "%s: session started: %s" % (MODE, text(a)[-120:]))
a = ask(link, "0004", "<GetSwitchingFunctionCaps/>")
report("Quorlan" in text(a), "%s: switching function caps" % MODE)
a = ask(link, "0005", "<GetSwitchingFunctionDevices/>", 2)
ids = [re.search(r"<serviceCrossRefID>(\w+)<", text(a, i)) for i in range(len(a))]
report(len(a) == 2 and a[1][4:8] == b"9999" and ids[0] and ids[1] and ids[0].group(1) == ids[1].group(1)
       and "<deviceID>40@%s</deviceID>" % DOMAIN in text(a, 1), "%s: device list with its follow-up" % MODE)
a = ask(link, "0006", "<GetLogicalDeviceInformation><device>40@%s</device></GetLogicalDeviceInformation>" % DOMAIN)
report("GetLogicalDeviceInformationResponse" in text(a), "%s: logical device information" % MODE)
xrefs = {}
for n, dev in enumerate(DEVICES):
    a = ask(link, "001%d" % n, "<MonitorStart><monitorObject><deviceObject>%s@%s</deviceObject></monitorObject>"
            "</MonitorStart>" % (dev, DOMAIN))
    m = re.search(r"<monitorCrossRefID>(\d+)</monitorCrossRefID>", text(a))
    report(m is not None, "%s: monitoring %s" % (MODE, dev))
    if m:
        xrefs[m.group(1)] = dev
print("ready", flush=True)

end = time.time() + SECONDS
events = 0
while time.time() < end and not os.path.exists(STOP):
    f = link.next_raw(0.5)
    if f is None:
        if link.closed:
            report(False, "%s: the exchange closed the connection" % MODE)
            break
        continue
    x = f[8:].decode("utf-8", "replace")
    ok = f[4:8] == b"9999" and well_formed(f[8:]) and x.startswith('<?xml version="1.0" encoding="UTF-8" ?>')
    if not ok:
        report(False, "%s: bad event %r" % (MODE, f))
    name = re.search(r"\?>\s*<(\w+)", x)
    xref = re.search(r"<monitorCrossRefID>(\d+)<", x)
    dev = xrefs.get(xref.group(1), "?") if xref else "?"
    print("event %s %s %s" % (name.group(1) if name else "?", dev, x), flush=True)
    events += 1
link.close()
print("checked %d answers, %d events" % (checked, events), flush=True)
sys.exit(1 if failed else 0)
