#!/usr/bin/env python3
"""Nivo.exe ends within 10 s of Exit, whatever it is doing, and saves its settings on the way out.

Each case runs the program portable from a scratch folder (its settings in Nivo.ini there, nothing in
the prefix's registry), in a Wine prefix of this test's own:
1. Exit chosen 0, 0.5, 2, 5 and 10 s after start: during start-up, while the panel is made, running.
2. Exit chosen with the configuration dialog open after an option was ticked: the option is kept.
3. The update check and the Internet-address lookup wait on a server on 127.0.0.1 that accepts and
   never answers: Exit still ends the program in time.
4. The update server offers a newer version and Exit is chosen while the question is on screen: the
   question closes unanswered, nothing is downloaded, and the version stays on offer.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from wine_checks import check, report  # noqa: E402

EXIT_LIMIT_MS = 10000
ALTERNATIVE_STYLE = 2
SHOW_INTERNET_ADDRESS = 4
NO_PROCESS_NAMES = 8


class SilentServer:
    """Accepts connections on 127.0.0.1 and reads the requests, but never answers."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.request_lines = []
        self.connections = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self.read, args=(connection,), daemon=True).start()

    def read(self, connection):
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                data += chunk
        except OSError:
            return
        self.request_lines.append(data.split(b"\r\n")[0].decode("latin-1"))
        self.answer(connection)

    def answer(self, connection):
        pass  # never

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


class OfferingServer(SilentServer):
    """Answers every request with an update reply that offers a newer version of the program."""

    REPLY = (b'<?xml version="1.0" encoding="UTF-8"?><update><version>1.99</version>'
             b'<application>Nivo</application><info><en>Install 1.99?</en><zh>Install 1.99?</zh></info>'
             b'<files><url name="Nivo.exe">http://127.0.0.1:1/Nivo.exe</url></files></update>')

    def answer(self, connection):
        try:
            connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s"
                               % (len(self.REPLY), self.REPLY))
            connection.close()
        except OSError:
            pass


def read_ini(path):
    """The [Settings] values of a private profile file."""
    values = {}
    section = None
    with open(path, "rb") as file:
        for line in file.read().decode("latin-1").splitlines():
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[]")
            elif "=" in line and section == "Settings":
                name, _, value = line.partition("=")
                values[name.strip()] = value.strip()
    return values


def write_ini(path, values):
    with open(path, "w", newline="\r\n") as file:
        file.write("[Settings]\n")
        for name, value in values.items():
            file.write("%s=%s\n" % (name, value))


def run_case(args, name, delay_ms, settings, mode=None):
    """Runs one case (`mode`: the probe's "dialog" or "question"); returns the program's [Settings] after
    it ended, or None."""
    folder = tempfile.mkdtemp(prefix="exit-%s-" % name, dir=os.getcwd())
    try:
        program = os.path.join(folder, "Nivo.exe")
        shutil.copy(args.program, program)
        ini = os.path.join(folder, "Nivo.ini")
        write_ini(ini, settings)
        command = [args.wine_run, args.probe, "Z:" + program, str(delay_ms)] + ([mode] if mode else [])
        env = dict(os.environ, NIVO_WINEPREFIX=args.prefix)
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=180)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
        text = output.decode("utf-8", "replace").replace("\r\n", "\n")
        ended = re.search(r"^EXITED (\d+) (\d+)$", text, re.MULTILINE)
        posted = re.search(r"^EXIT POSTED (\d+)$", text, re.MULTILINE)
        print("%s: Exit posted at %s ms, %s" % (name, posted.group(1) if posted else "?",
                                               "ended after %s ms" % ended.group(1) if ended else "did not end"))
        if not check(ended, "%s: the program ended within %d ms of Exit\n%s" % (name, EXIT_LIMIT_MS, text)):
            return None
        check(int(ended.group(2)) == 0, "%s: exit code 0 (got %s)" % (name, ended.group(2)))
        if mode == "dialog":
            check("DIALOG OPEN" in text, "%s: the configuration dialog opened\n%s" % (name, text))
        if mode == "question":
            check("QUESTION OPEN" in text, "%s: the update question was on screen\n%s" % (name, text))
        if not check(os.path.isfile(ini), "%s: the settings file is still there" % name):
            return None
        return read_ini(ini)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check_saved(name, saved, flags):
    if saved is None:
        return
    # The positions are written only at shut-down (the file had none).
    check(saved.get("Position_X") == "0" and saved.get("Position_Y") == "0",
          "%s: the position was saved at exit: %s" % (name, saved))
    check(saved.get("Flags") == str(flags), "%s: Flags %d saved (got %s)" % (name, flags, saved.get("Flags")))


def check_update_question(args):
    server = OfferingServer()
    settings = {"AutoUpdate": "1", "Flags": str(NO_PROCESS_NAMES), "UpdateHost": "127.0.0.1:%d" % server.port}
    try:
        saved = run_case(args, "update-question", 0, settings, mode="question")
        check_saved("update-question", saved, NO_PROCESS_NAMES)
        requests = list(server.request_lines)
        print("update-question: requests %s" % requests)
        check(len(requests) == 1 and "/data/update.php" in requests[0],
              "update-question: one update query and no download (got %s)" % requests)
        if saved is not None:
            check("LastCheckVersion" not in saved,
                  "update-question: the version was not recorded as declined (%s)" % saved)
    finally:
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    args = parser.parse_args()
    wanted = lambda name: not args.only or args.only in name

    quiet = {"AutoUpdate": "0", "Flags": str(NO_PROCESS_NAMES)}
    for delay_ms in (0, 500, 2000, 5000, 10000):
        name = "exit-at-%dms" % delay_ms
        if wanted(name):
            check_saved(name, run_case(args, name, delay_ms, quiet), NO_PROCESS_NAMES)

    if wanted("dialog-open"):
        saved = run_case(args, "dialog-open", 2000, quiet, mode="dialog")
        check_saved("dialog-open", saved, NO_PROCESS_NAMES | ALTERNATIVE_STYLE)

    if wanted("update-question"):
        check_update_question(args)
    if not wanted("silent-servers"):
        return report("exit checks passed")

    server = SilentServer()
    host = "127.0.0.1:%d" % server.port
    silent = {"AutoUpdate": "1", "Flags": str(SHOW_INTERNET_ADDRESS), "UpdateHost": host,
              "IpEchoHosts": "%s;%s" % (host, host)}
    try:
        saved = run_case(args, "silent-servers", 4000, silent)
        check_saved("silent-servers", saved, SHOW_INTERNET_ADDRESS)
        requests = list(server.request_lines)
        print("silent-servers: requests %s" % requests)
        check(any("/data/update.php" in line for line in requests), "the update check asked the silent server")
        check(any(re.match(r"GET /(ip\.php)? HTTP", line) for line in requests),
              "the address lookup asked the silent server")
    finally:
        server.close()
    return report("exit checks passed")


if __name__ == "__main__":
    sys.exit(main())
