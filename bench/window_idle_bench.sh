#!/usr/bin/env bash
# CPU the window spends while nothing changes: process CPU seconds (user +
# system, from /proc) over 10 s each with the window idle on its home page,
# with a deep scan running, and with that scan paused. Goal: idle and paused
# at most 0.05 s each; a paused scan draws no animation.
#
#   bench/window_idle_bench.sh [VEMTRA]
#
# VEMTRA defaults to the default build's program. The window runs on a private
# virtual display with the accessibility bus (tests/ui/a11y-session.sh) and is
# driven through it; the scan reads a sparse 16 GiB image, so it outlasts the
# measurement.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vemtra=${1:-$here/../build/default/program/vemtra}
[[ -x $vemtra ]] || { echo "vemtra not found; build it or pass its path" >&2; exit 2; }
vemtra=$(cd "$(dirname "$vemtra")" && pwd)/$(basename "$vemtra")

exec "$here/../tests/ui/a11y-session.sh" /usr/bin/python3 - "$vemtra" "$here/../tests/ui" <<'PY'
import os
import subprocess
import sys
import tempfile
import time

vemtra, ui_folder = sys.argv[1:3]
sys.path.insert(0, ui_folder)
import pyatspi
from window_user_flow import Window, press, type_into, wait_for

SECONDS = 10
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as handle:
        fields = handle.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def measure(pid):
    start = cpu_seconds(pid)
    time.sleep(SECONDS)  # the measured span itself, not a wait for an event
    return cpu_seconds(pid) - start


with tempfile.TemporaryDirectory(prefix="vemtra-idle-") as work:
    home = os.path.join(work, "home")
    os.makedirs(home)
    image = os.path.join(work, "blank.img")
    with open(image, "wb") as handle:
        handle.truncate(16 << 30)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               LANG="en_US.UTF-8", LANGUAGE="en_US", LC_ALL="en_US.UTF-8", QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([vemtra], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = Window(program.pid)
        home_tab = wait_for("the window", lambda: (window.all(pyatspi.ROLE_PAGE_TAB, "Home") or [None])[0])
        time.sleep(3)  # let the start-up settle before the idle span
        idle = measure(program.pid)

        press(window.find(pyatspi.ROLE_PAGE_TAB, "Data Recovery"))
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Add image"))
        type_into(window.find(pyatspi.ROLE_TEXT, "File name"), image)
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Open"))
        window.find(pyatspi.ROLE_LIST_ITEM, lambda name: "blank.img" in (name or ""))
        mode = window.find(pyatspi.ROLE_COMBO_BOX, "Scan mode")
        if mode.description != "Deep scan":
            press(mode)
            press(window.find(pyatspi.ROLE_LIST_ITEM, "Deep scan"))
            wait_for("the deep scan mode", lambda: mode.description == "Deep scan", 30)
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Start scan"))
        pause = window.find(pyatspi.ROLE_PUSH_BUTTON, "Pause")
        scanning = measure(program.pid)

        press(pause)
        window.find(pyatspi.ROLE_PUSH_BUTTON, "Resume")
        time.sleep(1)  # the worker notices the pause within its step
        paused = measure(program.pid)
    finally:
        program.terminate()
        try:
            program.wait(30)
        except subprocess.TimeoutExpired:
            program.kill()

    print("window CPU seconds over %d s: idle %.2f, scanning %.2f, paused %.2f (goal: idle and paused <= 0.05)"
          % (SECONDS, idle, scanning, paused))
PY
