#!/usr/bin/python3
"""Checks the HTML of one received template mail.

  check_html_mail.py EML OUT_HTML FORBIDDEN_TAG

Parses the mail with Python's email package, writes the decoded text/html
part to OUT_HTML (for xmllint), and fails when the mail has no HTML part,
when the HTML is not valid UTF-8, when it holds a start tag named
FORBIDDEN_TAG (markup that came in with a caller's name), or when the
decoded subject is not the text of the page's title element. Prints the
decoded subject.
"""
import email
import email.policy
import html.parser
import sys

msg = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
parts = [p for p in msg.walk() if p.get_content_type() == "text/html"]
if len(parts) != 1:
    print("%d text/html parts" % len(parts))
    sys.exit(1)
raw = parts[0].get_payload(decode=True)
try:
    text = raw.decode("utf-8")
except UnicodeDecodeError:
    print("the page is not UTF-8")
    sys.exit(1)
open(sys.argv[2], "wb").write(raw)


class Tags(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.tags = []
        self.in_title = False
        self.title = ""

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.in_title = tag == "title"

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


t = Tags()
t.feed(text)
subject = str(msg["subject"])
errors = []
if sys.argv[3] in t.tags:
    errors.append("a <%s> element in the page" % sys.argv[3])
if subject != t.title:
    errors.append("subject %r is not the title %r" % (subject, t.title))
if errors:
    print("; ".join(errors))
    sys.exit(1)
print(subject)
