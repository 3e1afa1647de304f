#!/usr/bin/env python3
"""nivo end to end: its live panel page in headless chromium, and its /metrics against tshark.

nivo runs in namespace A of namespace_pair.py and captures A's veth end; chromium (through
tools/panel-browser/panel_steps.mjs) runs there too, since the page is served on A's loopback. Between
the namespaces flow HTTP, DNS-port UDP and ping. Checked in order:
  - the adapter's row shows download and upload rates (from the counters, before any capture);
  - a click on its header expands it, and the flows' item rows HTTP, DNS and Ping appear;
  - each item's receive + transmit total in /metrics equals tshark's frame lengths + 12 per frame
    of the same flow on the same interface, within 1%;
  - a double click on an item asks "你想隐藏<item>流量？"; No keeps it, Yes hides its row and saves it
    under the configuration folder, the configuration page lists it, and its Delete there brings the
    row back;
  - the alternative style switches the page; a screenshot of each style lands in OUT_DIR;
  - a second nivo run as nobody, without CAP_NET_RAW, still shows the adapter's row; a click on its
    header leaves it collapsed and tells why in the page's notice line, with no dialog.
Needs root for the namespaces; exits 77 (skipped) without it.

    panel_browser_test.py NIVO OUT_DIR
"""
import os
import pwd
import re
import secrets
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "..", "..", "tools", "panel-browser")
sys.path.insert(0, os.path.join(HERE, "..", "capture"))
sys.path.insert(0, DRIVER)
from namespace_pair import NamespacePair, Servers, Tshark, close_enough, finish  # noqa: E402
from panel_session import browser_test_blocker, PanelSteps, StepFailed, start_nivo, stop_and_show  # noqa: E402

ITEMS = ("HTTP", "DNS", "Ping")
HIDDEN_ITEM = "DNS"
NO_RIGHTS_NOTICE = ("无法初始化网络嗅探系统。需要管理员权限。"
                    " (nivo: capturing needs root or the CAP_NET_RAW capability)")
FREE_PORT = "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"


METRIC = re.compile(r'^nivo_item_(receive|transmit)_bytes_total\{adapter="([^"]*)",item="([^"]*)"\} (\d+)$')


def item_totals(metrics_text, adapter):
    """Receive + transmit bytes of each item of the adapter in /metrics."""
    totals = {}
    for line in metrics_text.splitlines():
        match = METRIC.match(line)
        if match and (match.group(2) == adapter or match.group(2).startswith(adapter + " ")):
            totals[match.group(3)] = totals.get(match.group(3), 0) + int(match.group(4))
    return totals


def check_rates_and_expand(pair, steps):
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


def saved_settings(config_dir):
    # Only the settings file: the traffic history beside it holds every item's name once its first
    # minute is written.
    path = os.path.join(config_dir, "nivo.ini")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as settings:
        return settings.read()


def check_hide_and_unhide(steps, config_dir, failures):
    steps("hide", item=HIDDEN_ITEM, accept=False)  # No keeps the row
    if HIDDEN_ITEM in saved_settings(config_dir):
        failures.append(f"{HIDDEN_ITEM} was saved as hidden although the answer was No")
    question = steps("hide", item=HIDDEN_ITEM)["question"]
    if question != f"你想隐藏{HIDDEN_ITEM}流量？":
        failures.append(f"the hide question is {question!r}")
    if HIDDEN_ITEM not in saved_settings(config_dir):
        failures.append(f"{HIDDEN_ITEM} is not saved as hidden under {config_dir}")
    hidden = steps("configHidden")["hidden"]
    if hidden != [HIDDEN_ITEM]:
        failures.append(f"the configuration page lists {hidden} as hidden, not {HIDDEN_ITEM}")
    steps("unhide", item=HIDDEN_ITEM)  # waits for the item's row on the panel
    if HIDDEN_ITEM in saved_settings(config_dir):
        failures.append(f"{HIDDEN_ITEM} is still saved as hidden after Delete")


