#!/usr/bin/env python3
"""Captures raw HTTP requests on a loopback port for the web decoding test.

capture.py PORT DIR COUNT: answers GET / with the form page (a script posts
a multipart FormData with a text field, a padded field and a file by a
synchronous XMLHttpRequest, as a browser does), and writes every other
request, header and body as received, to DIR/req-N. Ends after COUNT
captured requests or 60 seconds.
"""
import os
import socket
import sys

PAGE = b"""<!DOCTYPE html><html><body><div id="r">waiting</div><script>
var fd = new FormData();
fd.append("name", "Alice");
fd.append("padded", "  two\\t");
fd.append("file", new Blob(["line1\\r\\nline2\\n--x\\r\\n"], {type: "text/plain"}), "f.txt");
var x = new XMLHttpRequest();
x.open("POST", "/upload.htm", false);
x.send(fd);
document.getElementById("r").textContent = "posted " + x.status;
</script></body></html>"""


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def main():
    port, out_dir, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    server.settimeout(60)
    captured = 0
    while captured < count:
        conn, _ = server.accept()
        conn.settimeout(20)
        request = read_request(conn)
        if request.startswith(b"GET / ") or request.startswith(b"GET /favicon"):
            body = PAGE if request.startswith(b"GET / ") else b""
            status = b"200 OK" if body else b"404 Not Found"
            conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: text/html\r\nConnection: close\r\n"
                         b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        else:
            captured += 1
            with open(os.path.join(out_dir, "req-%d" % captured), "wb") as f:
                f.write(request)
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok")
        conn.close()


main()
