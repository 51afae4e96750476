#!/usr/bin/env python3
"""Upload time of vennic-cli (with either retransmission timer) against curl and atftp, to one
local in.tftpd (or atftpd), interleaved.

Every client and the server run on the same CPU (taskset): a lock-step exchange costs a few
microseconds when both ends share a CPU, but tens when each wake-up crosses CPUs, and unpinned
runs swing several-fold on a small virtual machine. Each upload is checked byte-identical.

With --windowsize N the clients ask for an RFC 7440 window of N blocks (curl, which has no
windows, is left out) and the server is atftpd, which has them: scripts/unpack-atftpd prints it.
atftpd acknowledges the last block before it has closed the file, so the check waits a little
for the file to be whole.

usage: bench/upload_peers.py BUILD_DIR [--sizes-mib 16 60] [--rounds 7] [--cpu 1]
                             [--server in.tftpd|atftpd] [--windowsize N] [--cli PATH]
"""
import argparse
import filecmp
import grp
import os
import pwd
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TFTPD = "/usr/sbin/in.tftpd"
UNPACK_ATFTPD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                             "unpack-atftpd")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_command(kind, port, served):
    if kind == "in.tftpd":
        return [TFTPD, "-L", "-a", f"127.0.0.1:{port}", "-s", served, "-c", "-p", "-u", "root",
                "-B", "1468"]
    atftpd = subprocess.run([UNPACK_ATFTPD], check=True, capture_output=True,
                            text=True).stdout.strip()
    user, group = pwd.getpwuid(os.geteuid()).pw_name, grp.getgrgid(os.getegid()).gr_name
    return [atftpd, "--daemon", "--no-fork", "--port", str(port), "--bind-address", "127.0.0.1",
            "--user", user, "--group", group, "--logfile", "/dev/null", served]


def arrived_whole(local, arrived):
    for _ in range(100):
        if os.path.exists(arrived) and filecmp.cmp(local, arrived, shallow=False):
            return True
        time.sleep(0.03)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--sizes-mib", type=int, nargs="+", default=[16, 60])
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--cpu", default="1")
    ap.add_argument("--server", choices=["in.tftpd", "atftpd"])
    ap.add_argument("--windowsize", type=int, default=1)
    ap.add_argument("--cli", help="another vennic-cli than BUILD_DIR's")
    args = ap.parse_args()
    server_kind = args.server or ("atftpd" if args.windowsize > 1 else "in.tftpd")
    if args.windowsize > 1 and server_kind != "atftpd":
        sys.exit("in.tftpd knows no windows")

    cli = args.cli or os.path.join(args.build_dir, "cli", "vennic-cli")
    needed = [cli, shutil.which("atftp")]
    needed += [TFTPD, shutil.which("curl")] if server_kind == "in.tftpd" else []
    for tool in needed:
        if not tool or not os.path.exists(tool):
            sys.exit(f"missing: {tool}")

    work = tempfile.mkdtemp(prefix="vennic-bench-")
    served = os.path.join(work, "srv")
    os.makedirs(served)
    os.chmod(served, 0o777)
    port = free_udp_port()
    pin = ["taskset", "-c", args.cpu]
    server = subprocess.Popen(pin + server_command(server_kind, port, served))
    time.sleep(0.3)
    window = ["--windowsize", str(args.windowsize)] if args.windowsize > 1 else []
    atftp_window = ["--option", f"windowsize {args.windowsize}"] if args.windowsize > 1 else []
    try:
        peers = {
            "vennic-cli": lambda f, r: [cli, "put", "--address", f"127.0.0.1:{port}", "--file", f,
                                        "--remote", r] + window,
            "vennic-cli adaptive": lambda f, r: [cli, "put", "--address", f"127.0.0.1:{port}",
                                                 "--file", f, "--remote", r,
                                                 "--retransmit", "adaptive"] + window,
            "curl": lambda f, r: ["curl", "-s", "--tftp-blksize", "1024", "-T", f,
                                  f"tftp://127.0.0.1:{port}/{r}"],
            "atftp": lambda f, r: ["atftp", "--option", "blksize 1024"] + atftp_window +
                                  ["-p", "-l", f, "-r", r, "127.0.0.1", str(port)],
        }
        if server_kind != "in.tftpd":
            del peers["curl"]
        print(f"| file | {' | '.join(peers)} | " +
              " | ".join(f"{p} / vennic-cli" for p in peers if p != "vennic-cli") + " |")
        print("|---|" + "---|" * (2 * len(peers) - 1))
        for size in args.sizes_mib:
            local = os.path.join(work, f"image-{size}.bin")
            with open(local, "wb") as out:
                out.write(os.urandom(size * 1024 * 1024))
            times = {p: [] for p in peers}
            for round_no in range(args.rounds):
                for name, command in peers.items():
                    remote = f"{name.replace(' ', '-')}-{size}-{round_no}.bin"
                    start = time.perf_counter()
                    subprocess.run(pin + command(local, remote), check=True,
                                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                    times[name].append(time.perf_counter() - start)
                    arrived = os.path.join(served, remote)
                    if not arrived_whole(local, arrived):
                        sys.exit(f"{name}: {remote} arrived different")
                    os.remove(arrived)
            med = {p: statistics.median(t) for p, t in times.items()}
            base = med["vennic-cli"]
            print(f"| {size} MiB | " + " | ".join(f"{med[p]:.3f} s" for p in peers) + " | " +
                  " | ".join(f"{med[p] / base:.2f}" for p in peers if p != "vennic-cli") + " |")
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
