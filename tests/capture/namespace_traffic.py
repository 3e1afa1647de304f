#!/usr/bin/env python3
"""Live check of the Linux capture layer between two network namespaces of our own.

Two namespaces joined by a veth pair; an HTTP server (port 80) and a UDP echo server (port 53) run in
namespace A, the client side in namespace B, plus a ping. nivo-watch captures on A's veth end with it
expanded while tshark captures the same interface. The totals nivo-watch charges per item must match
tshark's frame lengths of the same flows (plus 12 bytes per frame) within 1%, once with process names
off (items HTTP, DNS, Ping) and once with them on (the servers' bytes go to their process, python3).
Traffic goes only between the two namespaces this script creates; they are removed at the end, also
after a failure. Needs root; exits 77 (skipped) without it.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

WATCH = sys.argv[1]
TAG = str(os.getpid())
NS_A, NS_B = f"nivo-a-{TAG}", f"nivo-b-{TAG}"
VETH_A, VETH_B = f"nva{TAG}"[:15], f"nvb{TAG}"[:15]
ADDR_A, ADDR_B = "10.213.77.1", "10.213.77.2"
FRAME_ADDITION = 12

UDP_ECHO = """
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("%s", 53))
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(data, peer)
""" % ADDR_A

CLIENT = """
import socket, urllib.request
for _ in range(3):
    body = urllib.request.urlopen("http://%s/payload.bin", timeout=5).read()
    assert len(body) == 150000, len(body)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
for i in range(10):
    s.sendto(b"q" * (40 + i), ("%s", 53))
    s.recvfrom(2048)
""" % (ADDR_A, ADDR_A)


def run(*args, check=True):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def in_ns(ns, *args):
    return ["ip", "netns", "exec", ns, *args]


def set_up():
    run("ip", "netns", "add", NS_A)
    run("ip", "netns", "add", NS_B)
    run("ip", "link", "add", VETH_A, "netns", NS_A, "type", "veth", "peer", "name", VETH_B, "netns", NS_B)
    for ns, veth, addr in ((NS_A, VETH_A, ADDR_A), (NS_B, VETH_B, ADDR_B)):
        run(*in_ns(ns, "ip", "addr", "add", addr + "/24", "dev", veth))
        run(*in_ns(ns, "ip", "link", "set", veth, "up"))
        run(*in_ns(ns, "ip", "link", "set", "lo", "up"))


def tear_down():
    for ns in (NS_A, NS_B):
        run("ip", "netns", "del", ns, check=False)


def wait_until_capturing(tshark):
    """tshark takes a few seconds to start; it says so on its error output when it captures."""
    for line in tshark.stderr:
        if "Capturing on" in line:
            return
    raise AssertionError("tshark did not start capturing")


def tshark_flows(pcap):
    """Bytes per flow as charged: frame length plus the fixed addition, for each frame of the flow."""
    flows = {"http": "tcp.port==80", "dns": "udp.port==53", "ping": "icmp"}
    totals = {}
    for name, display_filter in flows.items():
        out = run("tshark", "-r", pcap, "-Y", display_filter, "-T", "fields", "-e", "frame.len").stdout
        totals[name] = sum(int(line) + FRAME_ADDITION for line in out.split())
    return totals


def watch_totals(output):
    totals = {}
    for line in output.splitlines():
        parts = line.split("\t")
        if len(parts) == 5 and parts[0] == "TOTAL" and parts[1] == VETH_A:
            # Process names are shown with a capital first letter.
            name = parts[2].lower() if parts[2].lower() == "python3" else parts[2]
            totals[name] = int(parts[3]) + int(parts[4])
    return totals


def one_pass(workdir, process_names):
    pcap = os.path.join(workdir, f"capture-{process_names}.pcap")
    helpers = []
    try:
        helpers.append(subprocess.Popen(in_ns(NS_A, "python3", "-m", "http.server", "80", "--bind", ADDR_A),
                                        cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        helpers.append(subprocess.Popen(in_ns(NS_A, "python3", "-c", UDP_ECHO)))
        tshark = subprocess.Popen(in_ns(NS_A, "tshark", "-q", "-i", VETH_A, "-F", "pcap", "-w", pcap),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        helpers.append(tshark)
        wait_until_capturing(tshark)
        watch = subprocess.Popen(in_ns(NS_A, WATCH, "--expand", VETH_A, "--seconds", "9",
                                       "--process-names", process_names),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)  # the servers listen and nivo-watch captures
        run(*in_ns(NS_B, "python3", "-c", CLIENT))
        run(*in_ns(NS_B, "ping", "-c", "5", "-i", "0.2", ADDR_A))
        out, err = watch.communicate(timeout=60)
        if watch.returncode != 0:
            raise AssertionError(f"nivo-watch failed ({watch.returncode}): {err}")
        time.sleep(0.5)
        tshark.send_signal(signal.SIGINT)
        tshark.wait(timeout=20)
        return watch_totals(out), tshark_flows(pcap)
    finally:
        for helper in helpers:
            if helper.poll() is None:
                helper.kill()
                helper.wait()


def close_enough(charged, expected):
    return expected > 0 and abs(charged - expected) <= expected * 0.01


def main():
    if os.geteuid() != 0:
        print("skipped: needs root")
        return 77
    failures = []
    tear_down()
    try:
        set_up()
        with tempfile.TemporaryDirectory() as workdir:
            with open(os.path.join(workdir, "payload.bin"), "wb") as payload:
                payload.write(os.urandom(150000))
            os.chmod(workdir, 0o755)

            charged, expected = one_pass(workdir, "off")
            print("process names off:", charged, "tshark:", expected)
            for item, flow in (("HTTP", "http"), ("DNS", "dns"), ("Ping", "ping")):
                if not close_enough(charged.get(item, 0), expected[flow]):
                    failures.append(f"{item}: charged {charged.get(item, 0)}, tshark {expected[flow]}")

            charged, expected = one_pass(workdir, "on")
            print("process names on:", charged, "tshark:", expected)
            servers = expected["http"] + expected["dns"]
            if not close_enough(charged.get("python3", 0), servers):
                failures.append(f"python3: charged {charged.get('python3', 0)}, tshark {servers}")
            if charged.get("HTTP", 0) != 0:
                failures.append(f"HTTP still charged {charged['HTTP']} bytes with process names on")
            if not close_enough(charged.get("Ping", 0), expected["ping"]):
                failures.append(f"Ping: charged {charged.get('Ping', 0)}, tshark {expected['ping']}")
    finally:
        tear_down()
    for failure in failures:
        print("FAILED:", failure)
    print("namespace traffic check:", "FAILED" if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
