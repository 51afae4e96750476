"""The processes of this machine as /proc lists them (Linux; under Wine, the Linux processes
that run the Windows programs): a process's children, its command line, whether it still runs."""
import os


def pids():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (which may hold spaces and ")"):
    the state first, then the parent's pid."""
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    return stat[stat.rfind(")") + 2:].split()


def children_of(parent):
    """The processes whose parent is parent."""
    found = []
    for pid in pids():
        try:
            fields = _stat_fields(pid)
        except (OSError, IndexError):
            continue
        if int(fields[1]) == parent:
            found.append(pid)
    return found


def alive(pid):
    """True while pid runs: neither gone nor a zombie that waits for its parent."""
    try:
        return _stat_fields(pid)[0] != "Z"
    except (OSError, IndexError):
        return False


def command_line(pid):
    """pid's arguments, the program first; [] when it is gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().decode("utf-8", "replace").split("\0")
    except OSError:
        return []


def command_lines():
    """(pid, arguments) of every process that has a command line now."""
    for pid in pids():
        args = command_line(pid)
        if args and args[0]:
            yield pid, args
