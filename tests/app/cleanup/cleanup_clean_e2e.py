#!/usr/bin/python3
"""One-click analysis and clean through the cleanup page's controller.

In a private HOME (its XDG folders and TMPDIR inside it) with junk, caches,
a link into Documents and a name that is not UTF-8, cleanup-drive analyses
with a pack of safe, trash, aggressive, report and protected-root rules,
unchecks one row and cleans. Then exactly the checked delete rows are gone,
trash rows lie in the quarantine with their bytes, every other file is as it
was, each cleaned row has a receipt line, and "freed" is the size text of
the blocks the deleted files held; a deleted file another process still held
open frees nothing yet: its row, the status line and the summary's
freed-later say its blocks come back once it is closed.

usage: cleanup_clean_e2e.py CLEANUP_DRIVE
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from size_text import format_bytes  # noqa: E402


def unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i:i + 1]
        if c == b"\\":
            n = raw[i + 1:i + 2]
            if n == b"x":
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            out += {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"\\": b"\\"}[n]
            i += 2
            continue
        out += c
        i += 1
    return bytes(out)


def snapshot(root):
    """Every entry below root: kind and content (a link's target)."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                entries[path] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[path] = ("dir", b"")
            else:
                with open(path, "rb") as f:
                    entries[path] = ("file", f.read())
    return entries


def write(path, size, fill):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(fill * size)


def main():
    drive = sys.argv[1]
    base = tempfile.mkdtemp(prefix="cleanup-e2e-")
    try:
        return run(drive, base)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def run(drive, base):
    home = os.path.join(base, "home")
    cache = os.path.join(home, ".cache")
    tmp = os.path.join(home, "tmp")
    rules = os.path.join(base, "rules")
    for folder in (cache, tmp, rules, os.path.join(home, ".config"), os.path.join(home, ".local/share")):
        os.makedirs(folder, exist_ok=True)
    junk = os.path.join(cache, "junk")
    write(os.path.join(junk, "a.tmp"), 100, b"a")
    write(os.path.join(junk, "b.tmp"), 2000, b"b")
    write(os.path.join(junk, "c.tmp"), 300, b"c")  # unchecked by the user
    held = os.path.join(junk, "held.tmp")  # another process has it open
    write(held, 3000, b"h")
    write(os.path.join(junk, "keep.txt"), 10, b"k")  # matches no pattern
    raw_name = os.path.join(junk.encode(), b"\xff\xfe-raw.tmp")
    with open(raw_name, "wb") as f:
        f.write(b"r" * 50)
    write(os.path.join(home, "Documents", "report.tmp"), 700, b"d")
    os.symlink(os.path.join(home, "Documents", "report.tmp"), os.path.join(junk, "link.tmp"))
    os.symlink(os.path.join(home, "Documents"), os.path.join(junk, "documents.tmp"))
    write(os.path.join(cache, "quarantine-me", "t1.dat"), 400, b"t")
    write(os.path.join(cache, "aggr", "x.log"), 500, b"x")
    write(os.path.join(cache, "report", "r.dat"), 600, b"p")

    def rule(rule_id, root, patterns, **extra):
        r = {"id": rule_id, "name": rule_id, "category": "system-cache", "platforms": ["linux"],
             "tasks": ["one-click"], "risk": "safe", "roots": [root], "patterns": patterns}
        r.update(extra)
        return r

    pack = {"rules": [
        rule("e2e.safe", "${XDG_CACHE_HOME}/junk", ["*.tmp"]),
        rule("e2e.trash", "${XDG_CACHE_HOME}/quarantine-me", ["*"], action="trash"),
        rule("e2e.aggressive", "${XDG_CACHE_HOME}/aggr", ["*"], risk="aggressive"),
        rule("e2e.report", "${XDG_CACHE_HOME}/report", ["*"], action="report"),
        rule("e2e.protected", "${HOME}/Documents", ["*"]),
    ]}
    with open(os.path.join(rules, "e2e.json"), "w") as f:
        json.dump(pack, f)

    before = snapshot(home.encode())
    # What each file's removal gives back: its blocks, while it has one name.
    allocated = {path: os.lstat(path).st_blocks * 512 for path, entry in before.items() if entry[0] == "file"}
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=cache, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), TMPDIR=tmp, QT_QPA_PLATFORM="offscreen")
    env.pop("XDG_RUNTIME_DIR", None)
    unchecked = os.path.join(junk, "c.tmp")
    with open(held, "rb") as held_file:
        holder = subprocess.Popen(["sleep", "1200"], stdin=held_file)
    try:
        result = subprocess.run([drive, "--rules", rules, "mode", "oneclick", "analyze", "print", "items",
                                 "print", "state", "check-path", unchecked, "off", "print", "items", "clean",
                                 "print", "items"],
                                cwd=base, env=env, capture_output=True, timeout=1200)
    finally:
        holder.kill()
        holder.wait()
    out = result.stdout.decode("utf-8")
    failures = []
    if result.returncode != 0:
        failures.append("cleanup-drive exit %d: %s" % (result.returncode, result.stderr.decode(errors="replace")))
    lines = [l.split("\t") for l in out.splitlines()]
    dones = [l for l in lines if l[0] == "done"]
    # The item listing after the uncheck: the second block of item lines.
    blocks, current = [], []
    for l in lines:
        if l[0] == "item":
            current.append(l)
        elif current:
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    if len(blocks) < 2 or len(dones) != 2:
        print(out)
        print("FAIL: expected two analyses' worth of output")
        return 1
    items = blocks[1]
    receipts = [l for l in lines if l[0] == "receipt"]

    checked = [l for l in items if l[2] == "1" and l[3] == "1"]
    deleted = [l for l in checked if l[6] == "删除"]
    trashed = [l for l in checked if l[6] == "隔离"]
    rules_seen = {l[4] for l in items}
    for expected in ("e2e.safe", "e2e.trash", "e2e.report"):
        if expected not in rules_seen:
            failures.append("no row of " + expected)
    if "e2e.protected" in rules_seen:
        failures.append("a rule rooted in Documents produced rows")
    if any(l[4] == "e2e.aggressive" and l[2] == "1" for l in items):
        failures.append("an aggressive row is selectable without the aggressive switch")
    if any(unescape(l[9]) == unchecked.encode() and l[3] == "1" for l in items):
        failures.append("the unchecked row is still checked")
    if len(receipts) != len(checked):
        failures.append("%d receipt lines for %d checked rows" % (len(receipts), len(checked)))

    # What the rows asked for, by the paths on disk.
    # The link is not followed, nor is it an item of its own.
    expected_gone = {os.path.join(junk, n).encode() for n in ("a.tmp", "b.tmp", "held.tmp")} | {raw_name}
    expected_quarantined = {os.path.join(cache, "quarantine-me", "t1.dat").encode()}
    if len(deleted) != len(expected_gone):
        failures.append("%d checked delete rows, expected %d" % (len(deleted), len(expected_gone)))
    if len(trashed) != len(expected_quarantined):
        failures.append("%d checked trash rows, expected %d" % (len(trashed), len(expected_quarantined)))
    after = snapshot(home.encode())
    for path in expected_gone | expected_quarantined:
        if os.path.lexists(path):
            failures.append("still there: %r" % path)
    for path, entry in before.items():
        if path in expected_gone or path in expected_quarantined:
            continue
        if after.get(path) != entry:
            failures.append("changed or gone: %r" % path)
    # Quarantined rows keep their bytes in the quarantine.
    for receipt in receipts:
        if unescape(receipt[5]) in expected_quarantined:
            backup = unescape(receipt[4])
            if not backup or not os.path.isfile(backup):
                failures.append("no quarantine copy for %s" % receipt[5])
            elif open(backup, "rb").read() != before[unescape(receipt[5])][1]:
                failures.append("quarantine copy differs for %s" % receipt[5])
        elif receipt[1] != "success":
            failures.append("receipt not a success: %s" % "\t".join(receipt))
        elif unescape(receipt[5]) == held.encode():
            later = "已清理；其它程序仍打开着它，关闭后才释放 " + format_bytes(allocated[held.encode()])
            if receipt[2] != "0 B" or receipt[3] != later:
                failures.append("held file's receipt line says %s, not 0 B freed and %s" % ("\t".join(receipt), later))
    freed = sum(allocated[path] for path in expected_gone if path != held.encode())
    summary = [l for l in lines if l[0] == "summary"]
    expected = ["freed=" + format_bytes(freed), "freed-later=" + format_bytes(allocated[held.encode()]),
                "另有 " + format_bytes(allocated[held.encode()]) + " 在仍打开这些文件的程序关闭它们后才释放。"]
    for text in expected:
        if not summary or not any(text in field for field in summary[-1]):
            failures.append("summary %s lacks %s" % (summary[-1] if summary else None, text))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print(out)
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
