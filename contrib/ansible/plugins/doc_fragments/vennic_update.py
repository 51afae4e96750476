# -*- coding: utf-8 -*-
# The options of vennic_update and win_vennic_update, which run the same vennic-cli update.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  devices:
    description:
      - Addresses of the devices, C(host) or C(host:port) (port 69 when there is none).
      - Each is passed as one C(--address), exactly as given (no variable or C(~) expansion); a
        device named twice, or an address that is not valid, refuses the run before anything is
        sent.
      - Required unless C(retry_failed) is given.
    type: list
    elements: str
  image:
    description: Path of the firmware image on the managed host.
    type: path
    required: true
  model:
    description: Device model, as C(vennic-cli models) lists it, for example C(Kel Ora NX).
    type: str
    required: true
  cli:
    description:
      - Path of C(vennic-cli) on the managed host.
      - When left out, C(vennic-cli) is looked for on the PATH.
    type: path
  jobs:
    description: How many devices are updated at the same time (C(--jobs)).
    type: int
  canary:
    description:
      - Update the first N devices first; the others start only if all N were updated
        (C(--canary)).
    type: int
  max_failures:
    description: Once N devices have failed, no further upload starts (C(--max-failures)).
    type: int
  timeout_ms:
    description: How long to wait for each answer, in milliseconds (C(--timeout-ms)).
    type: int
  retries:
    description: Time-outs in a row before giving up on a device (C(--retries)).
    type: int
  retransmit:
    description: When an unanswered packet is sent again (C(--retransmit)).
    type: str
    choices: [adaptive, fixed]
  windowsize:
    description: Blocks sent before each acknowledgement is awaited (C(--windowsize)).
    type: int
  blksize:
    description: Bytes in each block (C(--blksize)).
    type: int
  rollover:
    description: The block number that follows 65535 (C(--rollover)).
    type: int
    choices: [0, 1]
  report:
    description:
      - Path on the managed host where the JSON report is kept (C(--report)).
      - When left out, the report is written to a new file in C(reports_dir), or else to a
        temporary file, returned, and removed. With C(reports_dir) as well, the report is written
        to both.
    type: path
  reports_dir:
    description:
      - Folder on the managed host where every run's report is kept (C(--records)), each in a new
        file named by the UTC time of the run; the folder is made when it is not there, and
        nothing there is ever replaced or removed.
      - A device whose last record there says C(updated) with the same image (SHA-256) and model
        is skipped, unless C(force); the record is the source of truth, since a TFTP device cannot
        be asked which image it holds. Addresses, the digest and the model's name compare
        ignoring case, as C(vennic-cli) compares devices and models. A file there that cannot be
        read as a report is left out, and C(vennic-cli) names it in C(stderr).
    type: path
  force:
    description: Send the image also to the devices whose record says they took it already
      (C(--force)).
    type: bool
    default: false
  retry_failed:
    description:
      - >-
        A second pass (C(--retry-failed)) over an earlier report on the managed host; its devices
        that were not updated are updated, after those of C(devices).
      - Refused when the report is of another image or model, of a refused run, or names no
        device.
      - Its devices that were updated are returned in C(skipped_by_record).
    type: path
notes:
  - Options that are left out are not passed, so C(vennic-cli) applies its own defaults; an option
    the installed C(vennic-cli) does not know makes it refuse the run with its own message.
  - Values are checked by C(vennic-cli) itself, which names what is wrong.
"""
