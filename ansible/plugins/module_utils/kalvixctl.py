# -*- coding: utf-8 -*-
# Copyright: 2026 Dravo. All rights reserved.
"""Runs kalvixctl for the dravo.kalvix modules and reads its JSON.

Every command is given as a list of arguments (never through a shell) and
always with --json: kalvixctl then prints JSON objects only, on stdout the
command's result (one document, or one object per line for update and
reset) and on stderr errors and warnings, each object with "schemaVersion".
Nothing printed for people is ever parsed here.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# The schema of kalvixctl's JSON that this collection reads. kalvixctl raises
# its number only when a field is removed, renamed or changes meaning.
SCHEMA_VERSION = 1

# kalvixctl's exit statuses that the modules tell apart.
EXIT_USAGE = 64
EXIT_BUSY = 75

# The commands of kalvixctl named by two words.
TWO_WORD_COMMANDS = (['receipt', 'verify'], ['plan', 'check'], ['sim', 'create'])

# The options every module of the collection takes.
COMMON_ARGUMENT_SPEC = dict(
    kalvixctl=dict(type='path'),
    simulate=dict(type='path'),
)

# The options of the modules that write a package's components (documented in
# the doc fragment dravo.kalvix.kalvixctl.package).
PACKAGE_ARGUMENT_SPEC = dict(
    package=dict(type='path'),
    src=dict(type='path'),
    trusted_keys=dict(type='list', elements='path', default=[], no_log=False),
)


class KalvixctlError(Exception):
    """kalvixctl could not be run, or printed what this collection cannot read."""

    def __init__(self, msg, rc=None, stdout='', stderr=''):
        super(KalvixctlError, self).__init__(msg)
        self.msg = msg
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr


class KalvixctlResult:
    """One run of kalvixctl: its exit status and the JSON objects it printed."""

    def __init__(self, argv, rc, objects, errors, warnings, stdout, stderr, stderr_text):
        self.argv = argv
        self.rc = rc
        # Top-level objects of stdout, in order (progress events included).
        self.objects = objects
        # {"error", "status"} objects of stderr.
        self.errors = errors
        # The texts of {"warning"} objects of stderr.
        self.warnings = warnings
        self.stdout = stdout
        self.stderr = stderr
        # Lines of stderr that are not JSON (a library may print those); kept
        # for the failure message only.
        self.stderr_text = stderr_text

    def document(self):
        """The last object of stdout that is not an event: the command's result."""
        for obj in reversed(self.objects):
            if 'event' not in obj:
                return obj
        return None

    def error_message(self):
        """What kalvixctl said went wrong, from its JSON errors."""
        if self.errors:
            return '; '.join(str(error.get('error')) for error in self.errors)
        if self.stderr_text:
            return ' '.join(self.stderr_text)
        return 'kalvixctl exited with status %s' % self.rc


def _json_values(text):
    """Every top-level JSON value of text: one indented document or one per line."""
    decoder = json.JSONDecoder()
    values = []
    rest = []
    index = 0
    length = len(text)
    while index < length:
        while index < length and text[index] in ' \t\r\n':
            index += 1
        if index >= length:
            break
        try:
            value, index = decoder.raw_decode(text, index)
        except ValueError:
            # Not JSON: keep the rest of this line as text.
            end = text.find('\n', index)
            end = length if end < 0 else end
            rest.append(text[index:end].strip())
            index = end
            continue
        values.append(value)
    return values, rest


def _checked_objects(values, stream, result_argv, rc, stdout, stderr):
    objects = []
    for value in values:
        if not isinstance(value, dict):
            raise KalvixctlError('kalvixctl printed a JSON value that is not an object on %s' % stream,
                                 rc=rc, stdout=stdout, stderr=stderr)
        schema = value.get('schemaVersion')
        if schema != SCHEMA_VERSION:
            raise KalvixctlError(
                'kalvixctl (%s) speaks JSON schema %s; this collection reads schema %d: '
                'install a kalvixctl and a dravo.kalvix collection that fit each other'
                % (result_argv[0], schema, SCHEMA_VERSION), rc=rc, stdout=stdout, stderr=stderr)
        objects.append(value)
    return objects


