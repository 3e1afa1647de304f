#!/usr/bin/env python3
"""Live check of the Linux capture layer between two network namespaces of our own.

HTTP, DNS-port UDP and ping between the namespaces of namespace_pair.py. nivo-watch captures on A's veth
end with it expanded while tshark captures the same interface. The totals nivo-watch charges per item
must match tshark's frame lengths of the same flows (plus 12 bytes per frame) within 1%, once with
process names off (items HTTP, DNS, Ping) and once with them on (the servers' bytes go to their
process, python3). Needs root; exits 77 (skipped) without it.
"""
import os
import subprocess
import sys
import tempfile
import time

from namespace_pair import NamespacePair, Servers, Tshark, close_enough, finish

WATCH = sys.argv[1]


def watch_totals(output, veth):
    totals = {}
    for line in output.splitlines():
        parts = line.split("\t")
        if len(parts) == 5 and parts[0] == "TOTAL" and parts[1] == veth:
            # Process names are shown with a capital first letter.
            name = parts[2].lower() if parts[2].lower() == "python3" else parts[2]
            totals[name] = int(parts[3]) + int(parts[4])
    return totals


def one_pass(pair, workdir, process_names):
    with Servers(pair, workdir), Tshark(pair, os.path.join(workdir, f"capture-{process_names}.pcap")) as tshark:
        watch = subprocess.Popen(pair.in_a(WATCH, "--expand", pair.veth_a, "--seconds", "9",
                                           "--process-names", process_names),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)  # the servers listen and nivo-watch captures
        pair.make_traffic()
        out, err = watch.communicate(timeout=60)
        if watch.returncode != 0:
            raise AssertionError(f"nivo-watch failed ({watch.returncode}): {err}")
        time.sleep(0.5)
        tshark.stop()
        return watch_totals(out, pair.veth_a), tshark.flow_bytes()


def main():
    if os.geteuid() != 0:
        print("skipped: needs root")
        return 77
    failures = []
    with NamespacePair("nv", "10.213.77") as pair, tempfile.TemporaryDirectory() as workdir:
        charged, expected = one_pass(pair, workdir, "off")
        print("process names off:", charged, "tshark:", expected)
        for item in ("HTTP", "DNS", "Ping"):
            if not close_enough(charged.get(item, 0), expected[item]):
                failures.append(f"{item}: charged {charged.get(item, 0)}, tshark {expected[item]}")

        charged, expected = one_pass(pair, workdir, "on")
        print("process names on:", charged, "tshark:", expected)
        servers = expected["HTTP"] + expected["DNS"]
        if not close_enough(charged.get("python3", 0), servers):
            failures.append(f"python3: charged {charged.get('python3', 0)}, tshark {servers}")
        if charged.get("HTTP", 0) != 0:
            failures.append(f"HTTP still charged {charged['HTTP']} bytes with process names on")
        if not close_enough(charged.get("Ping", 0), expected["Ping"]):
            failures.append(f"Ping: charged {charged.get('Ping', 0)}, tshark {expected['Ping']}")
    return finish("namespace traffic check", failures)


if __name__ == "__main__":
    sys.exit(main())
