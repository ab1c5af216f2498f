#!/usr/bin/python3
"""Checks one delivered template mail (a page or a text the exchange fills):

  check_template_mail.py EML|DIR SUBJECT [--wait SECONDS] [--last] [--lang LANG]
                         [--has TEXT]... [--part TYPE[=FILE]]...
                         [--forbid-tag TAG] [--text]

Parses the mail with Python's email package. SUBJECT is the decoded
subject ("*" at the end: it begins with the rest). Given a directory, the
mail is its first DIR/*.eml (in number order; with --last the last) with
that subject, waited for up to SECONDS (default 0). Then:
- every line of the mail ends with CR LF;
- the HTML part (exactly one, unless --text) decodes as UTF-8, passes
  `tidy -q -e` without a word, has the subject as its title (a report
  subject may put a prefix and ": " before it) and, with --lang, its html
  element names that language; with --forbid-tag no element TAG is in it
  (markup that came in with a name from a caller);
- --text: the mail is plain text (text/plain or text/calendar), without an
  HTML part;
- no "{" or "}" in any text part (every template command expanded);
- the HTML part, when sent in Base64, comes in lines of 72 characters
  (the last may be shorter);
- each --has TEXT is in a decoded text part (HTML as sent, entities kept);
- each --part TYPE is a part of that content type; with =FILE its decoded
  bytes equal the file.
The decoded HTML goes to EML.html, the text parts to EML.txt. Prints the
subject, or the faults found, one a line, and exits 1.
"""
import email
import email.policy
import glob
import html.parser
import os
import subprocess
import sys
import time

eml, want = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
lang = forbid = None
wait = 0.0
has, parts_wanted = [], []
plain = last = False
while args:
    if args[0] in ("--text", "--last"):
        plain = plain or args[0] == "--text"
        last = last or args[0] == "--last"
        args = args[1:]
        continue
    if args[0] == "--lang":
        lang = args[1]
    elif args[0] == "--has":
        has.append(args[1])
    elif args[0] == "--part":
        parts_wanted.append(args[1])
    elif args[0] == "--wait":
        wait = float(args[1])
    elif args[0] == "--forbid-tag":
        forbid = args[1]
    else:
        sys.exit("unknown option " + args[0])
    args = args[2:]



def subject_matches(subject):
    return subject.startswith(want[:-1]) if want.endswith("*") else subject == want


def find_mail(directory):
    def number(path):
        name = os.path.basename(path)[:-4]
        return int(name) if name.isdigit() else 0
    found = None
    for f in sorted(glob.glob(directory + "/*.eml"), key=number):
        m = email.message_from_bytes(open(f, "rb").read(), policy=email.policy.default)
        if subject_matches(str(m["subject"])):
            found = f
            if not last:
                break
    return found


if os.path.isdir(eml):
    end = time.monotonic() + wait
    found = find_mail(eml)
    while found is None and time.monotonic() < end:
        time.sleep(0.5)
        found = find_mail(eml)
    if found is None:
        subjects = []
        for f in sorted(glob.glob(eml + "/*.eml")):
            subjects.append(str(email.message_from_bytes(open(f, "rb").read(),
                                                         policy=email.policy.default)["subject"]))
        print("no mail with subject %r among %r" % (want, subjects))
        sys.exit(1)
    eml = found

raw = open(eml, "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
errors = []
subject = str(msg["subject"])
if not subject_matches(subject):
    errors.append("subject %r, expected %r" % (subject, want))
if raw.replace(b"\r\n", b"").find(b"\n") >= 0:
    errors.append("a line end without CR")

texts = []     # decoded text parts, as sent
html_parts = [p for p in msg.walk() if p.get_content_type() == "text/html"]
plain_parts = [p for p in msg.walk() if p.get_content_type() in ("text/plain", "text/calendar")
               and not p.is_multipart()]


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.tags, self.title, self.in_title, self.lang = [], "", False, None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.in_title = tag == "title"
        if tag == "html":
            self.lang = dict(attrs).get("lang")

    def handle_endtag(self, tag):
        if tag == "title":
            self.in_title = False

    def handle_data(self, data):
        if self.in_title:
            self.title += data

    def handle_charref(self, name):
        if self.in_title:
            self.title += "&#%s;" % name

    def handle_entityref(self, name):
        if self.in_title:
            self.title += "&%s;" % name


if plain:
    if html_parts:
        errors.append("an HTML part in a plain-text mail")
    if not plain_parts:
        errors.append("no text part")
elif len(html_parts) != 1:
    errors.append("%d text/html parts" % len(html_parts))
else:
    if html_parts[0].get("Content-Transfer-Encoding", "").lower() == "base64":
        lines = [l for l in html_parts[0].get_payload(decode=False).splitlines() if l]
        if any(len(l) > 72 for l in lines) or any(len(l) != 72 for l in lines[:-1]):
            errors.append("Base64 line lengths %s" % sorted(set(len(l) for l in lines)))
    body = html_parts[0].get_payload(decode=True)
    try:
        page = body.decode("utf-8")
    except UnicodeDecodeError:
        page = None
        errors.append("the page is not UTF-8")
    if page is not None:
        open(eml + ".html", "wb").write(body)
        texts.append(page)
        tidy = subprocess.run(["tidy", "-q", "-e", eml + ".html"], capture_output=True, text=True)
        if tidy.returncode >= 2 or (tidy.stdout + tidy.stderr).strip():
            errors.append("tidy -q -e: " + " | ".join((tidy.stdout + tidy.stderr).strip().splitlines()[:3]))
        p = Page()
        p.feed(page)
        if not p.title or not (subject == p.title or subject.endswith(": " + p.title)):
            errors.append("subject %r is not the title %r" % (subject, p.title))
        if lang is not None and p.lang != lang:
            errors.append("html lang %r, expected %r" % (p.lang, lang))
        if forbid is not None and forbid in p.tags:
            errors.append("a <%s> element in the page" % forbid)
for part in plain_parts:
    data = part.get_payload(decode=True) or b""
    try:
        texts.append(data.decode(part.get_content_charset() or "utf-8"))
    except (UnicodeDecodeError, LookupError):
        errors.append("a %s part that is not %s" % (part.get_content_type(), part.get_content_charset()))
if plain_parts:
    open(eml + ".txt", "w").write("\n".join(texts[-len(plain_parts):]))

for i, text in enumerate(texts):
    for brace in "{}":
        at = text.find(brace)
        if at >= 0:
            errors.append("a %r is left: %r" % (brace, text[max(0, at - 30):at + 30]))
for h in has:
    if not any(h in t for t in texts):
        errors.append("no %r in the mail" % h)
for w in parts_wanted:
    ctype, _, path = w.partition("=")
    found = [p for p in msg.walk() if p.get_content_type() == ctype]
    if not found:
        errors.append("no %s part" % ctype)
    elif path and not any(p.get_payload(decode=True) == open(path, "rb").read() for p in found):
        errors.append("no %s part equal to %s" % (ctype, path))
if errors:
    print("\n".join(errors))
    sys.exit(1)
print("%s: %s" % (os.path.basename(eml), subject))
