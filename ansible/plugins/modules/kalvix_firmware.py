#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 Dravo. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kalvix_firmware
short_description: Write a firmware package into the Kalvix devices of a host
version_added: "1.0.0"
description:
  - Brings the Kalvix network-disk appliances attached to the managed host over USB to the
    version of a firmware package, with C(kalvixctl update).
  - Each device is first planned with C(kalvixctl update --dry-run) (nothing written, no lock
    taken) and only devices that need it are written; a device that already has the package's
    version and holds its components is left alone, so a second run reports C(changed=false).
  - The package is checked whole (and its signature, when trusted keys are configured) before
    any device is touched; a package that fails is refused on every device.
  - Devices are written at the same time by one C(kalvixctl) run, each with its own result. The
    task fails when any selected device fails or is refused, with kalvixctl's message and exit
    status per device in RV(devices).
  - A device that another program is writing (exit status 75) is reported as busy; such a
    failure can be retried (see the C(retries)/C(until) example).
  - In check mode every device is planned and nothing is written. In diff mode the versions
    before and after are shown.
options:
  devices:
    description:
      - Which devices to write. C(all) (alone) is every Kalvix the host lists.
      - Otherwise each item is a device as kalvixctl takes it (an index of C(kalvixctl list),
        a device name, a MAC address, or a path such as C(/dev/sdb)); C(index:), C(name:),
        C(mac:) and C(path:) in front force the kind. A name or address that matches several
        devices is refused.
    type: list
    elements: str
    default: [all]
  allow_older:
    description:
      - Write a package older than a device (a downgrade). Without it such a device is refused
        and the task fails.
    type: bool
    default: false
  verify:
    description:
      - Read the written components back and compare them with the package by SHA-256.
    type: bool
    default: true
notes:
  - Writing real devices needs the right to send raw SCSI commands (root on Linux); use
    C(become).
  - Needs kalvixctl with C(update --dry-run) on the managed host.
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying the devices.
    support: full
  diff_mode:
    description: Shows each device's version before and after in diff mode.
    support: full
extends_documentation_fragment:
  - dravo.kalvix.kalvixctl
  - dravo.kalvix.kalvixctl.package
author:
  - Dravo Kalvix updater team (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Bring every attached Kalvix to the package copied from the controller
  dravo.kalvix.kalvix_firmware:
    src: files/kalvixupdate.cab
  become: true

- name: Update two devices by name and MAC, with a package already on the host
  dravo.kalvix.kalvix_firmware:
    package: /usr/share/kalvix-updater/kalvixupdate.cab
    devices:
      - Office
      - 02:4b:56:58:00:07
    trusted_keys:
      - /etc/kalvix-updater/maker.pub
  become: true

- name: Go back to an older package
  dravo.kalvix.kalvix_firmware:
    src: files/kalvixupdate-1.2.cab
    allow_older: true
  become: true

- name: Retry while another program writes a device
  dravo.kalvix.kalvix_firmware:
    src: files/kalvixupdate.cab
  become: true
  register: firmware
  retries: 5
  delay: 60
  until: firmware is not failed or not (firmware.retryable | default(false))
'''

RETURN = r'''
package:
  description: The package used.
  returned: when the package was read
  type: dict
  contains:
    path:
      description: Its path on the managed host.
      type: str
    version:
      description: Its version, major.minor.
      type: str
      sample: "1.5"
devices:
  description: One entry per selected device, in the order selected.
  returned: always
  type: list
  elements: dict
  contains:
    path:
      description: The device's path (C(/dev/sdX), or the image file when simulated).
      type: str
    name:
      description: The device name it reports.
      type: str
    mac:
      description: Its hardware address.
      type: str
    action:
      description:
        - What was planned for the device. C(update) (the package is newer), C(restore) (same
          version, but the device does not hold every component), C(current) (same version
          and the same components, left alone), C(downgrade) (with I(allow_older)),
          C(refused) (see RV(devices.refusal)) or C(busy) (another program writes it).
      type: str
      sample: update
    refusal:
      description: Why the device is refused (C(packageOlder), C(noComponent), C(doesNotFit),
        C(doesNotOpen)), or null.
      type: str
    previous_version:
      description: The device's version before the task; null when unknown.
      type: str
      sample: "1.2"
    version:
      description: The device's version after the task (in check mode, the one it would have).
      type: str
      sample: "1.5"
    components:
      description: The components written (or, in check mode, that would be written).
      type: list
      elements: str
      sample: [LinuxKernel, RootFS, LogOn]
    status:
      description: The device's kalvixctl exit status; 0 when it succeeded.
      type: int
    message:
      description: kalvixctl's message about the device.
      type: str
    verified:
      description: Whether the written components were read back and matched; null when not
        read back.
      type: bool
    changed:
      description: Whether the device was written.
      type: bool
    failed:
      description: Whether the device failed or was refused.
      type: bool
    retryable:
      description: True when the device was busy (status 75) and the task may be tried again.
      type: bool
retryable:
  description: True when every failed device was only busy.
  returned: when the task failed because of devices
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
    version_text,
)

