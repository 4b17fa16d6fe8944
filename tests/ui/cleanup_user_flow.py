#!/usr/bin/python3
"""Cleans a fixture home and removes duplicate copies through the real vemtra
window, as a screen reader user does.

  cleanup_user_flow.py VEMTRA CLEANUP_CLI RULES MAKE_HOME

Runs inside tests/ui/a11y-session.sh, with HOME and the XDG folders pointed
into a fixture home that MAKE_HOME lays out. A one-click scan must list
exactly the targets cleanup-cli finds for the same home and rules; one row is
unchecked, the rest cleaned after the confirmation, and then only those files
are gone while every other file keeps its bytes, and the receipt names each
cleaned path. A trashed folder of read-only folders goes whole, and only then
its info file and its directorysizes line; a trashed folder holding an
immutable file loses the rest and is told partly cleaned, with what went as
the disk lost it and the file that stayed. Then duplicates over a tree added through the folder dialog:
the suggested copies go to the Trash and one copy of every content remains.
Where a private mount namespace may be made, /tmp is a fresh tmpfs holding a
project unpacked a minute ago with its archive's old times: a deep cleanup
with high-risk candidates lists none of it and leaves every file in place.
"""
import os
import re
import subprocess
import sys
import time
import urllib.parse

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from size_text import format_bytes  # noqa: E402
from a11y_window import (Failure, act, choose_in_dialog, enabled, press, same_row, session, sha256,
                         text_of, tree_digests, wait_for)


def xdg_environment(home, runtime):
    return {"HOME": home, "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_STATE_HOME": os.path.join(home, ".local/state"), "XDG_RUNTIME_DIR": runtime}


