"""What the window tests share: the real vemtra program started in a fresh
HOME inside tests/ui/a11y-session.sh, its controls found by accessible role
and name over AT-SPI and used through their default actions, as a screen
reader does.
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

CEILING = 5 * 60  # seconds any one awaited event may take (tests/Patience.h)

# A busy or instrumented program answers a call late; AT-SPI's own limit
# (seconds) would fail the call before the program had a chance to answer.
pyatspi.setTimeout(CEILING * 1000, CEILING * 1000)


class Failure(Exception):
    pass


def wait_for(what, probe, ceiling=CEILING):
    deadline = time.monotonic() + ceiling
    while True:
        try:
            found = probe()
        except Exception:  # the tree changes under us while the window redraws
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            raise Failure("gave up waiting for " + what)
        time.sleep(0.1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, depth=0):
    """Every showing node below node, parents first."""
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is None or not showing(child):
            continue
        yield child
        if depth < 60:
            yield from walk(child, depth + 1)


class Window:
    def __init__(self, pid):
        self.pid = pid
        self.app = None

    def application(self):
        if self.app is None:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                try:
                    if app is not None and app.get_process_id() == self.pid:
                        self.app = app
                except Exception:
                    continue
        return self.app

    def all(self, role, name=None):
        app = self.application()
        if app is None:
            return []
        found = []
        for node in walk(app):
            if node.getRole() != role:
                continue
            if name is None or (name(node.name) if callable(name) else node.name == name):
                found.append(node)
        return found

    def find(self, role, name, ceiling=CEILING):
        described = name if isinstance(name, str) else "a matching name"
        return wait_for("role %s named %r" % (role, described),
                        lambda: (self.all(role, name) or [None])[0], ceiling)

    def dump(self):
        app = self.application()
        if app is None:
            return "no application on the accessibility bus"
        lines = []
        for node in walk(app):
            lines.append("%s %r %r" % (node.getRoleName(), node.name, node.description))
        return "\n".join(lines)

    def labels(self):
        return [node.name for node in self.all(pyatspi.ROLE_LABEL)]


def act(node, action):
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    for i, name in enumerate(names):
        if name.lower() == action.lower():
            if not actions.doAction(i):
                raise Failure("%s of %r refused" % (action, node.name))
            return
    raise Failure("%r offers no %s action (it offers %s)" % (node.name, action, names))


def press(node):
    act(node, "Press")


def enabled(node):
    """What a screen reader announces as available: both enabled and sensitive."""
    states = node.getState()
    return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE)


def text_of(node):
    return node.queryText().getText(0, -1)


def type_into(node, text):
    """Types text into an empty field as a person does: focus, then keys."""
    node.queryComponent().grabFocus()
    wait_for("the focus in %r" % node.name, lambda: node.getState().contains(pyatspi.STATE_FOCUSED), 30)
    if text_of(node):
        raise Failure("the field %r is not empty: %r" % (node.name, text_of(node)))
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    wait_for("the text of %r" % node.name, lambda: text_of(node) == text, 60)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def choose_in_dialog(window, field_name, path, button_name):
    """Types a path into the open file dialog's field and accepts it."""
    type_into(window.find(pyatspi.ROLE_TEXT, field_name), path)
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, button_name))


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def same_row(a, b):
    """Two controls of one table row: the middle of a lies within b's height."""
    first, second = extents(a), extents(b)
    middle = first.y + first.height / 2
    return second.y <= middle <= second.y + second.height


def tree_digests(root):
    """Relative path -> SHA-256 of every regular file below root."""
    digests = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                digests[os.path.relpath(path, root)] = sha256(path)
    return digests


def session(vemtra, flow, prepare=None, environment=None, arguments=()):
    """Starts vemtra in a fresh HOME under a scratch folder and runs
    flow(window, work); prepare(work, home) lays out files before the start,
    environment(work, home) may add to the program's environment, arguments
    to its command line. Prints the accessible tree and the program's log
    when the flow fails."""
    work = tempfile.mkdtemp(prefix="vemtra-flow-")
    program = None
    try:
        home = os.path.join(work, "home")
        for folder in ("home", "bin"):
            os.makedirs(os.path.join(work, folder))
        if prepare is not None:
            prepare(work, home)
        # The folder the window opens after a save is recorded, not shown.
        opener = os.path.join(work, "bin", "xdg-open")
        with open(opener, "w") as handle:
            handle.write('#!/bin/sh\necho "$@" >>"%s"\n' % os.path.join(work, "opened"))
        os.chmod(opener, 0o755)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   LANG="en_US.UTF-8", LANGUAGE="en_US", LC_ALL="en_US.UTF-8",
                   PATH=os.path.join(work, "bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                   VEMTRA_STARTUP_LOG=os.path.join(work, "startup.log"))
        if environment is not None:
            env.update(environment(work, home))
        log = open(os.path.join(work, "vemtra.log"), "w")
        program = subprocess.Popen([vemtra] + list(arguments), env=env, stdout=log, stderr=subprocess.STDOUT)
        window = Window(program.pid)
        try:
            wait_for("the window on the accessibility bus",
                     lambda: window.application() is not None and window.all(pyatspi.ROLE_PAGE_TAB))
            flow(window, work)
        except Failure as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            print("--- the window's accessible tree ---\n" + window.dump(), file=sys.stderr)
            log.flush()
            for name in ("vemtra.log", "startup.log"):
                if os.path.exists(os.path.join(work, name)):
                    with open(os.path.join(work, name), errors="replace") as handle:
                        print("--- %s ---\n%s" % (name, handle.read()[-6000:]), file=sys.stderr)
            return 1
        return 0
    finally:
        if program is not None and program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(60)
            except subprocess.TimeoutExpired:
                program.kill()
        shutil.rmtree(work, ignore_errors=True)