def check_styles(steps, out_dir, failures):
    pictures = [os.path.join(out_dir, name) for name in ("panel.png", "panel-alt.png")]
    for picture in pictures:
        if os.path.exists(picture):
            os.remove(picture)
    normal = steps("rows")["background"]
    steps("screenshot", path=pictures[0])
    alternative = steps("style", alternative=True)["background"]
    steps("screenshot", path=pictures[1])
    print("page background:", normal, "alternative style:", alternative)
    if normal != "rgb(255, 255, 255)" or alternative != "rgb(0, 24, 89)":
        failures.append(f"page backgrounds {normal} and {alternative}, not white and #001859")
    for picture in pictures:
        if not os.path.isfile(picture) or os.path.getsize(picture) == 0:
            failures.append(f"no screenshot {picture}")
        else:
            print("screenshot:", picture)


def check_without_capture_rights(pair, nivo, steps, failures):
    """nivo run by nobody with no capabilities at all, its own configuration folder, port and token."""
    user = pwd.getpwnam("nobody")
    with tempfile.TemporaryDirectory() as home:
        os.chown(home, user.pw_uid, user.pw_gid)
        token_file = os.path.join(home, "token")
        with open(token_file, "w") as token:
            token.write(secrets.token_urlsafe(24))
        os.chown(token_file, user.pw_uid, user.pw_gid)
        os.chmod(token_file, 0o600)
        port = subprocess.check_output(pair.in_a(sys.executable, "-c", FREE_PORT), text=True).strip()
        command = pair.in_a("setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                            "--inh-caps=-all", "--bounding-set=-all",
                            nivo, "--no-browser", "--config", os.path.join(home, "config"),
                            "--listen", f"127.0.0.1:{port}", "--token-file", token_file)
        log_path = os.path.join(home, "nivo.log")
        try:
            process, url = start_nivo(command, log_path)
        except AssertionError as failure:
            failures.append(f"without capture rights: {failure}")
            return
        try:
            steps("open", url=url)
            refused = steps("expandRefused", adapter=pair.veth_a)
            print("without capture rights:", refused)
            if refused["notice"] != NO_RIGHTS_NOTICE:
                failures.append(f"without capture rights the page's notice is {refused['notice']!r}")
            if refused["dialogs"]:
                failures.append(f"without capture rights the page opened dialogs {refused['dialogs']}")
            row = refused["row"]
            if not row or row["title"] != "Click to expand":
                failures.append(f"without capture rights the adapter's row after the click is {row}")
        except StepFailed as failure:
            failures.append(f"without capture rights: {failure}")
        finally:
            # The browser goes first: with its page still open nivo took some 5 s to end on SIGTERM, well
            # under 1 s without. The next step that opens a page starts the browser again.
            try:
                steps("quit")
            except StepFailed:
                pass
            stop_and_show(process, log_path, "output of nivo without capture rights")


def main():
    nivo, out_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    blocker = browser_test_blocker()
    if blocker is not None:
        return blocker
    os.makedirs(out_dir, exist_ok=True)
    failures = []
    with NamespacePair("ne", "10.213.99") as pair, tempfile.TemporaryDirectory() as workdir, \
            Servers(pair, workdir):
        log_path = os.path.join(workdir, "nivo.log")
        config_dir = os.path.join(workdir, "config")
        # Process names off: the items are named after the services.
        nivo_process, url = start_nivo(pair.in_a(nivo, "--no-browser", "--process-names", "off",
                                                 "--config", config_dir), log_path)
        try:
            with PanelSteps(pair.in_a()) as steps:
                try:
                    steps("open", url=url)
                    check_rates_and_expand(pair, steps)
                    check_totals_against_tshark(pair, steps, workdir, failures)
                    check_hide_and_unhide(steps, config_dir, failures)
                    check_styles(steps, out_dir, failures)
                except StepFailed as failure:
                    failures.append(str(failure))
                check_without_capture_rights(pair, nivo, steps, failures)
        finally:
            stop_and_show(nivo_process, log_path)
    return finish("panel browser check", failures)


if __name__ == "__main__":
    sys.exit(main())
