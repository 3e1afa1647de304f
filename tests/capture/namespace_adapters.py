#!/usr/bin/env python3
"""Live check of how the Linux layer finds and follows adapters, in network namespaces of our own.

nivo-watch runs inside namespace A (so it sees only A's interfaces) with the adapters expanded and
process names off. Cases:
  - bridge: a bridge and its port share one MAC; each is its own adapter, and the pings from B cross
    both, charged as "Ping" on each (request down, reply up).
  - tun: a tun interface held open by a small reader that answers pings; the pings A sends into it
    are charged on the tun adapter through the packet path.
  - ipv6: a veth pair with IPv6 addresses only. A's end is an adapter titled with its IPv6 address; it
    goes down, gets a new MAC while down, comes back; ping6 then IPv4 pings (after an IPv4 address was
    added, which the title then shows) are charged in both directions.
  - many: 500 veth interfaces (250 pairs) in one namespace; nivo-watch shows an adapter for each. Its
    start-up time is printed (and that of a second nivo-watch given as NIVO_WATCH_BEFORE, if any).
Each frame counts its length plus 12 bytes, each datagram on the packet path its length plus 26.
Traffic stays inside our namespaces; they are removed on leaving. Needs root; exits 77 (skipped)
without it or where namespaces cannot be made.

    namespace_adapters.py NIVO_WATCH
"""
import os
import subprocess
import sys
import time

from namespace_pair import run, stop_process, finish

WATCH = sys.argv[1]
TAG = str(os.getpid())
PINGS = 5
PING_FRAME = 14 + 20 + 8 + 56 + 12  # IPv4 echo of 56 data bytes as a frame, plus 12
PING6_FRAME = 14 + 40 + 8 + 56 + 12
PING_PACKET = 20 + 8 + 56 + 26  # the same on the packet path

# Answers every IPv4 echo request that A routes into the tun interface, so ping gets its replies.
TUN_READER = r"""
import fcntl, os, struct, sys
TUNSETIFF, IFF_TUN, IFF_NO_PI = 0x400454ca, 0x0001, 0x1000
fd = os.open("/dev/net/tun", os.O_RDWR)
fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", sys.argv[1].encode(), IFF_TUN | IFF_NO_PI))
print("open", flush=True)

def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF

while True:
    packet = bytearray(os.read(fd, 65535))
    if len(packet) < 28 or packet[0] >> 4 != 4 or packet[9] != 1:
        continue
    header = (packet[0] & 15) * 4
    if packet[header] != 8:
        continue
    packet[12:16], packet[16:20] = packet[16:20], packet[12:16]
    packet[header] = 0
    packet[header + 2:header + 4] = b"\0\0"
    packet[header + 2:header + 4] = struct.pack("!H", checksum(bytes(packet[header:])))
    os.write(fd, bytes(packet))
"""


def in_ns(ns, *args):
    return ["ip", "netns", "exec", ns, *args]


class Namespaces:
    """Namespaces of our own by suffix, removed on leaving (also after a failure)."""

    def __init__(self, *suffixes):
        self.names = {suffix: f"nva-{suffix}-{TAG}" for suffix in suffixes}

    def __enter__(self):
        self.tear_down()
        for name in self.names.values():
            run("ip", "netns", "add", name)
            run(*in_ns(name, "ip", "link", "set", "lo", "up"))
        return self

    def __exit__(self, *exc):
        self.tear_down()

    def tear_down(self):
        for name in self.names.values():
            run("ip", "netns", "del", name, check=False)

    def __getitem__(self, suffix):
        return self.names[suffix]


