#!/usr/bin/env python3
"""The Debian package of nivo as an administrator meets it.

scripts/package.sh builds it with debhelper (the linux-package build underneath); then:
  - lintian reports no error and no warning on it;
  - its version is the CMake project's (as the program says it), its dependencies are computed;
  - dpkg -x unpacks the program, manual page, systemd unit, sysusers file, README section, changelog and
    copyright (with libmicrohttpd's terms);
  - systemd-analyze verify accepts the unit (its ExecStart pointed at the unpacked program);
  - the unpacked program, copied to a folder of its own, runs in a private mount namespace where the
    checkout's resources/ is hidden by an empty folder bind-mounted over it, and serves the page, its
    pictures (the same bytes as resources/panel/pictures) and /metrics.
Needs root (the bind mount); exits 77 (skipped) without it.

    package_test.py SOURCE_DIR
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SOURCE = os.path.abspath(sys.argv[1])
PICTURES = ("IDR_ADAPTER.gif", "IDR_OBJECT.jpg", "IDR_ITEM_ALT.jpg")
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.status, answer.headers.get("Content-Type", ""), answer.read()


def serve_without_sources(program, workdir):
    """Inside the private mount namespace: the checkout's resources are gone, nivo still serves."""
    empty = os.path.join(workdir, "empty")
    os.makedirs(empty)
    subprocess.run(["mount", "--bind", empty, os.path.join(SOURCE, "resources")], check=True)
    check(os.listdir(os.path.join(SOURCE, "resources")) == [], "the checkout's resources/ is hidden")
    process = subprocess.Popen([program, "--no-browser", "--listen", "127.0.0.1:0", "--config",
                                os.path.join(workdir, "config")], cwd=workdir, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        first = process.stdout.readline()
        match = re.match(r"^Nivo: (http://127\.0\.0\.1:\d+)/\?token=(\S+)$", first.strip())
        check(match is not None, f"started from {program}: {first.strip()!r}")
        if not match:
            return
        origin, token = match.groups()
        time.sleep(1.5)  # a sample of the meters for /metrics
        status, kind, page = fetch(f"{origin}/?token={token}")
        check(status == 200 and "text/html" in kind and b"<html" in page.lower(), f"the page: {status} {kind}")
        check(b"/res/IDR_" in page, "the page addresses its pictures")
        for name, expected in sorted(pictures_read_before.items()):
            stem = name.rsplit(".", 1)[0]
            status, kind, body = fetch(f"{origin}/res/{stem}?token={token}")
            check(status == 200 and kind.startswith("image/") and body == expected,
                  f"picture {stem}: {status} {kind}, {len(body)} bytes, as in resources/")
        status, kind, metrics = fetch(f"{origin}/metrics?token={token}")
        check(status == 200 and b"nivo_cpu_usage_percent" in metrics, f"/metrics: {status}, {len(metrics)} bytes")
    finally:
        process.terminate()
        process.wait(timeout=10)


def outside():
    started = time.monotonic()
    built = subprocess.run([os.path.join(SOURCE, "scripts", "package.sh")], capture_output=True, text=True)
    print(built.stderr[-3000:])
    check(built.returncode == 0, f"package.sh succeeded ({time.monotonic() - started:.0f} s)")
    if built.returncode != 0:
        return
    deb = os.path.join(SOURCE, built.stdout.strip().splitlines()[-1])
    check(re.search(r"/nivo_\d+(\.\d+)+_[a-z0-9]+\.deb$", deb) is not None, f"package name {os.path.basename(deb)}")
    lint = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True)
    tags = [line for line in lint.stdout.splitlines() if line.startswith(("E: ", "W: "))]
    check(lint.returncode == 0 and not tags, f"lintian has no error or warning: {lint.stdout.strip()!r}")
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True).stdout
    check("libpcap" in depends and "libc6" in depends, f"dependencies computed: {depends.strip()!r}")
    version = subprocess.run(["dpkg-deb", "-f", deb, "Version"], capture_output=True, text=True).stdout.strip()

    with tempfile.TemporaryDirectory(prefix="nivo-package-") as workdir:
        root = os.path.join(workdir, "root")
        subprocess.run(["dpkg", "-x", deb, root], check=True)
        for path in ("usr/bin/nivo", "usr/share/man/man1/nivo.1.gz", "lib/systemd/system/nivo.service",
                     "usr/lib/sysusers.d/nivo.conf", "usr/share/doc/nivo/README.Linux.md.gz",
                     "usr/share/doc/nivo/changelog.gz", "usr/share/doc/nivo/copyright"):
            check(os.path.isfile(os.path.join(root, path)), f"the package holds /{path}")
        with gzip.open(os.path.join(root, "usr/share/doc/nivo/changelog.gz"), "rt") as changelog:
            first = changelog.readline().strip()
        check(first.startswith(f"nivo ({version}) "), f"the changelog names the version: {first!r}")
        with open(os.path.join(root, "usr/share/doc/nivo/copyright")) as copyright_file:
            check("Files: libmicrohttpd/*" in copyright_file.read(), "the copyright file holds libmicrohttpd's terms")

        program = os.path.join(root, "usr/bin/nivo")
        # The program prints the CMake project's version in parentheses.
        said = subprocess.run([program, "--version"], capture_output=True, text=True).stdout.strip()
        check(said.endswith(f"({version})"), f"the package's version {version} is the program's: {said!r}")
        with open(os.path.join(root, "lib/systemd/system/nivo.service")) as unit:
            text = unit.read()
        check("ExecStart=/usr/bin/nivo " in text, "the unit starts /usr/bin/nivo")
        os.makedirs(os.path.join(workdir, "unit"))
        unit_copy = os.path.join(workdir, "unit", "nivo.service")
        with open(unit_copy, "w") as unit:
            unit.write(text.replace("ExecStart=/usr/bin/nivo ", f"ExecStart={program} "))
        verify = subprocess.run(["systemd-analyze", "verify", "--man=no", unit_copy], capture_output=True, text=True)
        check(verify.returncode == 0 and verify.stderr.strip() == "", f"systemd-analyze verify: {verify.stderr.strip()!r}")

        elsewhere = os.path.join(workdir, "elsewhere")
        os.makedirs(elsewhere)
        shutil.copy2(program, elsewhere)
        inside = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                                 os.path.abspath(__file__), SOURCE, "--inside", os.path.join(elsewhere, "nivo"),
                                 workdir])
        check(inside.returncode == 0, "served from the copy with the sources hidden")


pictures_read_before = {}
if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[2] == "--inside":
        for name in PICTURES:
            with open(os.path.join(SOURCE, "resources", "panel", "pictures", name), "rb") as picture:
                pictures_read_before[name] = picture.read()
        serve_without_sources(sys.argv[3], sys.argv[4])
    elif os.geteuid() != 0:
        print("skipped: the bind mount needs root")
        sys.exit(77)
    else:
        outside()
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