WRITE_ACTIONS = ('update', 'restore', 'downgrade')


def update_options(params):
    options = package_options(params)
    if params['allow_older']:
        options.append('--allow-older')
    return options


def planned_entry(device):
    message = device.get('message')
    if device.get('refusal') == 'packageOlder':
        message += ' (allow_older: true writes it)'
    return dict(
        path=device.get('path'),
        name=device.get('name'),
        mac=device.get('mac'),
        action=device.get('action'),
        refusal=device.get('refusal'),
        previous_version=device.get('previousVersion'),
        version=device.get('version'),
        components=[component.get('tag') for component in device.get('components', [])],
        status=device.get('result'),
        message=message,
        verified=None,
        changed=False,
        failed=device.get('result') != 0,
        retryable=device.get('result') == EXIT_BUSY,
    )


def merge_written(entry, written):
    """The entry of a device that the update ran on, with the update's own result."""
    started = 'code' in written
    entry.update(
        status=written.get('result'),
        message=written.get('message'),
        verified=written.get('verified'),
        failed=written.get('result') != 0,
        retryable=written.get('result') == EXIT_BUSY,
        # Written: the operation started and got past opening the device.
        changed=started and written.get('code') != -1,
    )
    if started:
        entry['version'] = written.get('version')
        entry['previous_version'] = written.get('previousVersion')
    elif entry['action'] == 'busy' or written.get('result') != 0:
        entry['version'] = entry['previous_version']
    return entry


def diff_text(devices, key):
    return ''.join('%s (%s): %s\n' % (device['path'], device['name'], version_text(device[key]))
                   for device in devices)


def main():
    argument_spec = dict(
        devices=dict(type='list', elements='str', default=['all']),
        allow_older=dict(type='bool', default=False),
        verify=dict(type='bool', default=True),
    )
    argument_spec.update(PACKAGE_ARGUMENT_SPEC)
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           mutually_exclusive=[('package', 'src')])
    params = module.params
    if params['src']:
        module.fail_json(msg='src is copied by the action plugin of dravo.kalvix.kalvix_firmware; '
                             'call the module by that name, or give package')

    kalvixctl = Kalvixctl(module)
    try:
        selectors, listed = device_selectors(module, kalvixctl, params['devices'])
        if listed is not None and not selectors:
            module.exit_json(changed=False, devices=[], msg='no Kalvix is attached')

        plan = kalvixctl.plan('update', update_options(params), selectors)
        package = dict(path=plan.get('package', {}).get('path'), version=plan.get('package', {}).get('version'))
        devices = [planned_entry(device) for device in plan.get('devices', [])]

        if not module.check_mode:
            # Busy devices are tried too: the update decides under the lock,
            # and takes over a lock left by a writer that died.
            to_write = [device for device in devices if device['action'] in WRITE_ACTIONS + ('busy',)]
            if to_write:
                options = update_options(params) + ([] if params['verify'] else ['--no-verify'])
                write_run, by_path = kalvixctl.operate('update', options, [device['path'] for device in to_write],
                                                       'the update', devices=devices)
                for device in to_write:
                    written = by_path.get(device['path'])
                    if written is None:
                        device.update(failed=True, status=write_run.rc,
                                      message='kalvixctl did not report this device')
                    else:
                        merge_written(device, written)
        else:
            for device in devices:
                device['changed'] = device['action'] in WRITE_ACTIONS
    except KalvixctlError as exc:
        module.fail_json(msg=exc.msg, rc=exc.rc, stdout=exc.stdout, stderr=exc.stderr)

    changed = any(device['changed'] for device in devices)
    result = dict(changed=changed, devices=devices, package=package)
    if module._diff:
        result['diff'] = dict(before=diff_text(devices, 'previous_version'), after=diff_text(devices, 'version'))
    failed = [device for device in devices if device['failed']]
    if failed:
        result['retryable'] = all(device['retryable'] for device in failed)
        module.fail_json(msg=failure_message('firmware update', devices, module.check_mode), rc=failed[0]['status'],
                         **result)
    counts = {}
    for device in devices:
        counts[device['action']] = counts.get(device['action'], 0) + 1
    summary = ', '.join('%d %s' % (counts[action], action) for action in sorted(counts))
    result['msg'] = ('would write: ' if module.check_mode else '') + summary
    module.exit_json(**result)


if __name__ == '__main__':
    main()
