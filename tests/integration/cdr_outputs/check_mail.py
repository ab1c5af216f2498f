# Reads the messages the SMTP sink stored (DIR/<n>-<recipient>.eml) with
# Python's email package and checks the call-record e-mails:
#   trunk MAILTO1 MAILTO2 SYSNAME TRUNK LEGS: every "Trunk CDR for call
#     with" message is multipart/mixed with two base64 text/plain parts in
#     lines of at most 72 characters, its lines in the fixed order; each
#     address got one per leg (LEGS), and one names trunk TRUNK with
#     Connect and DurationSec lines;
#   extension ADDRESS: a "CDR for call with" message reached ADDRESS, its
#     first part text/plain; charset="us-ascii", its lines in order;
#   subject ADDRESS TEXT...: a message to ADDRESS whose subject holds every
#     TEXT.
# Prints what it found; exits 1 with the reason otherwise.
import email
import email.header
import email.policy
import glob
import os
import sys

TRUNK_ORDER = ["Alert", "From", "To", "Primary-CID", "Call-ID", "Direction", "Type", "Remote", "Local",
               "TrunkName", "TrunkID", "Domain", "LocalTime", "Start", "Connect", "DurationHHMMSS",
               "DurationSec", "End", "AccountNumber", "Cost", "IPAdr", "RecordLocation", "CMC"]
TRUNK_ALWAYS = ["From", "To", "Primary-CID", "Call-ID", "Direction", "Type", "Remote", "Local", "TrunkName",
                "TrunkID", "Domain", "LocalTime", "Start", "End"]
EXT_ORDER = ["From", "To", "Direction", "Type", "Domain", "Extension", "Redirect", "LocalTime", "Start",
             "Connect", "DurationHHMMSS", "DurationSec", "End", "IPAdr", "CMC", "RecordLocation"]


def fail(text):
    print(text)
    sys.exit(1)


def subject_of(msg):
    raw = msg.get("Subject", "")
    return str(email.header.make_header(email.header.decode_header(raw)))


def messages(folder):
    out = []
    for path in sorted(glob.glob(os.path.join(folder, "*.eml"))):
        rcpt = os.path.basename(path).split("-", 1)[1][:-4]
        with open(path, "rb") as f:
            out.append((rcpt, email.message_from_bytes(f.read(), policy=email.policy.compat32)))
    return out


def ordered_lines(text, order, always, what):
    names = []
    values = {}
    if not text.endswith("\r\n"):
        fail("%s: the text does not end in CR LF: %r" % (what, text[-20:]))
    for line in text.split("\r\n")[:-1]:
        name, sep, value = line.partition(": ")
        if not sep or name not in order:
            fail("%s: line %r is not one of the fixed lines" % (what, line))
        names.append(name)
        values[name] = value
    idx = [order.index(n) for n in names]
    if idx != sorted(idx) or len(set(idx)) != len(idx):
        fail("%s: lines out of order: %s" % (what, names))
    missing = [n for n in always if n not in names]
    if missing:
        fail("%s: lines missing: %s" % (what, missing))
    return values


def base64_parts(msg, what):
    if msg.get_content_type() != "multipart/mixed" or not msg.is_multipart():
        fail("%s: content type %s" % (what, msg.get("Content-Type")))
    if msg.get("Content-Transfer-Encoding"):
        fail("%s: the multipart message has a transfer encoding" % what)
    parts = msg.get_payload()
    for p in parts:
        if p.get("Content-Transfer-Encoding", "").lower() != "base64":
            fail("%s: a part is not base64" % what)
        longest = max([len(l) for l in p.get_payload().splitlines()] or [0])
        if longest > 72:
            fail("%s: base64 line of %d characters" % (what, longest))
    return parts


def main():
    folder, mode = sys.argv[1], sys.argv[2]
    found = messages(folder)
    if mode == "trunk":
        a1, a2, sysname, trunk, legs = sys.argv[3:7] + [int(sys.argv[7])]
        counts = {a1: 0, a2: 0}
        named = 0
        for rcpt, msg in found:
            subject = subject_of(msg)
            if "Trunk CDR for call with" not in subject:
                continue
            what = "%s: %s" % (rcpt, subject)
            if not subject.startswith(sysname + ": Trunk CDR for call with"):
                fail("%s: the subject lacks the system name" % what)
            parts = base64_parts(msg, what)
            if len(parts) != 2 or any(p.get_content_type() != "text/plain" for p in parts):
                fail("%s: %d parts, not two text/plain" % (what, len(parts)))
            text = parts[0].get_payload(decode=True).decode("ascii")
            values = ordered_lines(text, TRUNK_ORDER, TRUNK_ALWAYS, what)
            if rcpt in counts:
                counts[rcpt] += 1
            if values.get("TrunkName") == trunk and "DurationSec" in values and "Connect" in values:
                named += 1
        if counts[a1] != legs or counts[a2] != legs:
            fail("trunk call e-mails per address: %r for %d legs" % (counts, legs))
        if named == 0:
            fail("no trunk call e-mail names trunk %s with a connect time" % trunk)
        print("%d trunk call e-mails to each address, one per leg, %d of the answered carrier leg" % (legs, named))
    elif mode == "extension":
        address = sys.argv[3]
        n = 0
        for rcpt, msg in found:
            subject = subject_of(msg)
            if rcpt != address or not subject.startswith("CDR for call with"):
                continue
            parts = base64_parts(msg, subject)
            ctype = parts[0].get("Content-Type", "").replace(" ", "")
            if ctype != 'text/plain;charset="us-ascii"':
                fail("%s: first part %s" % (subject, ctype))
            ordered_lines(parts[0].get_payload(decode=True).decode("ascii"), EXT_ORDER,
                          ["From", "To", "Direction", "Type", "Domain", "Extension", "Redirect", "LocalTime",
                           "Start", "End"], subject)
            n += 1
        if n == 0:
            fail("no call-record e-mail reached %s" % address)
        print("%d call-record e-mails to %s" % (n, address))
    elif mode == "subject":
        address, texts = sys.argv[3], sys.argv[4:]
        for rcpt, msg in found:
            subject = subject_of(msg)
            if rcpt == address and all(t in subject for t in texts):
                print("%s got %r" % (address, subject))
                return
        fail("no message to %s with %s in its subject; subjects: %r" %
             (address, texts, [(r, subject_of(m)) for r, m in found]))
    else:
        fail("unknown mode %s" % mode)


main()
