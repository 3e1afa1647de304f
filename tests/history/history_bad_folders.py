#!/usr/bin/env python3
"""nivo with a history folder it cannot use: it says why on standard error and in the history page, and
the panel goes on.

Runs in a mount namespace of its own (it re-runs itself under `unshare -m`):
  - a read-only folder (a read-only bind mount): history is off from the start, the panel answers;
  - a full disk (a 160 kB tmpfs): nivo charges its own loopback traffic to the history every second
    (NIVO_HISTORY_INTERVAL=1), a file then fills the disk; nivo reports the full disk, and once the
    file is gone it writes again, and the history passes PRAGMA integrity_check.
Needs root; exits 77 (skipped) without it.

    history_bad_folders.py NIVO
"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "capture"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "panel-browser"))
from namespace_pair import finish  # noqa: E402
from panel_session import start_nivo, stop  # noqa: E402


def get(url):
    with urllib.request.urlopen(url, timeout=5) as answer:
        return answer.status, answer.read().decode()


def wait_for_output(log, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(log) as output:
            if text in output.read():
                return True
        time.sleep(0.2)
    return False


def page_url(url, path):
    return url.replace("/?token=", path + "?token=")


def check_read_only(nivo, workdir, failures):
    folder = os.path.join(workdir, "read-only")
    os.makedirs(folder)
    subprocess.run(["mount", "--bind", folder, folder], check=True)
    subprocess.run(["mount", "-o", "remount,ro,bind", folder], check=True)
    log = os.path.join(workdir, "read-only.log")
    process, url = start_nivo([nivo, "--no-browser", "--listen", "127.0.0.1:0", "--config", folder], log)
    try:
        if not wait_for_output(log, "history is off", 5):
            failures.append("read-only folder: no report on standard error")
        status, _ = get(url)
        _, page = get(page_url(url, "/history"))
        print("read-only folder:", open(log).read().strip().splitlines()[1:])
        if status != 200:
            failures.append(f"read-only folder: the panel answered {status}")
        if "Read-only file system" not in page or 'id="problem"' not in page:
            failures.append("read-only folder: the history page does not say why")
    finally:
        stop(process)


def check_full_disk(nivo, workdir, failures):
    folder = os.path.join(workdir, "tiny")
    os.makedirs(folder)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=160k", "tmpfs", folder], check=True)
    log = os.path.join(workdir, "tiny.log")
    env = dict(os.environ, NIVO_HISTORY_INTERVAL="1")
    with open(log, "w") as output:
        process = subprocess.Popen([nivo, "--no-browser", "--listen", "127.0.0.1:0", "--config", folder,
                                    "--expand", "lo"], stdout=output, stderr=subprocess.STDOUT, env=env)
    try:
        time.sleep(2)
        url = next(line for line in open(log) if line.startswith("Nivo: ")).split()[1]
        filler = os.path.join(folder, "filler")
        fill = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fill, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass  # the disk is full
        os.close(fill)
        # Traffic of new item names on loopback, so every second has new rows to write.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and "full" not in open(log).read():
            get(page_url(url, "/metrics"))
            time.sleep(0.1)
        _, page = get(page_url(url, "/history"))
        if "full" not in open(log).read():
            failures.append("full disk: no report on standard error")
        elif 'id="problem"' not in page:
            failures.append("full disk: the history page does not say why")
        os.remove(filler)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "writing again" not in open(log).read():
            get(page_url(url, "/metrics"))
            time.sleep(0.2)
        if "writing again" not in open(log).read():
            failures.append("full disk: nivo did not write again after the disk had room")
    finally:
        stop(process)
    print("full disk:", open(log).read().strip().splitlines()[1:])
    db = sqlite3.connect(f"file:{folder}/history.sqlite?mode=ro", uri=True)
    check = db.execute("PRAGMA integrity_check").fetchone()[0]
    rows = db.execute("SELECT count(*) FROM traffic").fetchone()[0]
    db.close()  # before the tmpfs is unmounted
    print("full disk: integrity_check", check, "rows", rows)
    if check != "ok" or rows == 0:
        failures.append(f"full disk: integrity_check {check}, {rows} rows")


def main():
    nivo = sys.argv[1]
    if os.geteuid() != 0:
        print("skipped: needs root for mounts")
        return 77
    if os.environ.get("NIVO_PRIVATE_MOUNTS") != "1":
        env = dict(os.environ, NIVO_PRIVATE_MOUNTS="1")
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, *sys.argv],
                              env=env).returncode
    failures = []
    with tempfile.TemporaryDirectory() as workdir:
        try:
            check_read_only(nivo, workdir, failures)
            check_full_disk(nivo, workdir, failures)
        finally:
            for folder in ("read-only", "tiny"):
                subprocess.run(["umount", os.path.join(workdir, folder)], stderr=subprocess.DEVNULL)
    return finish("history bad folders check", failures)


if __name__ == "__main__":
    sys.exit(main())
