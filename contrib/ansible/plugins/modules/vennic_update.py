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
  - Fails the host when any device was not updated, or when C(vennic-cli) refused the run.
  - In check mode it runs C(vennic-cli check) on the image and the model only; nothing is sent to
    any device.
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
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule

# Module parameter and the vennic-cli option it becomes, passed only when the parameter is set.
TRANSFER_OPTIONS = (
    ("jobs", "--jobs"),
    ("canary", "--canary"),
    ("max_failures", "--max-failures"),
    ("timeout_ms", "--timeout-ms"),
    ("retries", "--retries"),
    ("retransmit", "--retransmit"),
    ("windowsize", "--windowsize"),
    ("blksize", "--blksize"),
    ("rollover", "--rollover"),
)

UPDATED = "updated"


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


def update_command(cli, params, report_path):
    command = [cli, "update", "--file", params["image"], "--device", params["model"]]
    for address in params["devices"]:
        command += ["--address", address]
    for name, option in TRANSFER_OPTIONS:
        if params[name] is not None:
            command += [option, str(params[name])]
    command += ["--report", report_path]
    return command


def file_identity(path):
    """What tells one file at path from another written there later; None when there is none."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime)


def read_report(path, identity_before):
    """The report vennic-cli wrote at path in this run, or None (missing, older, unreadable)."""
    identity = file_identity(path)
    if identity is None or identity == identity_before:
        return None
    try:
        with open(path, "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
    except (OSError, IOError, ValueError):
        return None
    if not isinstance(report, dict) or not isinstance(report.get("devices"), list):
        return None
    return report


def sort_devices(requested, report):
    """Addresses updated and not, in the order given; a device the report does not name is not
    updated."""
    results = {}
    if report is not None:
        for device in report["devices"]:
            if isinstance(device, dict) and "address" in device:
                results[device["address"]] = device.get("result")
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


def run_check(module, cli):
    params = module.params
    command = [cli, "check", "--file", params["image"], "--device", params["model"]]
    rc, out, err = module.run_command(command)
    result = dict(cmd=command, rc=rc, stdout=out, stderr=err, updated=[], not_updated=[])
    if rc != 0:
        module.fail_json(
            msg=last_line(err) or last_line(out) or "vennic-cli check exited with %d" % rc, **result
        )
    module.exit_json(
        changed=True,
        msg="The image carries the signature of %s; %d device(s) would be updated"
        % (params["model"], len(params["devices"])),
        **result
    )


def run_update(module, cli):
    params = module.params
    temporary = None
    report_path = params["report"]
    if report_path is None:
        temporary = tempfile.mkdtemp(prefix="vennic-report-", dir=module.tmpdir)
        report_path = os.path.join(temporary, "report.json")
    try:
        before = file_identity(report_path)
        command = update_command(cli, params, report_path)
        rc, out, err = module.run_command(command)
        report = read_report(report_path, before)
    finally:
        if temporary is not None:
            shutil.rmtree(temporary, ignore_errors=True)

    updated, not_updated = sort_devices(params["devices"], report)
    result = dict(
        cmd=command,
        rc=rc,
        stdout=out,
        stderr=err,
        updated=updated,
        not_updated=not_updated,
        changed=bool(updated),
    )
    if report is not None:
        result["report"] = report
    if report is None:
        module.fail_json(
            msg="vennic-cli update wrote no report (exit %d): %s"
            % (rc, last_line(err) or last_line(out) or "no message"),
            **result
        )
    if not_updated or rc != 0:
        module.fail_json(
            msg="%d of %d device(s) not updated: %s"
            % (
                len(not_updated),
                len(params["devices"]),
                why_not_updated(not_updated, report) or last_line(err),
            ),
            **result
        )
    module.exit_json(
        msg="%d of %d device(s) updated" % (len(updated), len(params["devices"])), **result
    )


def main():
    module = AnsibleModule(
        argument_spec=dict(
            devices=dict(type="list", elements="str", required=True),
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
        ),
        supports_check_mode=True,
    )
    if not module.params["devices"]:
        module.fail_json(msg="devices names no device", updated=[], not_updated=[])
    cli = find_cli(module)
    if module.check_mode:
        run_check(module, cli)
    run_update(module, cli)


if __name__ == "__main__":
    main()
