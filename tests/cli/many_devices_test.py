#!/usr/bin/env python3
"""vennic-cli update with many devices, as an operator runs it, against real servers.

Three in.tftpd on their own loopback ports (the third on [::1] where the system has IPv6
loopback) and one port where a socket is bound but nothing answers. Runs, in this order, each with every device named:
  1. the wrong model, an unknown model, a missing image, a folder as the image: refused once,
     nothing reaches any device;
  2. an addresses file that names a device twice, and the IPv6 device under two more spellings
     (and with a zone by an interface's name and number): refused, naming both, nothing sent;
  3. the real run, addresses from --address and from a file with comments and blank lines:
     the image arrives byte-identical where a server runs, the silent device times out, the exit
     status is 1, the summary names every device and the JSON report says exactly that.

The same script runs the Linux program and, with --runner cmake/wine-run --windows-paths, the
Windows one under Wine, whose uploads run in child processes started by CreateProcessW.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from loopback_devices import SIGNATURE, TFTPD, Tftpd, ipv6_loopback_works  # noqa: E402
from script_checks import SKIP, Failures  # noqa: E402


def iso_utc(text):
    if not text.endswith("Z"):
        raise ValueError("not UTC: " + text)
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")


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

    def run(cli_args):
        command = ([args.runner] if args.runner else []) + [args.cli] + cli_args
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=300)
        out = done.stdout.decode("utf-8", "replace").replace("\r", "")
        err = done.stderr.decode("utf-8", "replace").replace("\r", "")
        return done.returncode, out, err

    top = tempfile.mkdtemp(prefix="vennic-many-")
    servers = []
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    failures = Failures()
    try:
        # The third device is on IPv6, where the system has IPv6 loopback.
        ipv6 = ipv6_loopback_works()
        if not ipv6:
            print("no IPv6 loopback here: every device is on IPv4")
        servers = [Tftpd(os.path.join(top, "server%d" % i), ipv6=ipv6 and i == 2)
                   for i in range(3)]
        silent.bind(("127.0.0.1", 0))
        silent.setblocking(False)
        dead = "127.0.0.1:%d" % silent.getsockname()[1]
        live = [s.address for s in servers]

        image = os.path.join(top, "firmware.bin")
        content = bytes((i * 7 + i // 251) & 0xFF for i in range(300000))
        content = content[:150000] + SIGNATURE.encode() + content[150000:]
        with open(image, "wb") as f:
            f.write(content)
        quick = ["--timeout-ms", "200", "--retries", "2"]

        def nothing_sent(what):
            for s in servers:
                failures.check(s.received() == [], what + ": nothing reaches " + s.folder,
                               s.received())
            try:
                silent.recv(2048)
                failures.check(False, what + ": nothing reaches the silent device")
            except BlockingIOError:
                pass

        # 1. An image or a model that fails its check, for every device: one refusal, nothing
        #    sent anywhere.
        all_devices = sum((["--address", a] for a in live + [dead]), [])
        for what, image_arg, device, exit_code, message in [
            ("wrong model", program_path(image), "Kel Varuna NX", 1,
             "The firmware file does not match the selected device."),
            # A name that is no model is a command line not understood.
            ("unknown model", program_path(image), "Kel Nonesuch", 2,
             'vennic-cli update: --device: "Kel Nonesuch" is not a device model; the models are '
             '"Kel Varuna NX" and "Kel Ora NX" (vennic-cli models)\n'
             'Run with --help for more information.'),
            ("missing image", program_path(os.path.join(top, "absent.bin")), "Kel Ora NX", 1,
             "The selected firmware file does not exist."),
            ("a folder as the image", program_path(top), "Kel Ora NX", 1,
             "The selected firmware file cannot be read."),
        ]:
            code, out, err = run(["update", "--file", image_arg, "--device", device] +
                                 all_devices + quick)
            failures.check(code == exit_code, what + ": exit %d" % exit_code, (code, out, err))
            failures.check(err == message + "\n", what + ": its message, once", err)
            nothing_sent(what)

        # 2. A device named twice, once in the file: refused before anything is sent.
        twice = os.path.join(top, "twice.txt")
        with open(twice, "w") as f:
            f.write("%s\n%s\n" % (live[1], live[0].replace("127.0.0.1", "127.000.0.1")))
        code, out, err = run(["update", "--file", program_path(image), "--device", "Kel Ora NX",
                              "--address", live[0], "--addresses-file", program_path(twice)] +
                             quick)
        failures.check(code == 1, "duplicate: exit 1", (code, out, err))
        failures.check(
            err == 'vennic-cli update: the addresses "%s" and "%s" name the same device; '
                   'nothing was sent\n' % (live[0], live[0].replace("127.0.0.1", "127.000.0.1")),
            "duplicate: both spellings named", err)
        nothing_sent("duplicate")
        if ipv6:
            # The IPv6 device under two spellings, one with the port 69 written out.
            spellings = ["[0:0::1]:%d" % servers[2].port,
                         "[0000:0000:0000:0000:0000:0000:0000:0001]:%d" % servers[2].port]
            code, out, err = run(["update", "--file", program_path(image), "--device",
                                  "Kel Ora NX", "--address", live[2], "--address", spellings[0],
                                  "--address", spellings[1]] + quick)
            failures.check(code == 1, "IPv6 duplicate: exit 1", (code, out, err))
            failures.check(
                err == 'vennic-cli update: the addresses "%s" and "%s" name the same device; '
                       'nothing was sent\n' % (live[2], spellings[0]),
                "IPv6 duplicate: both spellings named", err)
            nothing_sent("IPv6 duplicate")
            # A zone by the interface's name and by its number is one device. The names are
            # this system's; under Wine the program's own (tests/fleet/address_list_test.cpp).
            spelt = [(n, i) for n, i in socket.if_nameindex()
                     if re.fullmatch(r"[A-Za-z0-9._-]+", i)]
            if not args.runner and spelt:
                number, name = spelt[0]
                zoned = ["[::1%%%d]:%d" % (number, servers[2].port),
                         "[::1%%%s]:%d" % (name, servers[2].port)]
                code, out, err = run(["update", "--file", program_path(image), "--device",
                                      "Kel Ora NX", "--address", live[2], "--address", zoned[0],
                                      "--address", zoned[1]] + quick)
                failures.check(
                    code == 1 and
                    err == 'vennic-cli update: the addresses "%s" and "%s" name the same '
                           'device; nothing was sent\n' % (zoned[0], zoned[1]),
                    "IPv6 zone by name and number: one device", (code, err))
                nothing_sent("IPv6 zone by name and number")

        # 3. The real run: two devices on the command line, two more from a file with comments
        #    and blank lines (and Windows line ends).
        listed = os.path.join(top, "devices.txt")
        with open(listed, "wb") as f:
            f.write(("# line 3\r\n\r\n   %s   \r\n\t# the silent one:\r\n%s  # no answer\r\n"
                     % (live[2], dead)).encode())
        report_path = os.path.join(top, "report.json")
        code, out, err = run(["update", "--address", live[0], "--address", live[1],
                              "--addresses-file", program_path(listed), "--file",
                              program_path(image), "--device", "kel ora nx", "--jobs", "2",
                              "--report", program_path(report_path)] + quick)
        order = live + [dead]
        failures.check(code == 1, "one silent device: exit 1", (code, out, err))
        for s in servers:
            failures.check(s.received() == [SIGNATURE], "the image arrives as " + SIGNATURE,
                           s.received())
            with open(os.path.join(s.folder, SIGNATURE), "rb") as f:
                failures.check(f.read() == content, "byte-identical at " + s.folder)
        rows = out.splitlines()
        failures.check(len(rows) == 6 and rows[0].split() == ["address", "result", "message",
                                                               "seconds"],
                       "summary: a heading, a row per device, a total", out)
        for row, address in zip(rows[1:5], order):
            failures.check(row.startswith(address + " "), "summary row of " + address, row)
        # The results are the report's names.
        failures.check(rows[1].split()[1:4] == ["updated", "Firmware", "updated."],
                       "summary: updated", out)
        failures.check(rows[4].split()[1:3] == ["timed-out", "Communication"] and
                       "Communication with the device timed out." in rows[4],
                       "summary: the silent device timed out", out)
        failures.check(rows[-1] == "3 of 4 devices updated.", "summary total", out)
        # Off a terminal every change of a device is a line of its own on stderr.
        failures.check(dead + ": failed: Communication with the device timed out." in err,
                       "plain lines: the silent device's end", err)
        for address in live:
            failures.check(address + ": done" in err.splitlines(), "plain lines: done", err)

        with open(report_path, encoding="utf-8") as f:
            report = json.load(f)
        failures.check(report["tool"] == "vennic-cli", "report: tool")
        failures.check(report["version"].count(".") == 2, "report: version", report["version"])
        failures.check(report["image"] == {"path": program_path(image), "size": len(content),
                                           "sha256": hashlib.sha256(content).hexdigest()},
                       "report: image", report["image"])
        failures.check(report["model"] == {"name": "Kel Ora NX", "signature": SIGNATURE},
                       "report: model", report["model"])
        devices = report["devices"]
        failures.check([d["address"] for d in devices] == order, "report: every device in order",
                       devices)
        expected = [("updated", 0, "Firmware updated.", len(content))] * 3 + [
            ("timed-out", 13, "Communication with the device timed out.", 0)]
        for device, (result, code13, message, sent) in zip(devices, expected):
            got = (device["result"], device["code"], device["message"], device["bytes_sent"])
            failures.check(got == (result, code13, message, sent),
                           "report: " + device["address"], got)
            start, end = iso_utc(device["start"]), iso_utc(device["end"])
            failures.check(start <= end and device["duration_seconds"] >= 0,
                           "report: times of " + device["address"], device)
        leftovers = [n for n in os.listdir(top) if n.startswith("report.json.")]
        failures.check(leftovers == [], "report: no temporary file left", leftovers)
    finally:
        for s in servers:
            s.stop()
        silent.close()
        shutil.rmtree(top, ignore_errors=True)
    print("%d check(s) failed" % failures.count if failures.count else "all checks passed")
    return 1 if failures.count else 0


if __name__ == "__main__":
    sys.exit(main())