def reference_targets(cli, rules, environment):
    result = subprocess.run([cli, "analyze", "--mode", "one-click", "--rules", rules],
                            env=dict(os.environ, **environment), capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure("cleanup-cli analyze failed: " + result.stderr)
    return {line.split("\t")[-1] for line in result.stdout.splitlines() if line.startswith("target\t")}


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def result_boxes(window):
    """The result table's row check boxes by the path each one names."""
    return {box.description: box for box in window.all(pyatspi.ROLE_CHECK_BOX)
            if (box.description or "").startswith("/")}


def clean(window, home, targets):
    press(window.find(pyatspi.ROLE_PAGE_TAB, "System Cleanup"))
    window.find(pyatspi.ROLE_PAGE_TAB, "One-click cleanup")
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Start scan"))
    window.find(pyatspi.ROLE_PUSH_BUTTON, "Rescan")

    def listed_rows():
        if window.all(pyatspi.ROLE_PUSH_BUTTON, "Cancel"):
            return None
        rows = result_boxes(window)
        return rows if len(rows) >= len(targets) else None
    boxes = wait_for("a row for each target at the scan's end", listed_rows)
    if set(boxes) != targets:
        raise Failure("the window lists %s, cleanup-cli finds %s" % (sorted(boxes), sorted(targets)))
    if not all(checked(box) for box in boxes.values()):
        raise Failure("not every target is checked after the scan: %s"
                      % [path for path, box in boxes.items() if not checked(box)])

    kept = sorted(path for path in targets if "/cache2/" in path)[0]
    act(boxes[kept], "Toggle")
    wait_for("the unchecked row", lambda: not checked(result_boxes(window)[kept]))
    cleaned = targets - {kept}
    selected = ("%d item selected" if len(cleaned) == 1 else "%d items selected") % len(cleaned)
    wait_for("the selection count", lambda: selected in window.labels())

    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Clear selected items"))
    confirm = window.find(pyatspi.ROLE_PUSH_BUTTON, "Confirm execution")
    paths = window.find(pyatspi.ROLE_TEXT, "Path")
    # Each entry is its title, action and risk over its path.
    lines = re.split("[\n\u2029]", wait_for("the confirmation's path list", lambda: text_of(paths), 60))
    listed = {line for line in lines if line.startswith("/")}
    if listed != cleaned:
        raise Failure("the confirmation lists %s, the checked rows are %s" % (sorted(listed), sorted(cleaned)))
    press(confirm)

    # The receipt: a row per cleaned path, each one a success.
    def receipt():
        rows = result_boxes(window)
        statuses = window.all(pyatspi.ROLE_LABEL, "Successful")
        if set(rows) != cleaned or len(statuses) < len(cleaned):
            return None
        return rows, statuses
    rows, statuses = wait_for("the receipt", receipt)
    for path, box in rows.items():
        if not any(same_row(box, status) for status in statuses):
            raise Failure("the receipt does not report %s as cleaned" % path)
    print("cleaned %d of %d targets; the receipt lists each as a success" % (len(cleaned), len(targets)))
    return cleaned, kept


TRASH = ".local/share/Trash"


def trash_read_only_folder(home):
    """A trashed folder whose folders are read-only, as a module cache is,
    with its info file and its directorysizes line."""
    folder = os.path.join(home, TRASH, "files", "mod cache")
    os.makedirs(os.path.join(folder, "pkg/v1"))
    for relative in ("pkg/v1/mod.go", "pkg/README"):
        with open(os.path.join(folder, relative), "w") as handle:
            handle.write("package mod\n")
    for relative in ("pkg/v1", "pkg", ""):
        os.chmod(os.path.join(folder, relative), 0o555)
    with open(os.path.join(home, TRASH, "info", "mod cache.trashinfo"), "w") as handle:
        handle.write("[Trash Info]\nPath=/home/user/go/mod%20cache\nDeletionDate=2026-01-02T03:04:05\n")
    with open(os.path.join(home, TRASH, "directorysizes"), "w") as handle:
        handle.write("24 1767322800 mod%20cache\n")


def cleaned_with(home, path):
    """A cleaned Trash entry takes its info file and size line along."""
    files = os.path.join(home, TRASH, "files") + "/"
    if not path.startswith(files):
        return []
    name = path[len(files):]
    return [os.path.join(home, TRASH, "info", name + ".trashinfo"), os.path.join(home, TRASH, "directorysizes")]


def judge_clean(home, before, cleaned, kept):
    after = tree_digests(home)
    for path in cleaned:
        if os.path.lexists(path):
            raise Failure("%s was cleaned but is still there" % path)
    also = {extra for path in cleaned for extra in cleaned_with(home, path)}
    for path in also:
        if path.endswith(".trashinfo") and os.path.lexists(path):
            raise Failure("the Trash entry was emptied but its info file %s stayed" % path)
    sizes = os.path.join(home, TRASH, "directorysizes")
    if os.path.exists(sizes) and "mod%20cache" in open(sizes).read():
        raise Failure("directorysizes still names the emptied folder")
    for relative, digest in before.items():
        path = os.path.join(home, relative)
        if path in cleaned or path in also or any(path.startswith(folder + "/") for folder in cleaned):
            continue
        if after.get(relative) != digest:
            raise Failure("%s was not to be cleaned but changed or is gone" % relative)
    if not os.path.isfile(kept):
        raise Failure("the unchecked %s is gone" % kept)
    print("%d files keep their bytes, the unchecked one among them" % (len(before) - len(cleaned)))


def partly_clean_locked_trash_entry(window, home):
    """A trashed folder holding one immutable file among hundreds: the rest
    goes, the window counts what went (files and bytes as the disk lost them)
    apart from the successes and failures, names the file that stayed with
    what clears it, and the entry's info stays so it can still be restored."""
    entry = os.path.join(home, TRASH, "files", "old photos")
    for i in range(600):
        os.makedirs(os.path.join(entry, "roll%d" % (i % 6)), exist_ok=True)
        with open(os.path.join(entry, "roll%d" % (i % 6), "img%04d.jpg" % i), "wb") as handle:
            handle.write(bytes([i % 251]) * (300 + 7 * i))
    pinned = os.path.join(entry, "roll2", "pinned.jpg")
    with open(pinned, "wb") as handle:
        handle.write(b"kept by its flag")
    info = os.path.join(home, TRASH, "info", "old photos.trashinfo")
    with open(info, "w") as handle:
        handle.write("[Trash Info]\nPath=/home/user/old%20photos\nDeletionDate=2026-02-03T04:05:06\n")
    if subprocess.run(["chattr", "+i", pinned], capture_output=True).returncode != 0:
        print("SKIP part: chattr +i is refused here; the partly emptied Trash entry is not tried")
        return
    try:
        before = {path: os.lstat(os.path.join(entry, path)).st_size for path in tree_digests(entry)}
        # What the disk gets back: the blocks of each file and folder that goes.
        blocks = {}
        for folder, dirs, files in os.walk(entry):
            for name in dirs + files:
                path = os.path.join(folder, name)
                blocks[os.path.relpath(path, entry)] = os.lstat(path).st_blocks * 512
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Rescan"))
        window.find(pyatspi.ROLE_PUSH_BUTTON, "Rescan")

        def listed():
            if window.all(pyatspi.ROLE_PUSH_BUTTON, "Cancel"):
                return None
            return result_boxes(window).get(entry)
        wait_for("the trashed folder's row", listed)
        for path, box in result_boxes(window).items():
            if path != entry and checked(box):
                act(box, "Toggle")
        wait_for("only the trashed folder checked", lambda: "1 item selected" in window.labels())
        earlier = set(window.labels())
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Clear selected items"))
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Confirm execution"))
        status = wait_for("the status line of the clean", lambda: [
            label for label in window.labels() if (label or "").startswith("Cleanup done:") and label not in earlier])[0]
        after = tree_digests(entry)
        gone = {path: size for path, size in before.items() if path not in after}
        freed = sum(size for path, size in blocks.items() if not os.path.lexists(os.path.join(entry, path)))
        expected = ("Cleanup done: 0 succeeded, 1 partly cleaned, 0 skipped, 0 failed, %s freed. Only partly cleaned: "
                    "Removed %d files; the first item that stayed: %s. It is marked immutable; chattr -i clears it."
                    % (format_bytes(freed), len(gone), pinned))
        if status != expected:
            raise Failure("the status line reads %r, the disk says %r" % (status, expected))
        if set(after) != {os.path.relpath(pinned, entry)} or len(gone) != 600:
            raise Failure("left in the trashed folder: %s" % sorted(after))
        row = result_boxes(window)[entry]
        if not any(same_row(row, label) for label in window.all(pyatspi.ROLE_LABEL, "Partly cleaned")):
            raise Failure("the trashed folder's row does not say it was partly cleaned")
        if not os.path.exists(info):
            raise Failure("the info of a Trash entry left in part went")
        print("a trashed folder with an immutable file: %d files and %s gone, the file that stayed named"
              % (len(gone), format_bytes(freed)))
    finally:
        subprocess.run(["chattr", "-i", pinned])


def make_duplicates(root):
    """Three contents in several copies (one named in bytes that are not
    UTF-8), one unique file, and two files of one size that differ only in
    their last byte. Above the panel's 1 MB floor."""
    block = 1536 * 1024
    contents = {name: os.urandom(block) for name in ("a", "b", "c", "d")}
    near = contents["d"][:-1] + bytes([contents["d"][-1] ^ 0xFF])
    layout = {"holiday/a.bin": contents["a"], "holiday/copy of a.bin": contents["a"], "backup/a.bin": contents["a"],
              "backup/\udcffcopy of a.bin": contents["a"],
              "holiday/b.bin": contents["b"], "backup/old/b.bin": contents["b"], "c.bin": contents["c"],
              "d.bin": contents["d"], "backup/d-near.bin": near}
    for relative, data in layout.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data)


