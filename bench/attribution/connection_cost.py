#!/usr/bin/env python3
"""CPU that a flood of short TCP connections from one process costs nivo-watch, per owner source.

In a network namespace of our own, one process connects to a local listener, sends a byte and closes, at
the given rate, for 10 s, while nivo-watch captures the namespace's loopback (expanded, process names on).
Prints, per owner source, the connections made and nivo-watch's CPU time over the flood as % of a core.
Needs root. Traffic only on the loopback of the namespace it creates; it is removed at the end.

    connection_cost.py NIVO_WATCH [--rate N] [--sources off,kernel,proc]   (off: process names off)
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "capture"))
sys.path.insert(0, os.path.join(HERE, "..", "watch_footprint"))
from footprint import cpu_seconds  # noqa: E402
from namespace_pair import in_ns, run, stop_process  # noqa: E402

SECONDS = 10
PORT = 47000

LISTENER = r"""
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(4096)
while True:
    c, _ = s.accept()
    c.close()
"""

# At most `rate` connections a second, fewer where the machine cannot keep up; prints the number made.
CLIENT = r"""
import socket, sys, time
port, rate, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
made, start = 0, time.monotonic()
while True:
    elapsed = time.monotonic() - start
    if elapsed >= seconds:
        break
    if made >= rate * elapsed:
        time.sleep(0.001)
        continue
    c = socket.create_connection(("127.0.0.1", port))
    c.send(b"x")
    c.close()
    made += 1
print(made)
"""


def flood(namespace, watch_pid, rate):
    cpu_before, started = cpu_seconds(watch_pid), time.monotonic()
    made = int(run(*in_ns(namespace, "python3", "-c", CLIENT, str(PORT), str(rate), str(SECONDS))).stdout)
    wall = time.monotonic() - started
    return made, cpu_seconds(watch_pid) - cpu_before, wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("watch")
    parser.add_argument("--rate", type=int, default=10000)
    parser.add_argument("--sources", default="off,kernel,proc")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("connection_cost.py needs root")
    namespace = f"ncc-{os.getpid()}"
    run("ip", "netns", "add", namespace)
    listener = None
    try:
        run(*in_ns(namespace, "ip", "link", "set", "lo", "up"))
        listener = subprocess.Popen(in_ns(namespace, "python3", "-c", LISTENER, str(PORT)))
        time.sleep(1)
        for source in args.sources.split(","):
            # "off": process names off, the capture's own cost.
            names = ["--process-names", "off"] if source == "off" else ["--process-names", "on", "--owner-source", source]
            watch = subprocess.Popen(in_ns(namespace, args.watch, "--expand", "lo", "--seconds", "600", *names),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                time.sleep(3)  # started and capturing
                made, cpu, wall = flood(namespace, watch.pid, args.rate)
                watch.send_signal(2)
                _, err = watch.communicate(timeout=30)
            finally:
                stop_process(watch)
            owners = next((line for line in err.splitlines() if line.startswith("owners:")), "(no owners line)")
            print(f"{source:6} {made / wall:6.0f} connections/s ({made} in {wall:.1f} s): nivo-watch "
                  f"{100 * cpu / wall:.1f}% of a core ({cpu:.2f} s CPU, {1e6 * cpu / max(made, 1):.1f} us per "
                  f"connection) | {owners}")
    finally:
        if listener:
            stop_process(listener)
        run("ip", "netns", "del", namespace, check=False)
    with open("/proc/loadavg") as load:
        print("load average:", load.read().strip())


if __name__ == "__main__":
    main()
