# -*- coding: utf-8 -*-
# Runs vennic_update as any module runs, in a worker process of ansible-playbook that ends when
# ansible-playbook ends. Without this, SIGTERM to ansible-playbook ends it alone: its worker goes
# on waiting for the module, and the module and vennic-cli go on uploading, unobserved. With it,
# the worker ends and takes its connection with it; the module, whose output nobody reads any
# more, ends too, and vennic-cli, which ends with the module, records its devices as
# interrupted.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import ctypes
import multiprocessing
import os
import signal
import sys

from ansible.plugins.action.normal import ActionModule as RunModule

# prctl's request for a signal when the parent ends (linux/prctl.h).
PR_SET_PDEATHSIG = 1


def child_processes():
    """The processes this one started (the connection's: a shell, ssh)."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                # pid (comm) state ppid ...: comm may hold blanks and parentheses.
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IOError, IndexError):
            continue
        if int(fields[1]) == os.getpid():
            children.append(int(entry))
    return children


def end_with_connection(signum, frame):
    # An ssh client ended closes its session, which ends the module at the other side as well.
    for pid in child_processes():
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    os._exit(128 + signum)


def end_with_ansible_playbook():
    """On Linux, asks for SIGTERM to this worker process when ansible-playbook ends, and ends
    the worker's connection with it; elsewhere, or outside a worker, does nothing."""
    if not sys.platform.startswith("linux"):
        return
    parent = multiprocessing.parent_process()
    if parent is None:
        return
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return
    signal.signal(signal.SIGTERM, end_with_connection)
    prctl(PR_SET_PDEATHSIG, int(signal.SIGTERM), 0, 0, 0)
    # ansible-playbook ended before the request was made: no signal will come.
    if os.getppid() != parent.pid:
        end_with_connection(int(signal.SIGTERM), None)


class ActionModule(RunModule):
    def run(self, tmp=None, task_vars=None):
        end_with_ansible_playbook()
        return super(ActionModule, self).run(tmp, task_vars)
