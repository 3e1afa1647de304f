#!/usr/bin/env python3
"""Runs the crash probe under Wine and checks what the crash reporter leaves behind and sends.

1. From a writable folder, answering "Send Problem Report": <name>_Debug.dmp and <name>_Debug.txt
   appear beside the program, and the form with every field and both files reaches our HTTP server
   on 127.0.0.1.
2. From a read-only folder, answering "Don't Send": both files land in Wine's temporary folder as
   MiniDump_<random tag>_Debug.*, never through a link laid at a name there, and nothing is posted.
3. Crashing while the program loads (in a static object's constructor, before main) with the debug-help
   library switched off, answering "Send Problem Report": the filter is already in place; only the debug
   text is written, it ends after the platform line, and the form carries only that file.
4. The crashes the handler exists for, each answering "Don't Send" and leaving both files beside the
   program: a stack overflow (reported from another thread, its stack walk bounded), a crash on a
   worker thread, and two threads crashing at the same moment (one report, one dialog; the other
   crasher waits for the end of the process).
5. From a folder inside the user's profile, with a link laid at the report's name pointing elsewhere:
   the link's target stays as it was, the files get a name of their own, created new, and the debug
   text writes the profile folder as %USERPROFILE%.

The registers are checked by name for the probe's machine: EAX... in a 32-bit build, RAX... in a 64-bit one.
"""
import argparse
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from wine_checks import check, report  # noqa: E402

PROBE_EXIT = 0xC0000005 & 0xFF  # the process ends with the exception's code
STACK_OVERFLOW_EXIT = 0xC00000FD & 0xFF
MAX_STACK_FRAMES = 256  # kMaxStackFrames of the stack walk
PRODUCT_NAME = "Kavrin Crash Probe"
DESCRIPTION = "点击展开后崩溃".encode("gbk")  # typed into the dialog by the probe, sent as ANSI text
EMAIL = b"tester@example.org"


class ReportServer(http.server.BaseHTTPRequestHandler):
    posts = []

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        ReportServer.posts.append((self.path, self.headers.get("Content-Type", ""), body))
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"thanks")

    def log_message(self, *args):
        pass


def parse_form(content_type, body):
    """The parts of a multipart/form-data body as (name, file name or None, bytes), in order."""
    match = re.fullmatch(r"multipart/form-data; boundary=(\S+)", content_type)
    if not check(match, "form content type: %r" % content_type):
        return []
    chunks = body.split(b"--" + match.group(1).encode())
    check(chunks[0] == b"" and chunks[-1] == b"--\r\n", "form opens with a delimiter and ends with the closing line")
    parts = []
    for chunk in chunks[1:-1]:
        head, _, data = chunk.partition(b"\r\n\r\n")
        check(head.startswith(b"\r\n") and data.endswith(b"\r\n"), "part layout: %r" % head[:80])
        disposition = re.search(rb'Content-Disposition: form-data; name="([^"]*)"(?:; filename="([^"]*)")?', head)
        if check(disposition, "part has a Content-Disposition: %r" % head[:80]):
            filename = disposition.group(2).decode() if disposition.group(2) is not None else None
            parts.append((disposition.group(1).decode(), filename, data[:-2]))
    return parts


def wine_path_to_unix(prefix, path):
    """C:\\users\\root\\Temp\\ -> <prefix>/dosdevices/c:/users/root/Temp/"""
    drive, rest = path[0].lower(), path[2:].replace("\\", "/")
    return os.path.join(prefix, "dosdevices", drive + ":") + rest


def run_probe(wine_run, probe, answer, host, env=None):
    process = subprocess.Popen([wine_run, probe, answer, host], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True, env=env)
    try:
        output, _ = process.communicate(timeout=300)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        check(False, "the probe did not end within 300 s")
    text = output.decode("utf-8", "replace").replace("\r\n", "\n")
    print(text)
    return process.returncode, text


