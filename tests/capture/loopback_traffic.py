"""Traffic for the loopback capture test: an HTTP download, UDP to port 53 and ping, all on 127.0.0.1.

Prints the HTTP server's port. Client ports are chosen outside the built-in service tables so that
every flow is named after its service port."""
import functools
import http.client
import http.server
import os
import random
import socket
import subprocess
import sys
import threading

directory = sys.argv[1]
with open(os.path.join(directory, "payload.bin"), "wb") as payload:
    payload.write(os.urandom(200 * 1024))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


server = None
for port in (80, 8080, 9000, 9001, 9002, 9003, 5800, 3306):
    try:
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", port), functools.partial(QuietHandler, directory=directory))
        break
    except OSError:
        continue
if server is None:
    sys.exit("no free service port for the HTTP server")
threading.Thread(target=server.serve_forever, daemon=True).start()


def bound(kind):
    """A socket bound to a free client port between the service tables' ports."""
    for _ in range(100):
        s = socket.socket(socket.AF_INET, kind)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", random.randint(40000, 50000)))
            return s
        except OSError:
            s.close()
    sys.exit("no free client port")


for _ in range(3):
    probe = bound(socket.SOCK_STREAM)
    client_port = probe.getsockname()[1]
    probe.close()
    connection = http.client.HTTPConnection("127.0.0.1", server.server_address[1],
                                            source_address=("127.0.0.1", client_port), timeout=10)
    connection.request("GET", "/payload.bin")
    body = connection.getresponse().read()
    connection.close()
    assert len(body) == 200 * 1024

try:
    responder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    responder.bind(("127.0.0.1", 53))
except OSError:
    responder = None
client = bound(socket.SOCK_DGRAM)
client.settimeout(2)
for i in range(5):
    client.sendto(b"\x12\x34\x01\x00" + bytes(40 + i), ("127.0.0.1", 53))
    if responder is not None:
        data, peer = responder.recvfrom(2048)
        responder.sendto(data + b"answer", peer)
        client.recvfrom(2048)

subprocess.run(["ping", "-c", "3", "-i", "0.2", "127.0.0.1"], check=True, stdout=subprocess.DEVNULL)
server.shutdown()
print(server.server_address[1])
