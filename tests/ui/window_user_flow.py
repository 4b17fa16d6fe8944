#!/usr/bin/python3
"""Drives the real vemtra window the way a screen reader user does.

  window_user_flow.py VEMTRA IMAGE MANIFEST

Runs inside tests/ui/a11y-session.sh. Every step finds its control by
accessible role and name and uses its default action (Press, Toggle) or its
editable text: add a FAT32 image through the file dialog, quick-scan it,
select every found file, restore them through the folder dialog and compare
each restored file with the image's manifest, save the scan state through the
save dialog, find that the exit prompt knows it was saved, load it back and
find the same count, then switch the window to German and to the dark theme
through the settings page.
"""
import os
import re
import shutil
import sys

import pyatspi

from a11y_window import Failure, act, choose_in_dialog, enabled, press, session, sha256, text_of, wait_for


def manifest_of(manifest, image_name):
    rows = {}
    with open(manifest, encoding="utf-8") as handle:
        for line in handle:
            cells = line.rstrip("\n").split("\t")
            if len(cells) >= 5 and cells[0] == image_name:
                rows[cells[1]] = {"sha256": cells[3], "state": cells[4]}
    return rows


def same_name(shown, written):
    """A deleted short name has lost its first character to the file system."""
    return shown == written or (len(shown) == len(written) and shown[1:] == written[1:])


def candidates(rows, name):
    """The manifest rows a restored file may be: the save is flat, so only its
    name tells; a second file of one name gets "_N" before the extension."""
    stem, dot, extension = name.rpartition(".")
    names = {name}
    if dot and re.search(r"_\d+$", stem):
        names.add(re.sub(r"_\d+$", "", stem) + "." + extension)
    return [key for key in rows if any(same_name(n, key.rsplit("/", 1)[-1]) for n in names)]


def count_found(window):
    for label in window.labels():
        match = re.match(r"(\d+) files? found\b", label or "")
        if match:
            return int(match.group(1))
    return None