# The controls of the dialog template by id (-1 reads back as 65535), with their classes.
TEMPLATE_CONTROLS = sorted([(65535, "Static"), (1000, "Button"), (1001, "Button"), (1004, "Edit"), (1005, "Edit"),
                            (1008, "Static"), (1010, "Static"), (1003, "Static"), (1006, "Static"),
                            (1011, "Static"), (1012, "Static"), (1013, "Static")])


def check_dialog(output, answer, text_file_name, dump_file_name):
    check("DIALOG found title=%s " % PRODUCT_NAME in output, "the dialog was found by its title")
    controls = sorted((int(i), c) for c, i in re.findall(r"^CHILD class=(\w+) id=(\d+) ", output, re.MULTILINE)
                      if c != "SysLink")
    check(controls == TEMPLATE_CONTROLS, "the template's 12 controls: %s" % controls)
    check("CHILD class=Button id=1000 visible=1 text=Send Problem Report" in output, "send button")
    check("CHILD class=Button id=1001 visible=1 text=Don't Send" in output, "don't-send button")
    # A link control's text may span lines: each one runs to the next control.
    links = [child for child in output.split("\nCHILD ") if child.startswith("class=SysLink")]
    check(any("Please tell Kavrin about this problem.\n\nYou can check the website "
              "<a href=\"http://probe.kavrin.test/crash\">probe.kavrin.test/crash</a> for a newer version." in link
              for link in links), "request sentence with the website link")
    def link_to(name):
        return r'<a href="[^"]*\\%s">%s</a>' % (re.escape(name), re.escape(name))
    if dump_file_name:
        sentence = r"The files %s and %s will be send\. They do not contain any personal information\." % (
            link_to(text_file_name), link_to(dump_file_name))
    else:
        sentence = r"The file %s will be send\. It does not contain any personal information\." % link_to(text_file_name)
    check(any(re.fullmatch("text=" + sentence, link.split(" ", 3)[3].split("\n")[0]) for link in links),
          "file sentence naming %s and %s" % (text_file_name, dump_file_name))
    # With the links in place the plain statics of the same roles are hidden.
    check("CHILD class=Static id=1008 visible=0" in output and "CHILD class=Static id=1010 visible=0" in output,
          "plain sentence controls hidden")
    check("PRESS " + ("Send Problem Report" if answer == "send" else "Don't Send") in output, "button pressed")
    check("NOT REACHED" not in output, "the write through the null pointer faulted")


def pe_machine_bits(path):
    """32 or 64: the machine field of the program's PE header."""
    with open(path, "rb") as program:
        header = program.read(4096)
    offset = int.from_bytes(header[0x3C:0x40], "little")
    machine = int.from_bytes(header[offset + 4:offset + 6], "little")
    return {0x14C: 32, 0x8664: 64}[machine]


BITS = None  # of the probe under test, set by main


def check_registers(text):
    if BITS == 32:
        lines = (rb"\r\n\r\nEAX=0x[0-9A-F]{8}, CS=0x[0-9A-F]{4}, EIP=0x[0-9A-F]{8}, Flags=0x[0-9A-F]{8}\r\n"
                 rb"EBX=0x[0-9A-F]{8}, SS=0x[0-9A-F]{4}, ESP=0x[0-9A-F]{8}, EBP=0x[0-9A-F]{8}\r\n"
                 rb"ECX=0x[0-9A-F]{8}, DS=0x[0-9A-F]{4}, ESI=0x[0-9A-F]{8}, FS=0x[0-9A-F]{4}\r\n"
                 rb"EDX=0x[0-9A-F]{8}, ES=0x[0-9A-F]{4}, EDI=0x[0-9A-F]{8}, GS=0x[0-9A-F]{4}\r\n")
        check(re.search(lines, text), "the four x86 register lines")
        check(b"RAX=" not in text, "no 64-bit registers in a 32-bit report")
    else:
        check(re.search(rb"\r\n\r\nRAX=0x[0-9A-F]+, CS=0x[0-9A-F]{4}, RIP=0x", text), "x64 register lines")
        check(b"EAX=" not in text, "no x86 registers in a 64-bit report")


