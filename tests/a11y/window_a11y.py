"""The updater window through the desktop's accessibility bus (AT-SPI).

    window_a11y.py KALVIX_UPDATER_SIM DEVICE_FOLDER

Run by run-window-a11y inside a private session bus, on a display of its own.
Starts the window in DEVICE_FOLDER (a package 1.5, Office at 1.2 slowed
down, Lab at 1.5) with Qt's bridge on and checks what a screen reader reads
and what the keyboard alone does:
  - names, roles and plain-text descriptions (no markup anywhere in the tree),
    the decorative banner without a name, the device list labelled by its
    group's title, the progress bar named "Progress";
  - the tab order device list -> Update -> Reset settings -> Quit, and the
    buttons' mnemonics;
  - the confirmation and result boxes as dialogs with their whole text,
    answered with Enter and Escape;
  - the progress bar's value and description during an update, and the focus
    back on the device list after it.
Prints one line per check that failed and "N passed, N failed" at the end;
exits 0 when all passed.
"""
import ctypes
import ctypes.util
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

KEY_TAB = 0xFF09
KEY_RETURN = 0xFF0D
KEY_ESCAPE = 0xFF1B
KEYCODE_ALT_L = 64  # the X server's default keymap

passed = 0
failures = []


def check(condition, what):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(what)
        print('FAIL: ' + what, flush=True)
    return condition


def fresh(acc):
    # The bridge's cached properties are dropped: what is read is what the
    # window says now.
    acc.clearCache()
    return acc


