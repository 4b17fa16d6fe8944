#!/usr/bin/python3
"""Duplicate search, duplicate removal and disk analysis through the cleanup
page's controller, judged by jdupes, find and what is left on disk.

In a private HOME (XDG folders inside it, so the Trash is the sandbox's):
- cleanup-drive finds duplicates among copies, hard links and an edited
  copy; its groups, as sets of inodes, equal those of `jdupes -r`;
- it removes every checked copy: each content keeps a copy in place, and the
  moved files are in the sandbox Trash whose info files name their old paths;
- under `unshare -m`, a copy's folder bind-mounted over by the kept copy's
  folder mid-run is refused, and a copy on a read-only mount is skipped while
  its twin on a writable folder moves (skipped with the reason where not
  allowed);
- it analyses a tree whose folder sizes equal find's sums;
- as a user who may not open one folder of a tree (user 65534 through
  setpriv when the test runs as root): the analysis counts the folder as
  skipped and sums the rest as find does, the folder as the analysed path
  fails with the backend's text, and the duplicate search says it skipped a
  part, finds jdupes' sets and leaves the unread copy alone.
The migration part (modes-e2e-migration.sh beside this script, given DRIVE,
WORK and HOME) runs last.

usage: cleanup_modes_e2e.py CLEANUP_DRIVE
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PATIENCE = 600
sys.path.insert(0, HERE)
from cleanup_clean_e2e import unescape as unescape_bytes  # noqa: E402


def unescape(text):
    return unescape_bytes(text).decode("utf-8")


def fail(message):
    print("FAIL: " + message)
    return 1


def drive(binary, env, *steps):
    done = subprocess.run([binary] + list(steps), env=env, capture_output=True, text=True, timeout=PATIENCE)
    if done.returncode != 0:
        raise RuntimeError("cleanup-drive %s: exit %d\n%s%s" % (" ".join(steps), done.returncode, done.stdout,
                                                               done.stderr))
    return done.stdout.splitlines()


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def inode(path):
    st = os.stat(path)
    return (st.st_dev, st.st_ino)


def groups_of(lines):
    """The dup rows of `print duplicates` as {group index: [(role, checked, path)]}."""
    groups = {}
    for line in lines:
        fields = line.split("\t")
        if fields[0] == "dup":
            groups.setdefault(int(fields[1]), []).append((fields[2], fields[3] == "1", unescape(fields[4])))
    return groups


def jdupes_sets(root):
    out = subprocess.run(["jdupes", "-r", "-q", root], capture_output=True, text=True, timeout=PATIENCE).stdout
    sets = set()
    for block in out.strip().split("\n\n"):
        names = [name for name in block.splitlines() if name]
        if names:
            sets.add(frozenset(inode(name) for name in names))
    return {s for s in sets if len(s) > 1}


def trash_paths(home):
    info = os.path.join(home, ".local/share/Trash/info")
    paths = {}
    if not os.path.isdir(info):
        return paths
    for name in os.listdir(info):
        with open(os.path.join(info, name)) as f:
            for line in f:
                if line.startswith("Path="):
                    trashed = os.path.join(home, ".local/share/Trash/files", name[:-len(".trashinfo")])
                    paths[urllib.parse.unquote(line[5:].strip())] = trashed
    return paths


def contents_of(root):
    """{sha256: set of paths} of the regular files below root."""
    contents = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                contents.setdefault(digest(path), set()).add(path)
    return contents


def duplicates(binary, home, env):
    root = os.path.join(home, "dups")
    big = os.urandom(1536 * 1024)
    other = os.urandom(700 * 1024)
    write(os.path.join(root, "photos/a.jpg"), big)
    write(os.path.join(root, "backup/a-copy.jpg"), big)
    write(os.path.join(root, "backup/old/a-again.jpg"), big)
    os.link(os.path.join(root, "photos/a.jpg"), os.path.join(root, "photos/a-link.jpg"))
    write(os.path.join(root, "docs/report.pdf"), other)
    write(os.path.join(root, "docs/report (1).pdf"), other)
    edited = bytearray(other)
    edited[1000] ^= 0xFF
    write(os.path.join(root, "docs/report-edited.pdf"), bytes(edited))
    write(os.path.join(root, "small/one.txt"), b"same words\n")
    write(os.path.join(root, "small/two.txt"), b"same words\n")
    write(os.path.join(root, "unique.bin"), os.urandom(4096))
    before = contents_of(root)
    inodes = {path: inode(path) for paths in before.values() for path in paths}
    theirs = jdupes_sets(root)

    lines = drive(binary, env, "mode", "duplicates", "dup-roots", root, "min-size", "1 B", "analyze",
                  "print", "duplicates", "dup-check", "all", "delete-duplicates", "print", "duplicates")
    split = next(i for i, line in enumerate(lines) if line.startswith("done\tdelete-duplicates"))
    found = groups_of(lines[:split])
    ours = {frozenset(inodes[path] for _, _, path in rows) for rows in found.values()}
    if ours != theirs:
        return fail("duplicate sets differ from jdupes -r:\nours   %s\njdupes %s" % (sorted(ours), sorted(theirs)))
    if groups_of(lines[split:]):
        return fail("groups left after removing every copy: %s" % lines[split:])
    # `dup-check all` checked every copy the search listed.
    checked = {path for rows in found.values() for role, _, path in rows if role == "copy"}
    kept = {path for rows in found.values() for role, _, path in rows if role == "kept"}
    if not checked or kept & checked:
        return fail("checked copies %s, kept %s" % (checked, kept))
    trashed = trash_paths(home)
    # A copy goes with every name it has: a name left behind would keep its
    # bytes on the disk.
    checked_files = {inodes[path] for path in checked}
    expected = {path for path, node in inodes.items() if node in checked_files}
    if set(trashed) != expected:
        return fail("the Trash names %s, the checked copies and their further names were %s"
                    % (sorted(trashed), sorted(expected)))
    for old, now in trashed.items():
        if os.path.lexists(old) or not os.path.isfile(now):
            return fail("%s was not moved to the Trash (%s)" % (old, now))
    for content, paths in before.items():
        if not any(os.path.isfile(path) and digest(path) == content for path in paths):
            return fail("no copy of %s left in place among %s" % (content, sorted(paths)))
    print("duplicates: %d groups equal to jdupes, %d copies in the Trash" % (len(found), len(trashed)))
    return 0


def why_no_mount_namespace(*tools):
    """Why a part cannot have a mount namespace of its own here, or None."""
    missing = [tool for tool in ("unshare",) + tools if not shutil.which(tool)]
    if missing:
        return " and ".join(missing) + " missing"
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return "unshare -m is not allowed here: " + probe.stderr.strip()
    return None


def bind_mount(binary, home, env):
    """A copy's folder bind-mounted over by the kept copy's folder while the
    driver waits between search and removal: the copy is then the kept file
    itself and must not be moved."""
    refusal = why_no_mount_namespace("nsenter")
    if refusal:
        print("bind mount: skipped, " + refusal)
        return 0
    root = os.path.join(home, "bind")
    content = os.urandom(1100 * 1024)
    write(os.path.join(root, "keep/f.bin"), content)
    write(os.path.join(root, "other/f.bin"), content)
    os.utime(os.path.join(root, "keep/f.bin"), (1000000000, 1000000000))
    process = subprocess.Popen(["unshare", "-m", "--propagation", "private", binary, "mode", "duplicates",
                                "keep-policy", "oldest", "dup-roots", root, "analyze", "print", "duplicates",
                                "dup-check", "all", "pause", "delete-duplicates", "print", "duplicates"],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    lines = []
    for line in process.stdout:
        lines.append(line.rstrip("\n"))
        if line.startswith("paused"):
            break
    mounted = subprocess.run(["nsenter", "-t", str(process.pid), "-m", "mount", "--bind",
                              os.path.join(root, "keep"), os.path.join(root, "other")],
                             capture_output=True, text=True)
    out, _ = process.communicate("\n", timeout=PATIENCE)
    lines += out.splitlines()
    if mounted.returncode != 0:
        print("bind mount: skipped, mount --bind failed: " + mounted.stderr.strip())
        return 0
    if process.returncode != 0:
        return fail("cleanup-drive under unshare: exit %d\n%s" % (process.returncode, "\n".join(lines)))
    done = next((line for line in lines if line.startswith("done\tdelete-duplicates")), "")
    if trash_paths(home).keys() & {os.path.join(root, "other/f.bin"), os.path.join(root, "keep/f.bin")}:
        return fail("a bind-mounted name of the kept copy went to the Trash: " + done)
    for name in ("keep/f.bin", "other/f.bin"):
        path = os.path.join(root, name)
        if not os.path.isfile(path) or digest(path) != hashlib.sha256(content).hexdigest():
            return fail("%s is gone or changed" % path)
    if "1 个因" not in done:
        return fail("the bind-mounted copy was not reported skipped: " + done)
    print("bind mount: refused")
    return 0


def read_only_mount(binary, home, env):
    """A copy on a read-only mount cannot go to the Trash: it is skipped and
    stays listed, its twin on a writable folder still moves, and nothing that
    stayed is reported moved."""
    refusal = why_no_mount_namespace()
    if refusal:
        print("read-only mount: skipped, " + refusal)
        return 0
    root = os.path.join(home, "readonly")
    content = os.urandom(900 * 1024)
    for name in ("keep", "frozen", "open"):
        write(os.path.join(root, name, "f.bin"), content)
    os.utime(os.path.join(root, "keep/f.bin"), (1000000000, 1000000000))
    frozen = os.path.join(root, "frozen")
    mount_then_run = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 77; shift; exec "$@"'
    done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", mount_then_run, "sh", frozen,
                           binary, "mode", "duplicates", "keep-policy", "oldest", "dup-roots", root, "min-size", "1 B",
                           "analyze", "dup-check", "all", "delete-duplicates", "print", "duplicates"],
                          env=env, capture_output=True, text=True, timeout=PATIENCE)
    if done.returncode == 77:
        print("read-only mount: skipped, a read-only bind mount is not allowed here: " + done.stderr.strip())
        return 0
    if done.returncode != 0:
        return fail("cleanup-drive on a read-only mount: exit %d\n%s%s" % (done.returncode, done.stdout, done.stderr))
    lines = done.stdout.splitlines()
    status = next((line.split("\t")[5] for line in lines if line.startswith("done\tdelete-duplicates")), "")
    if status != "已移入回收站 1 个；1 个因内容变化、保留文件缺失、受保护或无法回收而跳过。":
        return fail("read-only mount: the run reported " + status)
    trashed = trash_paths(home)
    moved, stayed = os.path.join(root, "open/f.bin"), os.path.join(frozen, "f.bin")
    if moved not in trashed or os.path.lexists(moved) or stayed in trashed:
        return fail("read-only mount: the Trash names %s" % sorted(trashed))
    for path in (stayed, os.path.join(root, "keep/f.bin")):
        if not os.path.isfile(path) or digest(path) != hashlib.sha256(content).hexdigest():
            return fail("%s is gone or changed" % path)
    left = {path for rows in groups_of(lines).values() for _, _, path in rows}
    if left != {stayed, os.path.join(root, "keep/f.bin")}:
        return fail("read-only mount: the result lists %s after the run" % sorted(left))
    print("read-only mount: the copy on it skipped and listed, its twin moved")
    return 0


def find_sums(folder, root):
    """Bytes of the files under folder, each file once however many names it
    has, and apart the bytes of files that also have names elsewhere under
    root."""
    def names(top):
        out = subprocess.run(["find", top, "-type", "f", "-printf", "%D:%i %s %p\n"], capture_output=True,
                             text=True, timeout=PATIENCE).stdout
        found = {}
        for line in out.splitlines():
            inode, size, path = line.split(" ", 2)
            found.setdefault(inode, [int(size), []])[1].append(path)
        return found
    inside, everywhere = names(folder), names(root)
    alone = shared = 0
    for inode, (size, paths) in inside.items():
        if len(everywhere.get(inode, [0, paths])[1]) > len(paths):
            shared += size
        else:
            alone += size
    return alone, shared


def disk(binary, home, env):
    root = os.path.join(home, "tree")
    for i in range(40):
        write(os.path.join(root, "d%d" % (i % 4), "s%d" % (i % 3), "f%d.dat" % i), os.urandom(1000 * i + 1))
    write(os.path.join(root, "top.bin"), os.urandom(123457))
    write(os.path.join(root, ".hidden/h"), b"x" * 999)
    os.link(os.path.join(root, "top.bin"), os.path.join(root, "d0/top-link.bin"))
    os.symlink("../d1", os.path.join(root, "d0/to-d1"))
    folders = [folder for folder, _, _ in os.walk(root)]
    steps = ["mode", "disk", "path", root, "analyze", "print", "top"]
    for folder in folders:
        steps += ["print", "folder", folder]
    lines = drive(binary, env, *steps)
    sizes = {}
    for line in lines:
        fields = line.split("\t")
        if fields[0] == "entry" and fields[1] == "dir":
            sizes[unescape(fields[5])] = int(fields[2])
        elif fields[0] == "top-dir":
            sizes.setdefault(unescape(fields[3]), int(fields[1]))
            if sizes[unescape(fields[3])] != int(fields[1]):
                return fail("top-dir and folder view disagree on " + fields[3])
    if root not in sizes:
        return fail("the root has no size row: %s" % lines[:5])
    # A file of several names counts once, in the folder of the name the
    # walk met first: a folder holding only a later name may leave it out.
    for folder in folders:
        alone, shared = find_sums(folder, root)
        if sizes.get(folder) not in (alone, alone + shared):
            return fail("%s: %s bytes, find says %d (%d more with names outside)"
                        % (folder, sizes.get(folder), alone, shared))
    whole, _ = find_sums(root, root)
    if sizes.get(root) != whole:
        return fail("%s: %s bytes, find says %d" % (root, sizes.get(root), whole))
    print("disk: %d folder sizes equal find's sums, a file of several names counted once" % len(folders))
    return 0


OTHER_USER = 65534


def as_other_user(command):
    """command run as a user without root's rights: as it is when the test
    is not root, else as user and group 65534 without other groups."""
    if os.geteuid() != 0:
        return command
    # In a folder that user may enter: the test's own may be closed to it.
    return (["setpriv", "--reuid=%d" % OTHER_USER, "--regid=%d" % OTHER_USER, "--clear-groups",
             "/usr/bin/env", "--chdir=/"] + command)


def without_setpriv(part):
    """True, and said, where root runs the test without setpriv to become the other user."""
    if os.geteuid() == 0 and not shutil.which("setpriv"):
        print("%s: skipped, setpriv missing to run as another user" % part)
        return True
    return False


def readable_copy(source, target):
    """A copy of the folder source that every user may read."""
    shutil.copytree(source, target, dirs_exist_ok=True)
    for folder, _, files in os.walk(target):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)


def home_of_other_user(binary, base, home, env, name):
    """Makes home, with a runtime folder, the other user's; returns the
    program that user can run (a copy named name where root runs the test)
    and the environment of that home."""
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    if os.geteuid() == 0:
        os.chmod(base, 0o711)
        subprocess.run(["chown", "-R", "%d:%d" % (OTHER_USER, OTHER_USER), home], check=True)
        # The build tree may be closed to that user; the program links its
        # own libraries statically and runs from anywhere, with the rule
        # packs it reads beside itself.
        binary = shutil.copy(binary, os.path.join(base, name))
        readable_copy(os.path.join(HERE, "..", "..", "..", "data", "SysCleaning"), os.path.join(base, "SysCleaning"))
    return binary, dict(env, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_RUNTIME_DIR=os.path.join(home, "runtime"), TMPDIR=home)


def files_seen(root):
    """(folders, {file: size}) below root as the other user's find sees them."""
    listing = subprocess.run(as_other_user(["find", root, "-printf", "%y\t%s\t%p\n"]), capture_output=True,
                             text=True, timeout=PATIENCE).stdout
    folders, files = [], {}
    for line in listing.splitlines():
        kind, size, path = line.split("\t", 2)
        if kind == "d":
            folders.append(path)
        elif kind == "f":
            files[path] = int(size)
    return folders, files


