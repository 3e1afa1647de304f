#!/usr/bin/env python3
"""Memory of nivo while a local client holds many connections to its panel.

nivo starts on a loopback port; its resident memory is read, then N connections are opened: half send
a part of a head (a few hundred bytes of headers) and go on trickling a byte a second, half say nothing.
While they are held (under the server's head deadline) the user's own request with the token is timed,
and nivo's resident memory and thread count are read again. Traffic goes to loopback only.

    held_connections.py NIVO [--connections N] [--hold-seconds S]
"""
import argparse
import os
import resource
import socket
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "panel-browser"))
from panel_session import free_port, start_nivo, stop  # noqa: E402


def status_fields(pid):
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            values[key] = rest.split()[0] if rest.split() else ""
    return int(values["VmRSS"]) / 1024, int(values["VmHWM"]) / 1024, int(values["Threads"])


def timed_request(url):
    started = time.monotonic()
    with urllib.request.urlopen(url, timeout=5) as answer:
        answer.read()
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("nivo")
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--hold-seconds", type=float, default=3.0)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.connections + 256), hard))
    port = free_port()
    with tempfile.TemporaryDirectory() as workdir:
        nivo, url = start_nivo([args.nivo, "--no-browser", "--listen", f"127.0.0.1:{port}",
                                "--config", os.path.join(workdir, "config")],
                               os.path.join(workdir, "nivo.log"))
        held = []
        try:
            timed_request(url)
            time.sleep(2)
            before = status_fields(nivo.pid)
            head = (f"GET /?token=guess HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" +
                    "".join(f"X-Filler-{i}: {'x' * 40}\r\n" for i in range(8))).encode()
            for i in range(args.connections):
                held.append(socket.create_connection(("127.0.0.1", port)))
                if i % 2 == 0:
                    held[-1].send(head)
            started = time.monotonic()
            while time.monotonic() - started < args.hold_seconds:
                for connection in held[::2]:
                    try:
                        connection.send(b"y")
                    except OSError:
                        pass
                time.sleep(1)
            answered_in = timed_request(url)
            during = status_fields(nivo.pid)
        finally:
            for connection in held:
                connection.close()
            stop(nivo)
    print(f"{args.connections} held connections: resident {before[0]:.1f} -> {during[0]:.1f} MiB "
          f"(growth {during[0] - before[0]:.1f} MiB, peak {during[1]:.1f}), threads {before[2]} -> "
          f"{during[2]}, the user's request answered in {answered_in:.3f} s")


if __name__ == "__main__":
    main()
