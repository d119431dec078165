# -*- coding: utf-8 -*-
# Copyright: 2026 Dravo. All rights reserved.
"""Writes every task result of a run as one JSON line (host, task, status and
the module's return value) to the file named by KALVIX_RESULTS, so that the
integration runner checks what each host got without reading Ansible's
screen output."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
name: kalvix_results
type: aggregate
short_description: Task results as JSON lines, for the integration tests
description:
  - Appends one JSON object per task result to the file named by the environment variable
    KALVIX_RESULTS.
requirements:
  - enabled in callbacks_enabled
'''

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'kalvix_results'
    CALLBACK_NEEDS_ENABLED = True

    def _write(self, result, status):
        path = os.environ.get('KALVIX_RESULTS')
        if not path:
            return
        line = dict(host=result._host.get_name(), task=result._task.get_name(), status=status,
                    result=result._result)
        with open(path, 'a') as stream:
            stream.write(json.dumps(line, default=str) + '\n')

    def v2_runner_on_ok(self, result):
        self._write(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._write(result, 'failed')

    def v2_runner_on_unreachable(self, result):
        self._write(result, 'unreachable')

    def v2_runner_on_skipped(self, result):
        self._write(result, 'skipped')