def check_report(text, thread_id, debug_help, exception=b"Access Violation [0xC0000005]"):
    """`thread_id` is the crashing thread's, or a list of the threads that may have crashed first.
    Returns the thread the exception line names."""
    candidates = thread_id if isinstance(thread_id, list) else [thread_id]
    check(b"\n" not in text.replace(b"\r\n", b""), "every line ends in CR LF")
    first = re.match(re.escape(exception) + rb" at 0x[0-9A-F]{8,} in Thread (\d+)\.\r\n", text)
    named = first.group(1).decode() if first else None
    if check(first, "exception line %r: %r" % (exception, text[:80])):
        check(named in candidates, "exception line names the crashing thread %s (got %s)" % (candidates, named))
    if exception.startswith(b"Access Violation"):
        check(text[first.end():].startswith(b"Write to location 0x00000000.\r\n") if first else False,
              "the Write to location line follows")
    check_registers(text)
    check(re.search(rb"\r\n[^\r\n]+ \d+ Mhz", text), "processor line")
    check(re.search(rb"\r\n(Windows|unknown)[^\r\n\[]* \[\d+\.\d+\] Build \d+ [^\r\n]*\r\n", text), "operating-system line")
    platform = re.search(rb"\r\nx(86|64)( WOW64)? Ansi Wine\r\n", text)
    check(platform, "platform line ends in Wine")
    if not debug_help:
        # Without the library there is nothing to say about the stack, the modules or the threads.
        check(platform and platform.end() == len(text), "the text ends after the platform line")
        return named
    stack = text.find(b"\r\nStack:\r\n")
    modules = text.find(b"\r\nModuleList:\r\n    Size TimeStamp                      CheckSum   ImageBase  Versions\r\n")
    threads = text.find(b"\r\nThreadList:\r\nId         StackBase  StackEnd   StartAddress\r\n")
    check(0 < stack < modules < threads, "Stack, ModuleList and ThreadList sections in order")
    check(re.search(rb"\r\nStack:\r\n[^\r\n]+\(0x[0-9A-F]+,", text), "at least one stack frame")
    check(re.search(rb"\r\n +\d+ 0x[0-9A-F]{8} [ \d.]{10} [ \d:]{8} 0x[0-9A-F]{8} 0x[0-9A-F]{8,} .* - [^\r\n]*"
                    rb"crash_probe\.exe\r\n", text, re.IGNORECASE), "module row of the probe")
    for thread in candidates:
        check(re.search(rb"\r\n" + thread.encode() + rb" +0x[0-9A-F]{8,} 0x[0-9A-F]{8,} 0x[0-9A-F]{8,} ",
                        text[threads:]), "thread row of the crashing thread %s" % thread)
    frames = text[stack:modules].count(b"\r\n") - 2  # less the blank line and the title
    check(frames <= MAX_STACK_FRAMES, "the stack walk ends within %d frames (got %d)" % (MAX_STACK_FRAMES, frames))
    return named


def check_files(dump_path, text_path, thread_id, exception=b"Access Violation [0xC0000005]"):
    ok = check(os.path.isfile(dump_path), "dump file at " + dump_path)
    ok = check(os.path.isfile(text_path), "debug text at " + text_path) and ok
    if not ok:
        return None, None
    with open(dump_path, "rb") as dump, open(text_path, "rb") as text:
        dump_bytes, text_bytes = dump.read(), text.read()
    check(dump_bytes[:4] == b"MDMP", "the dump is a minidump")
    check_report(text_bytes, thread_id, True, exception)
    return dump_bytes, text_bytes


