"""The byte pipe the CSTA test clients share: frames in the exchange's
framing (two zero bytes, a 16-bit length that counts the four header bytes,
then the invoke id and the XML) over a plain socket or through gnutls-cli."""
import os
import socket
import struct
import subprocess
import threading
import time


def frame(invoke, xml):
    body = invoke.encode() + xml.encode()
    return b"\0\0" + struct.pack(">H", len(body) + 4) + body


class Link:
    """A byte pipe to the exchange: a socket, or, with a gnutls-cli priority
    string as TLS, gnutls-cli's stdin/stdout."""

    def __init__(self, host, port, tls=None):
        self.data = b""
        self.cond = threading.Condition()
        self.closed = False
        self.tls = tls is not None
        if self.tls:
            self.proc = subprocess.Popen(
                ["gnutls-cli", "--insecure", "--priority", tls, "--logfile", "/dev/null", "-p", str(port), host],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
            fd = self.proc.stdout.fileno()
            threading.Thread(target=self.pump, args=(lambda: os.read(fd, 65536),), daemon=True).start()
        else:
            self.sock = socket.create_connection((host, port), timeout=10)
            self.sock.settimeout(None)
            self.reader = threading.Thread(target=self.pump, args=(lambda: self.sock.recv(65536),), daemon=True)
            self.reader.start()

    def pump(self, read):
        while True:
            try:
                chunk = read()
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def send(self, b):
        if self.tls:
            self.proc.stdin.write(b)
            self.proc.stdin.flush()
        else:
            self.sock.sendall(b)

    def next_raw(self, timeout=10):
        """The next whole frame's bytes, or None once TIMEOUT passes or the
        connection closed."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                if len(self.data) >= 4:
                    n = struct.unpack(">H", self.data[2:4])[0]
                    if n >= 8 and len(self.data) >= n:
                        f, self.data = self.data[:n], self.data[n:]
                        return f
                left = deadline - time.time()
                if left <= 0 or self.closed:
                    return None
                self.cond.wait(min(left, 0.2))

    def next_frame(self, timeout=10):
        """(invoke id, XML text) of the next frame, or (None, None)."""
        f = self.next_raw(timeout)
        if f is None:
            return None, None
        return f[4:8].decode(), f[8:].decode("utf-8", "replace")

    def close(self):
        if self.tls:
            self.proc.stdin.close()
            self.proc.kill()
            self.proc.wait()
        else:
            # close() alone would wait for the reading thread's recv: only
            # shutdown sends the FIN at once. The descriptor is closed only
            # once the reader has left recv: a reader that took the number
            # just before the close would otherwise read from the next
            # connection, which gets the same number, and take its answers.
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.reader.join(10)
            self.sock.close()
