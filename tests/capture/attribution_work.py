"""The work whose bytes must be charged to the process that moved them, shared by the live test and the
attribution benchmark.

Namespace A (of namespace_pair.py, with IPv6 added) holds one dual-stack server process: HTTP on one
port per kind of work, answering GET /N with N bytes, and a UDP echo. Namespace B runs the work, each
kind under a process name of its own, so every kind's bytes can be found by name in what a monitor
charged. tcpdump on B's veth end gives each kind's true bytes: its frames, by the server's port.
"""
import os
import shutil
import struct
import subprocess
import time

from namespace_pair import FRAME_ADDITION, run

SUBNET6 = "fd00:24:a77::"
UDP_PORTS = {"4": 5301, "6": 5401}  # one per family, so that tcpdump's bytes tell them apart

SERVER = r"""
import socket, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def do_GET(self):
        size = int(self.path.strip("/") or "0")
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"x" * 65536
        while size > 0:
            self.wfile.write(chunk[:size])
            size -= len(chunk)
    def log_message(self, *args):
        pass

class DualStack(ThreadingHTTPServer):
    address_family = socket.AF_INET6
    allow_reuse_address = True
    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()

def echo(port):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind(("::", port))
    while True:
        data, peer = s.recvfrom(2048)
        s.sendto(data, peer)

for port in sys.argv[2:]:
    threading.Thread(target=DualStack(("::", int(port)), Handler).serve_forever, daemon=True).start()
for port in sys.argv[1].split(","):
    threading.Thread(target=echo, args=(int(port),), daemon=True).start()
threading.Event().wait()
"""

# Names the process (its main thread, which /proc and the kernel report) before any socket is made.
NAME_SELF = "import ctypes; ctypes.CDLL(None).prctl(15, NAME.encode(), 0, 0, 0)\n"

MANY = "import http.client, sys\nNAME = sys.argv[1]\n" + NAME_SELF + r"""
host, port, count, size = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
for _ in range(count):
    connection = http.client.HTTPConnection(host, port, timeout=5)
    connection.request("GET", "/%d" % size)
    assert len(connection.getresponse().read()) == size
    connection.close()
"""

UDP_SHOT = "import socket, sys\nNAME = sys.argv[1]\n" + NAME_SELF + r"""
host, port = sys.argv[2], int(sys.argv[3])
s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
s.sendto(b"q" * 200, (host, port))
s.recvfrom(2048)
"""

# Two processes one after the other on the same local port, to two server ports.
REUSE = "import socket, sys\nNAME = sys.argv[1]\n" + NAME_SELF + r"""
host, server_port, local_port, size = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", local_port))
s.connect((host, server_port))
s.sendall(b"GET /%d HTTP/1.0\r\n\r\n" % size)
while s.recv(65536):
    pass
s.close()
"""


class Kind:
    """One kind of work in one family: the item name its bytes must get and the server port it uses."""

    def __init__(self, label, item, protocol, server_port):
        self.label, self.item, self.protocol, self.server_port = label, item, protocol, server_port