def check_form(files):
    """The one report posted: every field, then the files given as (form name, file name, bytes)."""
    if not check(len(ReportServer.posts) == 1, "one report posted (got %d)" % len(ReportServer.posts)):
        return
    path, content_type, body = ReportServer.posts[0]
    check(path == "/ralfin/report.php", "posted to the report path: " + path)
    parts = parse_form(content_type, body)
    names = [name for name, _, _ in parts]
    expected_names = ["a", "p", "s", "v", "g", "e", "x"] + [name for name, _, _ in files]
    check(names == expected_names, "fields and files in order: %s" % names)
    values = {name: (filename, data) for name, filename, data in parts}
    expected = {"a": b"r", "p": b"CrashProbe", "s": b"", "v": b"3.7", "e": EMAIL, "x": DESCRIPTION}
    for name, value in expected.items():
        check(values.get(name, (None, None))[1] == value,
              "field %s = %r (got %r)" % (name, value, values.get(name, (None, None))[1]))
    machine = values.get("g", (None, b""))[1]
    # Under Wine the version byte is 1; the purpose byte of the report is 2.
    check(re.fullmatch(rb"[0-9A-F]{2}10-[0-9A-F]{2}01-[0-9A-F]{4}-[0-9A-F]{2}02", machine),
          "machine identity %r" % machine)
    for name, filename, data in files:
        check(values.get(name) == (filename, data), "file %s is %s" % (name, filename))


def thread_of(output):
    match = re.search(r"^THREAD (\d+)$", output, re.MULTILINE)
    return match.group(1) if match else "?"


def sent_with_both_files(probe, wine_run, host, prefix):
    """Writable folder, "Send Problem Report". Returns Wine's temporary folder as the probe saw it."""
    folder = tempfile.mkdtemp(prefix="crash-send-", dir=os.getcwd())
    try:
        program = os.path.join(folder, "crash_probe.exe")
        shutil.copy(probe, program)
        code, output = run_probe(wine_run, program, "send", host)
        check(code == PROBE_EXIT, "the probe ended with the exception's code (got %s)" % code)
        check_dialog(output, "send", "crash_probe_Debug.txt", "crash_probe_Debug.dmp")
        dump, text = check_files(os.path.join(folder, "crash_probe_Debug.dmp"),
                                 os.path.join(folder, "crash_probe_Debug.txt"), thread_of(output))
        if dump is not None:
            check_form([("d", "crash_probe_Debug.dmp", dump), ("t", "crash_probe_Debug.txt", text)])
        temporary = re.search(r"^TEMP (.+)$", output, re.MULTILINE)
        return wine_path_to_unix(prefix, temporary.group(1).strip()) if temporary else None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def make_read_only(folder):
    os.chmod(folder, 0o555)
    if os.geteuid() == 0:  # root writes anywhere that is not immutable
        subprocess.run(["chattr", "+i", folder], check=False)
    try:
        with open(os.path.join(folder, "probe-write-test"), "w"):
            pass
        return False
    except OSError:
        return True


def make_writable(folder):
    if os.geteuid() == 0:
        subprocess.run(["chattr", "-i", folder], check=False)
    os.chmod(folder, 0o755)


TAGGED_TEMPORARY = re.compile(r"MiniDump_[0-9A-F]{8}_Debug\.(txt|dmp)")


