#!/usr/bin/env python3
"""Footprint of the Linux engine (nivo-watch), as the capture issue asks for it.

1. Idle: nivo-watch runs 60 s with no adapter expanded; CPU time used and peak resident memory.
2. Load: two network namespaces of our own joined by a veth pair; nivo-watch in A captures its veth end
   (expanded) while nivo-udp-load in B sends UDP to A at the given rate for 10 s; libpcap's received
   and dropped counts, and the CPU time nivo-watch used per million packets.
Needs root. Traffic only between the namespaces this script creates; they are removed at the end.

    footprint.py BUILD_DIR [--idle-seconds N] [--rate PPS]
"""
import argparse
import os
import resource
import subprocess
import sys
import time

TAG = str(os.getpid())
NS_A, NS_B = f"nivo-fa-{TAG}", f"nivo-fb-{TAG}"
VETH_A, VETH_B = f"nfa{TAG}"[:15], f"nfb{TAG}"[:15]
ADDR_A, ADDR_B = "10.213.88.1", "10.213.88.2"


def run(*args, check=True):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def in_ns(ns, *args):
    return ["ip", "netns", "exec", ns, *args]


def child_usage(before):
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return cpu, after.ru_maxrss  # peak resident memory of the largest child so far, KiB


def idle(watch, seconds):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    subprocess.run([watch, "--seconds", str(seconds)], check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - started
    cpu, peak_kib = child_usage(before)
    print(f"idle: {wall:.1f} s wall, {cpu:.3f} s CPU = {100 * cpu / wall:.3f}% of a core, "
          f"peak resident {peak_kib / 1024:.1f} MiB")


def loaded(watch, load, rate, process_names):
    run("ip", "netns", "add", NS_A)
    run("ip", "netns", "add", NS_B)
    try:
        run("ip", "link", "add", VETH_A, "netns", NS_A, "type", "veth", "peer", "name", VETH_B, "netns", NS_B)
        for ns, veth, addr in ((NS_A, VETH_A, ADDR_A), (NS_B, VETH_B, ADDR_B)):
            run(*in_ns(ns, "ip", "addr", "add", addr + "/24", "dev", veth))
            run(*in_ns(ns, "ip", "link", "set", veth, "up"))
        # A static neighbour entry, so the flood needs no address resolution.
        mac = run(*in_ns(NS_A, "cat", f"/sys/class/net/{VETH_A}/address")).stdout.strip()
        run(*in_ns(NS_B, "ip", "neigh", "add", ADDR_A, "lladdr", mac, "dev", VETH_B))
        # Datagrams to a closed port are dropped quietly rather than answered.
        run(*in_ns(NS_A, "sysctl", "-q", "net.ipv4.icmp_ratelimit=1000"))
        watch_process = subprocess.Popen(in_ns(NS_A, watch, "--expand", VETH_A, "--seconds", "14",
                                               "--process-names", process_names),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(2)
        # The children's usage grows as each is reaped: the sender first, nivo-watch after it. The
        # sender's share must not count, since the kernel does much of the veth delivery on its time.
        before_load = resource.getrusage(resource.RUSAGE_CHILDREN)
        sent = run(*in_ns(NS_B, load, ADDR_A, "9", "64", str(rate), "10")).stdout.strip()
        before_watch = resource.getrusage(resource.RUSAGE_CHILDREN)
        out, err = watch_process.communicate(timeout=60)
        cpu, _ = child_usage(before_watch)
        load_cpu, _ = child_usage(before_load)
        load_cpu -= cpu
        received = dropped = 0
        for line in out.splitlines():
            parts = line.split("\t")
            if parts[0] == "CAPTURE" and parts[1] == VETH_A:
                received, dropped = int(parts[2]), int(parts[3])
        print(f"load: {sent} (sender CPU {load_cpu:.2f} s)")
        print(f"load: libpcap received {received}, dropped {dropped}; nivo-watch CPU {cpu:.2f} s = "
              f"{cpu / max(received, 1) * 1e6:.2f} s per million packets")
    finally:
        run("ip", "netns", "del", NS_A, check=False)
        run("ip", "netns", "del", NS_B, check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--rate", type=int, default=200000)
    parser.add_argument("--process-names", choices=("on", "off"), default="on")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("footprint.py needs root")
    watch = os.path.join(args.build_dir, "tools/nivo-watch/nivo-watch")
    load = os.path.join(args.build_dir, "tools/nivo-udp-load/nivo-udp-load")
    idle(watch, args.idle_seconds)
    loaded(watch, load, args.rate, args.process_names)


if __name__ == "__main__":
    main()
