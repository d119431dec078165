#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 Dravo. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kalvix_info
short_description: Gather the Kalvix devices attached to a host
version_added: "1.0.0"
description:
  - Lists the Kalvix network-disk appliances attached to the managed host over USB with
    C(kalvixctl list) and describes each one with C(kalvixctl info) (name, hardware address,
    path, firmware version, partitions and their sizes, network settings).
  - Returns them as the fact C(kalvix_devices). Reads only; runs the same in check mode.
  - With I(receipts), also returns the receipts that C(kalvixctl station --receipts) left in
    that folder of the host, each verified with C(kalvixctl receipt verify), as the fact
    C(kalvix_receipts), so that a fleet's state can be gathered from the PCs that prepared it.
options:
  details:
    description:
      - Also read each device's partitions and network settings (one C(kalvixctl info) per
        device). Without it only what C(kalvixctl list) shows is returned.
    type: bool
    default: true
  receipts:
    description:
      - A folder of the managed host where C(kalvixctl station --receipts) wrote receipts
        (C(*.json)). Each is verified against the host's trusted keys and I(trusted_keys);
        one that does not verify (edited, unsigned, signed by another key) is returned with
        C(verified) false and the reason. A folder that does not exist gives no receipt.
    type: path
  trusted_keys:
    description:
      - Paths on the managed host of minisign public keys to verify the receipts with,
        besides those of the host's trusted-keys folder.
    type: list
    elements: path
    default: []
notes:
  - Reading real devices needs the right to send raw SCSI commands (root on Linux); use
    C(become).
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying the devices.
    support: full
  diff_mode:
    description: Returns no diff.
    support: none
  facts:
    description: Sets the fact kalvix_devices.
    support: full
extends_documentation_fragment:
  - dravo.kalvix.kalvixctl
