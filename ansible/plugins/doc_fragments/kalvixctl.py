# -*- coding: utf-8 -*-
# Copyright: 2026 Dravo. All rights reserved.
"""The options that several dravo.kalvix modules share, documented once."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    # Every module: which kalvixctl runs, and on which devices.
    DOCUMENTATION = r'''
options:
  kalvixctl:
    description:
      - Path of the kalvixctl program on the managed host. Default is the one found on C(PATH).
    type: path
  simulate:
    description:
      - A folder of emulated devices (C(*.kvxdisk) images) on the managed host, passed to
        kalvixctl as C(--simulate); the same play then drives test folders instead of real
        devices.
    type: path
'''

    # The modules that write a package's components: where the package comes from
    # and which signatures are trusted.
    PACKAGE = r'''
options:
  package:
    description:
      - Path of the firmware package on the managed host.
      - Its detached signature is read from I(package).minisig beside it.
      - Without I(package) and I(src), kalvixctl looks for C(kalvixupdate.cab) in its working
        directory and then in the package folder of its installation.
      - Mutually exclusive with I(src).
    type: path
  src:
    description:
      - Path of the firmware package on the controller. It is copied to a temporary folder of
        the managed host (with I(src).minisig when that file exists) and removed after the
        task; the action plugin then passes it as I(package).
      - A relative path is looked up in the C(files) folders of the role and the playbook.
      - Mutually exclusive with I(package).
    type: path
  trusted_keys:
    description:
      - Paths on the managed host of minisign public keys to trust besides those of the
        host's trusted-keys folder. With at least one trusted key, a package whose signature
        is missing or does not verify is refused before any device is touched.
    type: list
    elements: path
    default: []
'''