def trash_entries(home):
    """Original path -> the file in the sandboxed Trash, from its .trashinfo."""
    info = os.path.join(home, ".local/share/Trash/info")
    entries = {}
    for name in os.listdir(info):
        with open(os.path.join(info, name), encoding="utf-8") as handle:
            for line in handle:
                if line.startswith("Path="):
                    entries[urllib.parse.unquote(line[5:].strip(), errors="surrogateescape")] = os.path.join(
                        home, ".local/share/Trash/files", name[:-len(".trashinfo")])
    return entries


def scan_and_trash_duplicates(window, root):
    press(window.find(pyatspi.ROLE_PAGE_TAB, "Duplicate files"))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Add folder"))
    choose_in_dialog(window, "Folder", root, "Choose this folder")
    wait_for("the folder among the checked locations", lambda: any(
        box.description == root and checked(box) for box in window.all(pyatspi.ROLE_CHECK_BOX)))
    # Only the fixture tree is compared.
    for box in window.all(pyatspi.ROLE_CHECK_BOX):
        if (box.description or "").startswith("/") and box.description != root and checked(box):
            act(box, "Toggle")
    wait_for("one location checked", lambda: "1 location selected" in window.labels())

    press(window.find(pyatspi.ROLE_PUSH_BUTTON, lambda name: name in ("Start scan", "Rescan")))
    groups = wait_for("the duplicate groups at the scan's end", lambda: not window.all(
        pyatspi.ROLE_PUSH_BUTTON, "Cancel") and [
        label for label in window.labels() if re.match(r"Group \d+ · \d+ copies", label or "")])
    print("duplicate groups: %s" % groups)

    select = window.find(pyatspi.ROLE_CHECK_BOX, "Select all redundant copies")
    if not checked(select):
        act(select, "Toggle")
    # A box still checked from an earlier tree checks nothing in this one.
    if "0 selected · 0 B" in window.labels():
        press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Check redundant copies"))
    trash = window.find(pyatspi.ROLE_PUSH_BUTTON, "Move to Trash")
    wait_for("'Move to Trash' offered", lambda: enabled(trash))
    press(trash)
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Confirm execution"))


