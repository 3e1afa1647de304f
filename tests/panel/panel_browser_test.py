#!/usr/bin/env python3
"""nivo end to end: its live panel page in headless chromium, and its /metrics against tshark.

nivo runs in namespace A of namespace_pair.py and captures A's veth end; chromium (through
tools/panel-browser/panel_steps.mjs) runs there too, since the page is served on A's loopback. Between
the namespaces flow HTTP, DNS-port UDP and ping. Checked in order:
  - the adapter's row shows download and upload rates (from the counters, before any capture);
  - a click on its header expands it, and the flows' item rows HTTP, DNS and Ping appear;
  - each item's receive + transmit total in /metrics equals tshark's frame lengths + 12 per frame
    of the same flow on the same interface, within 1%;
  - a double click on an item asks "你想隐藏<item>流量？"; Yes hides its row, the configuration page
    lists it, and its Delete brings the row back;
  - the alternative style switches the page; a screenshot of each style lands in OUT_DIR.
Needs root for the namespaces; exits 77 (skipped) without it.

    panel_browser_test.py NIVO OUT_DIR
"""
import json
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "capture"))
from namespace_pair import NamespacePair, Servers, Tshark, close_enough, stop_process  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STEPS = os.path.join(ROOT, "tools", "panel-browser", "panel_steps.mjs")
FIRST_LINE = re.compile(r"^Nivo: (http://127\.0\.0\.1:\d+/\?token=[^\s&]+)$")
ITEMS = ("HTTP", "DNS", "Ping")
HIDDEN_ITEM = "DNS"
STEP_TIMEOUT = 30


class StepFailed(AssertionError):
    pass


class PanelSteps:
    """panel_steps.mjs in namespace A: one JSON step out, one JSON answer back."""

    def __init__(self, pair):
        self.process = subprocess.Popen(pair.in_a("node", STEPS), cwd=os.path.dirname(STEPS), text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.answers.put(line)
        self.answers.put(None)

    def __call__(self, step, **args):
        self.process.stdin.write(json.dumps({"step": step, **args}) + "\n")
        self.process.stdin.flush()
        try:
            line = self.answers.get(timeout=STEP_TIMEOUT)
        except queue.Empty:
            raise StepFailed(f"step {step}: no answer in {STEP_TIMEOUT} s") from None
        if line is None:
            raise StepFailed(f"step {step}: the browser driver ended")
        answer = json.loads(line)
        if not answer.pop("ok"):
            raise StepFailed(f"step {step}: {answer['error']}")
        return answer

    def close(self):
        try:
            self("quit")
        finally:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                stop_process(self.process)


def start_nivo(pair, nivo, workdir):
    """nivo in namespace A with process names off (items are named after services); returns it and its URL."""
    log_path = os.path.join(workdir, "nivo.log")
    log = open(log_path, "w")
    process = subprocess.Popen(pair.in_a(nivo, "--no-browser", "--process-names", "off",
                                         "--config", os.path.join(workdir, "config")),
                               stdout=log, stderr=subprocess.STDOUT, text=True)
    log.close()
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and process.poll() is None:
        with open(log_path) as lines:
            first = lines.readline()
        if first.endswith("\n"):
            match = FIRST_LINE.match(first.rstrip("\n"))
            if not match:
                raise AssertionError(f"nivo's first line is {first!r}")
            return process, match.group(1)
        time.sleep(0.1)
    stop_process(process)
    with open(log_path) as lines:
        raise AssertionError(f"nivo printed no address; its output: {lines.read()!r}")


METRIC = re.compile(r'^nivo_item_(receive|transmit)_bytes_total\{adapter="([^"]*)",item="([^"]*)"\} (\d+)$')


def item_totals(metrics_text, adapter):
    """Receive + transmit bytes of each item of the adapter in /metrics."""
    totals = {}
    for line in metrics_text.splitlines():
        match = METRIC.match(line)
        if match and (match.group(2) == adapter or match.group(2).startswith(adapter + " ")):
            totals[match.group(3)] = totals.get(match.group(3), 0) + int(match.group(4))
    return totals


def check_rates_and_expand(pair, steps, failures):
    """Rates on the adapter's row come from the interface counters while ping runs; then it expands."""
    ping = subprocess.Popen(pair.in_b("ping", "-c", "20", "-i", "0.2", pair.addr_a), stdout=subprocess.DEVNULL)
    try:
        row = steps("adapterRates", adapter=pair.veth_a, timeoutMs=6000)["row"]
        print("adapter row:", row)
    finally:
        ping.wait(timeout=10)
    time.sleep(1)  # the last echo reply has crossed before the capture starts
    print("expanded:", steps("expand", adapter=pair.veth_a)["row"])


def check_totals_against_tshark(pair, steps, workdir, failures):
    with Tshark(pair, os.path.join(workdir, "capture.pcap")) as tshark:
        pair.make_traffic()
        shown = steps("items", names=list(ITEMS), timeoutMs=8000)["items"]
        print("item rows:", shown)
        time.sleep(1)  # nothing is in flight when tshark stops
        tshark.stop()
        expected = tshark.flow_bytes()
    charged = item_totals(steps("metrics")["text"], pair.veth_a)
    print("/metrics:", charged, "tshark:", expected)
    for item in ITEMS:
        if not close_enough(charged.get(item, 0), expected[item]):
            failures.append(f"{item}: /metrics {charged.get(item, 0)}, tshark {expected[item]}")


def check_hide_and_unhide(steps, failures):
    question = steps("hide", item=HIDDEN_ITEM)["question"]
    if question != f"你想隐藏{HIDDEN_ITEM}流量？":
        failures.append(f"the hide question is {question!r}")
    hidden = steps("configHidden")["hidden"]
    if HIDDEN_ITEM not in hidden:
        failures.append(f"the configuration page lists {hidden} as hidden, not {HIDDEN_ITEM}")
    steps("unhide", item=HIDDEN_ITEM)
    steps("items", names=[HIDDEN_ITEM], timeoutMs=5000)


def check_styles(steps, out_dir, failures):
    normal = steps("rows")["background"]
    steps("screenshot", path=os.path.join(out_dir, "panel.png"))
    alternative = steps("style", alternative=True)["background"]
    steps("screenshot", path=os.path.join(out_dir, "panel-alt.png"))
    print("page background:", normal, "alternative style:", alternative)
    if normal != "rgb(255, 255, 255)" or alternative != "rgb(0, 24, 89)":
        failures.append(f"page backgrounds {normal} and {alternative}, not white and #001859")


def main():
    nivo, out_dir = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: needs root for the network namespaces")
        return 77
    os.makedirs(out_dir, exist_ok=True)
    failures = []
    with NamespacePair("ne", "10.213.99") as pair, tempfile.TemporaryDirectory() as workdir, \
            Servers(pair, workdir):
        nivo_process, url = start_nivo(pair, nivo, workdir)
        steps = PanelSteps(pair)
        try:
            steps("open", url=url)
            check_rates_and_expand(pair, steps, failures)
            check_totals_against_tshark(pair, steps, workdir, failures)
            check_hide_and_unhide(steps, failures)
            check_styles(steps, out_dir, failures)
        except StepFailed as failure:
            failures.append(str(failure))
        finally:
            steps.close()
            stop_process(nivo_process)
            with open(os.path.join(workdir, "nivo.log")) as log:
                print("nivo's output:", log.read().strip())
    for failure in failures:
        print("FAILED:", failure)
    print("panel browser check:", "FAILED" if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
