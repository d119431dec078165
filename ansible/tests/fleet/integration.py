# Copyright: 2026 Dravo. All rights reserved.
"""Integration test of the dravo.kalvix collection with ansible-playbook.

    run-integration KALVIXCTL [--keep]     (this file, through tests/run-integration)

Builds and installs the collection into a temporary folder and drives a fleet
of six hosts, each with its own folder of emulated Kalvix devices: five over
the local connection and one over SSH, to an sshd started here on 127.0.0.1
(own configuration and host key, a free port) that is entered as an
unprivileged user who becomes root with sudo, so that module transfer,
interpreter discovery and privilege escalation take part. Starting that sshd
needs root (the user is created for the run and removed after it); without
root, sshd or sudo the sixth host is local too and the SSH part is skipped
with the reason, except under CI=true, where that is a failure.

Scenarios: the devices gathered; check mode on the fleet (a plan per host,
no image byte changed); a rolling update two hosts at a time in which one
host's device is unplugged while it is written (it fails with the device's
message, the others end byte-exact and verified, and max_fail_percentage
stops the play); the rest of the fleet updated; a second run changed=false
everywhere; a tampered package refused on every host before any device is
touched; an older package refused unless allow_older; a busy device (a
failure that says it can be retried); a factory reset over SSH with its
guard, in check mode first (nothing written, nothing journaled); the journal
fetched.

Every task result is read from JSON lines written by a callback plugin of
the tests, never from Ansible's screen output.
"""

import argparse
import hashlib
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COLLECTION = os.path.dirname(HERE)
# One user per run, so that runs on one machine do not share it.
SSH_USER = 'kvxtest%d' % os.getpid()
PASSWORD = 'fleet-test-password\n'


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(argv, **kwargs):
    kwargs.setdefault('stdout', subprocess.PIPE)
    kwargs.setdefault('stderr', subprocess.PIPE)
    kwargs.setdefault('universal_newlines', True)
    return subprocess.run(argv, **kwargs)


def run_ok(argv, **kwargs):
    result = run(argv, **kwargs)
    if result.returncode != 0:
        raise Failure('%s exited with %d:\n%s%s' % (' '.join(argv), result.returncode,
                                                    result.stdout, result.stderr))
    return result


