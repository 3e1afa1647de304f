#!/usr/bin/env python3
"""nivo's command line as a new user meets it: --help, --version, a wrong option, and the start-up
notices for an interface that does not exist, one that is down (root: in a network namespace of its
own) and a settings folder that cannot be written.

    nivo_command_line.py NIVO VERSION_TEXT VERSION
"""
import os
import subprocess
import sys
import tempfile
import time

NIVO, VERSION_TEXT, VERSION = sys.argv[1:4]
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def run(*arguments):
    return subprocess.run([NIVO, *arguments], capture_output=True, text=True, timeout=20)


def check_informative_options():
    cases = [
        # arguments, exit code, stdout must start with, stderr must contain
        (["--help"], 0, "usage: nivo ", ""),
        (["--version"], 0, f"nivo {VERSION_TEXT} ({VERSION})\n", ""),
        (["--no-browser", "--help"], 0, "usage: nivo ", ""),
        (["--verbose"], 2, "", "nivo: unknown option --verbose\nusage: nivo "),
        (["--listen"], 2, "", "nivo: --listen needs a value\nusage: nivo "),
        (["--token-file", "a", "--new-token-file", "b"], 2, "", "give one of them"),
    ]
    for arguments, code, out, err in cases:
        result = run(*arguments)
        name = " ".join(arguments)
        check(result.returncode == code, f"{name}: exit code {result.returncode}, expected {code}")
        check(result.stdout.startswith(out) if out else result.stdout == "",
              f"{name}: standard output {result.stdout[:60]!r}")
        check(err in result.stderr if err else result.stderr == "", f"{name}: standard error {result.stderr[:80]!r}")
    usage = run("--help").stdout
    check("exit codes:" in usage and "--resources DIR" in usage, "the usage names the exit codes and every option")


def start_until_address(arguments, workdir, prefix=()):
    """Runs nivo (behind the command `prefix`) until its address line, then stops it; returns its
    standard error."""
    err_path = os.path.join(workdir, "stderr")
    with open(err_path, "w") as err:
        process = subprocess.Popen([*prefix, NIVO, "--no-browser", "--listen", "127.0.0.1:0", *arguments],
                                   stdout=subprocess.PIPE, stderr=err, text=True)
    try:
        first = process.stdout.readline()
        check(first.startswith("Nivo: http://127.0.0.1:"), f"{' '.join(arguments)}: started ({first.strip()!r})")
        time.sleep(0.5)  # notices after the address line
    finally:
        process.terminate()
        code = process.wait(timeout=10)
    check(code == 0, f"{' '.join(arguments)}: a stop by SIGTERM exits 0 (got {code})")
    with open(err_path) as err:
        return err.read()


def check_start_up_notices(workdir):
    config = os.path.join(workdir, "config")
    err = start_until_address(["--config", config, "--expand", "nosuchif0"], workdir)
    check("nivo: --expand nosuchif0: there is no interface of that name now" in err,
          f"--expand of a missing interface is said: {err!r}")
    check("settings" not in err, "a writable settings folder gives no notice")

    if os.geteuid() == 0:
        # A new namespace: loopback brought up, a veth pair made and addressed, both of its ends down.
        inside = ["unshare", "-n", "sh", "-c",
                  'ip link set lo up && ip link add nivocli0 type veth peer name nivocli1 && ip addr add 10.250.0.1/24 dev nivocli0 && exec "$0" "$@"']
        err = start_until_address(["--config", config, "--expand", "nivocli0"], workdir, inside)
        check("nivo: nivocli0 cannot be captured now (interface is down); it will be expanded when its link "
              "works" in err, f"--expand of an interface that is down is said: {err!r}")

    blocker = os.path.join(workdir, "a-file")
    open(blocker, "w").close()
    err = start_until_address(["--config", os.path.join(blocker, "nivo")], workdir)
    check(f"nivo: settings cannot be kept in {blocker}/nivo (Not a directory)" in err,
          f"an unusable settings folder is said with the system's reason: {err!r}")


check_informative_options()
with tempfile.TemporaryDirectory(prefix="nivo-cli-") as workdir:
    check_start_up_notices(workdir)
if failures:
    sys.exit(f"{len(failures)} check(s) failed")
