# -*- coding: utf-8 -*-
# Copyright: 2026 Dravo. All rights reserved.
"""The controller side of kalvix_firmware and kalvix_reset: src is a package on
the controller. It is copied into the task's temporary folder on the managed
host, with its detached signature (src.minisig) when that exists, and the
module gets the copy as package. The folder is removed after the task."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.errors import AnsibleError, AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase


class PackageCopyAction(ActionBase):

    TRANSFERS_FILES = True
    MODULE_NAME = None  # set by each action plugin

    def run(self, tmp=None, task_vars=None):
        if task_vars is None:
            task_vars = dict()
        result = super(PackageCopyAction, self).run(tmp, task_vars)
        del tmp  # the folder is made below when needed

        args = self._task.args.copy()
        src = args.pop('src', None)
        if src is None:
            result.update(self._execute_module(module_name=self.MODULE_NAME, module_args=args,
                                               task_vars=task_vars))
            return result
        try:
            if args.get('package'):
                raise AnsibleActionFail('src and package are mutually exclusive')
            try:
                local = self._find_needle('files', src)
            except AnsibleError as exc:
                raise AnsibleActionFail(to_text(exc))
            if not os.path.isfile(local):
                raise AnsibleActionFail('src %s is not a file' % local)

            tmpdir = self._connection._shell.tmpdir
            if tmpdir is None:
                tmpdir = self._make_tmp_path()
            remote = self._connection._shell.join_path(tmpdir, os.path.basename(local))
            self._transfer_file(local, remote)
            copied = [remote]
            if os.path.isfile(local + '.minisig'):
                self._transfer_file(local + '.minisig', remote + '.minisig')
                copied.append(remote + '.minisig')
            # Readable by the user the module becomes.
            self._fixup_perms2([tmpdir] + copied)

            args['package'] = remote
            result.update(self._execute_module(module_name=self.MODULE_NAME, module_args=args,
                                               task_vars=task_vars))
        except AnsibleActionFail as exc:
            result.update(exc.result)
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
