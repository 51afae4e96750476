#!/usr/bin/env python3
"""vennic-cli's bash completion, with the vennic-cli of the build.

First the completion function is called as bash-completion calls it (the words of a command line
in, the candidates out) for a table of cases; the options it offers for each command must be
those that the program's --help lists. Then an interactive bash on a pseudo-terminal loads the
completion the way an installed one is loaded, by the command's name from a completions folder,
and Tab is pressed as a user presses it: the line must read as the user expects, model names
quoted.

  bash_completion_test.py --cli PATH --script PATH
Exit 77 (skipped) where bash-completion is not installed.
"""
import argparse
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
COMMANDS = ["put", "get", "update", "models", "check"]
MODELS = ["Kel Varuna NX", "Kel Ora NX"]


def candidates(script, workdir, env, cases):
    """The completion function's COMPREPLY for each case (the words, the last being completed)."""
    lines = [
        "source %s" % BASH_COMPLETION,
        'source "$1"',
        'run() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*";'
        ' COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _vennic_cli;'
        ' printf "%s\\t" "${COMPREPLY[@]}"; printf "\\n"; }',
    ]
    for words in cases:
        lines.append("run " + " ".join(shell_quote(w) for w in words))
    out = subprocess.run(
        ["bash", "-c", "\n".join(lines), "bash", script],
        cwd=workdir, env=env, capture_output=True, text=True, timeout=120, check=True).stdout
    results = out.split("\n")[: len(cases)]
    return [sorted(filter(None, r.split("\t"))) for r in results]


def shell_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def help_options(cli, command):
    """The long options that `vennic-cli COMMAND --help` lists."""
    text = subprocess.run([cli, command, "--help"], capture_output=True, text=True,
                          check=True).stdout
    return sorted(set(re.findall(r"^\s+(?:-\w,)?(--[\w-]+)", text, re.M)))


