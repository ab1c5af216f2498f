#!/usr/bin/python3
"""An outside IVR service for the IVR test: answers each IvrInput POST by
the <Output> it carries -- "1": Destination 100 at once; "2": status 500;
"3": Destination 100 after three seconds. Every request is written to the
file given as one JSON line (path, SOAPAction, Content-Type, body)."""
import json
import re
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
LOG = sys.argv[2]

ANSWER = ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
          '<soap:Body><x:IVROutput xmlns:x="urn:ivr"><CallID>{cid}</CallID>'
          '<Destination>999</Destination><x:DESTINATION>100</x:DESTINATION></x:IVROutput>'
          '</soap:Body></soap:Envelope>')


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(min(length, 1 << 20)).decode("utf-8", "replace")
        with open(LOG, "a") as f:
            f.write(json.dumps({"path": self.path, "action": self.headers.get("SOAPAction", ""),
                                "type": self.headers.get("Content-Type", ""), "body": body}) + "\n")
        m = re.search(r"<Output>(.*?)</Output>", body)
        output = m.group(1) if m else ""
        cid = re.search(r"<CallID>(.*?)</CallID>", body)
        if output == "2":
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if output == "3":
            time.sleep(3)
        data = ANSWER.format(cid=cid.group(1) if cid else "").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
