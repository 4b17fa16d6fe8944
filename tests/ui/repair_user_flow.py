#!/usr/bin/python3
"""Repairs two damaged files through the real vemtra window, as a screen
reader user does.

  repair_user_flow.py VEMTRA REPAIR_MEDIA DOCUMENT_MEDIA

Runs inside tests/ui/a11y-session.sh. From the home page's "Select file" to
the repair page; a photo cut inside its scan data and a PDF cut before its
cross-reference table, each chosen through the file dialog, analysed,
repaired, shown in the output preview and saved through the folder dialog.
djpeg and qpdf --check judge the saved files; the inputs keep their bytes.
Closing the window then asks only whether to exit; after a German repair left
unsaved, it offers to save them and counts them. Neither prompt speaks of a
tray.
"""
import os
import re
import subprocess
import sys

import pyatspi

from a11y_window import (Failure, choose_in_dialog, enabled, press, session, sha256, text_of,
                         wait_for)


def make_inputs(media, documents, folder):
    """A 320x240 baseline JPEG cut to three quarters, and the three-page PDF
    cut just before its cross-reference table."""
    with open(os.path.join(media, "norestart.jpg"), "rb") as handle:
        photo = handle.read()
    with open(os.path.join(documents, "three-pages.pdf"), "rb") as handle:
        document = handle.read()
    xref = re.search(rb"(?m)^xref", document)
    if xref is None:
        raise Failure("three-pages.pdf has no cross-reference table")
    inputs = {"cut photo.jpg": photo[:len(photo) * 3 // 4], "report.pdf": document[:xref.start()]}
    os.makedirs(folder)
    for name, data in inputs.items():
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(data)
    return [os.path.join(folder, name) for name in inputs]


def idle(window):
    """No run under way: the progress row's Cancel is gone and the commands
    are offered again."""
    if window.all(pyatspi.ROLE_PUSH_BUTTON, "Cancel"):
        return False
    start = window.all(pyatspi.ROLE_PUSH_BUTTON, "Start repair")
    return bool(start) and enabled(start[0])


def saved_count(label):
    """The copies a save's closing text counts when it saved every output:
    "Saved 4 repaired, 1 partly repaired, and 34 unchanged copies."."""
    match = re.match(r"Saved (?!\d+ of )(.+)\.$", label or "")
    return sum(int(number) for number in re.findall(r"\d+", match.group(1))) if match else None


def repair_one(window, path, saved, dialog_open=False):
    if not dialog_open:
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Select file"))
    choose_in_dialog(window, "File name", path, "Open")
    wait_for("the chosen file in the input field",
             lambda: any(text_of(node) == path for node in window.all(pyatspi.ROLE_TEXT)))
    analyse = window.find(pyatspi.ROLE_PUSH_BUTTON, "Analyze only")
    wait_for("'Analyze only' offered", lambda: enabled(analyse))

    press(analyse)
    window.find(pyatspi.ROLE_PAGE_TAB, "Diagnosis")
    wait_for("the analysis to finish", lambda: idle(window))
    verdict = wait_for("the analysis's verdict", lambda: [label for label in window.labels()
                                                          if "analysis finished" in (label or "").lower()], 60)
    print("%s analysed: %s" % (os.path.basename(path), verdict[0]))
    stale = window.all(pyatspi.ROLE_IMAGE, "Preview")
    if stale:
        raise Failure("before its repair, %s shows %d preview image(s)" % (path, len(stale)))

    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Start repair"))
    window.find(pyatspi.ROLE_PUSH_BUTTON, "Save repair file")
    wait_for("the repair to finish", lambda: idle(window))
    # The page turns to the preview tab once a repair leaves an output.
    window.find(pyatspi.ROLE_IMAGE, "Preview")
    print("%s repaired; the preview shows %d image(s)"
          % (os.path.basename(path), len(window.all(pyatspi.ROLE_IMAGE, "Preview"))))

    before = set(os.listdir(saved)) if os.path.isdir(saved) else set()
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Save repair file"))
    choose_in_dialog(window, "Folder", saved, "Choose this folder")
    outcome = wait_for("the save's outcome", lambda: idle(window) and [
        label for label in window.labels() if saved_count(label) is not None])
    new = sorted(set(os.listdir(saved)) - before)
    count = saved_count(outcome[0])
    if len(new) != count:
        raise Failure("the window reports %r, the folder gained %s" % (outcome[0], new))
    print("saved %s" % new)
    return [os.path.join(saved, name) for name in new]


def check_jpeg(path):
    result = subprocess.run(["djpeg", "-outfile", os.devnull, path], capture_output=True, text=True)
    # The photo was cut inside its scan data: libjpeg decodes the whole frame
    # and only notes that the data ran short (warning status 2).
    if result.returncode == 2 and result.stderr.strip() == "Corrupt JPEG data: premature end of data segment":
        return
    if result.returncode != 0:
        raise Failure("djpeg does not accept %s: %s" % (path, result.stderr.strip()))


def check_pdf(path):
    result = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure("qpdf --check does not accept %s: %s" % (path, (result.stdout + result.stderr).strip()))


def make_batch(media, root):
    """A photo with junk after its end under a name that is not UTF-8, the same
    photo as camera/photo.jpg and camera/old/photo.jpg, one whose name starts
    and ends with a blank, and a named pipe the batch must pass over."""
    with open(os.path.join(media, "photo.jpg"), "rb") as handle:
        photo = handle.read() + b"Z" * 700
    names = [b"bad-\xff\xfe.jpg", b"camera/photo.jpg", b"camera/old/photo.jpg", b" spaced .jpg"]
    os.makedirs(os.path.join(root, "camera", "old").encode())
    for name in names:
        with open(os.path.join(root.encode(), name), "wb") as handle:
            handle.write(photo)
    os.mkfifo(os.path.join(root, "pipe.jpg"))
    return names


def batch_with_odd_names(window, work, media):
    """The batch tab over the odd names, saved whole: every output lands under
    its own bytes and its input's folder, and djpeg reads each one."""
    root = os.path.join(work, "batch")
    make_batch(media, root)
    saved = os.path.join(work, "batch saved")
    os.makedirs(saved)
    press(window.find(pyatspi.ROLE_PAGE_TAB, "Batch repair"))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Select directory"))
    choose_in_dialog(window, "Folder", root, "Choose this folder")
    wait_for("the batch folder in the input field",
             lambda: any(text_of(node) == root for node in window.all(pyatspi.ROLE_TEXT)))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Start repair"))
    save = window.find(pyatspi.ROLE_PUSH_BUTTON, "Save all results")
    wait_for("the batch to finish", lambda: idle(window))
    counters = wait_for("the batch's counters", lambda: [
        label for label in window.labels() if (label or "").startswith("Checked ")])
    print("batch: %s" % counters[0])
    # Every outcome is counted; the named pipe is the one skipped.
    if not re.match(r"Checked 4 +· +Repaired 4 +· +Partly repaired 0 +· +Unchanged 0 +· +Failed 0 +· +Skipped 1$",
                    counters[0]):
        raise Failure("the batch counters read %r" % counters[0])
    press(save)
    choose_in_dialog(window, "Folder", saved, "Choose this folder")
    outcome = wait_for("the batch save's outcome", lambda: idle(window) and [
        label for label in window.labels() if saved_count(label) is not None or (label or "").startswith("Saved ")])
    expected = [b"bad-\xff\xfe_repaired.jpg", b"camera/photo_repaired.jpg", b"camera/old/photo_repaired.jpg",
                b" spaced _repaired.jpg"]
    found = []
    for folder, _, files in os.walk(saved.encode()):
        found += [os.path.relpath(os.path.join(folder, name), saved.encode()) for name in files]
    missing = [name for name in expected if name not in found]
    if missing or saved_count(outcome[0]) != len(found):
        raise Failure("the window reports %r; saved %s, missing %s" % (outcome[0], found, missing))
    for name in found:
        check_jpeg(os.path.join(saved.encode(), name).decode("utf-8", "surrogateescape"))
    print("batch saved %s: %r" % (sorted(found), outcome[0]))


def exit_prompt(window, close, cancel, save):
    """Closes the window from its title bar and reads the exit prompt that
    opens instead: its labels and how many more buttons offer to save repair
    files than before; then leaves it with its Cancel."""
    offers = len(window.all(pyatspi.ROLE_PUSH_BUTTON, save))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, close))
    leave = window.find(pyatspi.ROLE_PUSH_BUTTON, cancel)
    labels = [label for label in window.labels() if label]
    added = len(window.all(pyatspi.ROLE_PUSH_BUTTON, save)) - offers
    press(leave)
    wait_for("the exit prompt to close", lambda: not window.all(pyatspi.ROLE_PUSH_BUTTON, cancel))
    tray = [label for label in labels if re.search(r"tray|infobereich|benachrichtigungsfeld", label, re.I)]
    if tray:
        raise Failure("the exit prompt speaks of a tray this desktop does not have: %s" % tray)
    return labels, added


