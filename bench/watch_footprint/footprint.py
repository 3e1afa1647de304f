#!/usr/bin/env python3
"""Footprint of the Linux engine: nivo-watch, and nivo with its panel open in a headless chromium.

1. Idle: the program runs with no adapter expanded (nivo with one page open); CPU time it used over a
   window of N seconds, read from /proc after it settled, and its resident memory (now and peak).
2. Load: two network namespaces of our own joined by a veth pair; the program in A captures its veth end
   (expanded; nivo with one page open on it) while nivo-udp-load in B sends UDP to A at the given rate
   for 10 s. Packets the program charged to the flood's item (the item that received most) against those
   sent, libpcap's own counts where the program prints them (nivo-watch), and the CPU time it used per
   million packets over the flood.
Each figure of nivo is printed beside nivo-watch's, with the ratio. Needs root. Traffic only between the
namespaces this script creates; they are removed at the end.

    footprint.py BUILD_DIR [--idle-seconds N] [--rate PPS] [--process-names on|off] [--only watch|nivo]
                 [--owner-source auto|kernel|proc]   (nivo-watch's owner source, to compare them)
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "capture"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "panel-browser"))
from namespace_pair import FRAME_ADDITION, NamespacePair, run  # noqa: E402
from panel_session import PanelSteps, free_port, start_nivo, stop  # noqa: E402

PAYLOAD = 64
FLOOD_SECONDS = 10
# An Ethernet frame of one flood datagram, as the engine charges it.
CHARGED_PER_DATAGRAM = 14 + 20 + 8 + PAYLOAD + FRAME_ADDITION
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
ITEM_RECEIVE = re.compile(r'^nivo_item_receive_bytes_total\{adapter="([^"]*)",item="[^"]*"\} (\d+)$')


def cpu_seconds(pid):
    """User and system time of the process so far (all its threads)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def run_seconds(pid):
    """Time on a CPU of the process's threads so far, from the scheduler's own accounting (nanoseconds),
    where the user and system times are sampled at ticks of 10 ms: at idle a program runs a few hundred
    microseconds a second, so a minute holds only a handful of ticks."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except OSError:
            pass  # a thread that just ended
    return total / 1e9


def resident_mib(pid):
    """Resident memory now and at its peak."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024
    return values["VmRSS"], values["VmHWM"]


class Figures(dict):
    def show(self, label, fmt):
        print(f"{label}: " + fmt.format(**self))


def measure_idle(pid, seconds):
    time.sleep(3)  # start-up is not idling
    cpu_before, run_before, started = cpu_seconds(pid), run_seconds(pid), time.monotonic()
    time.sleep(seconds)
    cpu, run, wall = cpu_seconds(pid) - cpu_before, run_seconds(pid) - run_before, time.monotonic() - started
    rss, peak = resident_mib(pid)
    return Figures(core_percent=100 * cpu / wall, cpu=cpu, run_percent=100 * run / wall, run=run, wall=wall,
                   rss=rss, peak=peak)


def idle_watch(build, seconds):
    watch = subprocess.Popen([build.watch, "--seconds", str(seconds + 10), *build.watch_options],
                             stdout=subprocess.DEVNULL)
    try:
        return measure_idle(watch.pid, seconds)
    finally:
        stop(watch)


def idle_nivo(build, seconds, workdir):
    command = [build.nivo, "--no-browser", "--listen", f"127.0.0.1:{free_port()}",
               "--config", os.path.join(workdir, "config-idle")]
    nivo, url = start_nivo(command, os.path.join(workdir, "nivo-idle.log"))
    try:
        with PanelSteps() as steps:
            steps("open", url=url)
            return measure_idle(nivo.pid, seconds)
    finally:
        stop(nivo)


def prepare_flood(pair):
    # A static neighbour entry, so the flood needs no address resolution.
    mac = run(*pair.in_a("cat", f"/sys/class/net/{pair.veth_a}/address")).stdout.strip()
    run(*pair.in_b("ip", "neigh", "add", pair.addr_a, "lladdr", mac, "dev", pair.veth_b))
    # Datagrams to a closed port are dropped quietly rather than answered.
    run(*pair.in_a("sysctl", "-q", "net.ipv4.icmp_ratelimit=1000"))


def flood(pair, build, pid, rate):
    """Sends the flood and returns the number sent and the CPU time the process used meanwhile."""
    time.sleep(2)  # the capture runs
    cpu_before = cpu_seconds(pid)
    report = run(*pair.in_b(build.load, pair.addr_a, "9", str(PAYLOAD), str(rate), str(FLOOD_SECONDS))).stdout
    time.sleep(1)  # the last packets are charged
    cpu = cpu_seconds(pid) - cpu_before
    sent = int(re.match(r"sent (\d+)", report).group(1))
    return sent, cpu


