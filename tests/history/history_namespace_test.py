#!/usr/bin/env python3
"""nivo's traffic history survives SIGKILL: a killed run loses at most its interval in progress, and the
file is sound after every kill.

nivo runs in namespace A of namespace_pair.py, captures A's veth end and writes its history every
INTERVAL seconds (NIVO_HISTORY_INTERVAL, which only tests shorten from the minute). Each round starts
nivo, makes a burst of HTTP downloads from B, waits a random time and kills nivo with SIGKILL; then
PRAGMA integrity_check must say "ok". tshark on the same interface measures each burst. At the end
`nivo history --by hour --json` (the file of a killed nivo) must hold, over all items of the adapter,
  - at least the bursts that had a whole interval and the sampler's second to be written after them,
  - at most everything that crossed while some nivo ran (nothing counted twice),
each within 1% of tshark's frame lengths + 12 per frame. (All items: a port of the client may name a
part of a download after another service.) The adapters' own totals, from their interface counters, must
lie within the same bounds of the frame lengths alone: A's end, and a second veth pair between A and B
that nivo never expands, crossed by pings in each burst; the latter has no items at all. Then a last nivo
serves the history page to headless chromium, by hour at the panel's width and by day in a wide window;
it must show both adapters' bars and HTTP among the top items. The screenshots land in OUT_DIR. Needs
root; exits 77 (skipped) without it.

    history_namespace_test.py NIVO OUT_DIR
"""
import json
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "capture"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "panel-browser"))
from namespace_pair import FRAME_ADDITION, NamespacePair, Servers, Tshark, finish, run  # noqa: E402
from panel_session import PanelSteps, StepFailed, start_nivo, stop  # noqa: E402

INTERVAL = 2
ROUNDS = 5
# Bytes charged in a second reach the totals at the next tick, and the totals the file at the next
# multiple of the interval.
SETTLED_AFTER = INTERVAL + 1.5


