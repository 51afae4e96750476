#!/usr/bin/env python3
"""vennic-cli update as an operator of a fleet runs it: the record of every run, staged roll-outs,
second passes and interruptions, against real in.tftpd devices, silent ones and a slow one.

  1. The report: a folder that does not exist is found before anything is sent; a refused run
     (a device named twice, an addresses file that cannot be read) replaces an earlier report
     with one that describes the refusal, and a second pass over it is refused. One bad address
     (a port out of range or empty, a control character, a NUL in a file, a zone that names no
     interface) or a line of the addresses file that is not UTF-8 or shows otherwise than it
     reads refuses the whole run, and its dry run alike; --dry-run checks everything, sends
     nothing and leaves the last report.
  2. --canary: a failing first stage leaves the rest untouched and "skipped"; a good one lets
     them go.
  3. --max-failures: once the limit is reached no further upload starts.
  4. --retry-failed: a second pass over what the first left, refused for another image or model,
     combined with --address.
  5. Interruption: SIGINT to a run of four devices (two live, one slow, one silent), a second
     SIGINT that ends at once, SIGTERM to a run of one device, and (Linux) to one whose output
     nobody reads any more, and SIGHUP to a run's whole process group, as a terminal's hang-up.

The same script runs the Windows program under Wine (--runner cmake/wine-run --windows-paths);
there SIGINT goes to the Wine process that runs vennic-cli.exe, which Wine hands to the program
as a console's Ctrl+C (and to the run of one device as well, in place of SIGTERM).
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from loopback_devices import SIGNATURE, TFTPD, SlowDevice, Tftpd  # noqa: E402
from process_table import alive, command_lines  # noqa: E402
from script_checks import SKIP, Failures  # noqa: E402

ORA = SIGNATURE.encode()
VARUNA = b"KEL-VARUNA-NX"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True, help="vennic-cli or vennic-cli.exe")
    parser.add_argument("--runner", default="", help="runs the program, e.g. cmake/wine-run")
    parser.add_argument("--windows-paths", action="store_true",
                        help="name files to the program as Wine's Z: drive shows them")
    args = parser.parse_args()
    if not os.access(TFTPD, os.X_OK):
        print("in.tftpd is not installed (tftpd-hpa)")
        return SKIP

    def program_path(path):
        return "Z:" + path.replace("/", "\\") if args.windows_paths else path

    def command(cli_args):
        return ([args.runner] if args.runner else []) + [args.cli] + cli_args

    def run(cli_args):
        done = subprocess.run(command(cli_args), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=300)
        return (done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", ""),
                done.stderr.decode("utf-8", "replace").replace("\r", ""))

    top = tempfile.mkdtemp(prefix="vennic-fleet-")
    servers = []
    silent = []
    failures = Failures()
    check = failures.check
    try:
        servers = [Tftpd(os.path.join(top, "server%d" % i)) for i in range(3)]
        live = ["127.0.0.1:%d" % s.port for s in servers]
        for _ in range(2):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", 0))
            s.setblocking(False)
            silent.append(s)
        dead = ["127.0.0.1:%d" % s.getsockname()[1] for s in silent]

        def image_file(name, size):
            content = bytes((i * 13 + i // 253) & 0xFF for i in range(size))
            content = content[:size // 3] + ORA + content[size // 3:] + VARUNA
            path = os.path.join(top, name)
            with open(path, "wb") as f:
                f.write(content)
            return path, content

        image, content = image_file("fw.bin", 200000)
        other_image, _ = image_file("fw2.bin", 100000)
        quick = ["--timeout-ms", "200", "--retries", "2"]
        ora = ["--file", program_path(image), "--device", "Kel Ora NX"]

        def clear_servers():
            for s in servers:
                for name in s.received():
                    os.remove(os.path.join(s.folder, name))
            for s in silent:
                try:
                    while True:
                        s.recv(2048)
                except BlockingIOError:
                    pass

        def received():
            return [s.received() == [ORA.decode()] for s in servers]

        def silent_heard():
            heard = []
            for s in silent:
                try:
                    s.recv(2048)
                    heard.append(True)
                except BlockingIOError:
                    heard.append(False)
            return heard

        def read_report(path):
            with open(path, encoding="utf-8") as f:
                return json.load(f)

        def results(report):
            return [(d["address"], d["result"]) for d in report["devices"]]

        def addresses(devices):
            return sum((["--address", a] for a in devices), [])

        # 1. The report of every run.
        code, out, err = run(["update"] + addresses(live[:1]) + ora + quick +
                             ["--report", program_path(os.path.join(top, "absent", "r.json"))])
        check(code == 1, "report in a missing folder: exit 1", (code, out, err))
        check("the report cannot be written to" in err and "nothing was sent" in err,
              "report in a missing folder: said before anything is sent", err)
        check(received() == [False] * 3, "report in a missing folder: nothing reaches a device",
              received())

        # A report named like the image or the addresses file (by another spelling, or a link)
        # would take its place: refused before anything is sent, the file kept.
        listed = os.path.join(top, "listed.txt")
        with open(listed, "w") as f:
            f.write(live[0] + "\n" + live[1] + "\n")
        os.symlink(listed, os.path.join(top, "listed-link.txt"))
        with open(image, "rb") as f:
            image_bytes = f.read()
        for what, target in [
            ("the image", os.path.join(top, ".", os.path.basename(image))),
            ("the addresses file", os.path.join(top, "listed-link.txt")),
        ]:
            for dry in [[], ["--dry-run"]]:
                code, out, err = run(["update", "--addresses-file", program_path(listed)] + ora +
                                     quick + ["--report", program_path(target)] + dry)
                check(code == 1 and "nothing was sent" in err,
                      "report in the place of %s%s: refused" % (what, dry), (code, out, err))
        with open(image, "rb") as f:
            check(f.read() == image_bytes, "report in the place of the image: the image kept")
        with open(listed) as f:
            check(f.read() == live[0] + "\n" + live[1] + "\n",
                  "report in the place of the addresses file: the file kept")
        check(received() == [False] * 3, "report in the place of an input: nothing sent",
              received())

        report_path = os.path.join(top, "report.json")
        with open(report_path, "w") as f:
            f.write('{"an": "earlier run"}\n')
        os.chmod(report_path, 0o640)
        spelt_twice = live[0].replace("127.0.0.1", "127.000.0.1")
        code, out, err = run(["update"] + addresses([live[0], live[1], spelt_twice]) + ora +
                             quick + ["--report", program_path(report_path)])
        report = read_report(report_path)
        check(code == 1, "device named twice: exit 1", (code, out, err))
        check(report.get("refused") == err.strip()[len("vennic-cli update: "):],
              "device named twice: the report carries the refusal", (report, err))
        check(results(report) == [(live[0], "not-attempted"), (live[1], "not-attempted"),
                                  (spelt_twice, "not-attempted")],
              "device named twice: every device not attempted", report)
        check(report["image"]["sha256"] == hashlib.sha256(content).hexdigest(),
              "device named twice: the image it would have sent", report["image"])
        if not args.runner:  # Windows gives a new file the folder's permissions
            check(os.stat(report_path).st_mode & 0o777 == 0o640, "the report's mode is kept",
                  oct(os.stat(report_path).st_mode))
        code, out, err = run(["update", "--addresses-file",
                              program_path(os.path.join(top, "absent.txt"))] + ora + quick +
                             ["--report", program_path(report_path)])
        report = read_report(report_path)
        check(code == 1 and report["refused"] and report["devices"] == [],
              "unreadable addresses file: the message alone", (code, err, report))
        check(received() == [False] * 3 and silent_heard() == [False] * 2,
              "refused runs: nothing reaches a device", received())

        # A second pass over a refused run has no result to go by: refused, never "updated".
        code, out, err = run(["update", "--retry-failed", program_path(report_path)] + ora + quick)
        check(code == 1 and "was refused" in err and "was updated" not in out,
              "second pass over a refused run: refused", (code, out, err))

        # Every address is checked before anything is sent: one mistake refuses the run, and
        # its dry run says the same.
        mistakes = os.path.join(top, "mistakes.txt")
        not_valid = "The network address of the device is not valid."
        unresolved = "The network address of the device could not be resolved."
        in_file = 'line %d of the addresses file "' + program_path(mistakes) + '" '
        for what, devices, listed, says in [
            ("a port out of range", live[:2] + ["127.0.0.1:99999"], b"", not_valid),
            ("a NUL in an addresses file", live[:1], live[1].encode() + b"\0x\n", not_valid),
            ("a control character", live[:2] + [dead[0] + "\x1b"], b"", not_valid),
            ("an empty port", live[:2] + ["127.0.0.1:"], b"", not_valid),
            ("an empty port in an addresses file", live[:2], b"[::1]:\n", not_valid),
            # Looked up on this machine, so found before anything is sent.
            ("a zone that names no interface", live[:2] + ["[::1%nosuch]:6902"], b"",
             unresolved),
            ("a line that is not UTF-8", live[:2], b"de\xc3vice:6901\n",
             in_file % 1 + "is not UTF-8; save the file as UTF-8"),
            ("a right-to-left override", live[:2], b"# bench\n\xe2\x80\xae5.0.0.01\n",
             in_file % 2 + "holds a bidirectional control character (U+202E), which shows text "
             "in another order than it reads"),
            ("a no-break space", live[:2], b"\xc2\xa0" + live[1].encode() + b"\n",
             in_file % 1 + "holds a blank other than space and tab (U+00A0)"),
        ]:
            with open(mistakes, "wb") as f:
                f.write(listed)
            if says in (not_valid, unresolved):
                says = "is refused: " + says + " Nothing was sent."
            ends = [run(["update"] + addresses(devices) + ora + quick + dry +
                        ["--addresses-file", program_path(mistakes)])
                    for dry in [[], ["--dry-run"]]]
            (code, out, err), dry_end = ends
            check(code == 1 and err.startswith("vennic-cli update: ") and says in err and
                  err.count("\n") == 1, what + ": the run is refused", err)
            check(dry_end == ends[0], what + ": the dry run ends alike", dry_end)
            check(received() == [False] * 3 and silent_heard() == [False] * 2,
                  what + ": nothing reaches a device", received())

        # --dry-run: every check, what would be sent where, and nothing sent or written.
        with open(report_path, "rb") as f:
            kept = f.read()
        code, out, err = run(["update", "--dry-run"] + addresses(live + dead[:1]) + ora + quick +
                             ["--report", program_path(report_path)])
        check(code == 0 and "Would send" in out and all(a in out for a in live + dead[:1]),
              "dry run: what would be sent where", (code, out, err))
        check(received() == [False] * 3 and silent_heard() == [False] * 2,
              "dry run: nothing reaches a device", received())
        with open(report_path, "rb") as f:
            check(f.read() == kept, "dry run: the last report stays", report_path)
        for what, extra in [
            ("a device named twice", addresses([live[0], live[0]]) + ora),
            ("a bad address", addresses([live[0], "127.0.0.1:99999"]) + ora),
            ("one device whose zone names no interface", addresses(["[::1%nosuch]:6902"]) + ora),
            ("a missing image", addresses(live[:1]) + [
                "--file", program_path(os.path.join(top, "absent.bin")), "--device",
                "Kel Ora NX"]),
            ("a report of a refused run", ["--retry-failed", program_path(report_path)] + ora),
        ]:
            code, out, err = run(["update", "--dry-run"] + extra + quick)
            check(code == 1 and "Would send" not in out, "dry run with " + what + ": exit 1",
                  (code, out, err))
        check(received() == [False] * 3 and silent_heard() == [False] * 2,
              "dry runs that fail: nothing reaches a device", received())

        # 2. A canary stage that fails: the rest never start.
        canary_report = os.path.join(top, "canary.json")
        code, out, err = run(["update"] + addresses([live[0], dead[0], live[1], live[2]]) + ora +
                             quick + ["--canary", "2", "--jobs", "4",
                                      "--report", program_path(canary_report)])
        report = read_report(canary_report)
        check(code == 1, "failing canary: exit 1", (code, out, err))
        check(received() == [True, False, False], "failing canary: only the first stage updated",
              received())
        check(results(report) == [(live[0], "updated"), (dead[0], "timed-out"),
                                  (live[1], "skipped"), (live[2], "skipped")],
              "failing canary: the rest skipped", report)
        reason = report["devices"][2]["message"]
        check("--canary 2" in reason, "failing canary: the reason", reason)
        rows = out.splitlines()
        check(rows[3].split()[:2] == [live[1], "skipped"] and reason in rows[3],
              "failing canary: the table says skipped, with the reason", out)
        check(rows[-1] == "1 of 4 devices updated.", "failing canary: the count", out)

        # 4. The second pass over the canary run: the devices not updated, and one more.
        clear_servers()
        code, out, err = run(["update", "--retry-failed", program_path(canary_report),
                              "--address", dead[1]] + ora + quick + ["--jobs", "4"])
        rows = [r.split()[:2] for r in out.splitlines()[1:-1]]
        check(code == 1, "second pass: exit 1 (the silent devices)", (code, out, err))
        check(rows == [[dead[1], "timed-out"], [dead[0], "timed-out"], [live[1], "updated"],
                       [live[2], "updated"]],
              "second pass: --address, then the devices the report left", out)
        check(received() == [False, True, True], "second pass: the first device is left alone",
              received())
        for what, extra, words in [
            ("another image", ["--file", program_path(other_image), "--device", "Kel Ora NX"],
             "is of another image"),
            ("another model", ["--file", program_path(image), "--device", "Kel Varuna NX"],
             'is of the model "Kel Ora NX"'),
        ]:
            clear_servers()
            code, out, err = run(["update", "--retry-failed", program_path(canary_report)] +
                                 extra + quick)
            check(code == 1 and words in err and "nothing was sent" in err,
                  "second pass with " + what + ": refused", (code, err))
            check(received() == [False] * 3 and silent_heard() == [False] * 2,
                  "second pass with " + what + ": nothing sent", received())
        code, out, err = run(["update", "--retry-failed", program_path(canary_report),
                              "--address", live[1]] + ora + quick)
        check(code == 1 and live[1] in err and "nothing was sent" in err,
              "second pass naming a device of the report again: refused", (code, err))

        # A canary stage that passes lets the others go.
        clear_servers()
        all_updated = os.path.join(top, "all.json")
        code, out, err = run(["update"] + addresses(live) + ora + quick +
                             ["--canary", "1", "--report", program_path(all_updated)])
        check(code == 0 and received() == [True] * 3, "passing canary: all updated",
              (code, out, err))
        clear_servers()
        code, out, err = run(["update", "--retry-failed", program_path(all_updated)] + ora +
                             quick)
        check(code == 0 and "was updated; nothing was sent" in out,
              "second pass after a whole success: nothing to do", (code, out, err))
        check(received() == [False] * 3, "second pass after a whole success: nothing sent",
              received())
        # Every device took that image for that model, not this one: the same checks as a
        # second pass with devices left, never "every device was updated".
        for what, extra in [
            ("another image", ["--file", program_path(other_image), "--device", "Kel Ora NX"]),
            ("another model", ["--file", program_path(image), "--device", "Kel Varuna NX"]),
            ("a missing image", ["--file", program_path(os.path.join(top, "missing.bin")),
                                 "--device", "Kel Ora NX"]),
        ]:
            for dry in [[], ["--dry-run"]]:
                code, out, err = run(["update", "--retry-failed", program_path(all_updated)] +
                                     extra + quick + dry)
                check(code == 1 and "was updated" not in out,
                      "second pass after a whole success, with %s%s: refused" % (what, dry),
                      (code, out, err))
        check(received() == [False] * 3, "second pass after a whole success: nothing sent",
              received())

        # 3. At most one failure: the devices after it are never started.
        clear_servers()
        code, out, err = run(["update"] + addresses([dead[0], live[0], live[1]]) + ora + quick +
                             ["--max-failures", "1", "--jobs", "1"])
        rows = [r.split()[:2] for r in out.splitlines()[1:-1]]
        check(code == 1 and rows == [[dead[0], "timed-out"], [live[0], "skipped"],
                                     [live[1], "skipped"]],
              "max-failures: the rest skipped", (code, out, err))
        check("--max-failures 1" in out, "max-failures: the reason in the table", out)
        check(received() == [False] * 3, "max-failures: nothing sent after the failure",
              received())

        interruption(command, failures, top, live, dead, ora, clear_servers, received,
                     read_report, results, content, program_path, windows=bool(args.runner))
    finally:
        for s in servers:
            s.stop()
        for s in silent:
            s.close()
        shutil.rmtree(top, ignore_errors=True)
    print("%d check(s) failed" % failures.count if failures.count else "all checks passed")
    return 1 if failures.count else 0


def start(command, cli_args):
    # A session of its own, so that the program can be found among its runner's processes.
    return subprocess.Popen(command(cli_args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)


def vennic_processes(subcommand, session=None, addresses=()):
    """The live processes whose command line runs vennic-cli's subcommand (the program itself,
    or under Wine the Wine process that runs the .exe), in session or naming one of addresses.
    Wine gives each upload process a session of its own, so those are found by their device."""
    found = []
    for pid, args in command_lines():
        if len(args) < 2 or "vennic-cli" not in args[0] or args[1] != subcommand:
            continue
        try:
            in_session = os.getsid(pid) == session
        except OSError:
            continue
        if (in_session or any(a in args for a in addresses)) and alive(pid):
            found.append(pid)
    return found


def read_stderr_until(process, wanted, limit):
    """stderr lines until every line of wanted has come (or limit seconds); all lines read."""
    lines = []
    found = set()
    reader_done = threading.Event()

    def reader():
        for raw in process.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            lines.append(line)
            found.update(w for w in wanted if w == line)
            if found == set(wanted):
                break
        reader_done.set()

    threading.Thread(target=reader, daemon=True).start()
    reader_done.wait(limit)
    return found == set(wanted), lines


def interruption(command, failures, top, live, dead, ora, clear_servers, received,
                 read_report, results, content, program_path, windows):
    """Linux: SIGINT, SIGTERM and SIGHUP to vennic-cli. Windows under Wine: SIGINT to the Wine process,
    which Wine hands to the program as a console's Ctrl+C."""
    check = failures.check

    def program(process):
        pids = vennic_processes("update", session=process.pid)
        return pids[0] if pids else process.pid

    def uploads_to(addresses):
        return vennic_processes("upload-to-device", addresses=addresses)

    def gone(uploads):
        for _ in range(200):
            if not [p for p in uploads if alive(p)]:
                return True
            time.sleep(0.05)
        return False

    def finish(process):
        try:
            out, err = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
        return out.decode("utf-8", "replace").replace("\r", ""), err

    slow = SlowDevice(pause=0.3)
    try:
        slow_address = "127.0.0.1:%d" % slow.port
        report_path = os.path.join(top, "interrupted.json")
        clear_servers()
        order = [live[0], slow_address, dead[0], live[1]]
        process = start(command, ["update"] + sum((["--address", a] for a in order), []) + ora +
                        ["--timeout-ms", "1000", "--retries", "60", "--jobs", "3",
                         "--report", program_path(report_path)])
        ready, lines = read_stderr_until(
            process, [live[0] + ": done", live[1] + ": done", slow_address + ": uploading"], 120)
        check(ready, "interrupted run: both live devices done, the slow one uploading", lines)
        # The live devices' processes may still be on their way out.
        uploads = uploads_to(order)
        check(len(uploads) >= 2, "interrupted run: two uploads still running", uploads)
        os.kill(program(process), signal.SIGINT)
        out, err = finish(process)
        check(process.returncode == 130, "interrupted run: exit 130", (process.returncode, err))
        report = read_report(report_path)
        check(results(report) == [(live[0], "updated"), (slow_address, "interrupted"),
                                  (dead[0], "interrupted"), (live[1], "updated")],
              "interrupted run: the finished updated, the rest interrupted", report)
        check(report["devices"][1]["bytes_sent"] > 0, "interrupted run: what the slow one got",
              report["devices"][1])
        rows = [r.split()[:2] for r in out.splitlines()[1:-1]]
        check(rows == [[a, r] for a, r in results(report)], "interrupted run: the table agrees",
              out)
        check(gone(uploads), "interrupted run: no upload left", [p for p in uploads if alive(p)])
        check(received() == [True, True, False], "interrupted run: the live devices updated",
              received())
    finally:
        slow.stop()

    # A run of a slow device and a silent one, each in an upload process of its own, stopped
    # while the slow one uploads: no temporary report and no upload is left behind.
    def sigint_twice(process):
        # The second may end the run before it has stopped its uploads or after: either way
        # nothing half-written and no upload is left.
        target = program(process)
        os.kill(target, signal.SIGINT)
        os.kill(target, signal.SIGINT)

    def hang_up(process):
        os.killpg(process.pid, signal.SIGHUP)

    for case in [
        {"name": "twice", "silent": dead[1], "jobs": [], "stop": sigint_twice,
         "why": "a second SIGINT ends at once, without waiting for the uploads to stop",
         # Wine now and then reports a process that its second Ctrl+C handler ends, while its
         # main thread is still stopping the run, as killed by a signal (137; one run in six on
         # a busy machine here). The program's own code is 130, and what follows holds either
         # way. The report may or may not have been written.
         "ends": (130, 137) if windows else (130,), "report": False, "linux_only": False},
        {"name": "hangup", "silent": dead[0], "jobs": ["--jobs", "2"], "stop": hang_up,
         "why": "the terminal hangs up (closed, or its ssh session ended): SIGHUP reaches the "
                "whole process group, the device processes included; the run stops them itself "
                "and writes its report",
         "ends": (130,), "report": True, "linux_only": True},
    ]:
        if case["linux_only"] and windows:
            continue
        what = case["name"] + " (" + case["why"] + ")"
        slow = SlowDevice(pause=0.3)
        try:
            slow_address = "127.0.0.1:%d" % slow.port
            report_path = os.path.join(top, case["name"] + ".json")
            process = start(command, ["update", "--address", slow_address,
                                      "--address", case["silent"]] + ora +
                            ["--timeout-ms", "1000", "--retries", "60"] + case["jobs"] +
                            ["--report", program_path(report_path)])
            ready, lines = read_stderr_until(process, [slow_address + ": uploading"], 120)
            check(ready, what + ": the slow one uploading", lines)
            uploads = uploads_to([slow_address, case["silent"]])
            case["stop"](process)
            out, err = finish(process)
            check(process.returncode in case["ends"], what + ": exit 130",
                  (process.returncode, err))
            leftovers = [n for n in os.listdir(top) if n.startswith(case["name"] + ".json.")]
            check(leftovers == [], what + ": no temporary file left", leftovers)
            check(uploads and gone(uploads), what + ": no upload left", uploads)
            if case["report"]:
                try:
                    report = read_report(report_path)
                except (OSError, ValueError) as e:
                    report = {"devices": [], "error": str(e)}
                check(results(report) == [(slow_address, "interrupted"),
                                          (case["silent"], "interrupted")],
                      what + ": the report says interrupted", report)
        finally:
            slow.stop()

    # A run of one device, uploaded in the run's own process, stopped while it uploads: the
    # report says so, with what was sent so far and the image's digest.
    for case in [
        {"name": "one", "read_output": True,
         "why": "SIGTERM while it uploads (Wine: SIGINT, its Ctrl+C)",
         "signal": signal.SIGINT if windows else signal.SIGTERM, "linux_only": False},
        {"name": "unread", "read_output": False,
         "why": "SIGTERM once nobody reads the run's output (the program that started it ended "
                "first): the messages go nowhere, and the report is still written",
         "signal": signal.SIGTERM, "linux_only": True},
    ]:
        if case["linux_only"] and windows:
            continue
        what = case["name"] + " (" + case["why"] + ")"
        slow = SlowDevice(pause=0.3)
        try:
            slow_address = "127.0.0.1:%d" % slow.port
            report_path = os.path.join(top, case["name"] + ".json")
            process = start(command, ["update", "--address", slow_address] + ora +
                            ["--report", program_path(report_path)])
            for _ in range(600):
                if slow.blocks >= 3:
                    break
                time.sleep(0.05)
            if case["read_output"]:
                os.kill(program(process), case["signal"])
                out, err = finish(process)
            else:
                process.stdout.close()
                process.stderr.close()
                os.kill(program(process), case["signal"])
                process.wait(timeout=60)
                err = ""
            check(process.returncode == 130, what + ": exit 130", (process.returncode, err))
            try:
                report = read_report(report_path)
            except (OSError, ValueError) as e:
                report = {"devices": [], "image": {}, "error": str(e)}
            check(results(report) == [(slow_address, "interrupted")],
                  what + ": the report says interrupted", report)
            device = (report["devices"] or [{}])[0]
            check(device.get("bytes_sent", 0) >= 512, what + ": bytes sent so far", device)
            check(report["image"].get("sha256") == hashlib.sha256(content).hexdigest(),
                  what + ": the image's digest", report["image"])
        finally:
            slow.stop()

if __name__ == "__main__":
    sys.exit(main())
