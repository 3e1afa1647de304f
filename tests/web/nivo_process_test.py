#!/usr/bin/env python3
"""nivo as a process: how it starts and stops around its panel.
  - SIGTERM, SIGINT and SIGHUP each stop it within a second while a page holds its event stream, and
    the private folder of the browser hand-over goes with it;
  - the browser it starts runs with no signal blocked or ignored, and is reaped when it ends;
  - with --token-file, a taken default port stops it with a clear message instead of another port;
  - a token file it cannot read is named with the system's reason.
A stand-in "chromium" on PATH records what it was started with; nothing outside loopback is used.

    nivo_process_test.py NIVO
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

NIVO = sys.argv[1]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def start(scratch, *arguments, display=False):
    env = dict(os.environ, XDG_RUNTIME_DIR=scratch, PATH=scratch + ":" + os.environ.get("PATH", ""))
    env.pop("WAYLAND_DISPLAY", None)
    if display:
        env["DISPLAY"] = ":nivo-test"  # no server: the stand-in browser never draws
    else:
        env.pop("DISPLAY", None)
    return subprocess.Popen([NIVO, "--config", scratch, *arguments], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open(f"/proc/{entry}/stat").read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def open_stream(url):
    match = re.match(r"http://([\d.]+):(\d+)/\?token=(\S+)", url)
    host, port, token = match.group(1), int(match.group(2)), match.group(3)
    page = socket.create_connection((host, port), timeout=5)
    page.sendall(f"GET /events?token={token} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
    begun = b""
    while b"data: " not in begun:
        chunk = page.recv(65536)
        if not chunk:
            break
        begun += chunk
    return page, b"data: " in begun


def stops_in_time(number, name):
    with tempfile.TemporaryDirectory() as scratch:
        browser = os.path.join(scratch, "chromium")
        with open(browser, "w") as script:
            # exec: the shell blocks every signal for a moment around each fork, so a child reading the
            # shell's masks could catch that moment; grep in the shell's place reads what it inherited.
            script.write("#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$XDG_RUNTIME_DIR/signals\"\n")
        os.chmod(browser, 0o755)
        nivo = start(scratch, "--listen", "127.0.0.1:0", display=True)
        url = nivo.stdout.readline().split(" ", 1)[1].strip()
        page, streaming = open_stream(url)
        check(streaming, f"{name}: a page's stream is open")
        time.sleep(1)
        recorded = open(os.path.join(scratch, "signals")).read() if os.path.exists(
            os.path.join(scratch, "signals")) else ""
        masks = dict(re.findall(r"^(SigBlk|SigIgn):\s*([0-9a-f]+)$", recorded, re.M))
        # Signals 32 and 33 are the C library's own, which its posix_spawn leaves ignored in every child.
        check(masks.get("SigBlk") == "0" * 16 and int(masks.get("SigIgn", "f"), 16) & 0x7FFFFFFF == 0,
              f"{name}: the browser starts with no signal blocked or ignored ({masks})")
        check(not [c for c in children(nivo.pid) if c[1] == "Z"], f"{name}: the ended browser is reaped")
        folders = [f for f in os.listdir(scratch) if f.startswith("nivo-")]
        check(len(folders) == 1, f"{name}: the private hand-over folder is there while nivo runs")
        before = time.monotonic()
        nivo.send_signal(number)
        try:
            code = nivo.wait(timeout=5)
        except subprocess.TimeoutExpired:
            nivo.kill()
            code = nivo.wait()
        took = time.monotonic() - before
        page.close()
        check(code == 0 and took < 1.0, f"{name}: stopped orderly with a page open in {took:.2f} s (exit {code})")
        check(not [f for f in os.listdir(scratch) if f.startswith("nivo-")], f"{name}: the private folder is removed")


def fixed_token_keeps_its_port():
    with tempfile.TemporaryDirectory() as scratch:
        token_file = os.path.join(scratch, "token")
        with open(token_file, "w") as out:
            out.write("0123456789abcdef-fixed\n")
        os.chmod(token_file, 0o600)
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            holder.bind(("127.0.0.1", 47080))
            holder.listen()
        except OSError:
            pass  # another program holds it: the same case
        nivo = start(scratch, "--token-file", token_file, "--no-browser")
        try:
            out, err = nivo.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            nivo.kill()
            out, err = nivo.communicate()
        holder.close()
        check(nivo.returncode == 1 and "0123456789abcdef-fixed" not in out and
              "nivo: cannot listen on 127.0.0.1:47080: Address already in use" in err,
              f"a fixed token never moves to another port (exit {nivo.returncode}, {err.strip()!r})")

        missing = os.path.join(scratch, "missing")
        nivo = start(scratch, "--token-file", missing, "--no-browser")
        out, err = nivo.communicate(timeout=10)
        check(nivo.returncode == 1 and err.strip() == f"nivo: cannot read {missing}: No such file or directory",
              f"a missing token file is named with the reason ({err.strip()!r})")


for number, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT"), (signal.SIGHUP, "SIGHUP")):
    stops_in_time(number, name)
fixed_token_keeps_its_port()
sys.exit(1 if failures else 0)
