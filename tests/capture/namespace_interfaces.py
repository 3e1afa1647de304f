#!/usr/bin/env python3
"""nivo follows interfaces that come and go, in its page (headless chromium) and in /metrics.

nivo runs in namespace A of namespace_pair.py with `--expand all`, so it starts with A's veth end (and
loopback). Then, in order:
  - a second veth pair is made between A and B (addressed and switched on): A's end appears in the page
    and in /metrics within 2 s, is expanded, and the pings B sends to it are charged to its "Ping" item
    exactly (each frame its length plus 12 bytes);
  - A's end is set down (not deleted): its title in the page says "(interface is down)" within 2 s; a
    screenshot of the panel then lands in OUT_DIR;
  - it is switched on again: the reason leaves the title and the next pings are charged in full;
  - the pair is deleted: A's end leaves the page and /metrics within 2 s.
Traffic goes only between our own namespaces; they are removed on leaving. Needs root; exits 77
(skipped) without it.

    namespace_interfaces.py NIVO OUT_DIR
"""
import os
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "..", "..", "tools", "panel-browser")
sys.path.insert(0, DRIVER)
from namespace_pair import NamespacePair, finish, run  # noqa: E402
from panel_session import browser_test_blocker, PanelSteps, StepFailed, start_nivo, stop_and_show  # noqa: E402

FOLLOW_SECONDS = 2  # how soon a change of the interfaces shows
PINGS = 5
PING_FRAME = 14 + 20 + 8 + 56 + 12  # an IPv4 echo of 56 data bytes as a frame, plus 12
DOWN = "(interface is down)"
ITEM_METRIC = re.compile(r'^nivo_item_(receive|transmit)_bytes_total\{adapter="([^"]*)",item="([^"]*)"\} (\d+)$')
ADAPTER_METRIC = re.compile(r'^nivo_adapter_receive_bytes_total\{adapter="([^"]*)"\}')


def row_of(shown, adapter):
    """The adapter's row in the page (its text is the name, the address and any reason), or None."""
    return next((o for o in shown["objects"] if o["name"] == adapter or o["name"].startswith(adapter + " ")), None)


def metric_adapters(steps):
    return {m.group(1) for m in map(ADAPTER_METRIC.match, steps("metrics")["text"].splitlines()) if m}


def ping_bytes(steps, adapter):
    """(receive, transmit) of the adapter's "Ping" item in /metrics."""
    totals = {"receive": 0, "transmit": 0}
    for match in map(ITEM_METRIC.match, steps("metrics")["text"].splitlines()):
        if match and match.group(2) == adapter and match.group(3) == "Ping":
            totals[match.group(1)] = int(match.group(4))
    return totals["receive"], totals["transmit"]


def wait_until(what, test, seconds):
    """Polls test() until it returns a truthy value; returns it with the seconds it took, or raises."""
    began = time.monotonic()
    while True:
        found = test()
        elapsed = time.monotonic() - began
        if found:
            return found, elapsed
        if elapsed > seconds:
            raise StepFailed(f"{what}: not within {seconds} s")
        time.sleep(0.1)


def expect_within(failures, what, elapsed, seconds=FOLLOW_SECONDS):
    print(f"  {what}: after {elapsed:.2f} s")
    if elapsed > seconds:
        failures.append(f"{what} after {elapsed:.2f} s, more than {seconds} s")


def ping(pair, address):
    run(*pair.in_b("ping", "-c", str(PINGS), "-i", "0.2", "-W", "2", address))
    time.sleep(1.5)  # the last reply has been captured and its second completed


def expect_pings_charged(failures, steps, adapter, before, what):
    got = ping_bytes(steps, adapter)
    charged = (got[0] - before[0], got[1] - before[1])
    expected = (PINGS * PING_FRAME, PINGS * PING_FRAME)
    print(f"  {what}: Ping (down, up) {charged}" + ("" if charged == expected else f", expected {expected}"))
    if charged != expected:
        failures.append(f"{what}: Ping charged {charged}, expected {expected}")
    return got


