#!/usr/bin/env python3
"""Live check that bytes are charged to the process that moved them, however short its connection.

nivo-watch captures B's end of a namespace pair while the work of attribution_work.py runs in B: curl
processes, one process with many connections, UDP one-shot processes and a long download, over IPv4 and
IPv6, then a local port closed by one process and reused by another. It runs once with the kernel's owner
source and once with the /proc tables, and each process of the reused port must have its own bytes under
both. With the kernel source every kind must have at least 99% of its bytes (as tcpdump counts them)
under its process. With the /proc tables every TCP kind must have at least 90%: the connection watch
names a connection while it runs, but one of a millisecond or two may still end before its holder is
read, so that run has 100 processes or connections of each short kind, where one miss weighs 1%. Its UDP
one-shot figure is printed, not checked: the watch sees TCP connections only, and a UDP process that
ends a millisecond after its reply is out of reach of any reader of /proc. Needs root; exits 77
(skipped) otherwise, or when the kernel source cannot run here.
"""
import os
import subprocess
import sys
import tempfile
import time

from attribution_work import Tcpdump, Work, SUBNET6, shares, watch_totals
from namespace_pair import NamespacePair, finish, stop_process

WATCH = sys.argv[1]
SOURCES = sys.argv[2:] or ["kernel", "proc"]  # one of them alone, to look at it


def run_source(pair, work, workdir, source, with_reuse, count):
    """The shares of every kind under one owner source, and nivo-watch's line about its source."""
    pcap = os.path.join(workdir, source + ".pcap")
    dump = Tcpdump(pair, pcap)
    watch = subprocess.Popen(pair.in_b(WATCH, "--expand", pair.veth_b, "--seconds", "600", "--process-names", "on",
                                       "--owner-source", source),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(2)  # nivo-watch captures and has expanded the adapter
        work.run_all(count)
        if with_reuse:
            work.run_reuse()
        time.sleep(1.5)  # the last packets are read and charged
        watch.send_signal(2)
        out, err = watch.communicate(timeout=60)
    finally:
        stop_process(watch)
        dump.stop()
    owners_line = next((line for line in err.splitlines() if line.startswith("owners:")), "(no owners line)")
    kinds = work.kinds() + (work.reuse_kinds() if with_reuse else [])
    charged = watch_totals(out, pair.veth_b)
    print(f"-- {source}: charged", ", ".join(f"{item} {size}" for item, size in sorted(charged.items())))
    print(f"-- {source}: captures", " ".join(line for line in out.splitlines() if line.startswith("CAPTURE")))
    return shares(kinds, charged, dump.bytes_by_port()), owners_line, watch.returncode


def main():
    if os.geteuid() != 0:
        print("skipped: needs root")
        return 77
    if not os.path.exists("/sys/kernel/tracing/events") and os.path.isdir("/sys/kernel/tracing"):
        subprocess.run(["mount", "-t", "tracefs", "nodev", "/sys/kernel/tracing"], check=False)
    failures = []
    with NamespacePair("na", "10.213.24") as pair, tempfile.TemporaryDirectory() as workdir:
        reason = pair.add_ipv6(SUBNET6)
        if reason:
            print("skipped: no IPv6 in the namespaces:", reason)
            return 77
        work = Work(pair, workdir)
        work.start_server()
        try:
            for source, count, tcp_floor, udp_floor in (("kernel", 20, 0.99, 0.99), ("proc", 100, 0.90, None)):
                if source not in SOURCES:
                    continue
                results, owners_line, code = run_source(pair, work, workdir, source, with_reuse=True, count=count)
                print(f"-- {source}: {owners_line}")
                if source == "kernel" and owners_line != "owners: kernel events":
                    print("skipped: the kernel source cannot run here:", owners_line)
                    return 77
                if code != 0:
                    failures.append(f"nivo-watch --owner-source {source} exited {code}")
                for kind, share, true_bytes in results:
                    print(f"{source:6} {kind.label:42} {share * 100:6.1f}% of {true_bytes} bytes to {kind.item}")
                    floor = tcp_floor if kind.protocol == "tcp" else udp_floor
                    if true_bytes == 0:
                        failures.append(f"{source}: no bytes of {kind.label} were seen by tcpdump")
                    elif floor is not None and not floor <= share <= 1.01:
                        failures.append(f"{source}: {kind.label}: {share * 100:.1f}% to {kind.item}, "
                                        f"wanted at least {floor * 100:.0f}%")
        finally:
            work.stop_server()
    return finish("namespace attribution", failures)


if __name__ == "__main__":
    sys.exit(main())
