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
    rewrites its configuration partition from the package's ConfLog component.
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
  package:
    description:
      - Path of the firmware package on the managed host (its ConfLog component is written).
      - Without I(package) and I(src), kalvixctl looks for C(kalvixupdate.cab) in its working
        directory and then in the package folder of its installation.
      - Mutually exclusive with I(src).
    type: path
  src:
    description:
      - Path of the package on the controller, copied to the managed host for the task (with
        I(src).minisig when that file exists) by the action plugin.
      - Mutually exclusive with I(package).
    type: path
  trusted_keys:
    description:
      - Paths on the managed host of minisign public keys to trust besides those of the
        host's trusted-keys folder.
    type: list
    elements: path
    default: []
  kalvixctl:
    description:
      - Path of the kalvixctl program on the managed host. Default is the one found on C(PATH).
    type: path
  simulate:
    description:
      - A folder of emulated devices (C(*.kvxdisk) images) on the managed host, passed to
        kalvixctl as C(--simulate).
    type: path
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
    Kalvixctl,
    KalvixctlError,
    device_selectors,
)


def main():
    argument_spec = dict(
        devices=dict(type='list', elements='str', required=True),
        confirm=dict(type='bool', default=False),
        package=dict(type='path'),
        src=dict(type='path'),
        trusted_keys=dict(type='list', elements='path', default=[], no_log=False),
    )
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

    options = []
    if params['package']:
        options += ['--package', params['package']]
    for key in params['trusted_keys']:
        options += ['--trusted-key', key]

    kalvixctl = Kalvixctl(module)
    try:
        selectors, listed = device_selectors(module, kalvixctl, params['devices'])
        if listed is not None and not selectors:
            module.exit_json(changed=False, devices=[], msg='no Kalvix is attached')
        plan_run = kalvixctl.run(['reset', '--dry-run'] + options + ['--'] + selectors)
        kalvixctl.warn(plan_run)
        plan = plan_run.document()
        if plan is None or not plan.get('dryRun'):
            kalvixctl.fail_plan(plan_run)
        devices = [dict(path=device.get('path'), name=device.get('name'), mac=device.get('mac'),
                        action=device.get('action'), status=device.get('result'),
                        message=device.get('message'), changed=device.get('action') == 'reset',
                        failed=device.get('result') != 0, retryable=device.get('result') == EXIT_BUSY)
                   for device in plan.get('devices', [])]
        to_write = [device for device in devices if device['action'] in ('reset', 'busy')]
        if not module.check_mode and to_write:
            write_run = kalvixctl.run(['reset', '--yes'] + options + ['--'] +
                                      ['path:' + device['path'] for device in to_write])
            kalvixctl.warn(write_run)
            summary = write_run.document()
            if summary is None or 'devices' not in summary:
                kalvixctl.fail(write_run, msg='the reset did not run', devices=devices)
            by_path = dict((entry.get('path'), entry) for entry in summary['devices'])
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
        verb = 'would fail' if module.check_mode else 'failed'
        module.fail_json(msg='reset %s on %d of %d devices: %s' % (
            verb, len(failed), len(devices),
            '; '.join('%s: %s (status %s)' % (device['path'], device['message'], device['status'])
                      for device in failed)), rc=failed[0]['status'], **result)
    result['msg'] = '%s %d devices' % ('would reset' if module.check_mode else 'reset', len(devices))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
