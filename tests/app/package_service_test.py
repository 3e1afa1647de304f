#!/usr/bin/env python3
"""The Debian package's service under a real systemd, as an administrator meets it.

systemd boots as the first process of namespaces of its own (process ids, mounts, network, host name,
IPC), on a copy-on-write view of this machine's root (overlayfs, the changes in a tmpfs), in cgroups of
its own below this machine's. The units that would change the machine itself (kernel settings and
modules, udev, swap, the clock) are masked, and it boots only to basic.target. Then, in there:
  - dpkg -i installs the package that scripts/package.sh builds, which enables and starts the service:
    it runs, not as root, and stays active;
  - its token file /run/nivo/token is readable by the service and the group nivo-admin only;
  - with that token the page and /metrics answer on 127.0.0.1:47080 (the container's loopback);
  - dpkg -i of the same package with a higher version restarts the service (a new main process);
  - dpkg --remove stops it and systemd no longer knows the unit, the state stays;
  - dpkg --purge removes the state (/var/lib/nivo) and the unit's links.
Needs root; exits 77 (skipped), saying why, where systemd cannot boot so.

    package_service_test.py SOURCE_DIR
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

SOURCE = os.path.abspath(sys.argv[1])
ADDRESS = "http://127.0.0.1:47080"
SKIPPED = 77
# Units whose work would reach past the container: kernel settings, modules and binary formats, udev,
# swap, remounting the root, the clock, pstore; and the timers, which have no business in a test.
MASKED = ("systemd-sysctl.service", "systemd-modules-load.service", "systemd-binfmt.service",
          "systemd-udevd.service", "systemd-udev-trigger.service", "systemd-udev-settle.service",
          "swap.target", "systemd-remount-fs.service", "systemd-timesyncd.service", "systemd-pstore.service",
          "timers.target", "console-getty.service", "getty.target")

# Run by unshare inside the new namespaces: the root, its mounts, the cgroups, then systemd.
BOOT = r"""
set -e
scratch=$1; shift
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
root=$scratch/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$root"
mount -t proc proc "$root/proc"
mount --bind "$root/proc/sys" "$root/proc/sys" && mount -o remount,bind,ro "$root/proc/sys"
mount --bind /sys "$root/sys" && mount -o remount,bind,ro "$root/sys"
mount --rbind /sys/fs/cgroup "$root/sys/fs/cgroup"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
for unit in $MASKED; do ln -sf /dev/null "$root/etc/systemd/system/$unit"; done
# A machine image's policy that forbids packages to start services (as container images have) is not
# the administrator's machine this stands for.
rm -f "$root/usr/sbin/policy-rc.d"
# A hierarchy that refuses the move (cpuset, whose new groups have no processors yet) is one systemd
# does not use: it stays where it was.
for group in "$@"; do echo $$ 2>/dev/null > "$group/cgroup.procs" || rmdir "$group"; done
exec chroot "$root" /usr/bin/env -i container=nivo-test /lib/systemd/systemd --unit=basic.target
"""

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def cannot_run_here():
    """Why systemd cannot be booted here, or None."""
    if os.geteuid() != 0:
        return "needs root"
    if not os.access("/lib/systemd/systemd", os.X_OK):
        return "no /lib/systemd/systemd"
    with open("/proc/filesystems") as kinds:
        if "overlay" not in kinds.read():
            return "the kernel has no overlayfs"
    return None


def cgroup_hierarchies():
    """The mount points of this machine's cgroup hierarchies (v1 and v2)."""
    with open("/proc/self/mounts") as mounts:
        return [fields[1] for fields in (line.split() for line in mounts) if fields[2] in ("cgroup", "cgroup2")]


def remove_cgroup(path):
    for folder, _, _ in sorted(os.walk(path), key=lambda entry: -entry[0].count("/")):
        try:
            os.rmdir(folder)
        except OSError as error:
            print(f"cannot remove {folder}: {error}")