def walk(acc):
    yield acc
    for i in range(fresh(acc).childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def wait_for(predicate, seconds=20.0, step=0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application leaving the bus
            continue
    return None


def find(root, role, name=None):
    for acc in walk(root):
        if acc.getRole() == role and (name is None or acc.name == name):
            return acc
    return None


def focused(root):
    # Among the controls the focus moves through (the device list's own
    # entries are left aside).
    for acc in walk(root):
        if acc.getRole() in (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PUSH_BUTTON) \
                and acc.getState().contains(pyatspi.STATE_FOCUSED):
            return acc
    return None


def shown_dialog(app):
    # A message box: a top-level window of the application other than the
    # updater's own frame.
    for i in range(fresh(app).childCount):
        top = app.getChildAtIndex(i)
        if top is not None and top.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) \
                and top.getState().contains(pyatspi.STATE_SHOWING):
            return top
    return None


def give_x_focus(title):
    """Gives the keyboard focus to the top-level X window named `title`, as a
    window manager does with the window it activates (none runs here)."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11') or 'libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    found = False
    try:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                       ctypes.byref(children), ctypes.byref(count))
        for i in range(count.value):
            name = ctypes.c_char_p()
            if x11.XFetchName(display, children[i], ctypes.byref(name)) and name.value \
                    and name.value.decode('utf-8', 'replace') == title:
                x11.XSetInputFocus(display, children[i], 2, 0)  # RevertToParent, CurrentTime
                found = True
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
    time.sleep(0.3)
    return found


def describe(acc):
    return 'nothing' if acc is None else '%s %r' % (acc.getRoleName(), acc.name)


def key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    time.sleep(0.3)


def alt(letter):
    pyatspi.Registry.generateKeyboardEvent(KEYCODE_ALT_L, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(ord(letter), None, pyatspi.KEY_SYM)
    pyatspi.Registry.generateKeyboardEvent(KEYCODE_ALT_L, None, pyatspi.KEY_RELEASE)
    time.sleep(0.3)


def markup_free(acc, what):
    for text, kind in ((acc.name, 'name'), (acc.description, 'description')):
        if re.search(r'<[a-zA-Z/!]|&[a-z]+;', text or ''):
            check(False, '%s: the %s holds markup: %r' % (what, kind, text))
            return
    check(True, what)


def label_target(acc):
    targets = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            targets += [relation.getTarget(i) for i in range(relation.getNTargets())]
    return targets


def dialog_checks(app, caption, texts, what):
    dialog = wait_for(lambda: shown_dialog(app))
    if not check(dialog is not None, '%s: no dialog shown' % what):
        return None
    fresh(dialog)
    check(dialog.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT),
          '%s: role %s' % (what, dialog.getRoleName()))
    check(dialog.name == caption, '%s: name %r, expected %r' % (what, dialog.name, caption))
    for text in texts:
        check(text in dialog.description, '%s: description %r lacks %r' % (what, dialog.description, text))
    markup_free(dialog, what + ' (name and description)')
    for acc in walk(dialog):
        markup_free(acc, '%s: %s %r' % (what, acc.getRoleName(), acc.name))
    return dialog


def main():
    updater, folder = sys.argv[1], sys.argv[2]
    # A time-out's SIGTERM ends the run through its clean-up (the window).
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(1))
    env = dict(os.environ, QT_QPA_PLATFORM='xcb', QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', LANG='C.UTF-8',
               LANGUAGE='', LC_ALL='')
    window_process = subprocess.Popen([updater], cwd=folder, env=env)
    try:
        run(window_process.pid)
    finally:
        if window_process.poll() is None:
            window_process.terminate()
            try:
                window_process.wait(10)
            except subprocess.TimeoutExpired:
                window_process.kill()
    print('%d passed, %d failed' % (passed, len(failures)))
    return 1 if failures else 0


def run(pid):
    app = wait_for(lambda: application(pid), 30)
    if not check(app is not None, 'the window did not reach the accessibility bus'):
        return
    # The frame is there once the window shows its controls.
    frame = wait_for(lambda: next((top for top in walk(app) if top.getRole() == pyatspi.ROLE_FRAME
                                   and find(top, pyatspi.ROLE_COMBO_BOX) is not None), None), 30)
    if not check(frame is not None, 'no window frame with a device list: %r' % [
            (a.getRoleName(), a.name) for a in walk(app)]):
        return
    check(frame.name == 'Kalvix updater - package 1.5', 'window name %r' % frame.name)

    # --- Names, roles, descriptions ------------------------------------------
    update = find(frame, pyatspi.ROLE_PUSH_BUTTON, 'Update')
    reset = find(frame, pyatspi.ROLE_PUSH_BUTTON, 'Reset settings')
    quit_ = find(frame, pyatspi.ROLE_PUSH_BUTTON, 'Quit')
    device_list = find(frame, pyatspi.ROLE_COMBO_BOX)
    progress = find(frame, pyatspi.ROLE_PROGRESS_BAR)
    if not check(None not in (update, reset, quit_, device_list, progress),
                 'controls missing: %r' % [(a.getRoleName(), a.name) for a in walk(frame)]):
        return
    for button, description in ((update, 'Update the Kalvix firmware'),
                                (reset, "Reset Kalvix's settings to factory default"),
                                (quit_, 'Close the Kalvix updater')):
        check(button.description == description,
              '%s: description %r, expected %r' % (button.name, button.description, description))
    check(device_list.name == 'Office - 02:4b:56:58:00:01' or device_list.name == 'Kalvix device list',
          'device list: name %r' % device_list.name)
    check(device_list.description != '', 'device list: no description')
    labels = label_target(device_list)
    check(len(labels) == 1 and labels[0].name == 'Kalvix device list',
          'device list: labelled by %r' % [(t.getRoleName(), t.name) for t in labels])
    check(progress.name == 'Progress', 'progress bar: name %r' % progress.name)
    check(progress.queryValue().currentValue == 0, 'progress bar: value before an operation')
    version = find(frame, pyatspi.ROLE_LABEL, 'Version: 1.2  (should be updated)') \
        or find(frame, pyatspi.ROLE_LABEL, 'Version: 1.2\xa0\xa0(should be updated)')
    label_names = [acc.name for acc in walk(frame) if acc.getRole() == pyatspi.ROLE_LABEL]
    check(version is not None, 'version label: %r' % label_names)
    check(find(frame, pyatspi.ROLE_LABEL, 'Copyright \xa9 Dravo. All rights reserved.') is not None,
          'notice label as plain text')
    for acc in walk(frame):
        markup_free(acc, '%s %r' % (acc.getRoleName(), acc.name))
    # The banner and its separator: decorative (a filler and a separator),
    # without a name, never focused.
    banner = [frame.getChildAtIndex(i) for i in range(frame.childCount)]
    banner = [acc for acc in banner if acc.getRole() not in (
        pyatspi.ROLE_PANEL, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LABEL)]
    check(sorted(acc.getRoleName() for acc in banner) == ['filler', 'separator'],
          'banner parts: %r' % [(a.getRoleName(), a.name) for a in banner])
    for acc in banner:
        check(acc.name == '' and acc.description == '' and not acc.getState().contains(pyatspi.STATE_FOCUSABLE),
              'banner part %s: name %r, description %r, focusable %s' % (
                  acc.getRoleName(), acc.name, acc.description, acc.getState().contains(pyatspi.STATE_FOCUSABLE)))

    # --- The keyboard alone: tab order ----------------------------------------
    # No window manager runs here: the window is activated through the bus,
    # as a window manager would when it is shown; its first control has the
    # focus then.
    check(give_x_focus(frame.name), 'no X window named %r' % frame.name)
    first = wait_for(lambda: focused(frame))
    check(first is not None and first.getRole() == pyatspi.ROLE_COMBO_BOX,
          'focus at start: %s' % describe(first))
    order = []
    for _ in range(4):
        key(KEY_TAB)
        now = focused(frame)
        order.append(now.name if now is not None else None)
    check(order[:3] == ['Update', 'Reset settings', 'Quit'] and focused(frame).getRole() == pyatspi.ROLE_COMBO_BOX,
          'tab order from the device list: %r' % order)

    # Alt+R (Reset settings' mnemonic) asks; Escape declines; the focus is
    # back on the device list.
    alt('r')
    dialog_checks(app, 'Reset settings...', ['Do you really want to reset settings to factory default?'],
                  'reset confirmation')
    key(KEY_ESCAPE)
    check(wait_for(lambda: shown_dialog(app) is None), 'Escape left the reset confirmation open')
    # A window manager gives the focus back to the window the box belonged to.
    give_x_focus(frame.name)
    now = wait_for(lambda: focused(frame))
    check(now is not None and now.getRole() == pyatspi.ROLE_COMBO_BOX,
          'focus after a declined reset: %s' % describe(now))

    # --- An update, answered with Enter ---------------------------------------
    alt('u')
    dialog_checks(app, 'Update Kalvix ...', ['Do you really want to Update the selected Kalvix?'],
                  'first update confirmation')
    key(KEY_RETURN)
    wait_for(lambda: shown_dialog(app) is None, 5)
    dialog_checks(app, 'Update Kalvix...', ["You are about to Update device 'Office'",
                                            'Press OK if you are sure you want to proceed.'],
                  'second update confirmation')
    key(KEY_RETURN)

    # While it runs: the bar's value and description follow the status text.
    seen = []

    def progress_shown():
        fresh(progress)
        description = progress.description
        value = progress.queryValue().currentValue
        if description:
            seen.append((value, description))
        return 0 < value < 100 and re.fullmatch(r'(Updating|Verifying) \w+ \(\d+%\)', description)

    check(wait_for(progress_shown, 60), 'progress bar during the update: %r' % seen[-5:])
    print('progress bar: %d readings while the update ran, the last %r' % (len(seen), seen[-1:]), flush=True)
    if seen:
        value, description = seen[-1]
        label = find(frame, pyatspi.ROLE_LABEL, description)
        check(label is not None, 'the status text %r is not the label\'s too' % description)
        markup_free(progress, 'progress bar during the update')

    wait_for(lambda: shown_dialog(app), 120)
    dialog_checks(app, 'Update Kalvix...', ['Operation complete', "Kalvix's version is now 1.5."], 'result box')
    key(KEY_RETURN)
    check(wait_for(lambda: shown_dialog(app) is None), 'Enter left the result box open')
    give_x_focus(frame.name)
    now = wait_for(lambda: (lambda f: f if f is not None and f.getRole() == pyatspi.ROLE_COMBO_BOX else None)(
        focused(frame)))
    check(now is not None, 'focus after the update: %s' % describe(focused(frame)))
    fresh(progress)
    check(progress.queryValue().currentValue == 0 and progress.description == '',
          'progress bar after the update: %s %r' % (progress.queryValue().currentValue, progress.description))
    # The device now has the package's version: the button offers Restore.
    check(find(frame, pyatspi.ROLE_PUSH_BUTTON, 'Restore') is not None, 'no Restore button after the update')


if __name__ == '__main__':
    sys.exit(main())
