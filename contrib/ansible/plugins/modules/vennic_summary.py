#!/usr/bin/python
# -*- coding: utf-8 -*-
# Merges the reports fetched from each site into one summary of a roll-out.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vennic_summary
short_description: Merge the vennic-cli reports of many sites into one summary
description:
  - Reads, for each site in C(sites), the file C(SITE.json) in C(reports_dir) that the role
    C(vennic.fleet.vennic_update) fetched from it, and says per site whether every device was
    updated, some were not, or the site was not reached.
  - >-
    A site's file is either a C(vennic-cli --report) report, or a record the role writes when the
    site produced no report (C({"site": NAME, "error": MESSAGE})). Either may name, in
    C(skipped_by_record), the devices not sent the image because their record says they took
    it: they count as updated, by their record.
  - >-
    A site whose file cannot be read, or is not a JSON object, is failed, its message naming the
    file and why; the other sites and the summary are still written.
  - >-
    Meant to run on the controller (C(delegate_to: localhost)) after each site, so that a roll-out
    that stops at a failing site still leaves a summary naming the sites never reached.
version_added: "1.0.0"
author:
  - Halvorn
options:
  reports_dir:
    description: Folder holding one C(SITE.json) per site that was reached.
    type: path
    required: true
  sites:
    description: Every site of the roll-out, in the order they are updated.
    type: list
    elements: str
    required: true
  dest:
    description:
      - Where the summary is written as JSON, replaced whole.
      - Nothing is written when left out.
    type: path
notes:
  - In check mode the summary is returned but not written.
"""

EXAMPLES = r"""
- name: Merge the reports of the sites so far into one summary
  vennic.fleet.vennic_summary:
    reports_dir: "{{ vennic_reports_dir }}"
    sites: "{{ ansible_play_hosts_all }}"
    dest: "{{ vennic_reports_dir }}/summary.json"
  delegate_to: localhost
  run_once: true
"""

RETURN = r"""
summary:
  description: The merged summary, as written to C(dest).
  returned: always
  type: dict
  contains:
    sites:
      description:
        - One entry per site, in the order given, with C(site), C(status) (C(updated), C(failed),
          C(not-reached)), C(message), C(updated) (addresses, those of C(updated_by_record)
          among them), C(updated_by_record) (addresses of the devices not sent the image because
          their record says they took it) and C(not_updated) (address, result and message of
          each device not updated).
      type: list
      elements: dict
    updated_sites:
      description: Sites where every device was updated.
      type: list
      elements: str
    failed_sites:
      description: Sites where a device was not updated, or that produced no report.
      type: list
      elements: str
    not_reached:
      description: Sites that have no file in C(reports_dir).
      type: list
      elements: str
    devices_updated:
      description: Devices updated, over every site, by their record too.
      type: int
    devices_not_updated:
      description: Devices not updated, over every site reached.
      type: int
msg:
  description: One line per site, for people.
  returned: always
  type: str
  sample: >-
    site-a: updated, 2 of 2 devices; site-b: failed, 1 of 2 devices updated;
    site-c: updated, 3 of 3 devices, 2 by their record; site-d: not reached
"""

import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.six import string_types

UPDATED = "updated"


def read_site(path):
    """The site's file as a dict, None when there is none; raises ValueError when it cannot be
    read or is not a JSON object."""
    if not os.path.lexists(path):
        return None
    try:
        with open(path, "rb") as f:
            document = json.loads(f.read().decode("utf-8"))
    except (IOError, OSError, ValueError) as e:
        raise ValueError("the record %s cannot be read: %s" % (path, e))
    if not isinstance(document, dict):
        raise ValueError("the record %s is not a JSON object" % path)
    return document


def site_entry(site, status, message):
    return dict(site=site, status=status, message=message, updated=[], updated_by_record=[],
                not_updated=[])


def summarise_site(site, document):
    entry = site_entry(site, "not-reached", "not reached")
    if document is None:
        return entry
    devices = document.get("devices")
    if not isinstance(devices, list):
        entry.update(status="failed", message=str(document.get("error", "no report")))
        return entry
    # Not sent because their record says they took the image; a device also in the report has
    # the report's newer result.
    reported = set(
        d["address"].lower() for d in devices
        if isinstance(d, dict) and isinstance(d.get("address"), string_types)
    )
    by_record = document.get("skipped_by_record")
    entry["updated_by_record"] = [
        a for a in (by_record if isinstance(by_record, list) else [])
        if isinstance(a, string_types) and a.lower() not in reported
    ]
    entry["updated"] = list(entry["updated_by_record"])
    for device in devices:
        if not isinstance(device, dict):
            continue
        if device.get("result") == UPDATED:
            entry["updated"].append(device.get("address"))
        else:
            entry["not_updated"].append(
                dict(
                    address=device.get("address"),
                    result=device.get("result"),
                    message=device.get("message"),
                )
            )
    total = len(entry["updated"]) + len(entry["not_updated"])
    if total == 0:
        # A run refused before the devices were known: its report carries the reason alone.
        why = document.get("message") or document.get("error") or "the report names no device"
        entry.update(status="failed", message=str(why))
    elif entry["not_updated"]:
        entry.update(
            status="failed", message="%d of %d devices updated" % (len(entry["updated"]), total)
        )
    else:
        entry.update(status=UPDATED, message="%d of %d devices" % (total, total))
    if entry["updated_by_record"] and total:
        entry["message"] += ", %d by their record" % len(entry["updated_by_record"])
    image = document.get("image")
    if isinstance(image, dict):
        entry["image_sha256"] = image.get("sha256")
    return entry


def write_whole(module, dest, text):
    """Replaces dest with text in one rename; True when its content changed."""
    try:
        with open(dest, "rb") as f:
            if f.read() == text.encode("utf-8"):
                return False
    except (IOError, OSError):
        pass
    folder = os.path.dirname(os.path.abspath(dest))
    descriptor, temporary = tempfile.mkstemp(prefix=".summary-", dir=folder)
    with os.fdopen(descriptor, "wb") as f:
        f.write(text.encode("utf-8"))
    module.atomic_move(temporary, dest)
    return True


def main():
    module = AnsibleModule(
        argument_spec=dict(
            reports_dir=dict(type="path", required=True),
            sites=dict(type="list", elements="str", required=True),
            dest=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    sites = []
    for site in module.params["sites"]:
        path = os.path.join(module.params["reports_dir"], site + ".json")
        try:
            sites.append(summarise_site(site, read_site(path)))
        except ValueError as e:
            # The site's failure: one record that cannot be read must not cost the others theirs.
            sites.append(site_entry(site, "failed", str(e)))

    summary = dict(
        sites=sites,
        updated_sites=[s["site"] for s in sites if s["status"] == UPDATED],
        failed_sites=[s["site"] for s in sites if s["status"] == "failed"],
        not_reached=[s["site"] for s in sites if s["status"] == "not-reached"],
        devices_updated=sum(len(s["updated"]) for s in sites),
        devices_not_updated=sum(len(s["not_updated"]) for s in sites),
    )
    msg = "; ".join(
        "%s: %s%s"
        % (s["site"], "" if s["status"] == "not-reached" else s["status"] + ", ", s["message"])
        for s in sites
    )
    changed = False
    dest = module.params["dest"]
    if dest and not module.check_mode:
        try:
            changed = write_whole(module, dest, json.dumps(summary, indent=2) + "\n")
        except (IOError, OSError) as e:
            module.fail_json(msg="the summary cannot be written to %s: %s" % (dest, e))
    module.exit_json(changed=changed, summary=summary, msg=msg)


if __name__ == "__main__":
    main()