class Work:
    """The four kinds of work of the issue in both families, scaled by `scale` (1 = the test's size)."""

    KINDS = [  # label, process name, protocol, server port (IPv6: +100)
        ("curl processes", "curl", "tcp", 8001),
        ("one process, many connections", "many", "tcp", 8002),
        ("UDP one-shot processes", "udpshot", "udp", UDP_PORTS["4"]),
        ("long download", "long", "tcp", 8003),
    ]
    REUSE_PORT = 45123

    def __init__(self, pair, workdir, scale=1.0):
        self.pair, self.workdir, self.scale = pair, workdir, scale
        self.tools = os.path.join(workdir, "tools")
        os.makedirs(self.tools, exist_ok=True)
        os.chmod(workdir, 0o755)
        # A program's name is its file's: copies of curl let each kind's curl be told apart, and python
        # runs under a link of the kind's name for monitors that name a process by its program's path.
        for family in ("4", "6"):
            for name in ("curl", "long"):
                shutil.copy("/usr/bin/curl", os.path.join(self.tools, name + family))
            for name in ("many", "udpshot"):
                os.symlink(shutil.which("python3"), os.path.join(self.tools, name + family))
        self.server = None

    def kinds(self):
        result = []
        for family in ("4", "6"):
            for label, name, protocol, port in self.KINDS:
                server_port = port + (100 if family == "6" else 0)
                result.append(Kind(f"{label}, IPv{family}", name.capitalize() + family, protocol, server_port))
        return result

    def reuse_kinds(self):
        return [Kind("port reuse, first process", "Reuse-a", "tcp", 8004),
                Kind("port reuse, second process", "Reuse-b", "tcp", 8005)]

    def start_server(self):
        ports = [str(port) for port in (8001, 8002, 8003, 8004, 8005, 8101, 8102, 8103)]
        self.server = subprocess.Popen(self.pair.in_a("python3", "-c", SERVER, ",".join(map(str, UDP_PORTS.values())), *ports),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):  # until the last HTTP port answers
            if run(*self.pair.in_b("curl", "-s", "-o", "/dev/null", f"http://{self.pair.addr_a}:8103/1"),
                   check=False).returncode == 0:
                return
            time.sleep(0.1)
        raise AssertionError("the server did not start")

    def stop_server(self):
        if self.server and self.server.poll() is None:
            self.server.kill()
            self.server.wait()

    def host(self, family):
        return self.pair.addr_a if family == "4" else SUBNET6 + "1"

    def url(self, family, port, size):
        host = self.host(family)
        return f"http://{host}:{port}/{size}" if family == "4" else f"http://[{host}]:{port}/{size}"

    def run_all(self, count=None):
        """Every kind in both families; `count` processes or connections of each short kind (20 × scale
        unless given)."""
        count = count or max(1, int(20 * self.scale))
        for family in ("4", "6"):
            offset = 100 if family == "6" else 0
            for _ in range(count):
                run(*self.pair.in_b(os.path.join(self.tools, "curl" + family), "-s", "-o", "/dev/null",
                                    self.url(family, 8001 + offset, 20000)))
            run(*self.pair.in_b(os.path.join(self.tools, "many" + family), "-c", MANY, "many" + family, self.host(family), str(8002 + offset),
                                str(count), "20000"))
            for _ in range(count):
                run(*self.pair.in_b(os.path.join(self.tools, "udpshot" + family), "-c", UDP_SHOT, "udpshot" + family, self.host(family),
                                    str(UDP_PORTS[family])))
            run(*self.pair.in_b(os.path.join(self.tools, "long" + family), "-s", "-o", "/dev/null",
                                "--limit-rate", "4M", self.url(family, 8003 + offset, int(3000000 * self.scale))))

    def run_reuse(self):
        for name, port in (("reuse-a", 8004), ("reuse-b", 8005)):
            run(*self.pair.in_b("python3", "-c", REUSE, name, self.pair.addr_a, str(port), str(self.REUSE_PORT),
                                "200000"))


class Tcpdump:
    """tcpdump writing B's veth end to a file; bytes by server port afterwards, counted as the engine counts."""

    def __init__(self, pair, pcap):
        self.pcap = pcap
        self.process = subprocess.Popen(pair.in_b("tcpdump", "-q", "-U", "-n", "-s", "128", "-B", "16384", "-i", pair.veth_b, "-w", pcap),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for line in self.process.stderr:
            if "listening on" in line:
                return
        raise AssertionError("tcpdump did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=20)

    def bytes_by_port(self, addition=FRAME_ADDITION):
        """{(protocol, port): bytes} of every frame, under both its ports; each frame counts its length
        plus `addition`."""
        totals = {}
        with open(self.pcap, "rb") as capture:
            data = capture.read()
        offset = 24
        while offset + 16 <= len(data):
            captured, length = struct.unpack_from("<II", data, offset + 8)
            frame = data[offset + 16:offset + 16 + captured]
            offset += 16 + captured
            ports = frame_ports(frame)
            if not ports:
                continue
            protocol, source, destination = ports
            for port in {source, destination}:
                totals[(protocol, port)] = totals.get((protocol, port), 0) + length + addition
        return totals


def frame_ports(frame):
    if len(frame) < 14:
        return None
    ethertype = struct.unpack_from("!H", frame, 12)[0]
    if ethertype == 0x0800 and len(frame) >= 34:
        header = (frame[14] & 0x0F) * 4
        protocol, at = frame[23], 14 + header
    elif ethertype == 0x86DD and len(frame) >= 54:
        protocol, at = frame[20], 54
    else:
        return None
    if protocol not in (6, 17) or len(frame) < at + 4:
        return None
    source, destination = struct.unpack_from("!HH", frame, at)
    return ("tcp" if protocol == 6 else "udp", source, destination)


def watch_totals(output, veth):
    """nivo-watch's TOTAL lines of one adapter: {item: bytes}."""
    totals = {}
    for line in output.splitlines():
        parts = line.split("\t")
        if len(parts) == 5 and parts[0] == "TOTAL" and parts[1] == veth:
            totals[parts[2]] = totals.get(parts[2], 0) + int(parts[3]) + int(parts[4])
    return totals


def shares(kinds, charged, truth):
    """[(kind, share charged to its process, true bytes)]."""
    result = []
    for kind in kinds:
        true_bytes = truth.get((kind.protocol, kind.server_port), 0)
        result.append((kind, charged.get(kind.item, 0) / true_bytes if true_bytes else 0.0, true_bytes))
    return result
