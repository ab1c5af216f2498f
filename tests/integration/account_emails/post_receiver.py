#!/usr/bin/python3
"""HTTP server of the account e-mail test: takes POST requests on loopback.

  post_receiver.py PORT OUTDIR

Each request is written to OUTDIR/<n>.head (request line and headers) and
OUTDIR/<n>.body, and answered 200 with an empty SOAP envelope. Prints
"ready" once it listens.
"""
import http.server
import os
import sys

PORT = int(sys.argv[1])
OUT = sys.argv[2]
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        count += 1
        with open(os.path.join(OUT, "%d.head" % count), "w") as f:
            f.write(self.requestline + "\r\n" + str(self.headers))
        with open(os.path.join(OUT, "%d.body" % count), "wb") as f:
            f.write(body)
        answer = b'<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body/></soap:Envelope>'
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", PORT), Handler)
print("ready", flush=True)
server.serve_forever()
