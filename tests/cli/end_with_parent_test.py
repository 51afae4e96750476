#!/usr/bin/env python3
"""vennic-cli update --end-with-parent: the run ends with the process that started it, however
that process ends, as it ends on a first Ctrl-C.

A parent process (sh on Linux, cmd.exe under Wine) starts the run against a slow scripted device
on loopback and is then killed outright (SIGKILL, which under Wine ends the Windows process as
TerminateProcess does). The run must end within seconds, exit 130, and write a report that names
the unfinished devices interrupted, with no upload process left behind: once for one device
(uploaded in the run's own process) and once for two (each in an upload process of its own).
On Linux the parent's thread that started the run ends first (the system signals that too),
and the run must go on until the parent itself is killed. A parent that stays must not
interrupt the run: a short upload under it ends updated, exit 0.
Under Wine a run started from Linux has no parent that Windows knows: it is refused, nothing
sent; and a parent that ends as soon as it has started the run interrupts it before it sends.

The test process is made the subreaper of its descendants, so that the run, orphaned when its
parent is killed, becomes its child and its exit status can be read.

  end_with_parent_test.py --cli PATH [--runner cmake/wine-run --windows-paths]
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from loopback_devices import SIGNATURE, SlowDevice  # noqa: E402
from process_table import alive, command_line, command_lines  # noqa: E402
from script_checks import SKIP, Failures  # noqa: E402

ORA = SIGNATURE.encode()

PR_SET_CHILD_SUBREAPER = 36  # linux/prctl.h
# How long the run may take to end once its parent is gone before the test calls it a hang.
END_LIMIT = 30


def processes_naming(word, program_word):
    """Live processes whose command line runs a program named like program_word and names word."""
    return [pid for pid, args in command_lines()
            if program_word in args[0].lower() and word in args and alive(pid)]


def session_of(pid):
    try:
        return os.getsid(pid)
    except OSError:
        return None


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    return condition()


def exit_status(pid, limit):
    """The exit status of pid, which becomes a child of this process (its subreaper) once its
    parent is gone; None while it runs after limit, -1 when it ended elsewhere."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return os.waitstatus_to_exitcode(status)
        except ChildProcessError:
            # Not adopted yet, or ended with a parent of its own.
            if not os.path.exists("/proc/%d" % pid):
                return -1
        time.sleep(0.02)
    return None


# A parent of several threads: one starts the run and ends after the run has asked to end with
# its parent; the others live on.
THREADED_PARENT = """
import subprocess, sys, threading, time
def start():
    subprocess.Popen(sys.argv[1:])
    time.sleep(2)
starter = threading.Thread(target=start)
starter.start()
starter.join()
for _ in range(3):
    threading.Thread(target=time.sleep, args=(3600,), daemon=True).start()
print("starter ended", flush=True)
time.sleep(3600)
"""