def unreadable(binary, base, env):
    """A tree with one folder its user may not open, analysed and searched
    for duplicates by that user."""
    if without_setpriv("unreadable folder"):
        return 0
    home = os.path.join(base, "other-user")
    root = os.path.join(home, "tree")
    locked = os.path.join(root, "locked")
    twin = os.urandom(5000)
    write(os.path.join(root, "a/one.bin"), twin)
    write(os.path.join(root, "a/sub/three.bin"), os.urandom(3000))
    write(os.path.join(root, "b/two.bin"), twin)
    write(os.path.join(locked, "inner/hidden-twin.bin"), twin)
    write(os.path.join(locked, "other.bin"), os.urandom(7000))
    binary, own = home_of_other_user(binary, base, home, env, "cleanup-drive")
    os.chmod(locked, 0)
    probe = subprocess.run(as_other_user([binary, "print", "state"]), env=own, capture_output=True, text=True,
                           timeout=PATIENCE)
    if probe.returncode != 0:
        return fail("unreadable folder: user %d cannot run %s: %s" % (OTHER_USER, binary, probe.stderr.strip()))

    def run(*steps):
        return subprocess.run(as_other_user([binary] + list(steps)), env=own, capture_output=True, text=True,
                              timeout=PATIENCE)

    folders, files = files_seen(root)
    steps = ["mode", "disk", "path", root, "analyze", "print", "top"]
    for folder in folders:
        steps += ["print", "folder", folder]
    done = run(*steps)
    lines = done.stdout.splitlines()
    finished = next((line.split("\t") for line in lines if line.startswith("done\tanalyze")), [""] * 6)
    # What could be read is shown, and the words say that the sizes fall short of the tree.
    if (done.returncode != 0 or finished[4] != "分析未完成（部分结果）"
            or not finished[5].startswith("有文件夹无法读取，大小只计已读取的部分")
            or not finished[5].endswith("；跳过 1 项。")):
        return fail("unreadable folder: the analysis ended with %s\n%s" % (finished, done.stderr))
    sizes = {}
    for fields in (line.split("\t") for line in lines):
        if fields[:2] == ["entry", "dir"]:
            sizes[unescape(fields[5])] = int(fields[2])
        elif fields[0] == "top-dir":
            sizes.setdefault(unescape(fields[3]), int(fields[1]))
    for folder in folders:
        expected = sum(size for path, size in files.items() if path.startswith(folder + "/"))
        if sizes.get(folder) != expected:
            return fail("unreadable folder: %s has %s bytes, find as the same user says %d"
                        % (folder, sizes.get(folder), expected))
    failed = run("mode", "disk", "path", locked, "analyze")
    finished = next((line.split("\t") for line in failed.stdout.splitlines()
                     if line.startswith("done\tanalyze")), [""] * 6)
    if failed.returncode != 1 or finished[4] != "分析失败" or locked not in finished[5]:
        return fail("unreadable folder as the path: exit %d, %s" % (failed.returncode, finished))

    theirs = subprocess.run(as_other_user(["jdupes", "-r", "-q", root]), capture_output=True, text=True,
                            timeout=PATIENCE).stdout
    theirs = {frozenset(inode(name) for name in block.splitlines() if name) for block in theirs.strip().split("\n\n")}
    inodes = {path: inode(path) for path in files}
    done = run("mode", "duplicates", "dup-roots", root, "min-size", "1 B", "analyze", "print", "duplicates",
               "dup-check", "all", "delete-duplicates")
    lines = done.stdout.splitlines()
    finished = next((line.split("\t") for line in lines if line.startswith("done\tanalyze")), [""] * 6)
    if done.returncode != 0 or not finished[5].endswith(" 部分位置或文件无法读取，已跳过。"):
        return fail("unreadable folder: the duplicate search ended with %s\n%s" % (finished, done.stderr))
    ours = {frozenset(inodes[path] for _, _, path in rows) for rows in groups_of(lines).values()}
    if ours != {s for s in theirs if len(s) > 1}:
        return fail("unreadable folder: duplicate sets %s, jdupes as the same user %s" % (ours, theirs))
    trashed = trash_paths(home)
    os.chmod(locked, 0o755)
    if len(trashed) != 1 or not os.path.isfile(os.path.join(locked, "inner/hidden-twin.bin")):
        return fail("unreadable folder: the Trash names %s" % sorted(trashed))
    print("unreadable folder: skipped and counted, %d folder sizes equal find's, duplicates equal jdupes'"
          % len(folders))
    return 0


