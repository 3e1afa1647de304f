"""The README's run command as a newcomer meets it, headless: `scripts/run.sh` must end with two pictures
of a live panel, and `scripts/run.sh --windows` with its three screenshots.

    run_command_test.py SOURCE_DIR root      the checkout's run.sh as root: the loopback adapter's row
                                             and at least one named item in the panel
    run_command_test.py SOURCE_DIR user      a copy of the checkout, owned and run by an ordinary user
                                             without capture rights: the loopback row, and the page's
                                             notice says why Expand cannot capture
    run_command_test.py SOURCE_DIR windows   the Windows program under Wine: desktop, menu, dialog

Needs root (skipped otherwise): the ordinary user is made with setpriv.
"""
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

NO_RIGHTS_NOTICE = ("无法初始化网络嗅探系统。需要管理员权限。"
                    " (nivo: capturing needs root or the CAP_NET_RAW capability)")
RUN_TIMEOUT = 1200  # the ordinary user's copy builds nivo from nothing


def headless_environment(home=None):
    environment = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
    if home:
        environment.update(HOME=home, USER="nobody", LOGNAME="nobody")
    return environment


def run(command, cwd, environment):
    print("$", " ".join(command), flush=True)
    finished = subprocess.run(command, cwd=cwd, env=environment, text=True, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT)
    print(finished.stdout)
    return finished


def answers_of(run_dir):
    """The browser's answers that run.sh kept beside its pictures, one JSON object a line."""
    with open(os.path.join(run_dir, "panel-steps.json")) as lines:
        return [json.loads(line) for line in lines if line.strip()]


def check_pictures(run_dir, names, failures):
    sizes = []
    for name in names:
        path = os.path.join(run_dir, name)
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            failures.append(f"no picture {path}")
        else:
            print("picture:", path)
            sizes.append(os.path.getsize(path))
    return sizes


def loopback_row(answers):
    opened = next((answer for answer in answers if "objects" in answer), None)
    if opened is None:
        return None
    return next((o for o in opened["objects"] if o["name"] == "lo" or o["name"].startswith("lo ")), None)


def check_linux_run(source_dir, environment, can_capture, failures, prefix=()):
    finished = run([*prefix, os.path.join(source_dir, "scripts", "run.sh")], source_dir, environment)
    if finished.returncode != 0:
        failures.append(f"run.sh ended with {finished.returncode}")
    if "nivo did not start" in finished.stdout:
        failures.append("run.sh did not find nivo's address")
    run_dir = os.path.join(source_dir, "build", "run")
    check_pictures(run_dir, ["nivo-panel.png", "nivo-panel-alt.png"], failures)
    try:
        answers = answers_of(run_dir)
    except OSError as error:
        failures.append(f"run.sh kept no answers of the browser: {error}")
        return
    if not loopback_row(answers):
        failures.append(f"the panel showed no loopback adapter: {answers[:1]}")
    if any(answer.get("windowControls") for answer in answers):
        failures.append("the browser page shows the panel window's move and close buttons")
    if can_capture:
        shown = [answer for answer in answers if "items" in answer]
        named = [item["name"] for answer in shown for item in answer["items"] if item["name"]]
        print("items named in the panel:", sorted(set(named)))
        if not named:
            failures.append(f"the panel showed no named item: {shown}")
    else:
        notices = [answer.get("notice") for answer in answers if "notice" in answer and "dialogs" in answer]
        print("notices after Expand:", notices)
        if len(notices) != 2 or any(notice != NO_RIGHTS_NOTICE for notice in notices):
            failures.append(f"the page did not say why Expand cannot capture: {notices}")


def copy_checkout(source_dir, target):
    """The checkout's files as a fresh clone holds them (tracked and new ones, none of the builds), and
    the npm packages the run command would otherwise download again."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=source_dir, check=True, stdout=subprocess.PIPE).stdout
    for relative in filter(None, listed.decode().split("\0")):
        source = os.path.join(source_dir, relative)
        if not os.path.lexists(source):
            continue  # deleted in the working tree
        os.makedirs(os.path.dirname(os.path.join(target, relative)), exist_ok=True)
        shutil.copy2(source, os.path.join(target, relative), follow_symlinks=False)
    modules = os.path.join("tools", "panel-browser", "node_modules")
    shutil.copytree(os.path.join(source_dir, modules), os.path.join(target, modules), symlinks=True)


def check_as_ordinary_user(source_dir, failures):
    user = pwd.getpwnam("nobody")
    with tempfile.TemporaryDirectory(prefix="nivo-newcomer-") as home:
        checkout = os.path.join(home, "nivo")
        copy_checkout(source_dir, checkout)
        subprocess.run(["chown", "-R", f"{user.pw_uid}:{user.pw_gid}", home], check=True)
        prefix = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                  "--inh-caps=-all", "--bounding-set=-all", "--"]
        check_linux_run(checkout, headless_environment(home), False, failures, prefix)


def check_windows_run(source_dir, failures):
    started = time.time() - 1
    finished = run([os.path.join(source_dir, "scripts", "run.sh"), "--windows"], source_dir,
                   headless_environment())
    if finished.returncode != 0:
        failures.append(f"run.sh --windows ended with {finished.returncode}")
    run_dir = os.path.join(source_dir, "build", "run")
    names = ["nivo-desktop.png", "nivo-menu.png", "nivo-config.png"]
    for name in names:  # pictures of an earlier run must not count
        if os.path.exists(os.path.join(run_dir, name)) and \
                os.path.getmtime(os.path.join(run_dir, name)) < started:
            failures.append(f"{name} is older than this run")
    sizes = check_pictures(run_dir, names, failures)
    if len(sizes) == 3 and len(set(sizes)) < 3:
        failures.append(f"the desktop, menu and dialog pictures are not three different pictures: {sizes}")


def main():
    source_dir, mode = os.path.abspath(sys.argv[1]), sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: needs root (the ordinary user is made with setpriv)")
        return 77
    failures = []
    if mode == "root":
        check_linux_run(source_dir, headless_environment(), True, failures)
    elif mode == "user":
        check_as_ordinary_user(source_dir, failures)
    elif mode == "windows":
        check_windows_run(source_dir, failures)
    else:
        sys.exit(f"unknown mode {mode}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
