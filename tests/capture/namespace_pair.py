"""Two network namespaces of our own joined by a veth pair, and the traffic the live tests make across it.

Namespace A holds an HTTP server (port 80) and a UDP echo server (port 53); namespace B holds their
client and pings A. tshark on A's end of the pair sees the same frames a capture there sees, so what the
engine charges can be checked against it: each frame counts its length plus FRAME_ADDITION bytes.
Traffic goes only between the two namespaces; they are removed on leaving, also after a failure. Root only.
"""
import os
import signal
import subprocess

FRAME_ADDITION = 12
PAYLOAD_BYTES = 150000

# tshark display filters of the flows the client makes, by the item names the engine gives them.
FLOW_FILTERS = {"HTTP": "tcp.port==80", "DNS": "udp.port==53", "Ping": "icmp"}

UDP_ECHO = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(data, peer)
"""

CLIENT = """
import socket, sys, urllib.request
server, downloads, datagrams, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for _ in range(downloads):
    body = urllib.request.urlopen("http://%s/payload.bin" % server, timeout=5).read()
    assert len(body) == size, len(body)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
for i in range(datagrams):
    s.sendto(b"q" * (40 + i), (server, 53))
    s.recvfrom(2048)
"""


def run(*args, check=True):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def in_ns(ns, *args):
    return ["ip", "netns", "exec", ns, *args]


class NamespacePair:
    """Namespaces A and B, one veth end in each, addressed SUBNET.1 (A) and SUBNET.2 (B).

    The names carry this process's id, so runs side by side do not meet. Use it with `with`."""

    def __init__(self, prefix, subnet):
        tag = str(os.getpid())
        self.ns_a, self.ns_b = f"{prefix}-a-{tag}", f"{prefix}-b-{tag}"
        self.veth_a, self.veth_b = f"{prefix}a{tag}"[:15], f"{prefix}b{tag}"[:15]
        self.addr_a, self.addr_b = subnet + ".1", subnet + ".2"

    def __enter__(self):
        self.tear_down()
        run("ip", "netns", "add", self.ns_a)
        run("ip", "netns", "add", self.ns_b)
        run("ip", "link", "add", self.veth_a, "netns", self.ns_a, "type", "veth",
            "peer", "name", self.veth_b, "netns", self.ns_b)
        for ns, veth, addr in ((self.ns_a, self.veth_a, self.addr_a), (self.ns_b, self.veth_b, self.addr_b)):
            run(*in_ns(ns, "ip", "addr", "add", addr + "/24", "dev", veth))
            run(*in_ns(ns, "ip", "link", "set", veth, "up"))
            run(*in_ns(ns, "ip", "link", "set", "lo", "up"))
        return self

    def __exit__(self, *exc):
        self.tear_down()

    def tear_down(self):
        for ns in (self.ns_a, self.ns_b):
            run("ip", "netns", "del", ns, check=False)

    def in_a(self, *args):
        return in_ns(self.ns_a, *args)

    def in_b(self, *args):
        return in_ns(self.ns_b, *args)

    def add_ipv6(self, subnet6):
        """IPv6 addresses SUBNET6::1 (A) and ::2 (B), without duplicate address detection so they work at
        once; the reason when they cannot be added, else None."""
        for ns, veth, host in ((self.ns_a, self.veth_a, "1"), (self.ns_b, self.veth_b, "2")):
            result = run("ip", "netns", "exec", ns, "ip", "-6", "addr", "add", subnet6 + host + "/64", "dev", veth,
                         "nodad", check=False)
            if result.returncode != 0:
                return result.stderr.strip() or "ip -6 addr add failed"
        return None

    def make_traffic(self, downloads=3, datagrams=10, pings=5):
        """HTTP downloads of the payload, datagrams to the echo server and pings, from B to A."""
        run(*self.in_b("python3", "-c", CLIENT, self.addr_a, str(downloads), str(datagrams),
                                  str(PAYLOAD_BYTES)))
        if pings:
            run(*self.in_b("ping", "-c", str(pings), "-i", "0.2", self.addr_a))


def stop_process(process):
    if process.poll() is None:
        process.kill()
        process.wait()


class Servers:
    """The HTTP server and the UDP echo server in namespace A, serving workdir/payload.bin."""

    def __init__(self, pair, workdir):
        with open(os.path.join(workdir, "payload.bin"), "wb") as payload:
            payload.write(os.urandom(PAYLOAD_BYTES))
        os.chmod(workdir, 0o755)
        self.processes = [
            subprocess.Popen(pair.in_a("python3", "-m", "http.server", "80", "--bind", pair.addr_a),
                             cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            subprocess.Popen(pair.in_a("python3", "-c", UDP_ECHO, pair.addr_a)),
        ]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            stop_process(process)


class Tshark:
    """tshark writing what crosses A's veth end to a capture file, from `with` until stop()."""

    def __init__(self, pair, pcap):
        self.pcap = pcap
        self.process = subprocess.Popen(pair.in_a("tshark", "-q", "-i", pair.veth_a, "-F", "pcap", "-w", pcap),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def __enter__(self):
        # tshark takes a few seconds to start; it says so on its error output when it captures.
        for line in self.process.stderr:
            if "Capturing on" in line:
                return self
        raise AssertionError("tshark did not start capturing")

    def __exit__(self, *exc):
        stop_process(self.process)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=20)

    def flow_bytes(self):
        """Bytes of each flow as the engine charges them, by item name."""
        totals = {}
        for item, display_filter in FLOW_FILTERS.items():
            out = run("tshark", "-r", self.pcap, "-Y", display_filter, "-T", "fields", "-e", "frame.len").stdout
            totals[item] = sum(int(line) + FRAME_ADDITION for line in out.split())
        return totals


def close_enough(charged, expected):
    """Within 1% of a non-zero expectation."""
    return expected > 0 and abs(charged - expected) <= expected * 0.01


def finish(check_name, failures):
    """Prints the failures and the verdict; the exit status of the check."""
    for failure in failures:
        print("FAILED:", failure)
    print(check_name + ":", "FAILED" if failures else "PASSED")
    return 1 if failures else 0