def wait_for_capture(pair, url):
    """The server answers once the --expand of the adapter is done (its first request waits for that)."""
    metrics = url.replace("/?token=", "/metrics?token=")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        out = subprocess.run(pair.in_a("python3", "-c", f"import urllib.request;print(urllib.request.urlopen("
                                                         f"{metrics!r}, timeout=2).read().decode())"),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if pair.veth_a in out.stdout:
            return
        time.sleep(0.3)
    raise AssertionError("nivo's /metrics never showed the adapter")


class NeverExpandedLink:
    """A second veth pair between the namespaces of `pair`; nivo monitors its end in A and never expands it.

    It has the attributes Tshark uses (veth_a, in_a). The pair's namespaces take it with them on leaving."""

    def __init__(self, pair, subnet):
        tag = str(os.getpid())
        self.pair = pair
        self.veth_a, self.veth_b = f"hkc{tag}"[:15], f"hkd{tag}"[:15]
        self.addr_a = subnet + ".1"
        self.in_a = pair.in_a
        run("ip", "link", "add", self.veth_a, "netns", pair.ns_a, "type", "veth", "peer", "name", self.veth_b,
            "netns", pair.ns_b)
        for inside, veth, addr in ((pair.in_a, self.veth_a, self.addr_a), (pair.in_b, self.veth_b, subnet + ".2")):
            run(*inside("ip", "addr", "add", addr + "/24", "dev", veth))
            run(*inside("ip", "link", "set", veth, "up"))

    def make_traffic(self):
        run(*self.pair.in_b("ping", "-c", "8", "-i", "0.2", "-s", "1200", self.addr_a))


def integrity(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return db.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        db.close()


def window_bytes(pcap, windows, addition=FRAME_ADDITION):
    """tshark's bytes (frame length + addition) within each time window."""
    out = run("tshark", "-r", pcap, "-T", "fields", "-e", "frame.time_epoch", "-e", "frame.len").stdout
    totals = [0] * len(windows)
    for line in out.split("\n"):
        if not line.strip():
            continue
        stamp, length = line.split()
        for i, (start, end) in enumerate(windows):
            if start <= float(stamp) <= end:
                totals[i] += int(length) + addition
    return totals


def kept_bytes(rows, adapter, own_total):
    """The history's bytes of the adapter's own total (the row with an empty item) or of its items."""
    return sum(r["receive"] + r["transmit"] for r in rows
               if r["adapter"] == adapter and (r["item"] == "") == own_total)


def check_bounds(name, kept, windows, runs, settled, pcap, addition, failures):
    """At least the settled bursts, at most all that crossed while nivo ran, within 1%."""
    bursts = window_bytes(pcap, windows, addition)
    most = sum(window_bytes(pcap, runs, addition))
    least = sum(b for b, s in zip(bursts, settled) if s)
    print(f"{name}: bursts (tshark) {bursts}; while nivo ran {most}; history {kept}, expected {least}..{most}")
    if not least * 0.99 <= kept <= most * 1.01:
        failures.append(f"{name}: the history holds {kept} bytes, not between {least} and {most}")


def check_history_page(pair, link, nivo, config, workdir, out_dir, failures):
    process, url = start_nivo(pair.in_a(nivo, "--no-browser", "--process-names", "off", "--config", config),
                              os.path.join(workdir, "nivo-page.log"))
    try:
        with PanelSteps(pair.in_a()) as steps:
            steps("open", url=url)
            for by, width in (("hour", 380), ("day", 1100)):
                picture = os.path.join(out_dir, f"history-{by}.png")
                shown = steps("history", by=by, width=width, path=picture)
                print(f"history page by {by} at {width} px:", shown, "screenshot:", picture)
                for adapter in (pair.veth_a, link.veth_a):
                    if adapter not in shown["adapters"] or not sum(shown["totals"].get(adapter, [])):
                        failures.append(f"the history page by {by} has no bars of {adapter}: {shown}")
                if any(row[0] == link.veth_a for row in shown["top"]):
                    failures.append(f"the never expanded {link.veth_a} has items: {shown['top']}")
                if by == "day" and not any(row[:2] == [pair.veth_a, "HTTP"] for row in shown["top"]):
                    failures.append(f"the history page's top items lack HTTP: {shown['top']}")
                if shown["problem"]:
                    failures.append(f"the history page reports {shown['problem']}")
    except StepFailed as failure:
        failures.append(str(failure))
    finally:
        stop(process)


def main():
    nivo, out_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    if os.geteuid() != 0:
        print("skipped: needs root for the network namespaces")
        return 77
    failures = []
    rng = random.Random(int(os.environ.get("NIVO_TEST_SEED", time.time())))
    with NamespacePair("hk", "10.213.97") as pair, tempfile.TemporaryDirectory() as workdir, \
            Servers(pair, workdir):
        config = os.path.join(workdir, "config")
        database = os.path.join(config, "history.sqlite")
        pcap = os.path.join(workdir, "traffic.pcap")
        link = NeverExpandedLink(pair, "10.213.98")
        link_pcap = os.path.join(workdir, "link.pcap")
        env = dict(os.environ, NIVO_HISTORY_INTERVAL=str(INTERVAL))
        windows, runs, settled = [], [], []
        with Tshark(pair, pcap) as tshark, Tshark(link, link_pcap) as link_tshark:
            for round_number in range(ROUNDS):
                log = os.path.join(workdir, f"nivo-{round_number}.log")
                command = pair.in_a("env", f"NIVO_HISTORY_INTERVAL={INTERVAL}", nivo, "--no-browser",
                                    "--process-names", "off", "--config", config, "--expand", pair.veth_a)
                started = time.time()
                process, url = start_nivo(command, log)
                try:
                    wait_for_capture(pair, url)
                    start = time.time()
                    pair.make_traffic(downloads=2, datagrams=0, pings=0)
                    link.make_traffic()
                    end = time.time() + 0.3
                    wait = rng.uniform(0, 2.5 * INTERVAL)
                    time.sleep(wait)
                    windows.append((start - 0.2, end))
                    settled.append(wait >= SETTLED_AFTER)
                finally:
                    process.kill()  # SIGKILL
                    process.wait()
                    runs.append((started, time.time()))
                check = integrity(database)
                with open(log) as text:
                    output = text.read()
                print(f"round {round_number}: killed {wait:.2f} s after the burst; integrity_check: {check}")
                if check != "ok":
                    failures.append(f"round {round_number}: integrity_check says {check}")
                if "history is off" in output:
                    failures.append(f"round {round_number}: {output.strip()}")
            time.sleep(1)
            tshark.stop()
            link_tshark.stop()
        shown = subprocess.run([nivo, "history", "--by", "hour", "--json", "--config", config],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        if shown.returncode != 0:
            failures.append(f"nivo history failed: {shown.stderr}")
            rows = []
        else:
            rows = json.loads(shown.stdout)
        for row in rows:
            if set(row) != {"period", "adapter", "item", "receive", "transmit"}:
                failures.append(f"a row of nivo history --json is {row}")
        print(f"settled: {settled}")
        for name, adapter, own_total, capture, addition in (
                (f"items of {pair.veth_a}", pair.veth_a, False, pcap, FRAME_ADDITION),
                (f"own total of {pair.veth_a}", pair.veth_a, True, pcap, 0),
                (f"own total of never expanded {link.veth_a}", link.veth_a, True, link_pcap, 0)):
            check_bounds(name, kept_bytes(rows, adapter, own_total), windows, runs, settled, capture, addition,
                         failures)
        if kept_bytes(rows, link.veth_a, False):
            failures.append(f"the never expanded {link.veth_a} has items in the history")
        if not any(settled) or all(settled):
            print("note: this run's random waits were all on one side of the bound")
        check_history_page(pair, link, nivo, config, workdir, out_dir, failures)
    return finish("history namespace check", failures)


if __name__ == "__main__":
    sys.exit(main())
