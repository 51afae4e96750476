#!/usr/bin/python
# -*- coding: utf-8 -*-
# The documentation of win_vennic_update; the module itself is win_vennic_update.ps1.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: win_vennic_update
short_description: Update the firmware of devices reachable from a Windows host
description:
  - The Windows form of C(vennic.fleet.vennic_update), for Windows hosts, which run PowerShell
    modules only. Runs C(vennic-cli.exe update) on the managed host and returns its JSON report
    with the lists C(updated) and C(not_updated).
  - Fails the host when any device was not updated, or when C(vennic-cli) refused the run.
  - In check mode it runs C(vennic-cli.exe update --dry-run), every check of an update; nothing
    is sent to any device.
  - >-
    vennic-cli ends with the module: it runs with C(--end-with-parent), so when the module's
    process ends, however it ends, vennic-cli records the devices it had not finished as
    C(interrupted) in its report, which stays at the managed host (in C(reports_dir)) for the
    next run to find; the uploads it started end with it. A connection whose host ends every
    process of the session at once ends vennic-cli too, before it can write that report.
version_added: "1.0.0"
author:
  - Halvorn
extends_documentation_fragment:
  - vennic.fleet.vennic_update
notes:
  - >-
    The MSI installs C(vennic-cli.exe) in C(C:\Program Files\Vennic), which is not on the PATH,
    so C(cli) names it.
"""

EXAMPLES = r"""
- name: Update the devices of the lab
  vennic.fleet.win_vennic_update:
    devices: [172.16.0.5:6969]
    image: C:\ProgramData\Vennic\fw-2.4.bin
    model: Kel Ora NX
    cli: C:\Program Files\Vennic\vennic-cli.exe
    report: C:\ProgramData\Vennic\report.json
"""

RETURN = r"""
report:
  description: The JSON report of the run, as C(vennic.fleet.vennic_update) returns it.
  returned: when vennic-cli wrote a report
  type: dict
updated:
  description: Addresses of the devices whose result is C(updated).
  returned: always
  type: list
  elements: str
not_updated:
  description: Addresses of the devices that were not updated, whatever the reason.
  returned: always
  type: list
  elements: str
skipped_by_record:
  description:
    - Addresses of the devices not sent the image because their record says they took it, as
      C(vennic.fleet.vennic_update) returns them (C(vennic-cli update --records) matches the
      records for both).
  returned: always
  type: list
  elements: str
cmd:
  description: The command that was run, as its arguments.
  returned: when vennic-cli ran
  type: list
  elements: str
rc:
  description: Exit status of vennic-cli.
  returned: when vennic-cli ran
  type: int
stdout:
  description: What vennic-cli printed on stdout.
  returned: when vennic-cli ran
  type: str
stderr:
  description: What vennic-cli printed on stderr.
  returned: when vennic-cli ran
  type: str
"""