def start_watch(ns, seconds, *expand, binary=WATCH):
    """nivo-watch, returned once it has expanded the adapters (its STARTED line)."""
    arguments = [binary, "--seconds", str(seconds), "--process-names", "off"]
    for name in expand:
        arguments += ["--expand", name]
    watch = subprocess.Popen(in_ns(ns, *arguments), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    watch.head = ""
    for line in watch.stdout:
        watch.head += line
        if line.startswith("STARTED\t"):
            break
    return watch


def finish_watch(watch):
    out, err = watch.communicate(timeout=120)
    if watch.returncode != 0:
        raise AssertionError(f"nivo-watch failed ({watch.returncode}): {err}")
    return watch.head + out, err


def totals(output):
    """{(adapter, item): (down, up)} from the TOTAL lines."""
    result = {}
    for line in output.splitlines():
        parts = line.split("\t")
        if len(parts) == 5 and parts[0] == "TOTAL":
            result[(parts[1], parts[2])] = (int(parts[3]), int(parts[4]))
    return result


def adapter_lines(output, adapter):
    """Every per-second line of the adapter: name, down rate, up rate and the title's address, if any."""
    return [line.split("\t") for line in output.splitlines() if line.split("\t")[0] == adapter]


def expect(failures, what, got, wanted):
    print(f"  {what}: {got}" + ("" if got == wanted else f" (expected {wanted})"))
    if got != wanted:
        failures.append(f"{what}: {got}, expected {wanted}")


def veth(ns_a, name_a, ns_b, name_b):
    run("ip", "link", "add", name_a, "netns", ns_a, "type", "veth", "peer", "name", name_b, "netns", ns_b)


def bridge_case(failures):
    print("bridge and port sharing one MAC:")
    bridge, port, peer = f"nvbr{TAG}"[:15], f"nvp{TAG}"[:15], f"nvq{TAG}"[:15]
    with Namespaces("a", "b") as ns:
        veth(ns["a"], port, ns["b"], peer)
        a = lambda *args: run(*in_ns(ns["a"], *args))  # noqa: E731
        a("ip", "link", "add", bridge, "type", "bridge")
        a("ip", "link", "set", port, "master", bridge)
        port_mac = run(*in_ns(ns["a"], "cat", f"/sys/class/net/{port}/address")).stdout.strip()
        a("ip", "link", "set", bridge, "address", port_mac)
        a("ip", "addr", "add", "10.214.1.1/24", "dev", bridge)
        a("ip", "link", "set", port, "up")
        a("ip", "link", "set", bridge, "up")
        run(*in_ns(ns["b"], "ip", "addr", "add", "10.214.1.2/24", "dev", peer))
        run(*in_ns(ns["b"], "ip", "link", "set", peer, "up"))
        time.sleep(2)  # the bridge port passes the listening state only after its forward delay
        shared = run(*in_ns(ns["a"], "cat", f"/sys/class/net/{bridge}/address")).stdout.strip()
        expect(failures, "bridge MAC equals port MAC", shared, port_mac)
        watch = start_watch(ns["a"], 5, bridge, port)
        time.sleep(0.5)  # the captures run once nivo-watch has said STARTED
        run(*in_ns(ns["b"], "ping", "-c", str(PINGS), "-i", "0.2", "10.214.1.1"))
        out, _ = finish_watch(watch)
    charged = totals(out)
    for adapter in (bridge, port):
        expect(failures, f"{adapter} shown", bool(adapter_lines(out, adapter)), True)
        expect(failures, f"{adapter} Ping (down, up)", charged.get((adapter, "Ping")),
               (PINGS * PING_FRAME, PINGS * PING_FRAME))


def tun_case(failures):
    print("tun interface on the packet path:")
    tun = f"nvtun{TAG}"[:15]
    with Namespaces("a") as ns:
        reader = subprocess.Popen(in_ns(ns["a"], "python3", "-c", TUN_READER, tun), stdout=subprocess.PIPE,
                                  text=True)
        try:
            if reader.stdout.readline().strip() != "open":
                raise AssertionError("the tun reader did not start")
            run(*in_ns(ns["a"], "ip", "addr", "add", "10.214.2.1/24", "dev", tun))
            run(*in_ns(ns["a"], "ip", "link", "set", tun, "up"))
            watch = start_watch(ns["a"], 5, tun)
            time.sleep(0.5)  # the captures run once nivo-watch has said STARTED
            run(*in_ns(ns["a"], "ping", "-c", str(PINGS), "-i", "0.2", "10.214.2.2"))
            out, _ = finish_watch(watch)
        finally:
            stop_process(reader)
    lines = adapter_lines(out, tun)
    expect(failures, f"{tun} shown with its address", bool(lines) and lines[0][-1] == "10.214.2.1", True)
    expect(failures, f"{tun} Ping (down, up)", totals(out).get((tun, "Ping")),
           (PINGS * PING_PACKET, PINGS * PING_PACKET))


def ipv6_case(failures):
    print("IPv6-only veth: title, down and up, new MAC, a later IPv4 address:")
    end_a, end_b = f"nv6a{TAG}"[:15], f"nv6b{TAG}"[:15]
    with Namespaces("a", "b") as ns:
        veth(ns["a"], end_a, ns["b"], end_b)
        for space, end, address in ((ns["a"], end_a, "fd00:214:3::1"), (ns["b"], end_b, "fd00:214:3::2")):
            run(*in_ns(space, "sysctl", "-q", f"net.ipv6.conf.{end}.keep_addr_on_down=1"))
            run(*in_ns(space, "ip", "addr", "add", address + "/64", "dev", end, "nodad"))
            run(*in_ns(space, "ip", "link", "set", end, "up"))
        watch = start_watch(ns["a"], 9, end_a)
        time.sleep(0.5)  # the captures run once nivo-watch has said STARTED
        a = lambda *args: run(*in_ns(ns["a"], *args))  # noqa: E731
        a("ip", "link", "set", end_a, "down")
        a("ip", "link", "set", end_a, "address", "02:14:03:00:00:aa")
        time.sleep(0.5)
        a("ip", "link", "set", end_a, "up")
        time.sleep(2)  # the capture opens the interface again within a second or so
        run(*in_ns(ns["b"], "ping", "-6", "-c", str(PINGS), "-i", "0.2", "fd00:214:3::1"))
        a("ip", "addr", "add", "10.214.3.1/24", "dev", end_a)
        run(*in_ns(ns["b"], "ip", "addr", "add", "10.214.3.2/24", "dev", end_b))
        run(*in_ns(ns["b"], "ping", "-c", str(PINGS), "-i", "0.2", "10.214.3.1"))
        out, _ = finish_watch(watch)
    lines = adapter_lines(out, end_a)
    expect(failures, f"{end_a} first title address", lines[0][-1] if lines else None, "fd00:214:3::1")
    expect(failures, f"{end_a} last title address", lines[-1][-1] if lines else None, "10.214.3.1")
    pings = PINGS * (PING6_FRAME + PING_FRAME)
    expect(failures, f"{end_a} Ping (down, up)", totals(out).get((end_a, "Ping")), (pings, pings))


def startup_seconds(ns, binary):
    """Wall time of a one-second nivo-watch run and the adapters it showed in its first second."""
    began = time.monotonic()
    out, _ = finish_watch(start_watch(ns, 1, binary=binary))
    elapsed = time.monotonic() - began
    first_second = out.split("-- second 2")[0]
    adapters = sum(1 for line in first_second.splitlines() if line.startswith("nvm"))
    return elapsed, adapters, out


def many_case(failures):
    print("500 veth interfaces:")
    pairs = 250
    with Namespaces("m") as ns:
        commands = "".join(f"link add nvm{i}a type veth peer name nvm{i}b\n" for i in range(pairs))
        commands += "".join(f"addr add 10.215.{i // 100}.{i % 100 * 2 + 1}/31 dev nvm{i}a\n" for i in range(pairs))
        commands += "".join(f"link set nvm{i}{end} up\n" for i in range(pairs) for end in "ab")
        subprocess.run(in_ns(ns["m"], "ip", "-batch", "-"), input=commands, text=True, check=True)
        before = os.environ.get("NIVO_WATCH_BEFORE")
        for label, binary in (("before", before), ("after", WATCH)):
            if not binary:
                continue
            elapsed, adapters, out = startup_seconds(ns["m"], binary)
            started = [line for line in out.splitlines() if line.startswith("STARTED\t")]
            print(f"  {label}: {elapsed:.2f} s for a one-second run, {adapters} adapters shown"
                  + (f", start-up {started[0].split(chr(9))[1]} ms" if started else ""))
            if binary == WATCH:
                expect(failures, "adapters shown", adapters, 2 * pairs)


def main():
    if os.geteuid() != 0:
        print("skipped: needs root")
        return 77
    probe = subprocess.run(["ip", "netns", "add", f"nva-probe-{TAG}"], stderr=subprocess.PIPE, text=True)
    if probe.returncode != 0:
        print("skipped: cannot make a network namespace:", probe.stderr.strip())
        return 77
    run("ip", "netns", "del", f"nva-probe-{TAG}")
    failures = []
    for case in (bridge_case, tun_case, ipv6_case, many_case):
        case(failures)
    return finish("namespace adapters check", failures)


if __name__ == "__main__":
    sys.exit(main())
