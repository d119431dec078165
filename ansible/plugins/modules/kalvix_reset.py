#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 Dravo. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kalvix_reset
short_description: Restore the factory settings of Kalvix devices
version_added: "1.0.0"
description:
  - Runs C(kalvixctl reset) on the selected Kalvix devices of the managed host - erases each
    device's users list, restores its factory network settings and the name C(Kalvix), and
    rewrites its configuration partition from the package's ConfLog component (see I(package)).
  - This erases data, so nothing is done unless I(confirm=true) is given, in check mode too.
  - A reset always changes the device. In check mode each device is planned with
    C(kalvixctl reset --dry-run) and nothing is written.
  - The task fails when any selected device fails, is refused or is busy, with kalvixctl's
    message and exit status per device in RV(devices).
options:
  devices:
    description:
      - Which devices to reset; required, there is no default. C(all) (alone) is every Kalvix
        the host lists; otherwise devices as kalvixctl takes them (index, name, MAC address,
        path, or with C(index:), C(name:), C(mac:), C(path:) in front).
    type: list
    elements: str
    required: true
  confirm:
    description:
      - Must be C(true); the guard against resetting devices by mistake.
    type: bool
    default: false
  allow_missing_conflog:
    description:
      - A package without a ConfLog component (with a version) is refused, since the reset
        would leave the configuration partition as it is. With C(true) such a package is
        accepted and the reset restores only the users list, the network settings and the name
        (C(kalvixctl reset --allow-missing-conflog)).
    type: bool
    default: false
notes:
  - Writing real devices needs the right to send raw SCSI commands (root on Linux); use
    C(become).
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying the devices.
    support: full
  diff_mode:
    description: Returns no diff.
    support: none
extends_documentation_fragment:
  - dravo.kalvix.kalvixctl
  - dravo.kalvix.kalvixctl.package
author:
  - Dravo Kalvix updater team (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Reset the device named Lab to its factory settings
  dravo.kalvix.kalvix_reset:
    devices: [Lab]
    confirm: true
    src: files/kalvixupdate.cab
  become: true
'''

RETURN = r'''
devices:
  description: One entry per selected device, in the order selected.
  returned: always
  type: list
  elements: dict
  contains:
    path:
      description: The device's path.
      type: str
    name:
      description: The device name before the reset.
      type: str
    mac:
      description: Its hardware address.
      type: str
    action:
      description: C(reset), C(refused) or C(busy), as planned.
      type: str
    status:
      description: The device's kalvixctl exit status; 0 when it succeeded.
      type: int
    message:
      description: kalvixctl's message about the device.
      type: str
    changed:
      description: Whether the device was written.
      type: bool
    failed:
      description: Whether the device failed or was refused.
      type: bool
    retryable:
      description: True when the device was busy (status 75).
      type: bool
rc:
  description: kalvixctl's exit status (the first failing device's).
  returned: on failure
  type: int
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.dravo.kalvix.plugins.module_utils.kalvixctl import (
    COMMON_ARGUMENT_SPEC,
    EXIT_BUSY,
    PACKAGE_ARGUMENT_SPEC,
    Kalvixctl,
    KalvixctlError,
    device_selectors,
    failure_message,
    package_options,
)


def main():
    argument_spec = dict(
        devices=dict(type='list', elements='str', required=True),
        confirm=dict(type='bool', default=False),
        allow_missing_conflog=dict(type='bool', default=False),
    )
    argument_spec.update(PACKAGE_ARGUMENT_SPEC)
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           mutually_exclusive=[('package', 'src')])
    params = module.params
    if not params['confirm']:
        module.fail_json(msg='kalvix_reset erases the users and network settings of the devices; '
                             'give confirm: true to do it')
    if params['src']:
        module.fail_json(msg='src is copied by the action plugin of dravo.kalvix.kalvix_reset; '
                             'call the module by that name, or give package')
    if not params['devices']:
        module.fail_json(msg='devices is empty: name the devices to reset, or all')

    options = package_options(params)
    if params['allow_missing_conflog']:
        options.append('--allow-missing-conflog')
    kalvixctl = Kalvixctl(module)
    try:
        selectors, listed = device_selectors(module, kalvixctl, params['devices'])
        if listed is not None and not selectors:
            module.exit_json(changed=False, devices=[], msg='no Kalvix is attached')
        plan = kalvixctl.plan('reset', options, selectors)
        devices = [dict(path=device.get('path'), name=device.get('name'), mac=device.get('mac'),
                        action=device.get('action'), status=device.get('result'),
                        message=device.get('message'), changed=device.get('action') == 'reset',
                        failed=device.get('result') != 0, retryable=device.get('result') == EXIT_BUSY)
                   for device in plan.get('devices', [])]
        to_write = [device for device in devices if device['action'] in ('reset', 'busy')]
        if not module.check_mode and to_write:
            write_run, by_path = kalvixctl.operate('reset', options, [device['path'] for device in to_write],
                                                   'the reset', devices=devices)
            for device in to_write:
                done = by_path.get(device['path'], {})
                device.update(status=done.get('result', write_run.rc),
                              message=done.get('message', 'kalvixctl did not report this device'),
                              changed='code' in done and done.get('code') != -1,
                              failed=done.get('result') != 0,
                              retryable=done.get('result') == EXIT_BUSY)
    except KalvixctlError as exc:
        module.fail_json(msg=exc.msg, rc=exc.rc, stdout=exc.stdout, stderr=exc.stderr)

    result = dict(changed=any(device['changed'] for device in devices), devices=devices)
    failed = [device for device in devices if device['failed']]
    if failed:
        module.fail_json(msg=failure_message('reset', devices, module.check_mode), rc=failed[0]['status'],
                         **result)
    result['msg'] = '%s %d devices' % ('would reset' if module.check_mode else 'reset', len(devices))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
