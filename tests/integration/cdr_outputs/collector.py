# A plain TCP collector of call records: accepts connections on the
# loopback port for at most the given seconds and appends what each one
# sends, until it closes, to the output file (one write per connection).
import socket
import sys
import time

port, out, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
deadline = time.time() + seconds
open(out + ".ready", "w").close()
while time.time() < deadline:
    server.settimeout(max(0.1, deadline - time.time()))
    try:
        conn, _ = server.accept()
    except socket.timeout:
        break
    conn.settimeout(10)
    data = b""
    try:
        while len(data) < 1 << 20:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        data += b"(not closed)\n"
    conn.close()
    with open(out, "ab") as f:
        f.write(data)