def not_sent_from_read_only_folder(probe, wine_run, host, temporary):
    """Read-only folder, "Don't Send": both files in the temporary folder, nothing posted."""
    if not check(temporary and os.path.isdir(temporary), "Wine's temporary folder is known: %s" % temporary):
        return
    for name in os.listdir(temporary):
        if TAGGED_TEMPORARY.fullmatch(name) or name.startswith("MiniDump_Debug."):
            os.remove(os.path.join(temporary, name))
    # A link laid in advance at the name the files once had there.
    victim = os.path.join(os.getcwd(), "crash-victim-temporary.txt")
    with open(victim, "w") as f:
        f.write("not the report's")
    os.symlink(victim, os.path.join(temporary, "MiniDump_Debug.txt"))
    folder = tempfile.mkdtemp(prefix="crash-read-only-", dir=os.getcwd())
    posts_before = len(ReportServer.posts)
    try:
        program = os.path.join(folder, "crash_probe.exe")
        shutil.copy(probe, program)
        if not check(make_read_only(folder), "the probe's folder could be made read-only"):
            return
        code, output = run_probe(wine_run, program, "dont-send", host)
        check(code == PROBE_EXIT, "the probe ended with the exception's code (got %s)" % code)
        written = sorted(name for name in os.listdir(temporary) if TAGGED_TEMPORARY.fullmatch(name))
        if check(len(written) == 2 and written[0][:-4] == written[1][:-4],
                 "a dump and a debug text under one random tag in the temporary folder: %s" % written):
            dump, text = written
            check_dialog(output, "dont-send", text, dump)
            check_files(os.path.join(temporary, dump), os.path.join(temporary, text), thread_of(output))
        check(sorted(os.listdir(folder)) == ["crash_probe.exe"], "nothing written beside the probe")
        with open(victim) as f:
            check(f.read() == "not the report's", "the link's target in the temporary folder is untouched")
        time.sleep(1)  # a late post would have arrived by now
        check(len(ReportServer.posts) == posts_before, "Don't Send posts nothing")
    finally:
        make_writable(folder)
        shutil.rmtree(folder, ignore_errors=True)
        os.remove(os.path.join(temporary, "MiniDump_Debug.txt"))
        os.remove(victim)


def inside_profile_with_a_link_at_the_name(probe, wine_run, host, temporary, prefix):
    """Profile folder, a link at crash_probe_Debug.txt: the link's target untouched, a new name, the
    profile written as %USERPROFILE%."""
    # Wine's temporary folder lies in the profile: C:\users\NAME\...
    parts = os.path.relpath(temporary or "", os.path.join(prefix, "dosdevices", "c:")).split(os.sep)
    if not check(len(parts) > 2 and parts[0] == "users", "the profile folder is known from %s" % temporary):
        return
    profile = os.path.join(prefix, "dosdevices", "c:", "users", parts[1])
    folder = tempfile.mkdtemp(prefix="crash-profile-", dir=profile)
    victim = os.path.join(os.getcwd(), "crash-victim-beside.txt")
    with open(victim, "w") as f:
        f.write("not the report's")
    try:
        program = os.path.join(folder, "crash_probe.exe")
        shutil.copy(probe, program)
        os.symlink(victim, os.path.join(folder, "crash_probe_Debug.txt"))
        code, output = run_probe(wine_run, program, "dont-send", host)
        check(code == PROBE_EXIT, "the probe ended with the exception's code (got %s)" % code)
        with open(victim) as f:
            check(f.read() == "not the report's", "the link's target is untouched")
        tagged = re.compile(r"crash_probe_[0-9A-F]{8}_Debug\.(txt|dmp)")
        written = sorted(name for name in os.listdir(folder) if tagged.fullmatch(name))
        if not check(len(written) == 2 and written[0][:-4] == written[1][:-4],
                     "a dump and a debug text under one random tag beside the probe: %s" % os.listdir(folder)):
            return
        dump, text = written
        check_dialog(output, "dont-send", text, dump)
        _, text_bytes = check_files(os.path.join(folder, dump), os.path.join(folder, text), thread_of(output))
        if text_bytes is not None:
            module = ("- %%USERPROFILE%%\\%s\\crash_probe.exe\r\n" % os.path.basename(folder)).encode()
            check(module in text_bytes, "the probe's module path starts with %USERPROFILE%")
            check(("users\\" + parts[1]).lower().encode() not in text_bytes.lower(),
                  "the profile folder appears nowhere in the debug text")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        os.remove(victim)