def read_report(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        return {"devices": [], "error": str(e)}


def end(parent):
    """Waits for the parent's process (the runner under Wine); ends its session if it lingers."""
    try:
        parent.wait(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(parent.pid, signal.SIGKILL)
        parent.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True, help="vennic-cli or vennic-cli.exe")
    parser.add_argument("--runner", default="", help="runs the program, e.g. cmake/wine-run")
    parser.add_argument("--windows-paths", action="store_true",
                        help="name files to the program as Wine's Z: drive shows them")
    args = parser.parse_args()
    windows = bool(args.runner)
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl")
    except (OSError, AttributeError) as e:
        print("this process cannot adopt its orphaned descendants: %s" % e)
        return SKIP

    def program_path(path):
        return "Z:" + path.replace("/", "\\") if args.windows_paths else path

    def under_parent(cli_args):
        """The run started by a parent process of its own, which waits for it."""
        if windows:
            return [args.runner, "cmd.exe", "/c", program_path(args.cli)] + cli_args
        return ["sh", "-c", '"$@"; exit $?', "sh", args.cli] + cli_args

    failures = Failures()
    check = failures.check
    top = tempfile.mkdtemp(prefix="vennic-parent-")
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 0))
    dead = "127.0.0.1:%d" % silent.getsockname()[1]
    try:
        def image(name, size):
            content = bytes((i * 7) & 0xFF for i in range(size))
            path = os.path.join(top, name)
            with open(path, "wb") as f:
                f.write(content[:size // 2] + ORA + content[size // 2:])
            return path

        big = image("big.bin", 200000)
        small = image("small.bin", 4000)

        def start(name, addresses, firmware):
            report = os.path.join(top, name + ".json")
            cli_args = ["update", "--file", program_path(firmware), "--device", "Kel Ora NX",
                        "--timeout-ms", "1000", "--retries", "60",
                        "--report", program_path(report), "--end-with-parent"]
            for a in addresses:
                cli_args += ["--address", a]
            parent = subprocess.Popen(under_parent(cli_args), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
            return parent, report

        def the_run(report):
            """The process of the run: the one that names its report and runs update."""
            found = wait_for(lambda: [p for p in processes_naming(program_path(report),
                                                                  "vennic-cli")
                                      if "update" in command_line(p)], 60)
            return found[0] if found else None

        def the_parent(parent):
            """The process to kill: sh itself, or under Wine the one that runs cmd.exe."""
            if not windows:
                return parent.pid
            found = wait_for(lambda: [p for p in processes_naming("/c", "cmd.exe")
                                      if session_of(p) == parent.pid], 60)
            return found[0] if found else parent.pid

        # The parent killed while the run uploads: one device in the run's own process, then
        # two, each in an upload process of its own (the second never answers).
        for name, with_silent in (("one-device", False), ("two-devices", True)):
            slow = SlowDevice(pause=0.3)
            parent = None
            run = None
            uploads = []
            try:
                address = "127.0.0.1:%d" % slow.port
                addresses = [address] + ([dead] if with_silent else [])
                parent, report = start(name, addresses, big)
                run = the_run(report)
                check(run is not None, name + ": the run started", report)
                wait_for(lambda: slow.blocks >= 3, 60)

                def upload_processes():
                    found = [p for a in addresses for p in processes_naming(a, "vennic-cli")
                             if "upload-to-device" in command_line(p)]
                    return found if len(found) >= len(addresses) else None

                uploads = (wait_for(upload_processes, 30) or []) if with_silent else []
                killed = the_parent(parent)
                os.kill(killed, signal.SIGKILL)
                began = time.monotonic()
                status = exit_status(run, END_LIMIT) if run else None
                took = time.monotonic() - began
                print("%s: the run ended %.2f s after its parent was killed, status %s"
                      % (name, took, status))
                check(status == 130, name + ": the run exits as interrupted (130)", status)
                blocks = slow.blocks
                written = read_report(report)
                results = [(d.get("address"), d.get("result")) for d in written["devices"]]
                check(results == [(a, "interrupted") for a in addresses],
                      name + ": the report says interrupted", written)
                check(written["devices"] and written["devices"][0].get("bytes_sent", 0) >= 512,
                      name + ": the report has what the slow device got", written)
                if with_silent:
                    check(len(uploads) == 2, name + ": an upload process for each device",
                          uploads)
                check(wait_for(lambda: not [p for p in uploads if alive(p)], 5),
                      name + ": no upload process left", [p for p in uploads if alive(p)])
                time.sleep(1)
                check(slow.blocks <= blocks + 1, name + ": the device gets no more blocks",
                      (blocks, slow.blocks))
            finally:
                # A run that went on is ended here, so that a failure leaves nothing behind.
                for pid in ([run] if run else []) + uploads:
                    if alive(pid):
                        os.kill(pid, signal.SIGKILL)
                if parent:
                    end(parent)
                slow.stop()

        if not windows:
            # Linux signals the end of the parent's thread that started the run, and of each of
            # its threads that holds the run afterwards: the run must go on while the parent
            # lives, and end once, with its report, when the parent ends however many threads
            # it has.
            slow = SlowDevice(pause=0.3)
            parent = None
            run = None
            try:
                address = "127.0.0.1:%d" % slow.port
                report = os.path.join(top, "threads.json")
                parent = subprocess.Popen(
                    [sys.executable, "-c", THREADED_PARENT, args.cli, "update", "--address",
                     address, "--file", big, "--device", "Kel Ora NX", "--timeout-ms", "1000",
                     "--retries", "60", "--report", report, "--end-with-parent"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                    start_new_session=True)
                run = the_run(report)
                said = parent.stdout.readline()
                check(said == b"starter ended\n", "threads: the starting thread ended", said)
                blocks = slow.blocks
                time.sleep(1)
                check(run and alive(run) and slow.blocks > blocks,
                      "threads: the run goes on after the thread that started it ended",
                      (blocks, slow.blocks))
                os.kill(parent.pid, signal.SIGKILL)
                status = exit_status(run, END_LIMIT) if run else None
                written = read_report(report)
                check(status == 130 and [(d.get("address"), d.get("result"))
                                         for d in written["devices"]] == [(address, "interrupted")],
                      "threads: the parent's end interrupts the run once, report written",
                      (status, written))
            finally:
                if run and alive(run):
                    os.kill(run, signal.SIGKILL)
                if parent:
                    end(parent)
                slow.stop()

        # A parent that stays: the run goes to its end.
        slow = SlowDevice(pause=0.1)
        try:
            address = "127.0.0.1:%d" % slow.port
            parent, report = start("parent-stays", [address], small)
            try:
                code = parent.wait(timeout=120)
            except subprocess.TimeoutExpired:
                code = None
                end(parent)
            written = read_report(report)
            results = [(d.get("address"), d.get("result")) for d in written["devices"]]
            check(code == 0 and results == [(address, "updated")],
                  "parent stays: the run is not interrupted", (code, written))
        finally:
            slow.stop()

        if windows:
            # Started from this (Linux) process, the run has no parent that Windows knows: it
            # cannot end with it, and says so before anything is sent.
            slow = SlowDevice(pause=0.1)
            try:
                address = "127.0.0.1:%d" % slow.port
                report = os.path.join(top, "unknown-parent.json")
                done = subprocess.run(
                    [args.runner, args.cli, "update", "--address", address, "--file",
                     program_path(small), "--device", "Kel Ora NX", "--end-with-parent",
                     "--report", program_path(report)],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                written = read_report(report)
                refused = str(written.get("refused"))
                check(done.returncode == 1 and "not known to the system" in refused and
                      slow.blocks == 0, "unknown parent: refused, nothing sent",
                      (done.returncode, done.stderr, written, slow.blocks))
            finally:
                slow.stop()

            # A parent that ends as soon as it has started the run (cmd's start /b): the run is
            # interrupted at once, before anything is sent. The runner returns once the run,
            # which shares its output, has ended. (Linux cannot tell a parent that ended before
            # the run began from the process that adopted the run.)
            slow = SlowDevice(pause=0.1)
            try:
                address = "127.0.0.1:%d" % slow.port
                report = os.path.join(top, "parent-gone.json")
                subprocess.run(
                    [args.runner, "cmd.exe", "/c", "start", "/b", program_path(args.cli),
                     "update", "--address", address, "--file", program_path(big), "--device",
                     "Kel Ora NX", "--end-with-parent", "--report", program_path(report)],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                written = read_report(report)
                results = [(d.get("address"), d.get("result")) for d in written["devices"]]
                check(results == [(address, "interrupted")] and slow.blocks == 0,
                      "parent gone at once: interrupted, nothing sent", (written, slow.blocks))
            finally:
                slow.stop()
    finally:
        silent.close()
        shutil.rmtree(top, ignore_errors=True)
    print("%d check(s) failed" % failures.count if failures.count else "all checks passed")
    return 1 if failures.count else 0


if __name__ == "__main__":
    sys.exit(main())