def follow_second_pair(pair, steps, out_dir, failures):
    tag = str(os.getpid())
    end_a, end_b = f"ni2a{tag}"[:15], f"ni2b{tag}"[:15]
    addr_a, addr_b = "10.216.2.1", "10.216.2.2"
    rows = lambda: steps("rows")  # noqa: E731

    print("a second veth pair made after start:")
    run("ip", "link", "add", end_a, "netns", pair.ns_a, "type", "veth", "peer", "name", end_b, "netns", pair.ns_b)
    for ns, end, address in ((pair.ns_a, end_a, addr_a), (pair.ns_b, end_b, addr_b)):
        run("ip", "netns", "exec", ns, "ip", "addr", "add", address + "/24", "dev", end)
        run("ip", "netns", "exec", ns, "ip", "link", "set", end, "up")
    made = time.monotonic()
    _, in_page = wait_until(f"{end_a} in the page", lambda: row_of(rows(), end_a), 10)
    expect_within(failures, f"{end_a} in the page", in_page)
    wait_until(f"{end_a} in /metrics", lambda: end_a in metric_adapters(steps), 10)
    expect_within(failures, f"{end_a} in /metrics", time.monotonic() - made)
    wait_until(f"{end_a} expanded", lambda: row_of(rows(), end_a)["title"] == "Click to collapse", 10)
    ping(pair, addr_a)
    counted = expect_pings_charged(failures, steps, end_a, (0, 0), "pings to the new interface")

    print("set down, not deleted:")
    run(*pair.in_a("ip", "link", "set", end_a, "down"))
    _, shown_after = wait_until("the reason in the title", lambda: DOWN in row_of(rows(), end_a)["name"], 10)
    expect_within(failures, "the reason in the title", shown_after)
    print("  row:", row_of(rows(), end_a))
    picture = os.path.join(out_dir, "interface-down.png")
    steps("screenshot", path=picture)
    print("  screenshot:", picture)

    print("switched on again:")
    run(*pair.in_a("ip", "link", "set", end_a, "up"))
    _, cleared_after = wait_until("the reason gone", lambda: DOWN not in row_of(rows(), end_a)["name"], 10)
    expect_within(failures, "the reason gone from the title", cleared_after)
    ping(pair, addr_a)
    expect_pings_charged(failures, steps, end_a, counted, "pings after it came up")

    print("the pair deleted:")
    run(*pair.in_a("ip", "link", "del", end_a))
    deleted = time.monotonic()
    _, left_page = wait_until(f"{end_a} gone from the page", lambda: not row_of(rows(), end_a), 10)
    expect_within(failures, f"{end_a} gone from the page", left_page)
    wait_until(f"{end_a} gone from /metrics", lambda: end_a not in metric_adapters(steps), 10)
    expect_within(failures, f"{end_a} gone from /metrics", time.monotonic() - deleted)
    if not row_of(rows(), pair.veth_a):
        failures.append(f"the first veth {pair.veth_a} left the page too")


def main():
    nivo, out_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    blocker = browser_test_blocker()
    if blocker is not None:
        return blocker
    os.makedirs(out_dir, exist_ok=True)
    failures = []
    with NamespacePair("ni", "10.216.1") as pair, tempfile.TemporaryDirectory() as workdir:
        log_path = os.path.join(workdir, "nivo.log")
        process, url = start_nivo(pair.in_a(nivo, "--no-browser", "--expand", "all", "--process-names", "off",
                                            "--config", os.path.join(workdir, "config")), log_path)
        try:
            with PanelSteps(pair.in_a()) as steps:
                try:
                    shown = steps("open", url=url)
                    print("at start:", [o["name"] for o in shown["objects"]])
                    if not row_of(shown, pair.veth_a):
                        failures.append(f"the first veth {pair.veth_a} is not in the page at start")
                    follow_second_pair(pair, steps, out_dir, failures)
                except StepFailed as failure:
                    failures.append(str(failure))
        finally:
            stop_and_show(process, log_path)
    return finish("namespace interfaces check", failures)


if __name__ == "__main__":
    sys.exit(main())