def sent_while_loading_without_debug_help(probe, wine_run, host):
    """A crash before main, with dbghelp.dll switched off: only the debug text, and only it is sent."""
    folder = tempfile.mkdtemp(prefix="crash-loading-", dir=os.getcwd())
    ReportServer.posts.clear()
    try:
        program = os.path.join(folder, "crash_probe.exe")
        shutil.copy(probe, program)
        env = dict(os.environ)
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml,dbghelp="
        code, output = run_probe(wine_run, program, "send-while-loading", host, env)
        check(code == PROBE_EXIT, "the probe ended with the exception's code (got %s)" % code)
        check("MAIN" not in output.split("\n"), "the probe crashed before main")
        check_dialog(output, "send", "crash_probe_Debug.txt", None)
        check(sorted(os.listdir(folder)) == ["crash_probe.exe", "crash_probe_Debug.txt"], "only the debug text written")
        text_path = os.path.join(folder, "crash_probe_Debug.txt")
        if check(os.path.isfile(text_path), "debug text at " + text_path):
            with open(text_path, "rb") as file:
                text = file.read()
            check_report(text, thread_of(output), False)
            check_form([("t", "crash_probe_Debug.txt", text)])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def crashers_of(output):
    return re.findall(r"^CRASHER (\d+)$", output, re.MULTILINE)


def hard_crash(probe, wine_run, host, mode):
    """Stack overflow, worker thread, two threads at once: both files beside the program, Don't Send."""
    folder = tempfile.mkdtemp(prefix="crash-%s-" % mode, dir=os.getcwd())
    posts_before = len(ReportServer.posts)
    try:
        program = os.path.join(folder, "crash_probe.exe")
        shutil.copy(probe, program)
        started = time.monotonic()
        code, output = run_probe(wine_run, program, mode, host)
        print("%s: the probe ended after %.1f s" % (mode, time.monotonic() - started))
        overflow = mode == "stack-overflow"
        check(code == (STACK_OVERFLOW_EXIT if overflow else PROBE_EXIT),
              "%s: the probe ended with the exception's code (got %s)" % (mode, code))
        check_dialog(output, "dont-send", "crash_probe_Debug.txt", "crash_probe_Debug.dmp")
        check(output.count("DIALOG found") == 1, "%s: one dialog" % mode)
        if overflow:
            crashers = [thread_of(output)]
        else:
            crashers = crashers_of(output)
            check(len(crashers) == (2 if mode == "two-threads" else 1) and thread_of(output) not in crashers,
                  "%s: the crashing workers are other threads than the main one: %s" % (mode, crashers))
        exception = b"Stack Overflow [0xC00000FD]" if overflow else b"Access Violation [0xC0000005]"
        check_files(os.path.join(folder, "crash_probe_Debug.dmp"), os.path.join(folder, "crash_probe_Debug.txt"),
                    crashers, exception)
        check(len(ReportServer.posts) == posts_before, "%s: Don't Send posts nothing" % mode)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--wine-prefix", required=True, help="the prefix wine-run uses for this build")
    args = parser.parse_args()
    prefix = os.environ.get("NIVO_WINEPREFIX") or args.wine_prefix
    global BITS
    BITS = pe_machine_bits(args.probe)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ReportServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    host = "127.0.0.1:%d" % server.server_address[1]
    try:
        temporary = sent_with_both_files(args.probe, args.wine_run, host, prefix)
        not_sent_from_read_only_folder(args.probe, args.wine_run, host, temporary)
        inside_profile_with_a_link_at_the_name(args.probe, args.wine_run, host, temporary, prefix)
        sent_while_loading_without_debug_help(args.probe, args.wine_run, host)
        for mode in ("stack-overflow", "worker-thread", "two-threads"):
            hard_crash(args.probe, args.wine_run, host, mode)
    finally:
        server.shutdown()

    return report("crash report checks passed")


if __name__ == "__main__":
    sys.exit(main())
