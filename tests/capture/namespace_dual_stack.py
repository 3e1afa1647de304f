#!/usr/bin/env python3
"""Live check of process names for IPv4 and IPv6 flows of one dual-stack server.

The namespaces of namespace_pair.py get IPv6 addresses too. In A, python3's HTTP server listens on ::
(one socket for both families, the default of servers and runtimes); from B the client downloads the
payload over IPv4 and over IPv6. nivo-watch captures A's veth end with process names on while tshark
captures the same interface: every byte of port 80 must be charged to python3, within 1% of tshark's
frame lengths (plus 12 bytes per frame), and nothing to "HTTP". Needs root and IPv6; exits 77 (skipped)
with the reason otherwise.
"""
import os
import subprocess
import sys
import tempfile
import time

from namespace_pair import FRAME_ADDITION, PAYLOAD_BYTES, NamespacePair, Tshark, close_enough, run, stop_process, finish

WATCH = sys.argv[1]
SUBNET6 = "fd00:77:dead::"

CLIENT = """
import sys, urllib.request
size = int(sys.argv[1])
for url in sys.argv[2:]:
    for _ in range(3):
        body = urllib.request.urlopen(url, timeout=5).read()
        assert len(body) == size, (url, len(body))
"""


def python3_total(output, veth):
    totals = {}
    for line in output.splitlines():
        parts = line.split("\t")
        if len(parts) == 5 and parts[0] == "TOTAL" and parts[1] == veth:
            totals[parts[2]] = int(parts[3]) + int(parts[4])
    return totals


def tshark_bytes(pcap, display_filter):
    out = run("tshark", "-r", pcap, "-Y", display_filter, "-T", "fields", "-e", "frame.len").stdout
    return sum(int(line) + FRAME_ADDITION for line in out.split())


def main():
    if os.geteuid() != 0:
        print("skipped: needs root")
        return 77
    with NamespacePair("nd", "10.213.78") as pair, tempfile.TemporaryDirectory() as workdir:
        reason = pair.add_ipv6(SUBNET6)
        if reason:
            print("skipped: no IPv6 in the namespaces:", reason)
            return 77
        with open(os.path.join(workdir, "payload.bin"), "wb") as payload:
            payload.write(os.urandom(PAYLOAD_BYTES))
        os.chmod(workdir, 0o755)
        server = subprocess.Popen(pair.in_a("python3", "-m", "http.server", "80", "--bind", "::"), cwd=workdir,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            pcap = os.path.join(workdir, "dual-stack.pcap")
            with Tshark(pair, pcap) as tshark:
                watch = subprocess.Popen(pair.in_a(WATCH, "--expand", pair.veth_a, "--seconds", "8",
                                                   "--process-names", "on"),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                time.sleep(1.5)  # the server listens and nivo-watch captures
                run(*pair.in_b("python3", "-c", CLIENT, str(PAYLOAD_BYTES), f"http://{pair.addr_a}/payload.bin",
                               f"http://[{SUBNET6}1]/payload.bin"))
                out, err = watch.communicate(timeout=60)
                if watch.returncode != 0:
                    raise AssertionError(f"nivo-watch failed ({watch.returncode}): {err}")
                time.sleep(0.5)
                tshark.stop()
        finally:
            stop_process(server)
        charged = python3_total(out, pair.veth_a)
        over4 = tshark_bytes(pcap, "ip && tcp.port==80")
        over6 = tshark_bytes(pcap, "ipv6 && tcp.port==80")
    print("charged:", charged, "tshark: IPv4", over4, "IPv6", over6)
    failures = []
    if over4 == 0 or over6 == 0:
        failures.append("tshark saw no download over one of the families")
    python3 = charged.get("Python3", 0)
    if not close_enough(python3, over4 + over6):
        failures.append(f"python3: charged {python3}, tshark {over4 + over6}")
    if charged.get("HTTP", 0) != 0:
        failures.append(f"HTTP still charged {charged['HTTP']} bytes with process names on")
    return finish("dual-stack namespace check", failures)


if __name__ == "__main__":
    sys.exit(main())
