# -*- coding: utf-8 -*-
# win_vennic_update runs as vennic_update does: in a worker that ends when ansible-playbook ends.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.vennic.fleet.plugins.action.vennic_update import (  # noqa: F401
    ActionModule,
)
