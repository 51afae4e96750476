#!/usr/bin/python
# -*- coding: utf-8 -*-
# Runs vennic-cli update on the managed host and returns its JSON report.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vennic_update
short_description: Update the firmware of devices reachable from the managed host
description:
  - Runs C(vennic-cli update) on the managed host, which checks the image against the device
    model once and uploads it over TFTP to every device in C(devices), several at a time.
  - Returns the run's JSON report as written by C(vennic-cli --report), and the lists of devices
    that were (C(updated)) and were not (C(not_updated)) updated. The second is not called
    C(failed), the key by which Ansible tells whether the task failed.
  - Fails the host when any device was not updated, or when C(vennic-cli) refused the run; the
    failure's C(msg) names the cause, once.
  - >-
    Idempotent by record: with C(reports_dir), C(vennic-cli update --records) keeps every run's
    report there as a new file, and does not send the image again to a device whose last record
    there says C(updated) with the same image (SHA-256) and model (C(force) is C(--force), which
    sends it anyway); its address, the digest and the model compare ignoring case, as
    C(vennic-cli) compares devices and models. The record is the source of truth: a TFTP device
    cannot be asked which image it holds. A record that cannot be read is left out, with
    C(vennic-cli)'s message in C(stderr). C(changed) is true only when something was sent.
  - >-
    vennic-cli ends with the module (it runs with C(--end-with-parent)), and with nothing else:
    when ansible-playbook ends first (SIGTERM, Ctrl-C), locally or over ssh, the module ends, and
    vennic-cli records the devices it had not finished as C(interrupted) in its report, which
    stays at the managed host (in C(reports_dir)) for the next run to find.
  - In check mode it runs C(vennic-cli update --dry-run), which makes every check an update makes
    (the image, the model, every address, duplicates, the report's folder, the records) and sends
    nothing; with C(--diff) it shows the devices that would be updated.
version_added: "1.0.0"
author:
  - Halvorn
extends_documentation_fragment:
  - vennic.fleet.vennic_update
notes:
  - For Windows hosts, which run no Python modules, use C(vennic.fleet.win_vennic_update), which
    takes the same options and returns the same results.
"""

EXAMPLES = r"""
- name: Update the devices of line 3
  vennic.fleet.vennic_update:
    devices:
      - 10.0.3.11
      - 10.0.3.12:6969
    image: /srv/vennic/fw-2.4.bin
    model: Kel Ora NX
    jobs: 8
    report: /srv/vennic/line3.json

- name: Update the devices of a site, keeping every run's report; devices that took this image
    already (by their last record) are skipped
  vennic.fleet.vennic_update:
    devices: "{{ vennic_devices }}"
    image: /srv/vennic/fw-2.4.bin
    model: Kel Ora NX
    reports_dir: /var/lib/vennic/reports

- name: A second pass over the devices an earlier run did not update
  vennic.fleet.vennic_update:
    retry_failed: /var/lib/vennic/reports/20261215T105348Z.json
    image: /srv/vennic/fw-2.4.bin
    model: Kel Ora NX
    reports_dir: /var/lib/vennic/reports

- name: A staged roll-out over a slow link, with an explicit vennic-cli
  vennic.fleet.vennic_update:
    devices: "{{ vennic_devices }}"
    image: /srv/vennic/fw-2.4.bin
    model: Kel Ora NX
    cli: /opt/vennic/bin/vennic-cli
    canary: 2
    max_failures: 3
    retransmit: adaptive
    timeout_ms: 2000
  register: site_update
"""

RETURN = r"""
report:
  description:
    - The JSON report of the run, as C(vennic-cli update --report) writes it.
    - C(devices) has one entry per device with C(address), C(result) (C(updated), C(timed-out),
      C(failed), C(skipped), C(interrupted), ...), C(code), C(message), C(start), C(end),
      C(bytes_sent) and C(duration_seconds).
  returned: when vennic-cli wrote a report
  type: dict
  sample:
    tool: vennic-cli
    version: 1.0.7386
    image: {path: /srv/vennic/fw-2.4.bin, size: 16777216, sha256: 9f86d081884c7d65}
    model: {name: Kel Ora NX, signature: KEL-ORA-NX}
    devices:
      - address: 10.0.3.11
        result: updated
        code: 0
        message: Firmware updated.
        start: "2026-12-15T10:53:48.123Z"
        end: "2026-12-15T10:53:48.650Z"
        bytes_sent: 16777216
        duration_seconds: 0.527
updated:
  description: Addresses of the devices whose result is C(updated).
  returned: always
  type: list
  elements: str
  sample: [10.0.3.11]
not_updated:
  description:
    - Addresses of the devices that were not updated, whatever the reason (failed, timed out,
      skipped, interrupted, not attempted).
    - In a run refused before any upload, every device given.
  returned: always
  type: list
  elements: str
  sample: [10.0.3.12:6969]
skipped_by_record:
  description:
    - Addresses of the devices not sent the image because their last record in C(reports_dir)
      says they took this image for this model (addresses compare ignoring case, as host names
      do).
    - In a second pass (C(retry_failed)), also the devices its report says took this image for
      this model, which are not sent it again. Every device of the site is then either here,
      in C(updated) or in C(not_updated).
  returned: always
  type: list
  elements: str
report_path:
  description: Where the run's report was kept on the managed host.
  returned: when a report was kept (C(report) or C(reports_dir))
  type: str
cmd:
  description: The command that was run.
  returned: always
  type: list
  elements: str
rc:
  description: Exit status of vennic-cli (0 every device updated, 1 not, 2 command line refused).
  returned: when vennic-cli ran
  type: int
stdout:
  description: What vennic-cli printed on stdout (the summary table).
  returned: when vennic-cli ran
  type: str
stderr:
  description: What vennic-cli printed on stderr (one line per change of a device's state).
  returned: when vennic-cli ran
  type: str
"""

import json
import os
import select
import shutil
import signal
import subprocess
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.six import string_types

ARGUMENT_SPEC = dict(
    devices=dict(type="list", elements="str"),
    image=dict(type="path", required=True),
    model=dict(type="str", required=True),
    cli=dict(type="path"),
    jobs=dict(type="int"),
    canary=dict(type="int"),
    max_failures=dict(type="int"),
    timeout_ms=dict(type="int"),
    retries=dict(type="int"),
    retransmit=dict(type="str", choices=["adaptive", "fixed"]),
    windowsize=dict(type="int"),
    blksize=dict(type="int"),
    rollover=dict(type="int", choices=[0, 1]),
    report=dict(type="path"),
    reports_dir=dict(type="path"),
    retry_failed=dict(type="path"),
    force=dict(type="bool", default=False),
)

# Module parameter and the vennic-cli update option it becomes, passed only when the parameter is
# set. tests/ansible/option_lists_test.py holds this list, the Windows module's and the role's
# variables against vennic-cli's own table of options.
UPDATE_OPTIONS = (
    ("jobs", "--jobs"),
    ("canary", "--canary"),
    ("max_failures", "--max-failures"),
    ("timeout_ms", "--timeout-ms"),
    ("retries", "--retries"),
    ("retransmit", "--retransmit"),
    ("windowsize", "--windowsize"),
    ("blksize", "--blksize"),
    ("rollover", "--rollover"),
    ("retry_failed", "--retry-failed"),
)

UPDATED = "updated"

# How vennic-cli update names, on its standard output, a device not sent the image because a
# record says it took it, and the record it wrote for the run (--records).
SKIPPED_LINE = "Skipped by its record: "
RECORD_LINE = "Record of this run: "


def find_cli(module):
    cli = module.params["cli"]
    if cli:
        if not (os.path.isfile(cli) and os.access(cli, os.X_OK)):
            module.fail_json(msg="vennic-cli is not an executable file at %s" % cli)
        return cli
    found = module.get_bin_path("vennic-cli")
    if not found:
        module.fail_json(
            msg="vennic-cli is not on the PATH of the managed host; install the package or set cli"
        )
    return found


def update_command(cli, params, devices, report_path, dry_run=False):
    # --end-with-parent: vennic-cli ends with this process, however it ends, as on a first
    # Ctrl-C (its devices not finished recorded as interrupted).
    command = [cli, "update", "--end-with-parent", "--file", params["image"],
               "--device", params["model"]]
    for address in devices:
        command += ["--address", address]
    for name, option in UPDATE_OPTIONS:
        if params[name] is not None:
            command += [option, str(params[name])]
    if params["reports_dir"]:
        command += ["--records", params["reports_dir"]]
    if params["force"]:
        command.append("--force")
    if dry_run:
        command.append("--dry-run")
    if report_path:
        command += ["--report", report_path]
    return command


def wait_with_controller(process):
    """vennic-cli's stdout and stderr once it has ended. Ends this process first when nobody
    reads this process's output any more: ansible-playbook, or the connection that carries the
    result to it, is gone (a pipe with no reader left, or the terminal of an ssh session that
    hung up), so the result can reach nobody, and vennic-cli, which ends with this process,
    records its devices as interrupted rather than going on unobserved.

    Everything is waited for in this one thread, which started vennic-cli. (vennic-cli takes
    only the end of this whole process as its parent's end, not that of one of its threads.)"""
    streams = {process.stdout.fileno(): [], process.stderr.fileno(): []}
    poller = select.poll()
    for fd in streams:
        poller.register(fd, select.POLLIN)
    # No event asked for: poll reports only a pipe with no reader left (POLLERR) or a hang-up;
    # a file never wakes it.
    poller.register(1, 0)
    reading = set(streams)
    while reading:
        for fd, event in poller.poll():
            if fd not in streams:
                if event & select.POLLNVAL:
                    poller.unregister(fd)
                elif event & (select.POLLERR | select.POLLHUP):
                    os._exit(128 + int(signal.SIGTERM))
                continue
            data = os.read(fd, 65536)
            if data:
                streams[fd].append(data)
            else:
                poller.unregister(fd)
                reading.discard(fd)
    process.wait()
    return b"".join(streams[process.stdout.fileno()]), b"".join(streams[process.stderr.fileno()])


def run(module, command):
    """vennic-cli's exit status, stdout and stderr. Its arguments reach it exactly as given (a
    device called "$HOME:69" is that text, not the managed host's home), and it ends with this
    process and with nothing else: in a session of its own, it does not get the signals meant
    for the session this module runs in (a terminal's Ctrl-C, the hang-up of an ssh session's
    terminal), which would reach it beside the signal of this process's end."""
    try:
        process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            close_fds=True,
            start_new_session=True,
        )
        if hasattr(select, "poll"):
            out, err = wait_with_controller(process)
        else:
            out, err = process.communicate()
    except OSError as e:
        module.fail_json(msg="vennic-cli cannot run: %s" % e, cmd=command,
                         updated=[], not_updated=module.params["devices"] or [])
    return (
        process.returncode,
        out.decode("utf-8", "replace"),
        err.decode("utf-8", "replace"),
    )


def file_identity(path):
    """What tells one file at path from another written there later; None when there is none."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime)


def load_report(path):
    try:
        with open(path, "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
    except (OSError, IOError, ValueError):
        return None
    if not isinstance(report, dict) or not isinstance(report.get("devices"), list):
        return None
    return report


def read_report(path, identity_before):
    """The report vennic-cli wrote at path in this run, or None (missing, older, unreadable)."""
    identity = file_identity(path)
    if identity is None or identity == identity_before:
        return None
    return load_report(path)


def lines_after(text, prefix):
    """What follows prefix on each line of text that starts with it."""
    return [line[len(prefix):].strip() for line in text.splitlines() if line.startswith(prefix)]


def record_path(out, reports_dir):
    """The record vennic-cli says it wrote for this run in reports_dir, or None. Its name is
    vennic-cli's own (the UTC time of the run), taken from the path it printed."""
    printed = lines_after(out, RECORD_LINE)
    if not printed:
        return None
    return os.path.join(reports_dir, printed[-1].replace("\\", "/").rsplit("/", 1)[-1])


def sort_devices(requested, report):
    """Addresses updated and not, in the order given; a device the report does not name is not
    updated."""
    results = {}
    if report is not None:
        for device in report["devices"]:
            if isinstance(device, dict) and "address" in device:
                results[device["address"]] = device.get("result")
    requested = list(requested)
    if report is not None:
        # A second pass adds the devices of the earlier report.
        requested += [a for a in results if a not in requested]
    updated = [a for a in requested if results.get(a) == UPDATED]
    not_updated = [a for a in requested if results.get(a) != UPDATED]
    return updated, not_updated


def why_not_updated(not_updated, report):
    by_address = {}
    if report is not None:
        by_address = dict((d.get("address"), d) for d in report["devices"] if isinstance(d, dict))
    parts = []
    for address in not_updated:
        device = by_address.get(address)
        if device is None:
            parts.append("%s (not in the report)" % address)
        else:
            parts.append("%s (%s: %s)" % (address, device.get("result"), device.get("message")))
    return "; ".join(parts)


# What vennic-cli adds after saying what was wrong with a command line it did not understand.
HELP_HINT = "Run with --help for more information."


def last_line(text):
    """The last line that says something, past the hint to run --help."""
    lines = [line for line in text.splitlines() if line.strip() and line.strip() != HELP_HINT]
    return lines[-1] if lines else ""


def carried_models(module, cli):
    """The models whose signature the image carries, as vennic-cli check names them."""
    rc, out, err = run(module, [cli, "check", "--file", module.params["image"]])
    models = [line.split("  ")[0].strip() for line in out.splitlines() if line.strip()]
    return models if rc == 0 else []


def refusal_message(module, cli, refusal):
    """A refused run's message, once; a wrong model names what the image carries."""
    if "does not match the selected device" in refusal:
        models = carried_models(module, cli)
        refusal += (
            " The image carries the signature of %s." % " and ".join(models)
            if models
            else " The image carries no model's signature."
        )
    return refusal


# A run that sent nothing because every device holds the image by its record.
ALL_BY_RECORD = "every device took this image already, by its record"


def run_check(module, cli):
    params = module.params
    devices = params["devices"] or []
    command = update_command(cli, params, devices, None, dry_run=True)
    rc, out, err = run(module, command)
    skipped = lines_after(out, SKIPPED_LINE)
    result = dict(updated=[], not_updated=[], skipped_by_record=skipped, cmd=command, rc=rc,
                  stdout=out, stderr=err)
    if rc != 0:
        module.fail_json(
            msg=refusal_message(module, cli, last_line(err) or last_line(out))
            or "vennic-cli update --dry-run exited with %d" % rc,
            **result
        )
    would = [line.strip() for line in out.splitlines() if line.startswith("  ")]
    if module._diff:
        result["diff"] = dict(
            before="", after="".join("%s: %s\n" % (a, params["model"]) for a in would),
            after_header="devices that would be updated",
        )
    module.exit_json(
        changed=bool(would),
        msg=ALL_BY_RECORD if skipped and not would
        else "%d device(s) would be updated; %d skipped by their record"
        % (len(would), len(skipped)),
        **result
    )


def run_update(module, cli):
    params = module.params
    devices = params["devices"] or []
    temporary = None
    report_path = params["report"]
    if report_path is None and not params["reports_dir"]:
        temporary = tempfile.mkdtemp(prefix="vennic-report-", dir=module.tmpdir)
        report_path = os.path.join(temporary, "report.json")
    try:
        before = file_identity(report_path) if report_path else None
        command = update_command(cli, params, devices, report_path)
        rc, out, err = run(module, command)
        if report_path is None:
            # Kept in reports_dir alone, under the name vennic-cli gave it.
            report_path = record_path(out, params["reports_dir"])
            report = load_report(report_path) if report_path else None
        else:
            report = read_report(report_path, before)
    finally:
        if temporary is not None:
            shutil.rmtree(temporary, ignore_errors=True)

    skipped = [a for a in (report or {}).get("skipped_by_record") or [] if isinstance(a, string_types)]
    updated, not_updated = sort_devices([a for a in devices if a not in skipped], report)
    result = dict(
        cmd=command,
        rc=rc,
        stdout=out,
        stderr=err,
        updated=updated,
        not_updated=not_updated,
        skipped_by_record=skipped,
        changed=any(
            isinstance(d, dict) and d.get("bytes_sent") for d in (report or {}).get("devices", [])
        ) or bool(updated),
    )
    if report is not None:
        result["report"] = report
        if temporary is None:
            result["report_path"] = report_path
    if report is None:
        module.fail_json(
            msg="vennic-cli update wrote no report (exit %d): %s"
            % (rc, last_line(err) or last_line(out) or "no message"),
            **result
        )
    if report.get("refused"):
        module.fail_json(msg=refusal_message(module, cli, report["refused"]), **result)
    if not_updated or rc != 0:
        module.fail_json(
            msg="%d of %d device(s) not updated: %s"
            % (
                len(not_updated),
                len(updated) + len(not_updated),
                why_not_updated(not_updated, report) or last_line(err),
            ),
            **result
        )
    if skipped and not updated and not not_updated:
        module.exit_json(msg=ALL_BY_RECORD, **result)
    module.exit_json(
        msg="%d of %d device(s) updated; %d skipped by their record"
        % (len(updated), len(updated) + len(not_updated), len(skipped)),
        **result
    )


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        required_one_of=[["devices", "retry_failed"]],
        supports_check_mode=True,
    )
    if not module.params["devices"] and not module.params["retry_failed"]:
        module.fail_json(msg="devices names no device", updated=[], not_updated=[])
    cli = find_cli(module)
    if module.check_mode:
        run_check(module, cli)
    run_update(module, cli)


if __name__ == "__main__":
    main()