class Container:
    """systemd booted in namespaces of its own; run() runs a command in them, on their root."""

    def __init__(self, scratch):
        self.scratch = scratch
        name = f"nivo-service-test-{os.getpid()}"
        self.cgroups = [os.path.join(hierarchy, name) for hierarchy in cgroup_hierarchies()]
        self.unshare = None
        self.pid = None

    def __enter__(self):
        for group in self.cgroups:
            os.makedirs(group, exist_ok=True)
        environment = dict(os.environ, MASKED=" ".join(MASKED))
        self.unshare = subprocess.Popen(
            ["unshare", "--mount", "--pid", "--fork", "--net", "--uts", "--ipc", "--propagation", "private",
             "sh", "-c", BOOT, "boot", self.scratch, *self.cgroups], env=environment)
        # unshare's child is the shell above, which becomes systemd.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.unshare.poll() is None:
            self.pid = self.child_of_unshare()
            if self.pid is not None and self.command_of(self.pid) == "systemd":
                break
            time.sleep(0.1)
        return self

    def child_of_unshare(self):
        try:
            with open(f"/proc/{self.unshare.pid}/task/{self.unshare.pid}/children") as children:
                found = children.read().split()
        except OSError:
            return None
        return int(found[0]) if found else None

    @staticmethod
    def command_of(pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                return comm.read().strip()
        except OSError:
            return None

    def run(self, *command, check=False):
        return subprocess.run(["nsenter", "-t", str(self.pid), "-a", "-r", "-w", *command], check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def path(self, inside):
        return f"/proc/{self.pid}/root{inside}"

    def booted(self):
        """systemd's state once it has settled ("running", "degraded"), or why there is none."""
        if self.pid is None or self.command_of(self.pid) != "systemd":
            return "systemd did not start as the first process of the namespaces"
        deadline = time.monotonic() + 60
        state = ""
        while time.monotonic() < deadline:
            state = self.run("systemctl", "is-system-running").stdout.strip()
            if state in ("running", "degraded"):
                return state
            time.sleep(0.5)
        return f"systemd did not settle: {state or 'no answer'}"

    def __exit__(self, *exc):
        if self.command_of(self.pid) == "systemd":
            self.run("systemctl", "poweroff")
        try:
            self.unshare.wait(timeout=30)
        except subprocess.TimeoutExpired:
            first = self.child_of_unshare()
            if first is not None:
                os.kill(first, 9)  # the namespaces' first process: every process in them ends with it
            self.unshare.wait(timeout=30)
        for group in self.cgroups:
            remove_cgroup(group)


# Runs in the container's network namespace (its loopback is where nivo listens).
FETCH = r"""
import sys, urllib.error, urllib.request
url, token = sys.argv[1], sys.argv[2]
request = urllib.request.Request(url, headers={"Authorization": "Bearer " + token})
try:
    with urllib.request.urlopen(request, timeout=10) as answer:
        sys.stdout.write("%d\n" % answer.status + answer.read().decode("utf-8", "replace"))
except urllib.error.HTTPError as refused:
    sys.stdout.write("%d\n" % refused.code)
"""


def fetch_inside(container, url, token):
    """(status, body) of the URL fetched from inside the container, or (None, the error)."""
    result = subprocess.run(["nsenter", "-t", str(container.pid), "-n", sys.executable, "-c", FETCH, url, token],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return None, result.stderr.strip().splitlines()[-1:] or ["no answer"]
    status, _, body = result.stdout.partition("\n")
    return int(status), body


def wait_for_file(path, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not os.path.exists(path):
        time.sleep(0.2)
    return os.path.exists(path)


def service_property(container, name):
    return container.run("systemctl", "show", "-P", name, "nivo.service").stdout.strip()


def copy_in(container, package):
    """The package's path inside the container: its own /tmp hides this machine's, where a checkout may be."""
    inside = "/tmp/" + os.path.basename(package)
    shutil.copyfile(package, container.path(inside))
    return inside


def higher_version(package):
    """The same package as a higher version, beside it: (its path, its version), an upgrade for dpkg."""
    folder = os.path.join(os.path.dirname(package), "upgrade")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    tree = os.path.join(folder, "tree")
    subprocess.run(["dpkg-deb", "-R", package, tree], check=True)
    control_path = os.path.join(tree, "DEBIAN", "control")
    with open(control_path) as control:
        text = control.read()
    version = re.search(r"^Version: (\S+)$", text, re.MULTILINE).group(1) + "+upgrade"
    with open(control_path, "w") as control:
        control.write(re.sub(r"^Version: \S+$", f"Version: {version}", text, flags=re.MULTILINE))
    upgrade = os.path.join(folder, f"nivo_{version}.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, upgrade], check=True, stdout=subprocess.DEVNULL)
    return upgrade, version


def install_and_serve(container, package):
    installed = container.run("dpkg", "-i", copy_in(container, package))
    check(installed.returncode == 0, f"dpkg -i: {installed.stderr.strip() or 'installed'}")
    enabled = container.run("systemctl", "is-enabled", "nivo.service").stdout.strip()
    check(enabled == "enabled", f"the installation enabled the service: {enabled}")
    token_path = container.path("/run/nivo/token")
    check(wait_for_file(token_path), "the installation started the service: /run/nivo/token is made")
    time.sleep(1.5)  # a sample of the meters for /metrics
    active = container.run("systemctl", "is-active", "nivo.service").stdout.strip()
    check(active == "active", f"the service is {active}")
    main_pid = service_property(container, "MainPID")
    status = container.run("cat", f"/proc/{main_pid}/status").stdout
    uid = next((line.split()[1] for line in status.splitlines() if line.startswith("Uid:")), None)
    check(uid not in (None, "0"), f"the service runs as user {uid}, not root")
    if not os.path.exists(token_path):
        return
    info = os.stat(token_path)
    group = container.run("getent", "group", "nivo-admin").stdout.split(":")
    check(stat.S_IMODE(info.st_mode) == 0o640, f"the token file's mode is {oct(stat.S_IMODE(info.st_mode))}")
    check(len(group) > 2 and str(info.st_gid) == group[2], f"the token file's group is nivo-admin ({info.st_gid})")
    with open(token_path) as token_file:
        token = token_file.read().strip()
    code, page = fetch_inside(container, f"{ADDRESS}/?token={token}", token)
    check(code == 200 and "<html" in str(page).lower(), f"the page with the token file's token: {code}")
    code, metrics = fetch_inside(container, f"{ADDRESS}/metrics", token)
    loopback = 'nivo_adapter_receive_bytes_total{adapter="lo"}' in str(metrics)
    check(code == 200 and loopback, f"/metrics: {code}, loopback's counters {'in it' if loopback else 'missing'}")
    code, _ = fetch_inside(container, f"{ADDRESS}/metrics", "not-the-token")
    check(code in (401, 403), f"/metrics with another token: {code}")


def upgrade(container, package, version):
    before = service_property(container, "MainPID")
    upgraded = container.run("dpkg", "-i", copy_in(container, package))
    check(upgraded.returncode == 0, f"dpkg -i of version {version}: {upgraded.stderr.strip() or 'upgraded'}")
    installed = container.run("dpkg-query", "-W", "-f=${Version}", "nivo").stdout
    check(installed == version, f"version {installed} is installed")
    after = service_property(container, "MainPID")
    active = container.run("systemctl", "is-active", "nivo.service").stdout.strip()
    check(active == "active" and after not in ("0", before),
          f"the upgrade restarted the service: {active}, main process {before} before, {after} after")


def remove_and_purge(container):
    main_pid = service_property(container, "MainPID")
    removed = container.run("dpkg", "--remove", "nivo")
    check(removed.returncode == 0, f"dpkg --remove: {removed.stderr.strip() or 'removed'}")
    active = container.run("systemctl", "is-active", "nivo.service").stdout.strip()
    ended = not os.path.exists(container.path(f"/proc/{main_pid}"))
    check(main_pid != "0" and active != "active" and ended,
          f"the removal stopped the service: {active}, process {main_pid} ended: {ended}")
    load_state = service_property(container, "LoadState")
    enabled = container.run("systemctl", "is-enabled", "nivo.service").stdout.strip()
    check(load_state == "not-found" and enabled != "enabled",
          f"systemd no longer knows the unit: {load_state}, is-enabled {enabled!r}")
    state = container.path("/var/lib/nivo")
    check(os.path.isdir(state), "the removal keeps the state in /var/lib/nivo")

    purged = container.run("dpkg", "--purge", "nivo")
    check(purged.returncode == 0, f"dpkg --purge: {purged.stderr.strip() or 'purged'}")
    left = [path for path in ("/var/lib/nivo", "/var/lib/private/nivo", "/etc/nivo",
                              "/etc/systemd/system/multi-user.target.wants/nivo.service")
            if os.path.lexists(container.path(path))]
    check(not left, f"the purge leaves no state, folder or unit link: {left or 'none left'}")


def main():
    reason = cannot_run_here()
    if reason:
        print("skipped:", reason)
        return SKIPPED
    built = subprocess.run([os.path.join(SOURCE, "scripts", "package.sh")], cwd=SOURCE, stdout=subprocess.PIPE,
                           text=True)
    if built.returncode != 0 or not built.stdout.strip():
        print("FAILED: scripts/package.sh failed")
        return 1
    package = os.path.join(SOURCE, built.stdout.strip().splitlines()[-1])
    print("package:", package)
    upgrade_package, upgrade_version = higher_version(package)
    with tempfile.TemporaryDirectory(prefix="nivo-service-") as scratch, Container(scratch) as container:
        state = container.booted()
        if state not in ("running", "degraded"):
            print("skipped: cannot boot systemd here:", state)
            return SKIPPED
        print("systemd in the container:", state)
        install_and_serve(container, package)
        upgrade(container, upgrade_package, upgrade_version)
        remove_and_purge(container)
        if failures:
            print(container.run("journalctl", "--no-pager", "-n", "40", "-u", "nivo.service").stdout)
    print("package service check:", "FAILED" if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
