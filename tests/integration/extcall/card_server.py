#!/usr/bin/python3
"""A calling-card server for the black-box test: answers CallingCardLogin
and CallingCardCredit as SOAP envelopes on the port given, and writes each
request's SOAPAction, Content-Type and body as one JSON line to the file
given. The account "909@..." gets status 500; every other account is found
with credit and no PIN, and is granted 60 seconds to the destination asked
for and two more numbers."""
import json
import re
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

PORT = int(sys.argv[1])
LOG = sys.argv[2]


def envelope(inner):
    return ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
            '<soap:Body>%s</soap:Body></soap:Envelope>' % inner)


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0")), 1 << 20)
        body = self.rfile.read(length).decode("utf-8", "replace")
        action = self.headers.get("SOAPAction", "")
        with open(LOG, "a") as f:
            f.write(json.dumps({"action": action, "type": self.headers.get("Content-Type", ""),
                                "path": self.path, "body": body}) + "\n")
        account = re.search(r"<Account>([^<]*)</Account>", body)
        account = account.group(1) if account else ""
        call_id = re.search(r"<CallID>([^<]*)</CallID>", body)
        call_id = call_id.group(1) if call_id else ""
        if account.startswith("909@"):
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if action == "CallingCardLogin":
            answer = envelope("<CallingCardLogin><CallID>%s</CallID><Found>true</Found><Credit>5</Credit>"
                              "</CallingCardLogin>" % call_id)
        else:
            dest = re.search(r"<Destination>([^<]*)</Destination>", body)
            dest = dest.group(1) if dest else ""
            answer = envelope("<CallingCardCredit><CallID>%s</CallID><Duration>60</Duration>"
                              "<Destination>%s 0897777777 0898888888</Destination></CallingCardCredit>"
                              % (call_id, dest))
        data = answer.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


HTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
