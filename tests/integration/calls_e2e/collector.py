#!/usr/bin/env python3
"""A call-record collector: an http.server that stores every POST.

Usage: collector.py PORT DIR
Each POST is answered 200 and kept as DIR/post-N.txt: the request line,
the header lines and, after a blank line, the body. Runs until killed.
"""
import http.server
import os
import sys

PORT = int(sys.argv[1])
OUT = sys.argv[2]
count = 0


class Collector(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(min(length, 1 << 20))
        count += 1
        head = self.requestline + "\r\n" + "".join("%s: %s\r\n" % kv for kv in self.headers.items())
        path = os.path.join(OUT, "post-%d.txt" % count)
        with open(path + ".part", "wb") as f:
            f.write(head.encode("latin-1") + b"\r\n" + body)
        os.rename(path + ".part", path)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", PORT), Collector).serve_forever()
