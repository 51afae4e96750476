# Writes every task's result per host, and the run's statistics, as JSON to the file named by
# VENNIC_ANSIBLE_RESULTS, so that the test reads what each site did while the usual output stays
# on the terminal for people.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = """
name: record_results
type: aggregate
short_description: Records task results as JSON for the tests
description: Writes each task's result per host and the statistics to $VENNIC_ANSIBLE_RESULTS.
"""

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "record_results"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = []

    def record(self, result, status):
        self.results.append(
            dict(
                task=result._task.get_name(),
                host=result._host.get_name(),
                status=status,
                result=result._result,
            )
        )

    def v2_runner_on_ok(self, result):
        self.record(result, "ok")

    def v2_runner_on_skipped(self, result):
        self.record(result, "skipped")

    def v2_runner_on_unreachable(self, result):
        self.record(result, "unreachable")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.record(result, "failed")

    def v2_playbook_on_stats(self, stats):
        document = dict(
            results=self.results,
            stats=dict((h, stats.summarize(h)) for h in sorted(stats.processed)),
        )
        with open(os.environ["VENNIC_ANSIBLE_RESULTS"], "w") as f:
            json.dump(document, f, default=str)
