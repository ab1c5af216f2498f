#!/usr/bin/env python3
"""A CSTA client that checks the order of answers and events and what a
client's closed connections leave behind. Modes:

  order HOST PORT TLS_PORT USER WEBPASS DOMAIN PRIORITY TRIES
      logs in on the plain port, monitors USER and switches do-not-disturb
      TRIES times, one request at a time: each DoNotDisturbEvent must come
      before its SetDoNotDisturbResponse; then over TLS (gnutls-cli with
      PRIORITY) sends TRIES SetDoNotDisturb requests in one write: event and
      answer must alternate, each event before its own answer.
  churn HOST PORT USER WEBPASS DOMAIN COUNT
      COUNT times: a new connection logs in, monitors USER and closes.
  reconnect HOST PORT USER WEBPASS DOMAIN
      a new connection logs in, monitors USER and switches do-not-disturb:
      the event must reach it, before the answer.

Prints "ok:"/"FAIL:" lines; exits 1 on a failure. Every frame must be
complete within 10 s.
"""
import re
import sys

from csta_link import Link, frame

failed = False
ED3_SESSION = "http://www.ecma-international.org/standards/ecma-354/appl_session"


def report(ok, text):
    global failed
    print(("ok: " if ok else "FAIL: ") + text, flush=True)
    failed |= not ok


def login(link, user, password, domain):
    link.send(frame("0001", "<StartApplicationSession xmlns=\"%s\"><applicationInfo><applicationID>order"
                    "</applicationID><applicationSpecificInfo><SessionLoginInfo><userName>%s</userName>"
                    "<password>%s</password><domain>%s</domain></SessionLoginInfo></applicationSpecificInfo>"
                    "</applicationInfo><requestedSessionDuration>120</requestedSessionDuration>"
                    "</StartApplicationSession>" % (ED3_SESSION, user, password, domain)))
    inv, x = link.next_frame()
    return inv == "0001" and x is not None and re.search(r"<sessionID>[0-9a-z]{20}</sessionID>", x) is not None


def monitor(link, device):
    link.send(frame("0002", "<MonitorStart><monitorObject><deviceObject>%s</deviceObject></monitorObject>"
                    "</MonitorStart>" % device))
    inv, x = link.next_frame()
    return inv == "0002" and x is not None and "<monitorCrossRefID>" in x


def set_dnd(invoke, device, on):
    return frame(invoke, "<SetDoNotDisturb><device>%s</device><doNotDisturbOn>%s</doNotDisturbOn>"
                 "</SetDoNotDisturb>" % (device, "true" if on else "false"))


def kind(inv, x):
    """"event-<on>" for a DoNotDisturbEvent, "answer-<invoke>" for the
    response, else what it is."""
    if x is None:
        return "nothing"
    if inv == "9999" and "<DoNotDisturbEvent " in x:
        m = re.search(r"<doNotDisturbOn>(\w+)</doNotDisturbOn>", x)
        return "event-" + (m.group(1) if m else "?")
    if "<SetDoNotDisturbResponse " in x:
        return "answer-" + inv
    return "other-" + inv + ":" + x[:80]


def one_at_a_time(link, device, tries, state):
    good = 0
    seen = []
    for i in range(tries):
        state = not state
        inv = "%04d" % (100 + i)
        link.send(set_dnd(inv, device, state))
        got = [kind(*link.next_frame()), kind(*link.next_frame())]
        seen.append(" ".join(got))
        good += got == ["event-" + ("true" if state else "false"), "answer-" + inv]
    return good, seen, state


def mode_order(host, port, tls_port, user, password, domain, priority, tries):
    device = "%s@%s" % (user, domain)
    plain = Link(host, port)
    report(login(plain, user, password, domain) and monitor(plain, device), "plain: logged in, monitoring")
    good, seen, state = one_at_a_time(plain, device, tries, False)
    report(good == tries, "plain: the event came before the answer in %d of %d requests (%s)"
           % (good, tries, "; ".join(seen[:3])))
    plain.close()

    tls = Link(host, tls_port, priority)
    report(login(tls, user, password, domain) and monitor(tls, device), "TLS: logged in, monitoring")
    burst = b""
    expected = []
    for i in range(tries):
        state = not state
        inv = "%04d" % (200 + i)
        burst += set_dnd(inv, device, state)
        expected += ["event-" + ("true" if state else "false"), "answer-" + inv]
    tls.send(burst)
    got = [kind(*tls.next_frame()) for _ in expected]
    report(got == expected, "TLS: %d pipelined requests, each event before its own answer (%s)"
           % (tries, " ".join(got[:6])))
    tls.close()


def mode_churn(host, port, user, password, domain, count):
    device = "%s@%s" % (user, domain)
    done = 0
    for _ in range(count):
        link = Link(host, port)
        ok = login(link, user, password, domain) and monitor(link, device)
        link.close()
        if not ok:
            break
        done += 1
    report(done == count, "%d of %d connections logged in, monitored %s and closed" % (done, count, device))


def mode_reconnect(host, port, user, password, domain):
    device = "%s@%s" % (user, domain)
    link = Link(host, port)
    report(login(link, user, password, domain) and monitor(link, device), "reconnected: logged in, monitoring")
    # Whatever do-not-disturb was: switch it to the other value.
    got = []
    for i, on in enumerate((True, False)):
        inv = "%04d" % (300 + i)
        link.send(set_dnd(inv, device, on))
        first = kind(*link.next_frame())
        if first.startswith("answer-"):
            got.append(first)
            continue
        got += [first, kind(*link.next_frame())]
        break
    report(len(got) == 2 and got[0].startswith("event-") and got[1].startswith("answer-"),
           "reconnected: the new monitor got the event at once, before the answer (%s)" % " ".join(got))
    link.close()


m = sys.argv[1]
a = sys.argv[2:]
if m == "order":
    mode_order(a[0], int(a[1]), int(a[2]), a[3], a[4], a[5], a[6], int(a[7]))
elif m == "churn":
    mode_churn(a[0], int(a[1]), a[2], a[3], a[4], int(a[5]))
elif m == "reconnect":
    mode_reconnect(a[0], int(a[1]), a[2], a[3], a[4])
else:
    report(False, "unknown mode " + m)
sys.exit(1 if failed else 0)
