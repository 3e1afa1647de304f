#!/usr/bin/env python3
"""CPU that a flood of short TCP connections from one process costs nivo-watch, per owner source.

In a network namespace of our own, connection_load opens, uses (a small request and answer) and closes
connections over the namespace's loopback at the given rate for 10 s, while nivo-watch captures that
loopback (expanded). Prints, per configuration, the rate reached and nivo-watch's CPU over the flood as %
of a core, in all and per thread. Configurations: "off" (process names off: the capture's own cost),
"kernel" and "proc" (the owner sources), and "base" (names on, of the nivo-watch given with --base: a
build from before the owner sources). Needs root. Traffic only on the loopback of the namespace it
creates; it is removed at the end. Use release builds.

    connection_cost.py NIVO_WATCH CONNECTION_LOAD [--rate N] [--sources off,kernel,proc,base]
                       [--base OLD_NIVO_WATCH] [--ipv6]
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "capture"))
sys.path.insert(0, os.path.join(HERE, "..", "watch_footprint"))
from footprint import CLOCK_TICKS, cpu_seconds  # noqa: E402
from namespace_pair import in_ns, run, stop_process  # noqa: E402

SECONDS = 10
PORT = 47000


def thread_seconds(pid):
    """CPU time so far of each thread of the process: {(tid, name): seconds}."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as stat:
                text = stat.read()
        except OSError:
            continue  # ended meanwhile
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        threads[(int(tid), name)] = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return threads


def flood(namespace, load, watch_pid, rate, ipv6):
    """Runs the load; the rate it reached, nivo-watch's CPU seconds and wall seconds, and per thread."""
    threads_before, cpu_before, started = thread_seconds(watch_pid), cpu_seconds(watch_pid), time.monotonic()
    family = ["--ipv6"] if ipv6 else []
    report = run(*in_ns(namespace, load, "--rate", str(rate), "--seconds", str(SECONDS), "--port", str(PORT),
                        *family)).stdout.strip()
    wall = time.monotonic() - started
    cpu = cpu_seconds(watch_pid) - cpu_before
    threads = {key: seconds - threads_before.get(key, 0) for key, seconds in thread_seconds(watch_pid).items()}
    return report, cpu, wall, threads


def watch_command(args, source):
    if source == "off":
        return [args.watch, "--process-names", "off"]
    if source == "base":
        return [args.base, "--process-names", "on"]
    return [args.watch, "--process-names", "on", "--owner-source", source]


def measure(args, source, namespace):
    watch = subprocess.Popen(in_ns(namespace, *watch_command(args, source), "--expand", "lo", "--seconds", "600"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(3)  # started and capturing
        report, cpu, wall, threads = flood(namespace, args.load, watch.pid, args.rate, args.ipv6)
        watch.send_signal(2)
        _, err = watch.communicate(timeout=30)
    finally:
        stop_process(watch)
    owners = next((line for line in err.splitlines() if line.startswith("owners:")), "(no owners line)")
    busy = ", ".join(f"{name}/{tid} {100 * seconds / wall:.1f}%"
                     for (tid, name), seconds in sorted(threads.items()) if seconds > 0)
    print(f"{source:6} load: {report}\n       nivo-watch {100 * cpu / wall:.1f}% of a core over {wall:.1f} s "
          f"({cpu:.2f} s CPU); threads: {busy or 'none measurable'}\n       {owners}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("watch")
    parser.add_argument("load")
    parser.add_argument("--rate", type=int, default=10000)
    parser.add_argument("--sources", default="off,kernel,proc,base")
    parser.add_argument("--base", help="nivo-watch of a build from before the owner sources")
    parser.add_argument("--ipv6", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("connection_cost.py needs root")
    sources = args.sources.split(",")
    if "base" in sources and not args.base:
        sys.exit("connection_cost.py: the configuration base needs --base")
    for source in sources:
        # A namespace of its own for each: no TIME_WAIT rows of the last flood in its tables.
        namespace = f"ncc-{os.getpid()}-{source}"
        run("ip", "netns", "add", namespace)
        try:
            run(*in_ns(namespace, "ip", "link", "set", "lo", "up"))
            measure(args, source, namespace)
        finally:
            run("ip", "netns", "del", namespace, check=False)
    with open("/proc/loadavg") as load:
        print("load average:", load.read().strip())


if __name__ == "__main__":
    main()