class Kalvixctl:
    """kalvixctl as the modules run it: its path, the emulated-device folder."""

    def __init__(self, module):
        self.module = module
        path = module.params.get('kalvixctl')
        if not path:
            path = module.get_bin_path('kalvixctl', required=False, opt_dirs=['/usr/local/bin', '/usr/bin'])
        if not path:
            module.fail_json(msg='kalvixctl was not found on PATH (nor in /usr/local/bin, /usr/bin); '
                                 'install the kalvix-updater package or give its path as kalvixctl')
        self.path = path
        self.simulate = module.params.get('simulate')

    def argv(self, args):
        argv = [self.path]
        if self.simulate:
            argv += ['--simulate', self.simulate]
        return argv + list(args)

    def run(self, args):
        """Runs kalvixctl with args (a list: the command, then its arguments; --json is
        added) and returns a KalvixctlResult.

        Raises KalvixctlError when kalvixctl cannot be run or its stdout is not
        JSON objects of the schema this collection reads.
        """
        # --json right after the command's words, before any "--" that ends the options.
        args = list(args)
        words = 2 if args[:2] in TWO_WORD_COMMANDS else 1
        argv = self.argv(args[:words] + ['--json'] + args[words:])
        try:
            rc, stdout, stderr = self.module.run_command(argv, check_rc=False)
        except Exception as exc:  # run_command raises on a missing program
            raise KalvixctlError('kalvixctl could not be run (%s): %s' % (argv[0], exc))
        values, stdout_text = _json_values(stdout)
        if stdout_text:
            raise KalvixctlError('kalvixctl printed something other than JSON on stdout: %r' % stdout_text[0],
                                 rc=rc, stdout=stdout, stderr=stderr)
        objects = _checked_objects(values, 'stdout', argv, rc, stdout, stderr)
        err_values, stderr_text = _json_values(stderr)
        err_objects = _checked_objects(err_values, 'stderr', argv, rc, stdout, stderr)
        errors = [obj for obj in err_objects if 'error' in obj]
        warnings = [str(obj['warning']) for obj in err_objects if 'warning' in obj]
        return KalvixctlResult(argv, rc, objects, errors, warnings, stdout, stderr, stderr_text)

    def fail(self, result, msg=None, **kwargs):
        """Fails the module with kalvixctl's own message and exit status."""
        message = result.error_message()
        self.module.fail_json(msg='%s: %s' % (msg, message) if msg else message, rc=result.rc,
                              cmd=result.argv, stdout=result.stdout, stderr=result.stderr, **kwargs)

    def fail_plan(self, result):
        """Fails the module after a dry run that gave no plan."""
        if result.rc == EXIT_USAGE:
            self.fail(result, msg='%s does not take this command line (it needs a kalvixctl with '
                                  'update --dry-run)' % self.path)
        self.fail(result, msg='the package or the devices were refused; no device was touched')

    def warn(self, result):
        for warning in result.warnings:
            self.module.warn('kalvixctl: %s' % warning)

    def plan(self, command, options, selectors):
        """The dry run of command (update or reset) on selectors: kalvixctl's plan
        document. The package is checked whole here, before any device is touched;
        the module fails when kalvixctl gives no plan."""
        result = self.run([command, '--dry-run'] + list(options) + ['--'] + list(selectors))
        self.warn(result)
        plan = result.document()
        if plan is None or not plan.get('dryRun'):
            self.fail_plan(result)
        return plan

    def operate(self, command, options, paths, what, **details):
        """Runs command (update or reset) for real on the devices at paths and
        returns (run, {path: kalvixctl's entry for that device}). The module fails,
        saying `what` did not run (with details in its result), when kalvixctl
        printed no summary."""
        result = self.run([command, '--yes'] + list(options) + ['--'] + ['path:' + path for path in paths])
        self.warn(result)
        summary = result.document()
        if summary is None or 'devices' not in summary:
            self.fail(result, msg='%s did not run' % what, **details)
        return result, dict((entry.get('path'), entry) for entry in summary['devices'])


def package_options(params):
    """kalvixctl's options for the package and trusted-keys module options."""
    options = []
    if params['package']:
        options += ['--package', params['package']]
    for key in params['trusted_keys']:
        options += ['--trusted-key', key]
    return options


def failure_message(operation, devices, check_mode):
    """The task's message when devices failed: how many, and each failed device's
    path, message and exit status (with a hint when it was only busy)."""
    failed = [device for device in devices if device['failed']]
    parts = []
    for device in failed:
        text = '%s: %s (status %s)' % (device['path'], device['message'], device['status'])
        if device['retryable']:
            text += '; the device is busy: retry the task when the other writer has finished'
        parts.append(text)
    return '%s %s on %d of %d devices: %s' % (operation, 'would fail' if check_mode else 'failed', len(failed),
                                              len(devices), '; '.join(parts))


def device_selectors(module, kalvixctl, devices):
    """The kalvixctl DEVICE arguments for the modules' devices option.

    ['all'] is every listed device, each by its path (path:...), so that a
    device is named the same way in every later command of the run. Other
    selectors go to kalvixctl as they are (index, name, MAC, path or a
    prefixed form). Returns (selectors, listed devices or None).
    """
    if devices == ['all']:
        result = kalvixctl.run(['list'])
        kalvixctl.warn(result)
        if result.rc != 0:
            kalvixctl.fail(result, msg='listing the devices failed')
        document = result.document() or {}
        listed = document.get('devices', [])
        return ['path:' + device['path'] for device in listed], listed
    if 'all' in devices:
        module.fail_json(msg="devices: 'all' stands alone; name the devices or give only all")
    return list(devices), None


def version_text(value):
    return value if value is not None else 'unknown'