def package_without_pkexec(binary, base, env):
    """A system package as a user whose system has no pkexec uninstalls it:
    the listing's status line promises no uninstaller of the program's own,
    and the removal ends naming the missing pkexec, never claiming that the
    package has no uninstall command; the package tool is never asked to
    remove anything."""
    if without_setpriv("package without pkexec"):
        return 0
    home = os.path.join(base, "package-user")
    tools = os.path.join(home, "bin")
    removed = os.path.join(home, "apt-get.remove")
    stand_ins = {
        "dpkg-query": "printf '%s\\n' 'ii \tfoo\tfoo\t1.0\t20\toptional\tno\tAnn\tA foo tool'\n",
        "apt-get": "if [ \"$1\" = -s ]; then printf 'Remv foo [1.0]\\n'; exit 0; fi\n"
                   "printf '%%s\\n' \"$@\" > '%s'\n" % removed,
    }
    for name, body in stand_ins.items():
        write(os.path.join(tools, name), ("#!/bin/sh\n" + body).encode())
        os.chmod(os.path.join(tools, name), 0o755)
    binary, own = home_of_other_user(binary, base, home, env, "cleanup-drive-packages")
    # Only the stand-ins on the search path: no pkexec whatever this machine has.
    command = ["/usr/bin/env", "PATH=" + tools, binary, "mode", "software", "apps", "print", "apps", "uninstall", "foo"]
    done = subprocess.run(as_other_user(command), env=own, capture_output=True, text=True, timeout=PATIENCE)
    lines = [line.split("\t") for line in done.stdout.splitlines()]
    listed = next((fields for fields in lines if fields[:2] == ["done", "apps"]), None)
    ended = next((fields for fields in lines if fields[0] == "uninstalled"), None)
    if listed is None or ended is None or ended[1:3] != ["foo", "0"]:
        return fail("package without pkexec: no listing or no failed uninstall\n%s%s" % (done.stdout, done.stderr))
    if "自带卸载器" in listed[-1]:
        return fail("package without pkexec: the listing promises the program's own uninstaller: %s" % listed[-1])
    if "pkexec" not in ended[3] or "no uninstall command" in ended[3]:
        return fail("package without pkexec: the failure does not name pkexec: %s" % ended[3])
    if os.path.exists(removed):
        return fail("package without pkexec: the package tool was asked to remove the package")
    print("package without pkexec: the failure names it, nothing was removed")
    return 0


def migration(binary, home, env):
    script = os.path.join(HERE, "modes-e2e-migration.sh")
    work = tempfile.mkdtemp(prefix="migration-", dir=os.path.join(home, "tmp"))
    return subprocess.run(["bash", script], env=dict(env, DRIVE=binary, WORK=work, HOME=home),
                          timeout=PATIENCE).returncode


def main():
    binary = sys.argv[1]
    if not shutil.which("jdupes"):
        return fail("jdupes is missing (scripts/install-deps.sh installs it)")
    base = tempfile.mkdtemp(prefix="cleanup-modes-e2e-")
    try:
        home = os.path.join(base, "home")
        os.makedirs(os.path.join(home, "tmp"))
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   TMPDIR=os.path.join(home, "tmp"), QT_QPA_PLATFORM="offscreen")
        status = 0
        for part in (duplicates, bind_mount, read_only_mount, disk, migration):
            status |= part(binary, home, env)
        status |= unreadable(binary, base, env)
        status |= package_without_pkexec(binary, base, env)
        return status
    finally:
        subprocess.run(["chmod", "-R", "u+rwX", base], capture_output=True)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
