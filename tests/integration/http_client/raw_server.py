#!/usr/bin/python3
"""A raw-socket HTTP peer for the HTTP client test. Mode "chunked": a
100 Continue, then after a pause the IVR answer (Destination 100) in
chunks carrying extensions. Mode "drip": a status line, then one byte
every half second, never a whole response. Each request's first line is
appended to the log file."""
import socket
import sys
import threading
import time

PORT, MODE, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3]

ANSWER = (b'<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
          b'<soap:Body><IVROutput><Destination>100</Destination></IVROutput></soap:Body></soap:Envelope>')


def serve(conn):
    conn.settimeout(10)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            piece = conn.recv(4096)
            if not piece:
                return
            data += piece
        with open(LOG, "a") as f:
            f.write(data.split(b"\r\n", 1)[0].decode("latin-1") + "\n")
        if MODE == "chunked":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            time.sleep(0.3)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n")
            for at in range(0, len(ANSWER), 40):
                part = ANSWER[at:at + 40]
                conn.sendall(b"%x;n=%d\r\n" % (len(part), at) + part + b"\r\n")
                time.sleep(0.02)
            conn.sendall(b"0\r\n\r\n")
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
            for _ in range(60):
                time.sleep(0.5)
                conn.sendall(b"x")
    except OSError:
        pass
    finally:
        conn.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", PORT))
listener.listen(16)
print("ready", flush=True)
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