def flow(window, work, image, manifest):
    nav = window.find(pyatspi.ROLE_PAGE_TAB, "Data Recovery")
    press(nav)

    # Without a chosen source that can be read there is nothing to scan, and
    # the button says so.
    start = window.find(pyatspi.ROLE_PUSH_BUTTON, "Start scan")
    readable = [row for row in window.all(pyatspi.ROLE_LIST_ITEM)
                if row.getState().contains(pyatspi.STATE_SELECTED) and "Cannot be read" not in (row.name or "")]
    if not readable and enabled(start):
        raise Failure("'Start scan' is reported enabled with no readable source chosen")

    # The image through the real file dialog, its path typed.
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Add image"))
    choose_in_dialog(window, "File name", image, "Open")
    image_name = os.path.basename(image)
    device = window.find(pyatspi.ROLE_LIST_ITEM, lambda name: image_name in (name or ""))
    wait_for("the image to be the chosen source",
             lambda: device.getState().contains(pyatspi.STATE_SELECTED))
    wait_for("'Start scan' reported enabled", lambda: enabled(start))

    mode = window.find(pyatspi.ROLE_COMBO_BOX, "Scan mode")
    if mode.description != "Quick scan":
        press(mode)
        press(window.find(pyatspi.ROLE_LIST_ITEM, "Quick scan"))
        wait_for("the quick scan mode", lambda: mode.description == "Quick scan")

    press(start)
    window.find(pyatspi.ROLE_PUSH_BUTTON, "Choose again")
    found = wait_for("the scan's file count", lambda: count_found(window))
    if found == 0:
        raise Failure("the scan found nothing")
    print("found %d files" % found)

    # A button that cannot act says so, and says so no longer once it can.
    restore = window.find(pyatspi.ROLE_PUSH_BUTTON, "Restore selected files")
    if enabled(restore):
        raise Failure("'Restore selected files' is reported enabled with no file selected")
    select_all = window.find(pyatspi.ROLE_CHECK_BOX, "Select all current results")
    act(select_all, "Toggle")
    wait_for("every file selected",
             lambda: any(re.match(r"%d files? selected" % found, label or "") for label in window.labels()))
    wait_for("'Restore selected files' reported enabled", lambda: enabled(restore))

    # Restoring through the save dialog and the real folder dialog.
    saved = os.path.join(work, "saved")
    press(restore)
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Select directory"))
    choose_in_dialog(window, "Folder", saved, "Choose this folder")
    wait_for("the chosen folder in the save dialog",
             lambda: any(text_of(node) == saved for node in window.all(pyatspi.ROLE_TEXT)))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Start Recovery"))
    back = window.find(pyatspi.ROLE_PUSH_BUTTON, "Back to results")

    rows = manifest_of(manifest, image_name)
    restored = []
    for folder, _, files in os.walk(saved):
        for name in files:
            restored.append(os.path.relpath(os.path.join(folder, name), saved))
    if len(restored) != found:
        raise Failure("%d files restored of %d found: %s" % (len(restored), found, restored))
    matched = set()
    for relative in restored:
        possible = candidates(rows, os.path.basename(relative))
        if not possible:
            raise Failure("restored file not in the manifest: " + relative)
        digest = sha256(os.path.join(saved, relative))
        equal = [key for key in possible if rows[key]["sha256"] == digest]
        # Its second part can no longer be told from free space.
        if not equal and possible == ["/frag/lost-fragmented.bin"]:
            equal = possible
        if not equal:
            raise Failure("restored file differs from the original: %s (%s)" % (relative, possible))
        matched.update(equal)
    missing = [key for key, row in rows.items() if row["state"] == "deleted" and key not in matched]
    if len(restored) != len(set(restored)):
        raise Failure("a restored file was listed twice")
    if missing:
        raise Failure("deleted files not restored: %s" % missing)
    print("restored %d files, each equal to the original" % len(restored))
    press(back)

    # The scan state through the real save dialog, named without extension.
    state = os.path.join(work, "states", "scan")
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Save scan state"))
    choose_in_dialog(window, "File name", state, "Save")
    outcome = wait_for("the scan state's outcome", lambda: (
        window.all(pyatspi.ROLE_PUSH_BUTTON, "Got it") or window.all(pyatspi.ROLE_PUSH_BUTTON, "Choose another location")
        or [None])[0])
    if outcome.name != "Got it":
        raise Failure("saving the scan state failed: %s" % window.labels())
    if not os.path.isfile(state + ".vemscan"):
        raise Failure("no scan state file at " + state + ".vemscan")
    press(outcome)

    # Right after the save, closing the window no longer warns that the
    # results will be lost: it says where they were kept.
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Close window"))
    leave = window.find(pyatspi.ROLE_PUSH_BUTTON, "Cancel")
    prompt = [label for label in window.labels() if label]
    press(leave)
    wait_for("the exit prompt to close", lambda: not window.all(pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
    if not any(label.startswith("The scan state is saved") for label in prompt) or any(
            "will not be saved" in label for label in prompt):
        raise Failure("the exit prompt after saving the scan state reads: %s" % prompt)

    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Choose again"))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Load scan state"))
    choose_in_dialog(window, "File name", state + ".vemscan", "Open")
    window.find(pyatspi.ROLE_PUSH_BUTTON, "Choose again")
    loaded = wait_for("the loaded state's count", lambda: count_found(window) == found and found)
    print("loaded the scan state back: %d files" % loaded)

    # German, then the dark theme, through the settings page.
    press(window.find(pyatspi.ROLE_PAGE_TAB, "Settings"))
    language = window.find(pyatspi.ROLE_COMBO_BOX, "Interface language")
    press(language)
    press(window.find(pyatspi.ROLE_LIST_ITEM, "Deutsch"))
    theme = window.find(pyatspi.ROLE_COMBO_BOX, "Design der Oberfläche")
    press(theme)
    press(window.find(pyatspi.ROLE_LIST_ITEM, "Dunkel"))
    wait_for("the theme box to read dark", lambda: theme.description == "Dunkel")
    print("German and dark: the theme box reads %r" % theme.description)


def main():
    vemtra, image, manifest = sys.argv[1:4]
    copy = []

    def prepare(work, home):
        for folder in ("source", "saved", "states"):
            os.makedirs(os.path.join(work, folder))
        copy.append(os.path.join(work, "source", os.path.basename(image)))
        shutil.copyfile(image, copy[0])

    def run(window, work):
        flow(window, work, copy[0], manifest)
        print("the window's user flow passed")

    return session(vemtra, run, prepare)


if __name__ == "__main__":
    sys.exit(main())