def loaded_figures(sent, charged, cpu):
    return Figures(sent=sent, charged=charged, missing=sent - charged, cpu=cpu,
                   per_million=cpu / max(charged, 1) * 1e6)


def loaded_watch(pair, build, rate, process_names):
    watch = subprocess.Popen(pair.in_a(build.watch, "--expand", pair.veth_a, "--seconds",
                                       str(FLOOD_SECONDS + 6), "--process-names", process_names,
                                       *build.watch_options),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        sent, cpu = flood(pair, build, watch.pid, rate)
        out, _ = watch.communicate(timeout=60)
    finally:
        stop(watch)
    received = dropped = flood_bytes = 0
    for line in out.splitlines():
        parts = line.split("\t")
        if parts[0] == "CAPTURE" and parts[1] == pair.veth_a:
            received, dropped = int(parts[2]), int(parts[3])
        if parts[0] == "TOTAL" and parts[1] == pair.veth_a:
            flood_bytes = max(flood_bytes, int(parts[3]))
    figures = loaded_figures(sent, flood_bytes // CHARGED_PER_DATAGRAM, cpu)
    figures.update(received=received, dropped=dropped)
    return figures


def loaded_nivo(pair, build, rate, process_names, workdir):
    nivo, url = start_nivo(pair.in_a(build.nivo, "--no-browser", "--expand", pair.veth_a, "--process-names",
                                     process_names, "--config", os.path.join(workdir, "config-load")),
                           os.path.join(workdir, "nivo-load.log"))
    try:
        with PanelSteps(pair.in_a()) as steps:
            steps("open", url=url)
            sent, cpu = flood(pair, build, nivo.pid, rate)
            metrics = steps("metrics")["text"]
    finally:
        stop(nivo)
    flood_bytes = 0
    for line in metrics.splitlines():
        match = ITEM_RECEIVE.match(line)
        if match and match.group(1).split(" ")[0] == pair.veth_a:
            flood_bytes = max(flood_bytes, int(match.group(2)))
    return loaded_figures(sent, flood_bytes // CHARGED_PER_DATAGRAM, cpu)


class Build:
    def __init__(self, build_dir):
        self.watch = os.path.join(build_dir, "tools/nivo-watch/nivo-watch")
        self.load = os.path.join(build_dir, "tools/nivo-udp-load/nivo-udp-load")
        self.nivo = os.path.join(build_dir, "bin/nivo")
        self.watch_options = []


def ratio(a, b):
    return f"{a / b:.2f}" if b else "n/a"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--rate", type=int, default=200000)
    parser.add_argument("--process-names", choices=("on", "off"), default="on")
    parser.add_argument("--only", choices=("watch", "nivo"))
    parser.add_argument("--owner-source", choices=("auto", "kernel", "proc"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("footprint.py needs root")
    build = Build(args.build_dir)
    if args.owner_source:
        build.watch_options = ["--owner-source", args.owner_source]
    programs = [p for p in ("watch", "nivo") if args.only in (None, p)]
    idle_fmt = ("{run_percent:.3f}% of a core ({run:.3f} s on a CPU in {wall:.1f} s; ticks sampled: "
                "{core_percent:.3f}%), resident {rss:.1f} MiB (peak {peak:.1f})")
    load_fmt = ("sent {sent}, charged {charged} (missing {missing}); CPU {cpu:.2f} s = "
                "{per_million:.2f} s per million packets")
    idle, loaded = {}, {}
    with tempfile.TemporaryDirectory() as workdir:
        if "watch" in programs:
            idle["watch"] = idle_watch(build, args.idle_seconds)
            idle["watch"].show("idle nivo-watch", idle_fmt)
        if "nivo" in programs:
            idle["nivo"] = idle_nivo(build, args.idle_seconds, workdir)
            idle["nivo"].show("idle nivo, one page open", idle_fmt)
        with NamespacePair("nf", "10.213.88") as pair:
            prepare_flood(pair)
            if "watch" in programs:
                loaded["watch"] = loaded_watch(pair, build, args.rate, args.process_names)
                loaded["watch"].show("load nivo-watch",
                                     load_fmt + "; libpcap received {received}, dropped {dropped}")
            if "nivo" in programs:
                loaded["nivo"] = loaded_nivo(pair, build, args.rate, args.process_names, workdir)
                loaded["nivo"].show("load nivo, expanded, one page open", load_fmt)
    if len(programs) == 2:
        print(f"nivo / nivo-watch: idle CPU {ratio(idle['nivo']['run_percent'], idle['watch']['run_percent'])} "
              f"({idle['nivo']['run_percent'] - idle['watch']['run_percent']:+.3f} points of a core), "
              f"resident {ratio(idle['nivo']['rss'], idle['watch']['rss'])}; "
              f"CPU per packet under load {ratio(loaded['nivo']['per_million'], loaded['watch']['per_million'])}")


if __name__ == "__main__":
    main()
