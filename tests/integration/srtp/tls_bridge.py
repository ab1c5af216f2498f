#!/usr/bin/env python3
"""A TCP to TLS bridge for a SIP phone whose own TLS stack cannot speak the
exchange's TLS: every connection to 127.0.0.1:LISTEN gets its own
gnutls-cli (the given priority) to 127.0.0.1:TLS_PORT, and the bytes go
both ways unchanged, except that in what the exchange sends its own
"127.0.0.1:TLS_PORT;transport=tls" becomes "127.0.0.1:LISTEN;transport=tcp"
(so the phone's in-dialog requests come back through the bridge).

  tls_bridge.py LISTEN TLS_PORT PRIORITY LOGFILE
"""
import socket
import subprocess
import sys
import threading


def pump_to_tls(conn, proc):
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            proc.stdin.write(data)
            proc.stdin.flush()
    except OSError:
        pass
    try:
        proc.stdin.close()
    except OSError:
        pass


def partial_tail(data, pattern):
    """The length of the longest end of data that begins pattern."""
    for n in range(min(len(data), len(pattern) - 1), 0, -1):
        if pattern.startswith(data[-n:]):
            return n
    return 0


def pump_from_tls(conn, proc, old, new):
    held = b""
    try:
        while True:
            data = proc.stdout.read1(65536)
            if not data:
                break
            held = (held + data).replace(old, new)
            # Hold back only an end that may be the start of a split pattern.
            cut = len(held) - partial_tail(held, old)
            conn.sendall(held[:cut])
            held = held[cut:]
        conn.sendall(held)
    except OSError:
        pass
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    conn.close()
    # gnutls-cli ends by itself once its input is closed (flushing its log).
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    listen, tls_port, priority, logfile = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    old = b"127.0.0.1:%d;transport=tls" % tls_port
    new = b"127.0.0.1:%d;transport=tcp" % listen
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen))
    server.listen(8)
    while True:
        conn, _ = server.accept()
        proc = subprocess.Popen(["gnutls-cli", "--insecure", "--logfile=" + logfile, "--priority", priority,
                                 "-p", str(tls_port), "127.0.0.1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=pump_to_tls, args=(conn, proc), daemon=True).start()
        threading.Thread(target=pump_from_tls, args=(conn, proc, old, new), daemon=True).start()


if __name__ == "__main__":
    main()
