"""Devices on loopback for the Python tests: a real in.tftpd on a port of its own, and a scripted
device that takes an upload slowly. Started and stopped by the test."""
import os
import socket
import subprocess
import threading
import time

TFTPD = "/usr/sbin/in.tftpd"
# The signature of the model Kel Ora NX, which the tests' images carry: the update sends an
# image under that name, so a device's folder holds a file of that name.
SIGNATURE = "KEL-ORA-NX"


def loopback(ipv6):
    return (socket.AF_INET6, "::1") if ipv6 else (socket.AF_INET, "127.0.0.1")


def free_udp_port(ipv6=False):
    family, host = loopback(ipv6)
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def port_taken(port, ipv6=False):
    family, host = loopback(ipv6)
    s = socket.socket(family, socket.SOCK_DGRAM)
    try:
        s.bind((host, port))
        return False
    except OSError:
        return True
    finally:
        s.close()


def ipv6_loopback_works():
    try:
        free_udp_port(ipv6=True)
        return True
    except OSError:
        return False


class Tftpd:
    """A real TFTP server on a free loopback port (ipv6: on [::1]), storing what it receives in
    folder; address is what an operator types for it."""

    def __init__(self, folder, ipv6=False):
        self.folder = folder
        os.makedirs(folder)
        os.chmod(folder, 0o777)
        self.process = None
        for _ in range(5):
            self.port = free_udp_port(ipv6)
            self.address = ("[::1]:%d" if ipv6 else "127.0.0.1:%d") % self.port
            process = subprocess.Popen(
                [TFTPD, "-L", "-a", self.address, "-s", folder, "-c", "-p",
                 "-u", "root", "-B", "1468"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if port_taken(self.port, ipv6):
                    break
                time.sleep(0.02)
            if port_taken(self.port, ipv6) and process.poll() is None:
                self.process = process
                return
            process.terminate()
            process.wait()
        raise RuntimeError("in.tftpd did not start")

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait()

    def received(self):
        return sorted(os.listdir(self.folder))


class SlowDevice:
    """A TFTP server that takes uploads at one block every `pause` seconds, without options."""

    def __init__(self, pause):
        self.pause = pause
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.blocks = 0
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        client = None
        while not self.stopping and client is None:
            try:
                packet, client = self.listener.recvfrom(2048)
                if packet[:2] != b"\x00\x02":
                    client = None
            except socket.timeout:
                pass
        if client is None:
            return
        transfer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        transfer.bind(("127.0.0.1", 0))
        transfer.settimeout(0.1)
        transfer.sendto(b"\x00\x04\x00\x00", client)
        while not self.stopping:
            try:
                packet, _ = transfer.recvfrom(2048)
            except socket.timeout:
                continue
            if packet[:2] == b"\x00\x03":
                self.blocks += 1
                time.sleep(self.pause)
                transfer.sendto(b"\x00\x04" + packet[2:4], client)
        transfer.close()

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.listener.close()