class Terminal:
    """An interactive bash on a pseudo-terminal; Ctrl+T prints the line being edited."""

    def __init__(self, env, workdir):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(workdir)
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.buffer = ""
        self.send("source %s\n" % BASH_COMPLETION)
        self.send("bind -x '\"\\C-t\": printf \"LINE<%s>\\n\" \"$READLINE_LINE\"'\n")
        self.send("echo READY\n")
        self.read_until(re.compile(r"^READY\r?$", re.M))

    def send(self, text):
        os.write(self.fd, text.encode())

    def read_until(self, pattern, timeout=30):
        end = time.monotonic() + timeout
        while True:
            found = pattern.search(self.buffer)
            if found:
                self.buffer = self.buffer[found.end():]
                return found
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r from bash; it showed: %r" % (pattern.pattern,
                                                                         self.buffer[-500:]))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    self.buffer += os.read(self.fd, 4096).decode(errors="replace")
                except OSError:
                    pass

    def line_after(self, keys):
        """Types keys (Tab among them) and returns the line as it then reads."""
        self.send(keys)
        # Each Tab waits for its completion to appear before the next key is pressed.
        time.sleep(0.5)
        self.send("\x14")
        line = self.read_until(re.compile(r"LINE<(.*)>\r?\n")).group(1)
        self.send("\x15")  # clears the line for the next case
        return line

    def close(self):
        self.send("exit\n")
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--script", required=True)
    args = parser.parse_args()
    if not os.path.exists(BASH_COMPLETION) or shutil.which("bash") is None:
        print("skipped: bash-completion is not installed (%s)" % BASH_COMPLETION)
        return 77
    cli = os.path.abspath(args.cli)
    failures = []

    with tempfile.TemporaryDirectory() as work:
        # The program is found as vennic-cli on PATH, and its completion in a folder of
        # completions by the command's name, as bash-completion finds an installed one.
        bin_dir = os.path.join(work, "bin")
        completions = os.path.join(work, "completions")
        files = os.path.join(work, "files")
        for folder in (bin_dir, completions, files):
            os.mkdir(folder)
        os.symlink(cli, os.path.join(bin_dir, "vennic-cli"))
        shutil.copy(args.script, os.path.join(completions, "vennic-cli"))
        for name in ("new fw.bin", "notes.txt"):
            open(os.path.join(files, name), "w").close()
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   BASH_COMPLETION_USER_DIR=work, HOME=work, PS1="$ ", TERM="dumb",
                   INPUTRC=os.devnull, LC_ALL="C.UTF-8")
        env.pop("PROMPT_COMMAND", None)

        # (what is typed, the last word being completed; the candidates offered)
        table = [
            (["vennic-cli", "up"], ["update"]),
            (["vennic-cli", ""], sorted(COMMANDS)),
            (["vennic-cli", "--v"], ["--version"]),
            (["vennic-cli", "update", "--dev"], ["--device"]),
            (["vennic-cli", "update", "--retr"], ["--retransmit", "--retries", "--retry-failed"]),
            (["vennic-cli", "update", "--device", ""], sorted('"%s"' % m for m in MODELS)),
            (["vennic-cli", "update", "--device", "kel"], sorted('"%s"' % m for m in MODELS)),
            (["vennic-cli", "update", "--device", '"kel o'], ["Kel Ora NX"]),
            (["vennic-cli", "check", "--device", '"Kel O'], ["Kel Ora NX"]),
            (["vennic-cli", "update", "--device", "'Kel V"], ["Kel Varuna NX"]),
            (["vennic-cli", "update", "--device", "Ora"], []),
            (["vennic-cli", "update", "--retransmit", ""], ["adaptive", "fixed"]),
            (["vennic-cli", "put", "--rollover", ""], ["0", "1"]),
            (["vennic-cli", "update", "--timeout-ms", ""], []),
            (["vennic-cli", "update", "--file", ""], ["new fw.bin"]),
            (["vennic-cli", "check", "--file", "n"], ["new fw.bin"]),
            (["vennic-cli", "put", "--file", ""], ["new fw.bin", "notes.txt"]),
            (["vennic-cli", "update", "--report", "no"], ["notes.txt"]),
            (["vennic-cli", "models", "--"], ["--help"]),
        ]
        # Every option that --help lists, and nothing else, after "--".
        for command in COMMANDS:
            table.append((["vennic-cli", command, "--"], help_options(cli, command)))
        got = candidates(os.path.join(completions, "vennic-cli"), files, env,
                         [words for words, _ in table])
        for (words, expected), offered in zip(table, got):
            if offered != expected:
                failures.append("%r: offered %r, expected %r" % (words, offered, expected))
        # A folder's option offers folders, not the files beside them.
        open(os.path.join(work, "fixed.json"), "w").close()
        folder_case = (["vennic-cli", "update", "--records", "fi"], ["files"])
        offered = candidates(os.path.join(completions, "vennic-cli"), work, env,
                             [folder_case[0]])[0]
        if offered != folder_case[1]:
            failures.append("%r: offered %r, expected %r" % (folder_case[0], offered,
                                                             folder_case[1]))
        table.append(folder_case)

        # As the user sees it: (keys typed, the line afterwards).
        typed = [
            ("vennic-cli up\t", "vennic-cli update "),
            ("vennic-cli update --dev\t", "vennic-cli update --device "),
            ('vennic-cli update --device "Kel O\t', 'vennic-cli update --device "Kel Ora NX" '),
            ("vennic-cli update --device K\t", 'vennic-cli update --device "Kel '),
            ("vennic-cli update --device K\tV\t", 'vennic-cli update --device "Kel Varuna NX" '),
            ("vennic-cli update --file \t", "vennic-cli update --file new\\ fw.bin "),
        ]
        terminal = Terminal(env, files)
        try:
            for keys, expected in typed:
                line = terminal.line_after(keys)
                if line != expected:
                    failures.append("typed %r: the line reads %r, expected %r"
                                    % (keys, line, expected))
        finally:
            terminal.close()

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("bash completion: %d cases offered what they should, %d typed lines read right"
          % (len(table), len(typed)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
