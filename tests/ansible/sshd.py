"""An ssh server of a test's own: /usr/sbin/sshd on 127.0.0.1 at a free port, with a host key and
one authorized client key made in a folder of its own, letting in only the user the test runs as
(by key: no password, no PAM). Started and stopped by the test; nothing of the machine's own ssh
set-up is read or changed, except that root's sshd needs its privilege separation folder."""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time

# From tests/support, which sites_test.py puts on the path.
from process_table import children_of

SSHD = "/usr/sbin/sshd"
# Where sshd running as root looks for its privilege separation folder (made by the
# openssh-server package's service, which the test does not start).
PRIVSEP = "/run/sshd"


def available():
    return os.access(SSHD, os.X_OK) and shutil.which("ssh") and shutil.which("ssh-keygen")


def free_tcp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def accepting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2) as s:
            return s.recv(4).startswith(b"SSH-")
    except OSError:
        return False


class Sshd:
    """sshd on 127.0.0.1:port, letting in user. key is the client's private key, known_hosts the
    host key as the client must find it; ssh_args are the ssh options that use both."""

    def __init__(self, folder):
        self.folder = folder
        self.user = pwd.getpwuid(os.geteuid()).pw_name
        os.makedirs(folder, mode=0o700)
        host_key = os.path.join(folder, "host_ed25519")
        self.key = os.path.join(folder, "client_ed25519")
        for path in (host_key, self.key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path],
                           check=True, stdin=subprocess.DEVNULL)
        authorized = os.path.join(folder, "authorized_keys")
        shutil.copyfile(self.key + ".pub", authorized)
        if os.geteuid() == 0 and not os.path.isdir(PRIVSEP):
            os.makedirs(PRIVSEP, mode=0o755, exist_ok=True)
        self.known_hosts = os.path.join(folder, "known_hosts")
        self.log = os.path.join(folder, "sshd.log")
        config = os.path.join(folder, "sshd_config")
        self.process = None
        for _ in range(5):
            self.port = free_tcp_port()
            with open(host_key + ".pub") as f:
                host_public = " ".join(f.read().split()[:2])
            with open(self.known_hosts, "w") as f:
                f.write("[127.0.0.1]:%d %s\n" % (self.port, host_public))
            with open(config, "w") as f:
                f.write(
                    "ListenAddress 127.0.0.1:%d\n" % self.port
                    + "HostKey %s\n" % host_key
                    + "PidFile none\n"
                    + "AuthorizedKeysFile %s\n" % authorized
                    + "AuthenticationMethods publickey\n"
                    + "PasswordAuthentication no\n"
                    + "KbdInteractiveAuthentication no\n"
                    + "UsePAM no\n"
                    # The key files lie under /tmp, which every user may write to.
                    + "StrictModes no\n"
                    + "PermitRootLogin prohibit-password\n"
                    + "AllowUsers %s\n" % self.user
                    + "PrintMotd no\n"
                    + "Subsystem sftp internal-sftp\n"
                )
            process = subprocess.Popen(
                [SSHD, "-D", "-e", "-f", config],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=open(self.log, "ab"),
            )
            for _ in range(100):
                if process.poll() is not None or accepting(self.port):
                    break
                time.sleep(0.05)
            if process.poll() is None and accepting(self.port):
                self.process = process
                break
            process.terminate()
            process.wait()
        if self.process is None:
            with open(self.log) as f:
                raise RuntimeError("sshd did not start:\n" + f.read())
        self.ssh_args = [
            "-o", "UserKnownHostsFile=" + self.known_hosts,
            "-o", "GlobalKnownHostsFile=/dev/null",
            "-o", "StrictHostKeyChecking=yes",
            "-o", "IdentitiesOnly=yes",
            "-o", "IdentityFile=" + self.key,
        ]

    def stop(self):
        """Ends the listening sshd and every session it let in (a session's sshd runs on in a
        process of its own after the listener ends)."""
        if self.process is None:
            return
        sessions = children_of(self.process.pid)
        self.process.terminate()
        self.process.wait()
        for pid in sessions:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        self.process = None