author:
  - Dravo Kalvix updater team (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Gather the attached devices
  dravo.kalvix.kalvix_info:
  become: true

- name: Show name and version of each
  ansible.builtin.debug:
    msg: "{{ item.name }} ({{ item.mac }}): {{ item.version }}"
  loop: "{{ ansible_facts.kalvix_devices }}"

- name: Devices older than 1.5
  ansible.builtin.debug:
    msg: "{{ ansible_facts.kalvix_devices | selectattr('version_byte', 'lt', 21) | map(attribute='path') }}"
'''

RETURN = r'''
ansible_facts:
  description: Facts of the managed host.
  returned: always
  type: dict
  contains:
    kalvix_devices:
      description: The attached Kalvix devices that open, in the order of C(kalvixctl list).
      type: list
      elements: dict
      contains:
        index:
          description: The device's index in C(kalvixctl list) (changes when devices come and go).
          type: int
        path:
          description: The device's path (C(/dev/sdX), or the image file when simulated).
          type: str
        name:
          description: The device name.
          type: str
          sample: Office
        mac:
          description: The hardware address.
          type: str
          sample: "02:4b:56:58:00:01"
        version:
          description: The firmware version, major.minor; null when it cannot be read.
          type: str
          sample: "1.2"
        version_byte:
          description: The firmware version as its byte (major in the high four bits); null when unknown.
          type: int
          sample: 18
        partitions:
          description: The numbered partitions (with I(details)).
          type: list
          elements: dict
          contains:
            number:
              description: The partition number (5 LinuxKernel, 6 RootFS, 7 ConfLog, 8 LogOn, ...).
              type: int
            first_block:
              description: Its first block (512 bytes).
              type: int
            block_count:
              description: Its size in blocks.
              type: int
            size_bytes:
              description: Its size in bytes.
              type: int
        settings:
          description: The network settings (with I(details)).
          type: dict
          contains:
            address:
              description: The IPv4 address.
              type: str
            netmask:
              description: The netmask.
              type: str
            gateway:
              description: The gateway.
              type: str
            address_mode:
              description: The address mode flag.
              type: int
        user_count:
          description: How many users the device has (with I(details)); their names are not gathered.
          type: int
    kalvix_receipts:
      description: The receipts of I(receipts), in the order of their file names; empty without I(receipts).
      type: list
      elements: dict
      contains:
        file:
          description: The receipt's path on the host.
          type: str
        verified:
          description: Whether its signature was made by a trusted key and matches every byte of it.
          type: bool
        signer:
          description: The key id of its signature; null when it has none.
          type: str
        error:
          description: Why it does not verify; null when it does.
          type: str
        receipt:
          description: The receipt as written (address, name, path, previousVersion, version, result,
            status, readBack, reset, package, started, ended, host, message).
          type: dict
devices:
  description: The same list as RV(ansible_facts.kalvix_devices).
  returned: always
  type: list
  elements: dict
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.dravo.kalvix.plugins.module_utils.kalvixctl import (
    COMMON_ARGUMENT_SPEC,
    Kalvixctl,
    KalvixctlError,
)

BLOCK_SIZE = 512


def describe(kalvixctl, module, listed):
    device = dict(
        index=listed.get('index'),
        path=listed.get('path'),
        name=listed.get('name'),
        mac=listed.get('mac'),
        version=listed.get('version'),
        version_byte=listed.get('versionByte'),
    )
    if not module.params['details']:
        return device
    result = kalvixctl.run(['info', '--', 'path:' + listed['path']])
    kalvixctl.warn(result)
    info = result.document()
    if result.rc != 0 or info is None:
        # Unplugged between the list and now: it is still reported, without details.
        module.warn('%s: %s' % (listed.get('path'), result.error_message()))
        return device
    device.update(
        name=info.get('name'),
        mac=info.get('mac'),
        version=info.get('version'),
        version_byte=info.get('versionByte'),
        partitions=[dict(number=entry.get('number'),
                         first_block=entry.get('first'),
                         block_count=entry.get('count'),
                         size_bytes=entry.get('count', 0) * BLOCK_SIZE)
                    for entry in info.get('partitions', [])],
        settings=dict(address=info.get('settings', {}).get('address'),
                      netmask=info.get('settings', {}).get('netmask'),
                      gateway=info.get('settings', {}).get('gateway'),
                      address_mode=info.get('settings', {}).get('addressMode')),
        user_count=len(info.get('users', [])),
    )
    return device


def gather_receipts(kalvixctl, module):
    folder = module.params['receipts']
    if not folder or not os.path.isdir(folder):
        return []
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith('.json'))
    if not files:
        return []
    args = ['receipt', 'verify']
    for key in module.params['trusted_keys']:
        args += ['--trusted-key', key]
    result = kalvixctl.run(args + ['--'] + files)
    kalvixctl.warn(result)
    if result.rc not in (0, 1) or result.errors:
        kalvixctl.fail(result, msg='verifying the receipts failed')
    return [dict(file=entry.get('path'), verified=bool(entry.get('verified')), signer=entry.get('signer'),
                 error=entry.get('error'), receipt=entry.get('receipt'))
            for entry in result.objects]


def main():
    argument_spec = dict(details=dict(type='bool', default=True),
                         receipts=dict(type='path'),
                         trusted_keys=dict(type='list', elements='path', default=[], no_log=False))
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    kalvixctl = Kalvixctl(module)
    try:
        result = kalvixctl.run(['list'])
        kalvixctl.warn(result)
        document = result.document()
        if result.rc != 0 or document is None:
            kalvixctl.fail(result, msg='listing the devices failed')
        devices = [describe(kalvixctl, module, listed) for listed in document.get('devices', [])]
        receipts = gather_receipts(kalvixctl, module)
    except KalvixctlError as exc:
        module.fail_json(msg=exc.msg, rc=exc.rc, stdout=exc.stdout, stderr=exc.stderr)
    module.exit_json(changed=False, devices=devices,
                     ansible_facts=dict(kalvix_devices=devices, kalvix_receipts=receipts))


if __name__ == '__main__':
    main()