ENGLISH = re.compile(r"\b(the|was|were|could|not|input|stream|failed|missing|truncated|repaired|found|with|"
                     r"bytes|marker|data|cut|short|file|files|item|items)\b")


def german_run(window, work, media):
    """German through the settings page, then a cut photo analysed and
    repaired: no text the window shows is the backend's English."""
    press(window.find(pyatspi.ROLE_PAGE_TAB, "Settings"))
    press(window.find(pyatspi.ROLE_COMBO_BOX, "Interface language"))
    press(window.find(pyatspi.ROLE_LIST_ITEM, "Deutsch"))
    press(window.find(pyatspi.ROLE_PAGE_TAB, "Dateireparatur"))
    press(window.find(pyatspi.ROLE_PAGE_TAB, "Automatisch erkennen"))
    with open(os.path.join(media, "norestart.jpg"), "rb") as handle:
        photo = handle.read()
    path = os.path.join(work, "deutsch", "foto.jpg")
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as handle:
        handle.write(photo[:len(photo) * 3 // 4])
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Datei auswählen"))
    choose_in_dialog(window, "Dateiname", path, "Öffnen")
    shown = []
    for command in ("Nur analysieren", "Reparatur starten"):
        button = window.find(pyatspi.ROLE_PUSH_BUTTON, command)
        wait_for("'%s' offered" % command, lambda: enabled(button))
        press(button)
        wait_for("the run to finish", lambda: not window.all(pyatspi.ROLE_PUSH_BUTTON, "Abbrechen")
                 and enabled(window.find(pyatspi.ROLE_PUSH_BUTTON, "Reparatur starten")))
        for tab in ("Ergebnisse", "Diagnose", "Ausgaben"):
            press(window.find(pyatspi.ROLE_PAGE_TAB, tab))
            shown += [label for label in window.labels() if label and work not in label]
    english = sorted({label for label in shown if ENGLISH.search(label)})
    if english:
        raise Failure("German texts hold the backend's English: %s" % english)
    print("German run: %d texts, none English" % len(set(shown)))

    # The repair's outputs are not saved: closing offers to save them, counted.
    labels, added = exit_prompt(window, "Fenster schließen", "Abbrechen", "Reparierte Dateien speichern")
    counted = [label for label in labels
               if re.match(r"\d+ Reparaturergebnis(se)? (ist|sind) nicht gespeichert\.", label)]
    if not counted or added != 1:
        raise Failure("closing with unsaved outputs offers %d save button(s) and reads %s" % (added, labels))
    print("exit prompt with unsaved outputs: %r" % counted[0])


def main():
    vemtra, media, documents = sys.argv[1:4]
    inputs = []

    def prepare(work, home):
        inputs.extend(make_inputs(media, documents, os.path.join(work, "damaged files")))

    def run(window, work):
        digests = {path: sha256(path) for path in inputs}
        saved = os.path.join(work, "repaired")
        os.makedirs(saved)
        # The home page's "Select file" opens the repair page with its file dialog.
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Select file"))
        window.find(pyatspi.ROLE_PUSH_BUTTON, "Start repair")
        saved_files = (repair_one(window, inputs[0], saved, dialog_open=True)
                       + repair_one(window, inputs[1], saved))
        # Every file saved is judged: the repaired ones and any preview beside them.
        for path in saved_files:
            if path.endswith(".jpg"):
                check_jpeg(path)
            elif path.endswith(".pdf"):
                check_pdf(path)
            else:
                raise Failure("no judge for the saved " + path)
        names = [os.path.basename(path) for path in saved_files]
        if "cut photo_repaired.jpg" not in names or "report_repaired.pdf" not in names:
            raise Failure("the repaired photo or PDF is missing from the saved %s" % names)
        changed = [path for path, digest in digests.items() if sha256(path) != digest]
        if changed:
            raise Failure("the repair changed its inputs: %s" % changed)
        print("saved %s; djpeg and qpdf --check accept them; the inputs are unchanged" % names)
        # Every output is saved: closing asks only whether to exit, and says
        # what that does.
        labels, added = exit_prompt(window, "Close window", "Cancel", "Save repair file")
        if added or any("not been saved" in label for label in labels):
            raise Failure("closing after every output was saved still offers to save: %s" % labels)
        if "Exit Vemtra? The window closes and the program ends." not in labels:
            raise Failure("the exit prompt does not say what exiting does: %s" % labels)
        print("exit prompt after saving: no save offered")
        batch_with_odd_names(window, work, media)
        german_run(window, work, media)

    return session(vemtra, run, prepare)


if __name__ == "__main__":
    sys.exit(main())