def remove_duplicates(window, home, root):
    before = tree_digests(root)
    scan_and_trash_duplicates(window, root)
    contents = set(before.values())

    def settled():
        left = tree_digests(root)
        return left if len(left) == len(contents) else None
    left = wait_for("the copies to leave the tree", settled)
    if sorted(left.values()) != sorted(contents):
        raise Failure("the tree keeps %s of the contents %s" % (left, contents))
    trashed = trash_entries(home)
    moved = [relative for relative in before if relative not in left]
    for relative in moved:
        original = os.path.join(root, relative)
        if original not in trashed or sha256(trashed[original]) != before[relative]:
            raise Failure("the copy %s is neither in the tree nor in the Trash under its own path" % relative)
    print("moved %s to the Trash; one copy of each of %d contents remains" % (moved, len(contents)))


def entries_holding(folder, paths):
    """The names directly in folder under which any of the paths lie."""
    return {path[len(folder) + 1:].split("/")[0] for path in paths if path.startswith(folder + "/")}


def fresh_tmpfs(folder, sockets=(), checkout=()):
    """A fresh tmpfs on folder, with entries of the old one bound back: the
    session's sockets as they were, the checkout read-only. Each is a mount
    point, which a scan never enters and a clean never removes."""
    old = os.open(folder, os.O_PATH | os.O_DIRECTORY)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", folder], check=True)
    for name in list(sockets) + list(checkout):
        source = "/proc/self/fd/%d/%s" % (old, name)
        if not os.path.lexists(source):
            continue
        target = os.path.join(folder, name)
        if os.path.isdir(source):
            os.mkdir(target)
        else:
            open(target, "w").close()
        # Not canonicalised: the kernel resolves the path through the open folder.
        subprocess.run(["mount", "--no-canonicalize", "--bind", source, target], check=True, pass_fds=(old,))
        if name in checkout:
            subprocess.run(["mount", "-o", "remount,bind,ro", target], check=True)
    os.close(old)


