"""nivo and a headless chromium on its panel, for the browser test and the footprint benchmark.

start_nivo starts the program and reads its address from its first line; PanelSteps runs
panel_steps.mjs (in a network namespace when given a command prefix) and carries out one step at a time.
"""
import json
import os
import queue
import re
import socket
import subprocess
import threading
import time

STEPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "panel_steps.mjs")
FIRST_LINE = re.compile(r"^Nivo: (http://127\.0\.0\.1:\d+/\?token=[^\s&]+)$")
STEP_TIMEOUT = 30


class StepFailed(AssertionError):
    pass


def browser_test_blocker():
    """The exit code of a namespace browser test that cannot run here (77: skipped without root; 1:
    failed without playwright-core), said on standard output; None when it can run."""
    if os.geteuid() != 0:
        print("skipped: needs root for the network namespaces")
        return 77
    if not os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules",
                                      "playwright-core")):
        print("FAILED: playwright-core is not installed; scripts/setup.sh installs it")
        return 1
    return None


def stop(process, grace=5):
    """Asks the process to end, and kills it when it has not after the grace period."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def stop_and_show(process, log_path, label="nivo's output"):
    """Stops nivo and prints what it wrote to its log."""
    stop(process)
    with open(log_path) as log:
        print(f"{label}:", log.read().strip())


def free_port():
    """A loopback port free at this moment, for a nivo that must not meet one running already."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_nivo(command, log_path):
    """Starts nivo by the command (its options included), output to log_path; returns it and its URL."""
    with open(log_path, "w") as log:
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and process.poll() is None:
        # Notices on standard error (which owner source is in use, say) may come before the address.
        with open(log_path) as lines:
            complete = [line.rstrip("\n") for line in lines if line.endswith("\n")]
        for line in complete:
            match = FIRST_LINE.match(line)
            if match:
                return process, match.group(1)
        time.sleep(0.1)
    stop(process)
    with open(log_path) as lines:
        raise AssertionError(f"nivo printed no address; its output: {lines.read()!r}")


class PanelSteps:
    """panel_steps.mjs: one JSON step out, one JSON answer back. prefix runs it elsewhere, for example
    ["ip", "netns", "exec", NS] where nivo serves that namespace's loopback."""

    def __init__(self, prefix=()):
        self.process = subprocess.Popen([*prefix, "node", STEPS], cwd=os.path.dirname(STEPS), text=True,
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

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self("quit")
        except (StepFailed, OSError):
            pass
        self.process.stdin.close()
        stop(self.process, grace=15)
