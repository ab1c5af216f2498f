#!/usr/bin/env python3
"""Requests that the exchange's dispatcher answers itself, sent from outside
over UDP on loopback, each from a fresh socket:

  dispatch_checks.py HOST PORT

Every case sends one request and compares the first answer with the status
line (and header) the dispatcher must give, or checks that no answer comes
within half a second. Exit status 0 when every check holds; each failure is
printed.
"""
import os
import socket
import sys
import time

ALLOW = "Allow: INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"


def request(method, host, port, local_port, call_id, extra="", via=True, cseq_method=None,
            to_tag="", contact=True, content_type="", body=""):
    lines = ["%s sip:pbx@%s:%d SIP/2.0" % (method, host, port)]
    if via:
        lines.append("Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s;rport" % (local_port, call_id))
    lines.append("From: <sip:probe@127.0.0.1>;tag=p%s" % call_id[:6])
    lines.append("To: <sip:pbx@%s>%s" % (host, (";tag=" + to_tag) if to_tag else ""))
    if call_id:
        lines.append("Call-ID: %s" % call_id)
    lines.append("CSeq: 1 %s" % (cseq_method or method))
    if contact:
        lines.append("Contact: <sip:probe@127.0.0.1:%d>" % local_port)
    lines.append("Max-Forwards: 70")
    lines.extend(extra.split("\r\n") if extra else [])
    if content_type:
        lines.append("Content-Type: " + content_type)
    lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()


def first_answer(sock, seconds):
    sock.settimeout(seconds)
    try:
        return sock.recv(65536).decode("latin-1")
    except socket.timeout:
        return None


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    # name, method, keyword arguments, expected status line (None: silence),
    # a further text the answer must hold
    cases = [
        ("OPTIONS", "OPTIONS", {}, "SIP/2.0 200 Ok", ALLOW),
        ("stray BYE", "BYE", {"to_tag": "gone"}, "SIP/2.0 481 Call/Transaction Does Not Exist", None),
        ("stray CANCEL", "CANCEL", {}, "SIP/2.0 481 Call/Transaction Does Not Exist", None),
        ("stray ACK", "ACK", {"to_tag": "gone"}, None, None),
        ("NOTIFY outside a subscription", "NOTIFY", {"extra": "Event: dialog"}, "SIP/2.0 404 Not Available", None),
        ("PUBLISH", "PUBLISH", {"extra": "Event: presence"}, "SIP/2.0 501 Not Supported", None),
        ("unknown method", "FROBNICATE", {}, "SIP/2.0 501 Not Supported", None),
        ("OPTIONS without Via", "OPTIONS", {"via": False}, None, None),
        ("request without Call-ID", "OPTIONS", {"call_id_missing": True}, "SIP/2.0 400 Bad Request", None),
        ("INVITE without Contact", "INVITE", {"contact": False}, "SIP/2.0 400 Bad Request", None),
        # "Contact: *" is challenged like any REGISTER; with an expiry other
        # than 0 it means nothing and is refused.
        ("wildcard REGISTER", "REGISTER", {"contact": False, "extra": "Contact: *\r\nExpires: 0"},
         "SIP/2.0 401 Authentication Required", "WWW-Authenticate: Digest"),
        ("wildcard REGISTER with an expiry", "REGISTER", {"contact": False, "extra": "Contact: *\r\nExpires: 3600"},
         "SIP/2.0 400 Bad Request", None),
        ("REGISTER with two Contacts", "REGISTER",
         {"contact": False, "extra": "Contact: <sip:a@127.0.0.1>, <sip:b@127.0.0.1>"},
         "SIP/2.0 500 Expecting One Contact", None),
        ("SUBSCRIBE refresh of an unknown Call-ID", "SUBSCRIBE", {"to_tag": "old", "extra": "Event: presence"},
         "SIP/2.0 410 Gone", "Retry-After: 60"),
        ("unauthenticated configuration MESSAGE", "MESSAGE",
         {"content_type": "X-PBX-Config; a=b", "body": "<config/>"}, "SIP/2.0 403 Authentication Required", None),
    ]
    failures = 0
    for name, method, kw, status, holds in cases:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        local_port = sock.getsockname()[1]
        call_id = "" if kw.pop("call_id_missing", False) else "d-" + os.urandom(6).hex()
        sock.sendto(request(method, host, port, local_port, call_id, **kw), (host, port))
        answer = first_answer(sock, 0.5 if status is None else 3.0)
        if status is None:
            if answer is not None:
                print("FAIL: %s: expected no answer, got %r" % (name, answer.split("\r\n")[0]))
                failures += 1
            else:
                print("ok: %s: no answer" % name)
        elif answer is None:
            print("FAIL: %s: no answer, expected %r" % (name, status))
            failures += 1
        elif not answer.startswith(status + "\r\n") or (holds and holds not in answer):
            print("FAIL: %s: expected %r%s, got %r" % (name, status, (" with " + holds) if holds else "",
                                                       answer.split("\r\n\r\n")[0]))
            failures += 1
        else:
            print("ok: %s: %s" % (name, status))
        sock.close()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