def wait_for(condition, what, timeout=60.0):
    """Waits until condition() is true, checking it every 50 ms."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure('timed out waiting for %s' % what)
        time.sleep(0.05)


def image_digest(path):
    """SHA-256 of an image's data regions and their offsets (images are sparse)."""
    digest = hashlib.sha256()
    with open(path, 'rb') as image:
        fd = image.fileno()
        size = os.fstat(fd).st_size
        offset = 0
        while offset < size:
            try:
                start = os.lseek(fd, offset, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            digest.update(str(start).encode())
            image.seek(start)
            remaining = end - start
            while remaining:
                chunk = image.read(min(remaining, 1 << 20))
                digest.update(chunk)
                remaining -= len(chunk)
            offset = end
    return digest.hexdigest()


class Fleet:

    def __init__(self, kalvixctl, work):
        self.kalvixctl = kalvixctl
        self.work = work
        self.hosts = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6']
        self.ssh = None
        self.ssh_skip = None
        self.created_user = False
        self.sudoers = None
        self.sshd = None
        self.timings = []

    # ---- set-up --------------------------------------------------------

    def ctl(self, *args, simulate=None, stdin=None):
        argv = [self.kalvixctl] + (['--simulate', simulate] if simulate else []) + list(args)
        return run_ok(argv, input=stdin, cwd=self.work)

    def ctl_json(self, *args, simulate=None):
        return json.loads(self.ctl(*(list(args) + ['--json']), simulate=simulate).stdout)

    def make_packages(self):
        data = os.path.join(self.work, 'data')
        os.makedirs(data)
        self.components = {}
        for version in ('1.2', '1.5'):
            files = {}
            for tag, size in (('LinuxKernel', 200 * 1024 + 3), ('RootFS', 3 * 1024 * 1024 + 11),
                              ('LogOn', 40 * 1024), ('ConfLog', 30 * 1024)):
                path = os.path.join(data, '%s-%s.bin' % (tag, version))
                with open(path, 'wb') as stream:
                    stream.write(os.urandom(size))
                files[tag] = path
            self.components[version] = files
        keys = os.path.join(self.work, 'keys')
        os.makedirs(keys)
        self.secret_key = os.path.join(keys, 'maker.key')
        self.public_key = os.path.join(keys, 'maker.pub')
        self.ctl('keygen', '-s', self.secret_key, '-p', self.public_key, stdin=PASSWORD)
        self.packages = {}
        for version in ('1.2', '1.5'):
            path = os.path.join(self.work, 'packages', version, 'kalvixupdate.cab')
            os.makedirs(os.path.dirname(path))
            files = self.components[version]
            self.ctl('pack', '-o', path, '--version', version, '--sign', self.secret_key,
                     *['%s=%s' % (tag, files[tag]) for tag in sorted(files)], stdin=PASSWORD)
            self.packages[version] = path
        # 1.5 without ConfLog: a reset refuses it unless told to go without.
        path = os.path.join(self.work, 'packages', 'without-conflog', 'kalvixupdate.cab')
        os.makedirs(os.path.dirname(path))
        files = self.components['1.5']
        self.ctl('pack', '-o', path, '--version', '1.5', '--sign', self.secret_key,
                 *['%s=%s' % (tag, files[tag]) for tag in sorted(files) if tag != 'ConfLog'], stdin=PASSWORD)
        self.packages['without-conflog'] = path
        # The same signature beside a package with one byte changed.
        tampered = os.path.join(self.work, 'packages', 'tampered', 'kalvixupdate.cab')
        os.makedirs(os.path.dirname(tampered))
        shutil.copy(self.packages['1.5'], tampered)
        shutil.copy(self.packages['1.5'] + '.minisig', tampered + '.minisig')
        with open(tampered, 'r+b') as stream:
            stream.seek(os.path.getsize(tampered) // 2)
            byte = stream.read(1)
            stream.seek(-1, os.SEEK_CUR)
            stream.write(bytes([byte[0] ^ 0x01]))
        self.packages['tampered'] = tampered

    def make_devices(self):
        self.folders = {}
        for number, host in enumerate(self.hosts, 1):
            folder = os.path.join(self.work, 'fleet', host)
            os.makedirs(folder)
            self.folders[host] = folder
            self.ctl('sim', 'create', os.path.join(folder, 'a.kvxdisk'), '--name', 'Office-%d' % number,
                     '--version', '1.2')
            with open(os.path.join(folder, 'journal.jsonl'), 'w') as journal:
                journal.write('{"host": "%s", "event": "test"}\n' % host)
        # h1: a second device, already written with the package: current.
        # h2: its device claims the package's version without its components: restore.
        self.ctl('sim', 'create', os.path.join(self.folders['h1'], 'b.kvxdisk'), '--name', 'Lab', '--version', '1.2')
        self.ctl('update', 'Lab', '--yes', '--package', self.packages['1.5'], '--trusted-key', self.public_key,
                 simulate=self.folders['h1'])
        os.remove(os.path.join(self.folders['h2'], 'a.kvxdisk'))
        self.ctl('sim', 'create', os.path.join(self.folders['h2'], 'a.kvxdisk'), '--name', 'Office-2',
                 '--version', '1.5')

    def make_receipts(self):
        """A bench's receipts: one unit prepared by kalvixctl station, its receipt
        signed with the maker's key, and a copy of it edited by hand (with the
        same signature), which no longer verifies."""
        bench = os.path.join(self.work, 'bench')
        self.receipts = os.path.join(self.work, 'receipts')
        os.makedirs(self.receipts)
        os.makedirs(bench)
        self.ctl('sim', 'create', os.path.join(bench, 'unit.kvxdisk'), '--name', 'Bench', '--version', '1.2')
        self.ctl('station', '--package', self.packages['1.5'], '--trusted-key', self.public_key, '--receipts',
                 self.receipts, '--sign', self.secret_key, '--count', '1', simulate=bench, stdin=PASSWORD)
        names = sorted(name for name in os.listdir(self.receipts) if name.endswith('.json'))
        check(len(names) == 1, 'the station left %s' % names)
        original = os.path.join(self.receipts, names[0])
        edited = os.path.join(self.receipts, 'z-edited.json')
        with open(original) as stream:
            text = stream.read()
        check('"1.5"' in text, 'receipt without version 1.5: %s' % text)
        with open(edited, 'w') as stream:
            stream.write(text.replace('"1.5"', '"1.6"'))
        shutil.copy(original + '.minisig', edited + '.minisig')

    def images(self):
        found = []
        for host in self.hosts:
            for name in sorted(os.listdir(self.folders[host])):
                if name.endswith('.kvxdisk'):
                    found.append(os.path.join(self.folders[host], name))
        return found

    def digests(self):
        return dict((path, image_digest(path)) for path in self.images())

    def install_collection(self):
        dist = os.path.join(self.work, 'dist')
        run_ok(['ansible-galaxy', 'collection', 'build', COLLECTION, '--output-path', dist], cwd=self.work,
               env=self.env)
        tarballs = [name for name in os.listdir(dist) if name.endswith('.tar.gz')]
        check(len(tarballs) == 1, 'the build made %s' % tarballs)
        run_ok(['ansible-galaxy', 'collection', 'install', os.path.join(dist, tarballs[0]), '-p',
                os.path.join(self.work, 'collections')], cwd=self.work, env=self.env)

    # ---- sshd ----------------------------------------------------------

    def start_sshd(self):
        reasons = []
        if os.geteuid() != 0:
            reasons.append('not root (sshd must run as root to let another user in)')
        sshd = shutil.which('sshd') or ('/usr/sbin/sshd' if os.path.exists('/usr/sbin/sshd') else None)
        if not sshd:
            reasons.append('sshd is not installed (package openssh-server)')
        if not shutil.which('sudo'):
            reasons.append('sudo is not installed')
        for tool in ('ssh', 'ssh-keygen', 'useradd'):
            if not shutil.which(tool):
                reasons.append('%s is not installed' % tool)
        if reasons:
            self.ssh_skip = '; '.join(reasons)
            return
        remove_leftovers()
        folder = os.path.join(self.work, 'ssh')
        os.makedirs(folder)
        home = os.path.join(self.work, 'home')
        # The sudo rule first: it marks the run's user for remove_leftovers.
        self.sudoers = '/etc/sudoers.d/kalvix-ansible-test-%d' % os.getpid()
        with open(self.sudoers, 'w') as stream:
            stream.write('%s ALL=(ALL) NOPASSWD: ALL\n' % SSH_USER)
        os.chmod(self.sudoers, 0o440)
        # '*': no password, but not a locked account, which sshd would refuse.
        run_ok(['useradd', '--system', '--no-create-home', '--home-dir', home, '--shell', '/bin/sh',
                '--password', '*', SSH_USER])
        self.created_user = True
        os.makedirs(home, exist_ok=True)
        user = pwd.getpwnam(SSH_USER)
        os.chown(home, user.pw_uid, user.pw_gid)
        os.chmod(home, 0o700)
        run_ok(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', os.path.join(folder, 'host_key')])
        run_ok(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', os.path.join(folder, 'client_key')])
        shutil.copy(os.path.join(folder, 'client_key.pub'), os.path.join(folder, 'authorized_keys'))
        os.chmod(os.path.join(folder, 'authorized_keys'), 0o644)
        with socket.socket() as probe:
            probe.bind(('127.0.0.1', 0))
            port = probe.getsockname()[1]
        config = os.path.join(folder, 'sshd_config')
        with open(config, 'w') as stream:
            stream.write('\n'.join([
                'Port %d' % port,
                'ListenAddress 127.0.0.1',
                'HostKey %s' % os.path.join(folder, 'host_key'),
                'PidFile %s' % os.path.join(folder, 'sshd.pid'),
                'AuthorizedKeysFile %s' % os.path.join(folder, 'authorized_keys'),
                # The keys live under the temporary folder, not in a home.
                'StrictModes no',
                'PubkeyAuthentication yes',
                'PasswordAuthentication no',
                'KbdInteractiveAuthentication no',
                'PermitRootLogin no',
                'AllowUsers %s' % SSH_USER,
                'UsePAM no',
                'Subsystem sftp internal-sftp',
                '']))
        os.makedirs('/run/sshd', exist_ok=True)  # sshd's privilege separation folder
        run_ok([sshd, '-t', '-f', config])
        log = open(os.path.join(folder, 'sshd.log'), 'w')
        self.sshd = subprocess.Popen([sshd, '-D', '-e', '-f', config], stdout=log, stderr=subprocess.STDOUT)

        def listening():
            check(self.sshd.poll() is None, 'sshd ended at once; see %s' % log.name)
            with socket.socket() as client:
                return client.connect_ex(('127.0.0.1', port)) == 0
        wait_for(listening, 'sshd to listen on port %d' % port)
        self.ssh = dict(port=port, key=os.path.join(folder, 'client_key'))

    def stop_sshd(self):
        if self.ssh and os.path.exists(self.control_path):
            # The connection Ansible kept open ends first.
            run(['ssh', '-o', 'ControlPath=' + self.control_path, '-O', 'exit', '-p', str(self.ssh['port']),
                 '%s@127.0.0.1' % SSH_USER])
        if self.sshd is not None:
            self.sshd.terminate()
            self.sshd.wait(timeout=30)
        if self.sudoers and os.path.exists(self.sudoers):
            os.remove(self.sudoers)
        if self.created_user:
            # The user's last session may still be ending.
            wait_for(lambda: run(['userdel', SSH_USER]).returncode == 0, 'userdel %s' % SSH_USER, timeout=30)

    # ---- ansible -------------------------------------------------------

    def write_inventory(self):
        hosts = {}
        for host in self.hosts:
            entry = dict(kalvix_simulate=self.folders[host], kalvix_become=False,
                         kalvix_journal=os.path.join(self.folders[host], 'journal.jsonl'),
                         ansible_connection='local', ansible_python_interpreter=sys_python())
            hosts[host] = entry
        if self.ssh:
            hosts['h6'] = dict(kalvix_simulate=self.folders['h6'], kalvix_become=True,
                               kalvix_journal=os.path.join(self.folders['h6'], 'journal.jsonl'),
                               ansible_host='127.0.0.1', ansible_port=self.ssh['port'], ansible_user=SSH_USER,
                               ansible_ssh_private_key_file=self.ssh['key'], ansible_become_method='sudo',
                               # The module file is transferred, not piped.
                               ansible_pipelining=False)
        inventory = dict(all=dict(
            vars=dict(kalvixctl=self.kalvixctl, kalvix_trusted_keys=[self.public_key]),
            children=dict(kalvix=dict(hosts=hosts))))
        self.inventory = os.path.join(self.work, 'inventory.json')
        with open(self.inventory, 'w') as stream:
            json.dump(inventory, stream, indent=1)

    def make_env(self):
        self.control_path = os.path.join(self.work, 'ssh-control')
        config = os.path.join(self.work, 'ansible.cfg')
        open(config, 'w').close()
        env = dict(os.environ)
        env.update(
            ANSIBLE_CONFIG=config,
            ANSIBLE_COLLECTIONS_PATH=os.path.join(self.work, 'collections'),
            ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, 'fleet', 'callback_plugins'),
            ANSIBLE_CALLBACKS_ENABLED='kalvix_results',
            ANSIBLE_FORKS='6',
            ANSIBLE_HOST_KEY_CHECKING='False',
            ANSIBLE_SSH_ARGS='-o ControlMaster=auto -o ControlPersist=30s -o UserKnownHostsFile=/dev/null '
                             '-o StrictHostKeyChecking=no',
            ANSIBLE_SSH_CONTROL_PATH=self.control_path,
            ANSIBLE_PIPELINING='True',
            ANSIBLE_LOCAL_TEMP=os.path.join(self.work, 'ansible-local'),
            ANSIBLE_RETRY_FILES_ENABLED='False',
            ANSIBLE_NOCOLOR='1',
            ANSIBLE_INVENTORY_ENABLED='yaml',
        )
        # The trusted keys of the machine stay out of the tests; the keys are given.
        env['KALVIX_TRUSTED_KEYS_DIR'] = os.path.join(self.work, 'no-trusted-keys')
        self.env = env

    def playbook(self, name, playbook, *options):
        """Runs ansible-playbook; returns (exit status, {host: [task results]})."""
        results = os.path.join(self.work, 'results-%s.jsonl' % name)
        env = dict(self.env, KALVIX_RESULTS=results)
        argv = ['ansible-playbook', '-i', self.inventory, playbook] + list(options)
        started = time.monotonic()
        process = run(argv, cwd=self.work, env=env)
        self.timings.append((name, time.monotonic() - started))
        with open(os.path.join(self.work, 'playbook-%s.log' % name), 'w') as log:
            log.write(process.stdout + process.stderr)
        by_host = {}
        if os.path.exists(results):
            with open(results) as stream:
                for line in stream:
                    entry = json.loads(line)
                    by_host.setdefault(entry['host'], []).append(entry)
        return process.returncode, by_host, process.stdout + process.stderr

    # ---- checks of the devices ----------------------------------------

    def check_written(self, image, version):
        """The image holds the package's components of version, at that version."""
        folder = os.path.dirname(image)
        info = self.ctl_json('info', 'path:' + image, simulate=folder)
        check(info['version'] == version, '%s is at %s, not %s' % (image, info['version'], version))
        first = dict((entry['number'], entry['first']) for entry in info['partitions'])
        with open(image, 'rb') as stream:
            for tag, number in (('LinuxKernel', 5), ('RootFS', 6), ('LogOn', 8)):
                with open(self.components[version][tag], 'rb') as component:
                    expected = component.read()
                stream.seek(first[number] * 512)
                check(stream.read(len(expected)) == expected,
                      '%s: partition %d does not hold %s %s' % (image, number, tag, version))


def remove_leftovers():
    """Removes the sudo rule and the user of a run that was killed before its end."""
    prefix = 'kalvix-ansible-test-'
    for name in os.listdir('/etc/sudoers.d'):
        if not name.startswith(prefix) or not name[len(prefix):].isdigit():
            continue
        pid = int(name[len(prefix):])
        if os.path.exists('/proc/%d' % pid):
            continue  # that run is still going
        os.remove(os.path.join('/etc/sudoers.d', name))
        try:
            pwd.getpwnam('kvxtest%d' % pid)
        except KeyError:
            continue
        run(['userdel', 'kvxtest%d' % pid])


def sys_python():
    return '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable


def firmware_results(by_host, host):
    entries = [entry for entry in by_host.get(host, []) if entry['task'].startswith('Write the package')]
    check(len(entries) == 1, '%s: %d firmware results' % (host, len(entries)))
    return entries[0]


def scenarios(fleet):
    rolling = 'dravo.kalvix.rolling_update'
    package = ['-e', 'kalvix_package=%s' % fleet.packages['1.5']]
    all_at_once = ['-e', 'kalvix_batch=6', '-e', 'kalvix_max_fail_percentage=100']

    # The devices gathered, and who the modules run as.
    rc, results, out = fleet.playbook('info', os.path.join(HERE, 'fleet', 'info.yml'),
                                      '-e', 'kalvix_receipts=%s' % fleet.receipts,
                                      '-e', 'kalvix_receipt_key=%s' % fleet.public_key)
    check(rc == 0, 'info failed:\n' + out)
    # The bench's receipts: the station's verifies, the edited copy does not.
    receipts = results['h1'][0]['result']['ansible_facts']['kalvix_receipts']
    check([receipt['verified'] for receipt in receipts] == [True, False], 'receipts gathered: %s' % receipts)
    check(receipts[0]['receipt']['version'] == '1.5' and receipts[0]['receipt']['readBack'] == 'match',
          'receipt: %s' % receipts[0])
    check('does not match' in (receipts[1]['error'] or ''), 'edited receipt: %s' % receipts[1])
    for host in fleet.hosts:
        gathered, user = results[host]
        devices = gathered['result']['ansible_facts']['kalvix_devices']
        expected = 2 if host == 'h1' else 1
        check(len(devices) == expected, '%s: %d devices gathered' % (host, len(devices)))
        office = devices[0]
        check(office['name'] == 'Office-%s' % host[1:], '%s: name %s' % (host, office['name']))
        check(office['version'] == ('1.5' if host == 'h2' else '1.2'), '%s: version %s' % (host, office['version']))
        check(office['mac'].startswith('02:4b:56:58:00:'), '%s: mac %s' % (host, office['mac']))
        sizes = dict((p['number'], p['size_bytes']) for p in office['partitions'])
        check(sizes.get(6) == 320 * 1024 * 1024, '%s: RootFS partition of %s bytes' % (host, sizes.get(6)))
        check(user['result']['stdout'] == str(os.geteuid()) or host == 'h6' and fleet.ssh,
              '%s: ran as %s' % (host, user['result']['stdout']))
    if fleet.ssh:
        check(results['h6'][1]['result']['stdout'] == '0', 'h6 did not become root')
        facts = results['h6'][0]['result'].get('ansible_facts', {})
        check('discovered_interpreter_python' in facts, 'h6: no interpreter discovered: %s' % facts.keys())

    # Check mode: a plan per host, nothing written.
    before = fleet.digests()
    rc, results, out = fleet.playbook('check', rolling, '--check', '--diff', *(package + all_at_once))
    check(rc == 0, 'check mode failed:\n' + out)
    plans = {'h1': ['update', 'current'], 'h2': ['restore']}
    for host in fleet.hosts:
        result = firmware_results(results, host)['result']
        actions = [device['action'] for device in result['devices']]
        check(actions == plans.get(host, ['update']), '%s plans %s' % (host, actions))
        check(result['changed'], '%s: check mode does not say it would change' % host)
        check(not any(device['verified'] for device in result['devices']), '%s: something was written' % host)
        check('1.5' in result['diff']['after'], '%s: diff %s' % (host, result['diff']))
        if host != 'h2':
            check('1.2' in result['diff']['before'], '%s: diff %s' % (host, result['diff']))
    check(fleet.digests() == before, 'check mode changed an image')

    # A rolling update two at a time; h3's device is unplugged while its
    # RootFS is written. Its batch (h3, h4) is half failed, more than 49%:
    # the play stops there and h5, h6 are not touched.
    sidecar = os.path.join(fleet.folders['h3'], 'a.kvxdisk.json')
    with open(sidecar, 'w') as stream:
        json.dump({'faults': {'unplugAfterCommands': 40}}, stream)
    untouched = dict((path, digest) for path, digest in before.items()
                     if path.startswith((fleet.folders['h5'], fleet.folders['h6'])))
    rc, results, out = fleet.playbook('rolling-unplug', rolling, '-e', 'kalvix_batch=2', '-e',
                                      'kalvix_max_fail_percentage=49', *package)
    check(rc != 0, 'the play did not fail:\n' + out)
    failed = firmware_results(results, 'h3')
    check(failed['status'] == 'failed', 'h3 did not fail: %s' % failed)
    message = failed['result']['msg']
    check('disconnected while writing RootFS' in message and 'still reports version 1.2' in message,
          'h3: %s' % message)
    check(failed['result']['rc'] == 4 and failed['result']['devices'][0]['changed'], 'h3: %s' % failed['result'])
    for host in ('h1', 'h2', 'h4'):
        result = firmware_results(results, host)['result']
        for device in result['devices']:
            if device['action'] == 'current':
                check(not device['changed'], '%s: a current device was written' % host)
                continue
            check(device['changed'] and device['verified'] is True and device['version'] == '1.5',
                  '%s: %s' % (host, device))
            fleet.check_written(device['path'], '1.5')
    for host in ('h5', 'h6'):
        check(host not in results, '%s ran after max_fail_percentage was exceeded' % host)
    check(all(image_digest(path) == digest for path, digest in untouched.items()),
          'h5 or h6 was written after the play stopped')

    # Plugged again: the rest of the fleet is brought up, the others are current.
    os.remove(sidecar)
    rc, results, out = fleet.playbook('rolling-resume', rolling, '-e', 'kalvix_batch=2', '-e',
                                      'kalvix_max_fail_percentage=49', *package)
    check(rc == 0, 'the resumed update failed:\n' + out)
    for host in fleet.hosts:
        result = firmware_results(results, host)['result']
        check(result['changed'] == (host in ('h3', 'h5', 'h6')), '%s changed=%s' % (host, result['changed']))
    for image in fleet.images():
        fleet.check_written(image, '1.5')

    # A second run changes nothing anywhere.
    current = fleet.digests()
    rc, results, out = fleet.playbook('rolling-again', rolling, *(package + all_at_once))
    check(rc == 0, 'the second run failed:\n' + out)
    for host in fleet.hosts:
        result = firmware_results(results, host)['result']
        check(not result['changed'], '%s changed on the second run' % host)
        check(all(device['action'] == 'current' for device in result['devices']), '%s: %s' % (host, result))
    check(fleet.digests() == current, 'the second run wrote an image')

    # A tampered package is refused on every host, before any device is touched.
    rc, results, out = fleet.playbook('tampered', rolling, '-e', 'kalvix_package=%s' % fleet.packages['tampered'],
                                      *all_at_once)
    check(rc != 0, 'the tampered package was not refused')
    for host in fleet.hosts:
        entry = firmware_results(results, host)
        check(entry['status'] == 'failed' and 'signature' in entry['result']['msg'] and
              entry['result']['rc'] == 1, '%s: %s' % (host, entry['result'].get('msg')))
    check(fleet.digests() == current, 'an image changed under the tampered package')

    cases = os.path.join(HERE, 'fleet', 'cases.yml')

    def task(results, host, name):
        entries = [entry for entry in results.get(host, []) if entry['task'] == name]
        check(len(entries) == 1, '%s: %d results of %s' % (host, len(entries), name))
        return entries[0]

    # An older package is refused unless allow_older.
    rc, results, out = fleet.playbook('older', cases, '-e', 'kalvix_hosts=h4', '-e',
                                      'kalvix_package=%s' % fleet.packages['1.2'], '-e', 'second_allow_older=true')
    refused = task(results, 'h4', 'First')
    check(refused['status'] == 'failed', 'the older package was written: %s' % refused)
    device = refused['result']['devices'][0]
    check(device['action'] == 'refused' and device['refusal'] == 'packageOlder' and
          'allow_older' in device['message'] and not device['changed'], 'h4: %s' % device)
    allowed = task(results, 'h4', 'Second')
    check(allowed['status'] == 'ok', 'allow_older failed: %s' % allowed['result'].get('msg'))
    device = allowed['result']['devices'][0]
    check(device['action'] == 'downgrade' and device['changed'] and device['version'] == '1.2', 'h4: %s' % device)
    fleet.check_written(os.path.join(fleet.folders['h4'], 'a.kvxdisk'), '1.2')
    for path, digest in current.items():
        if not path.startswith(fleet.folders['h4']):
            check(image_digest(path) == digest, '%s changed with the older package on h4' % path)

    # A device that another program writes: busy, a failure that may be
    # retried, in check mode too. The other writer is slowed down so that it
    # writes for the whole scenario, and ended afterwards.
    busy = os.path.join(fleet.work, 'busy')
    os.makedirs(busy)
    fleet.ctl('sim', 'create', os.path.join(busy, 'a.kvxdisk'), '--name', 'Busy', '--version', '1.2')
    with open(os.path.join(busy, 'a.kvxdisk.json'), 'w') as stream:
        json.dump({'throttle': {'bandwidthBytesPerSecond': 100000}}, stream)
    writer = subprocess.Popen([fleet.kalvixctl, '--simulate', busy, 'update', '0', '--yes', '--no-verify',
                               '--package', fleet.packages['1.5'], '--trusted-key', fleet.public_key],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=fleet.env)
    try:
        def writing():
            check(writer.poll() is None, 'the other writer ended early')
            plan = run([fleet.kalvixctl, '--simulate', busy, 'update', '0', '--dry-run', '--json', '--package',
                        fleet.packages['1.5'], '--trusted-key', fleet.public_key], env=fleet.env)
            return plan.returncode == 75
        wait_for(writing, 'the other writer to hold the device')
        rc, results, out = fleet.playbook('busy', cases, '-e', 'kalvix_hosts=h5', '-e', 'kalvix_simulate=%s' % busy,
                                          '-e', 'first_check=true', *package)
        check(writer.poll() is None, 'the other writer ended during the scenario: make it slower')
    finally:
        if writer.poll() is None:
            writer.kill()  # its image is thrown away
        writer.wait(timeout=60)
    for name in ('First', 'Second'):
        entry = task(results, 'h5', name)
        result = entry['result']
        check(entry['status'] == 'failed' and result['rc'] == 75 and result['retryable'] and
              'retry' in result['msg'] and not result['changed'], 'busy, %s: %s' % (name, result.get('msg')))
        check(result['devices'][0]['action'] == 'busy', 'busy, %s: %s' % (name, result['devices']))

    # A device that silently drops one block of RootFS, beside a healthy one:
    # the read-back inside the update finds it before the version is
    # recorded. Both runs fail on it with rc 6 (the second plans it again
    # rather than calling it current), it still reports 1.2, and the healthy
    # device is updated by the first run.
    lossy = os.path.join(fleet.work, 'lossy')
    os.makedirs(lossy)
    fleet.ctl('sim', 'create', os.path.join(lossy, 'a.kvxdisk'), '--name', 'Lossy', '--version', '1.2')
    fleet.ctl('sim', 'create', os.path.join(lossy, 'b.kvxdisk'), '--name', 'Healthy', '--version', '1.2',
              '--mac', '02:4b:56:58:00:b2')
    partitions = fleet.ctl_json('info', '0', simulate=lossy)['partitions']
    rootfs = [partition['first'] for partition in partitions if partition['number'] == 6][0]
    with open(os.path.join(lossy, 'a.kvxdisk.json'), 'w') as stream:
        json.dump({'faults': {'lostWrites': {'first': rootfs + 100, 'last': rootfs + 100}}}, stream)
    rc, results, out = fleet.playbook('lost-block', cases, '-e', 'kalvix_hosts=h5', '-e',
                                      'kalvix_simulate=%s' % lossy, *package)
    for name in ('First', 'Second'):
        entry = task(results, 'h5', name)
        result = entry['result']
        check(entry['status'] == 'failed' and result['rc'] == 6, 'lost block, %s: %s' % (name, result.get('msg')))
        device = result['devices'][0]
        check(device['name'] == 'Lossy' and device['action'] == 'update' and device['version'] == '1.2' and
              device['verified'] is False and device['changed'], 'lost block, %s: %s' % (name, device))
    healthy = task(results, 'h5', 'First')['result']['devices'][1]
    check(healthy['name'] == 'Healthy' and healthy['version'] == '1.5' and healthy['verified'] is True,
          'lost block, healthy device: %s' % healthy)
    listed = fleet.ctl_json('list', simulate=lossy)['devices']
    check([device['version'] for device in listed] == ['1.2', '1.5'], 'lost block, list: %s' % listed)

    # A factory reset (over SSH when it runs), first in check mode: the reset
    # is predicted, and neither the image nor the journal gains a byte.
    reset = os.path.join(HERE, 'fleet', 'reset.yml')
    reset_journal = os.path.join(fleet.work, 'reset-journal', 'journal.jsonl')
    reset_options = package + ['-e', 'kalvix_package_without_conflog=%s' % fleet.packages['without-conflog'],
                               '-e', 'kalvix_journal_dir=%s' % os.path.dirname(reset_journal)]
    h6_image = os.path.join(fleet.folders['h6'], 'a.kvxdisk')
    h6_before = image_digest(h6_image)
    rc, results, out = fleet.playbook('reset-check', reset, '--limit', 'h6', '--check', *reset_options)
    check(rc == 0, 'reset in check mode failed:\n' + out)
    predicted = task(results, 'h6', 'Confirmed')
    check(predicted['status'] == 'ok' and predicted['result']['changed'] and
          [device['action'] for device in predicted['result']['devices']] == ['reset'],
          'reset in check mode: %s' % predicted)
    check(image_digest(h6_image) == h6_before, 'reset in check mode changed the image')
    check(not os.path.exists(reset_journal) or os.path.getsize(reset_journal) == 0,
          'reset in check mode added a journal line')

    # Then for real: refused without confirm.
    rc, results, out = fleet.playbook('reset', reset, '--limit', 'h6', *reset_options)
    check(rc == 0, 'reset failed:\n' + out)
    unconfirmed, confirmed = task(results, 'h6', 'Unconfirmed'), task(results, 'h6', 'Confirmed')
    check(unconfirmed['status'] == 'failed' and 'confirm: true' in unconfirmed['result']['msg'],
          'reset: %s' % unconfirmed)
    check(confirmed['status'] == 'ok' and confirmed['result']['changed'], 'reset: %s' % confirmed)
    check(fleet.ctl_json('list', simulate=fleet.folders['h6'])['devices'][0]['name'] == 'Kalvix',
          'the reset did not restore the name')
    with open(reset_journal) as journal:
        operations = [json.loads(line)['operation'] for line in journal]
    check('reset' in operations, 'the reset is not in the journal: %s' % operations)
    # A package without ConfLog: refused (nothing written), then allowed.
    refused, allowed = task(results, 'h6', 'Without ConfLog'), task(results, 'h6', 'Without ConfLog, allowed')
    check(refused['status'] == 'failed' and refused['result'].get('rc') == 1 and
          'allow-missing-conflog' in refused['result']['msg'] and not refused['result'].get('changed'),
          'reset without ConfLog: %s' % refused)
    check(allowed['status'] == 'ok' and allowed['result']['changed'], 'reset without ConfLog, allowed: %s' % allowed)

    # Output of another schema, or not JSON: refused, never guessed at.
    fakes = {}
    for name, text in (('other_schema', '{"devices": [], "schemaVersion": 2}'), ('text_output', 'No Kalvix detected.')):
        fakes[name] = os.path.join(fleet.work, name)
        with open(fakes[name], 'w') as stream:
            stream.write('#!/bin/sh\necho \'%s\'\n' % text)
        os.chmod(fakes[name], 0o755)
    rc, results, out = fleet.playbook('schema', os.path.join(HERE, 'fleet', 'schema.yml'), '-e', 'kalvix_hosts=h1',
                                      '-e', 'other_schema=%s' % fakes['other_schema'],
                                      '-e', 'text_output=%s' % fakes['text_output'])
    entry = task(results, 'h1', 'Other schema')
    check(entry['status'] == 'failed' and 'speaks JSON schema 2' in entry['result']['msg'], 'schema 2: %s' % entry)
    entry = task(results, 'h1', 'Text')
    check(entry['status'] == 'failed' and 'other than JSON' in entry['result']['msg'], 'text: %s' % entry)

    # The journals, fetched.
    dest = os.path.join(fleet.work, 'journals')
    rc, results, out = fleet.playbook('journal', 'dravo.kalvix.collect_journal', '-e', 'kalvix_journal_dest=%s' % dest)
    check(rc == 0, 'collect_journal failed:\n' + out)
    for host in fleet.hosts:
        with open(os.path.join(dest, host + '.jsonl')) as fetched, \
                open(os.path.join(fleet.folders[host], 'journal.jsonl')) as original:
            check(fetched.read() == original.read(), '%s: the fetched journal differs' % host)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('kalvixctl')
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    args = parser.parse_args()
    ci = os.environ.get('CI') == 'true'
    for tool in ('ansible-playbook', 'ansible-galaxy'):
        if not shutil.which(tool):
            message = '%s is not installed (Debian package ansible-core)' % tool
            if ci:
                print('FAIL: ' + message)
                return 1
            print('SKIPPED: ' + message)
            return 77

    # A timeout's SIGTERM ends the run through its clean-up (sshd, user, sudo rule).
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(1))
    work = tempfile.mkdtemp(prefix='kalvix-ansible-')
    os.chmod(work, 0o755)  # the SSH user's home is in it
    fleet = Fleet(os.path.abspath(args.kalvixctl), work)
    started = time.monotonic()
    status = 0
    try:
        fleet.make_env()
        fleet.make_packages()
        fleet.make_devices()
        fleet.make_receipts()
        fleet.install_collection()
        fleet.start_sshd()
        if fleet.ssh_skip:
            message = 'the SSH host: %s' % fleet.ssh_skip
            if ci:
                raise Failure('CI=true, and ' + message)
            print('SKIPPED: %s; h6 uses the local connection' % message)
        fleet.write_inventory()
        scenarios(fleet)
        print('ansible integration: all scenarios passed on %d hosts (%s) in %.1f s' % (
            len(fleet.hosts), 'h6 over SSH with become' if fleet.ssh else 'all local', time.monotonic() - started))
        for name, seconds in fleet.timings:
            print('  %-20s %5.1f s' % (name, seconds))
    except Failure as failure:
        for name, seconds in fleet.timings:
            print('  %-20s %5.1f s' % (name, seconds))
        print('FAIL: %s' % failure)
        print('(work folder: %s)' % work)
        args.keep = True
        status = 1
    finally:
        fleet.stop_sshd()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == '__main__':
    sys.exit(main())
