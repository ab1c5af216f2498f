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
import socket
import struct
import subprocess
import sys
import threading
import time
import os

MODE, HOST, PORT, USER, PASS, DOMAIN, STOP, SECONDS = sys.argv[1:9]
PORT, SECONDS = int(PORT), float(SECONDS)
DEVICES = sys.argv[9].split(",")
PRIORITY = sys.argv[10] if len(sys.argv) > 10 else "NORMAL"
failed = False


def report(ok, text):
    global failed
    print(("ok: " if ok else "FAIL: ") + text, flush=True)
    failed |= not ok


def frame(invoke, xml):
    body = invoke.encode() + xml.encode()
    return b"\0\0" + struct.pack(">H", len(body) + 4) + body


class Link:
    """A byte pipe to the exchange: a socket, or gnutls-cli's stdin/stdout."""

    def __init__(self):
        self.data = b""
        self.lock = threading.Condition()
        self.closed = False
        if MODE == "tls":
            self.proc = subprocess.Popen(
                ["gnutls-cli", "--insecure", "--priority", PRIORITY, "--logfile", "/dev/null", "-p", str(PORT), HOST],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
            fd = self.proc.stdout.fileno()
            threading.Thread(target=self.pump, args=(lambda: os.read(fd, 65536),), daemon=True).start()
        else:
            self.sock = socket.create_connection((HOST, PORT), timeout=10)
            self.sock.settimeout(None)
            threading.Thread(target=self.pump, args=(lambda: self.sock.recv(65536),), daemon=True).start()

    def pump(self, read):
        while True:
            try:
                chunk = read()
            except OSError:
                chunk = b""
            with self.lock:
                if not chunk:
                    self.closed = True
                    self.lock.notify_all()
                    return
                self.data += chunk
                self.lock.notify_all()

    def send(self, b):
        if MODE == "tls":
            self.proc.stdin.write(b)
            self.proc.stdin.flush()
        else:
            self.sock.sendall(b)

    def next_frame(self, timeout):
        deadline = time.time() + timeout
        with self.lock:
            while True:
                if len(self.data) >= 4:
                    n = struct.unpack(">H", self.data[2:4])[0]
                    if n >= 8 and len(self.data) >= n:
                        f, self.data = self.data[:n], self.data[n:]
                        return f
                left = deadline - time.time()
                if left <= 0 or self.closed:
                    return None
                self.lock.wait(min(left, 0.2))

    def close(self):
        if MODE == "tls":
            self.proc.kill()
        else:
            self.sock.close()


def well_formed(xml):
    r = subprocess.run(["xmllint", "--noout", "-"], input=xml, capture_output=True)
    return r.returncode == 0


checked = 0


def ask(link, invoke, xml, count=1):
    global checked
    link.send(frame(invoke, xml))
    out = []
    for _ in range(count):
        f = link.next_frame(10)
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


link = Link()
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
    f = link.next_frame(0.5)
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
