#!/usr/bin/env python3
"""Shares of bytes charged to the process that moved them: nivo's engine with each owner source beside
nethogs.

The work of tests/capture/attribution_work.py (curl processes, one process with many connections, UDP
one-shot processes, a long download; IPv4 and IPv6) runs in namespace B of a namespace pair of our own,
once under each monitor capturing B's veth end: nivo-watch with --owner-source kernel, nivo-watch with
--owner-source proc, and nethogs in its trace mode (-t, TCP and UDP, totals in bytes). tcpdump on the same
end counts each kind's true bytes. Prints per kind the share of its bytes each monitor charged to the
kind's process, side by side. Needs root. Traffic only between the namespaces it creates; they are
removed at the end.

    attribution.py BUILD_DIR [--scale S] [--monitors kernel,proc,nethogs]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "capture"))
from attribution_work import Tcpdump, Work, SUBNET6, shares, watch_totals  # noqa: E402
from namespace_pair import NamespacePair, stop_process  # noqa: E402

MONITORS = ("kernel", "proc", "nethogs")


def under_monitor(pair, work, workdir, command, name):
    """Runs the work while `command` watches; its output and tcpdump's capture of the same time."""
    dump = Tcpdump(pair, os.path.join(workdir, name + ".pcap"))
    monitor = subprocess.Popen(pair.in_b(*command), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(2)  # the monitor captures
        work.run_all()
        time.sleep(2)  # the last packets are read and charged (nethogs refreshes each second)
        monitor.send_signal(2)
        out, err = monitor.communicate(timeout=60)
    finally:
        stop_process(monitor)
        dump.stop()
    return out, err, dump


def nivo_shares(pair, work, workdir, watch, source):
    command = [watch, "--expand", pair.veth_b, "--seconds", "600", "--process-names", "on", "--owner-source", source]
    out, err, dump = under_monitor(pair, work, workdir, command, source)
    owners = next((line for line in err.splitlines() if line.startswith("owners:")), "(no owners line)")
    return shares(work.kinds(), watch_totals(out, pair.veth_b), dump.bytes_by_port()), owners


def nethogs_totals(output):
    """{program file name: bytes} of nethogs's trace: each process's highest totals (nethogs drops the
    entries of connections it has not seen for a while), summed by program."""
    highest = {}
    for line in output.splitlines():
        parts = line.split("\t")
        if len(parts) != 3 or parts[0].count("/") < 2:
            continue
        program, pid, _ = parts[0].rsplit("/", 2)
        key = (os.path.basename(program), pid)
        highest[key] = max(highest.get(key, 0), float(parts[1]) + float(parts[2]))
    totals = {}
    for (program, _), size in highest.items():
        totals[program] = totals.get(program, 0) + size
    return totals


def nethogs_shares(pair, work, workdir):
    command = ["nethogs", "-t", "-C", "-v", "2", "-d", "1", pair.veth_b]
    out, _, dump = under_monitor(pair, work, workdir, command, "nethogs")
    # nethogs counts a frame's captured length, without the engine's FRAME_ADDITION.
    frames = dump.bytes_by_port(addition=0)
    totals = nethogs_totals(out)
    charged = {program.capitalize(): size for program, size in totals.items()}
    counted = sum(totals.values())
    seen = sum(frames.values()) // 2  # each frame is under both its ports
    return shares(work.kinds(), charged, frames), (f"nethogs {nethogs_version()}: {counted:.0f} bytes counted "
                                                   f"in all, tcpdump's TCP and UDP frames {seen} bytes")


def nethogs_version():
    result = subprocess.run(["nethogs", "-V"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.stdout.strip().split()[-1] if result.stdout.strip() else "(unknown version)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--scale", type=float, default=1.0, help="1: 20 processes or connections per kind")
    parser.add_argument("--monitors", default=",".join(MONITORS))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("attribution.py needs root")
    monitors = [m for m in args.monitors.split(",") if m in MONITORS]
    if "nethogs" in monitors and not shutil.which("nethogs"):
        sys.exit("nethogs is not installed")
    watch = os.path.join(args.build_dir, "tools/nivo-watch/nivo-watch")
    columns, notes = {}, []
    with NamespacePair("nab", "10.213.26") as pair, tempfile.TemporaryDirectory() as workdir:
        reason = pair.add_ipv6(SUBNET6)
        if reason:
            sys.exit("no IPv6 in the namespaces: " + reason)
        work = Work(pair, workdir, args.scale)
        work.start_server()
        try:
            for monitor in monitors:
                if monitor == "nethogs":
                    columns[monitor], note = nethogs_shares(pair, work, workdir)
                else:
                    columns[monitor], note = nivo_shares(pair, work, workdir, watch, monitor)
                notes.append(f"{monitor}: {note}")
        finally:
            work.stop_server()
    headings = {"kernel": "nivo, kernel", "proc": "nivo, /proc", "nethogs": "nethogs -t"}
    print("\n".join(notes))
    print(f"{'work':42}" + "".join(f"{headings[m]:>14}" for m in monitors))
    for row, kind in enumerate(work.kinds()):
        print(f"{kind.label:42}" + "".join(f"{columns[m][row][1] * 100:13.1f}%" for m in monitors))
    with open("/proc/loadavg") as load:
        print("load average:", load.read().strip())


if __name__ == "__main__":
    main()