def private_temp_folders():
    """Fresh tmpfs mounts on the folders the deep rules walk outside the home
    (/tmp, /var/tmp, the package cache), so that a deep clean meets only what
    this flow puts there. The session's sockets in the old /tmp are bound
    back, and so is the checkout this test and its programs run from when it
    lies in one of them."""
    sockets = [".X11-unix"]
    bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    if bus.startswith("unix:path=/tmp/"):
        sockets.append(bus[len("unix:path=/tmp/"):].split(",")[0])
    # The accessibility bus keeps its socket in the session's runtime folder.
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/tmp/"):
        sockets.append(runtime[len("/tmp/"):].split("/")[0])
    # This script, the program, the driver, the rules and the home's script.
    needed = [os.path.realpath(path) for path in sys.argv[:5]]
    fresh_tmpfs("/tmp", sockets, entries_holding("/tmp", needed))
    if os.path.isdir("/var/tmp"):
        fresh_tmpfs("/var/tmp", checkout=entries_holding("/var/tmp", needed))
    if os.path.isdir("/var/cache/apt/archives"):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/var/cache/apt/archives"], check=True)


UNPACKED = "/tmp/unpacked-today"
MONTH_AGO = time.time() - 30 * 86400


def unpack_old_project(work):
    """A project unpacked into /tmp by tar, which gives every file the
    archive's month-old modification time; only its change time is new."""
    source = os.path.join(work, "project-src", "unpacked-today")
    for relative in ("src/main.c", "src/util.h", "README", "docs/notes.txt"):
        path = os.path.join(source, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as handle:
            handle.write("// %s\n" % relative)
    for folder, folders, files in os.walk(source):
        for name in files + folders:
            os.utime(os.path.join(folder, name), (MONTH_AGO, MONTH_AGO))
    archive = os.path.join(work, "project.tar")
    subprocess.run(["tar", "cf", archive, "-C", os.path.dirname(source), "unpacked-today"], check=True)
    subprocess.run(["tar", "xf", archive, "-C", "/tmp"], check=True)
    main = os.stat(os.path.join(UNPACKED, "src/main.c"))
    if main.st_mtime > MONTH_AGO + 60:
        raise Failure("tar did not keep the archive's old modification time")
    return tree_digests(UNPACKED)


def rotated_log(home):
    """A rotated log the deep rules clean, so that the deep run cleans something."""
    path = os.path.join(home, ".local/state/editor/editor.log.1")
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as handle:
        handle.write("yesterday's log\n")
    return path


def deep_clean_keeps_unpacked(window, unpacked, log):
    """High-risk candidates on, a deep cleanup scanned and cleaned: nothing of
    the project unpacked into /tmp is listed, and every file of it is left."""
    nav = window.all(pyatspi.ROLE_PAGE_TAB, "System Cleanup")
    press(window.find(pyatspi.ROLE_PAGE_TAB, "Settings"))
    section = wait_for("the settings' cleanup section", lambda: [
        tab for tab in window.all(pyatspi.ROLE_PAGE_TAB, "System Cleanup") if tab not in nav])[0]
    press(section)
    risky = window.find(pyatspi.ROLE_CHECK_BOX, "Include high-risk candidates in analysis")
    if not checked(risky):
        act(risky, "Toggle")
    wait_for("high-risk candidates included", lambda: checked(risky))
    press(nav[0])
    press(window.find(pyatspi.ROLE_PAGE_TAB, "Deep cleanup"))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Start scan"))
    window.find(pyatspi.ROLE_PUSH_BUTTON, "Rescan")

    def listed():
        if window.all(pyatspi.ROLE_PUSH_BUTTON, "Cancel"):
            return None
        rows = result_boxes(window)
        return rows if log in rows else None
    rows = wait_for("the deep scan's rows", listed)
    planned = sorted(path for path in rows if path == UNPACKED or path.startswith(UNPACKED + "/"))
    if planned:
        raise Failure("files unpacked a minute ago are listed as old temporary files: %s" % planned)
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Clear selected items"))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, "Confirm execution"))
    wait_for("the deep clean's receipt", lambda: not os.path.lexists(log)
             and window.all(pyatspi.ROLE_LABEL, "Successful"))
    if tree_digests(UNPACKED) != unpacked:
        raise Failure("the deep clean changed the unpacked project: %s left of %s"
                      % (sorted(tree_digests(UNPACKED)), sorted(unpacked)))
    print("deep clean with high-risk candidates: %d rows, the %d files unpacked into /tmp all left"
          % (len(rows), len(unpacked)))


def other_file_system(work):
    """A tmpfs whose .Trash-<uid> another user made a link to a folder of
    theirs; None where no private mount namespace may be made."""
    if os.environ.get("VEMTRA_E2E_NAMESPACE") != "1":
        return None
    top = os.path.join(work, "other-fs")
    os.makedirs(top)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", top], check=True)
    # Laid out as that user would leave them (the scratch folder above may be
    # closed to them, so they are handed over rather than made as them).
    theirs = os.path.join(top, "theirs")
    link = os.path.join(top, ".Trash-%d" % os.getuid())
    os.mkdir(theirs, 0o777)
    os.symlink("theirs", link)
    for path in (theirs, link):
        os.lchown(path, 65534, 65534)
    make_duplicates(os.path.join(top, "photos"))
    return top


def refuse_foreign_trash(window, home, top):
    """Copies on that file system stay where they are, and the window says why."""
    root = os.path.join(top, "photos")
    before = tree_digests(root)
    trashed_before = set(trash_entries(home))
    scan_and_trash_duplicates(window, root)
    said = wait_for("the reason the copies stayed", lambda: [
        label for label in window.labels() if "without a Trash the current user can safely use" in (label or "")])
    if tree_digests(root) != before:
        raise Failure("copies left a tree whose file system has no Trash of the user's own")
    if os.listdir(os.path.join(top, "theirs")):
        raise Failure("copies went into another user's folder: %s" % os.listdir(os.path.join(top, "theirs")))
    if set(trash_entries(home)) != trashed_before:
        raise Failure("copies went into the home Trash across file systems")
    print("the copies on the other file system stayed: %s" % said[0])


def main():
    vemtra, cli, rules, make_home = sys.argv[1:5]
    # A second file system needs a private mount namespace: the whole session
    # runs in one where that may be made.
    if os.environ.get("VEMTRA_E2E_NAMESPACE") is None:
        allowed = os.geteuid() == 0 and subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0
        if allowed:
            os.environ["VEMTRA_E2E_NAMESPACE"] = "1"
            os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv)
        os.environ["VEMTRA_E2E_NAMESPACE"] = "0"
        print("SKIP part: no private mount namespace here (needs root and unshare -m); "
              "the Trash on a second file system and the deep clean of /tmp are not tried")
    if os.environ["VEMTRA_E2E_NAMESPACE"] == "1":
        private_temp_folders()
    state = {}

    def prepare(work, home):
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        subprocess.run(["sh", make_home, home, os.path.join(work, "home.sha256")], check=True)
        trash_read_only_folder(home)
        if os.environ["VEMTRA_E2E_NAMESPACE"] == "1":
            state["unpacked"] = unpack_old_project(work)
            state["log"] = rotated_log(home)
        state["environment"] = xdg_environment(home, runtime)
        state["targets"] = reference_targets(cli, rules, state["environment"])
        state["before"] = tree_digests(home)
        make_duplicates(os.path.join(work, "photos"))
        state["other"] = other_file_system(work)

    def run(window, work):
        home = state["environment"]["HOME"]
        if os.path.join(home, TRASH, "files", "mod cache") not in state["targets"]:
            raise Failure("the trashed read-only folder is not one Trash entry: %s" % sorted(state["targets"]))
        cleaned, kept = clean(window, home, state["targets"])
        judge_clean(home, state["before"], cleaned, kept)
        partly_clean_locked_trash_entry(window, home)
        remove_duplicates(window, home, os.path.join(work, "photos"))
        if "unpacked" in state:
            deep_clean_keeps_unpacked(window, state["unpacked"], state["log"])
        if state["other"]:
            try:
                refuse_foreign_trash(window, home, state["other"])
            finally:
                subprocess.run(["umount", "-l", state["other"]])

    return session(vemtra, run, prepare, lambda work, home: state["environment"])


if __name__ == "__main__":
    sys.exit(main())
