# -*- coding: utf-8 -*-
# Copyright: 2026 Dravo. All rights reserved.
"""kalvix_firmware: copies src (a package on the controller) to the managed host first."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.dravo.kalvix.plugins.plugin_utils.package_copy import PackageCopyAction


class ActionModule(PackageCopyAction):

    MODULE_NAME = 'dravo.kalvix.kalvix_firmware'
