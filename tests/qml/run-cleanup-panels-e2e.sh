#!/bin/sh
# Runs the cleanup panels' end-to-end tests on the real cleanup controller in
# a sandboxed home (HOME and the XDG folders inside it). Each panel's part
# builds its tree here with the reference figures of find, du and jdupes,
# and judges after the tests what is left on disk.
# usage: run-cleanup-panels-e2e.sh QML_TESTS TEST_DIR CLEANUP_CLI
set -eu
qml_tests=$1 test_dir=$2 cleanup_cli=$3
work=$(mktemp -d)
. "$test_dir/software-migration-fixtures.sh"
# A test may leave a read-only folder behind; the migration target lies
# outside the work folder.
trap 'software_migration_cleanup "$work"; chmod -R u+rwX "$work" 2>/dev/null; rm -rf "$work"' EXIT
home="$work/home"

fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$home/.config" "$home/.cache" "$home/.local/share" "$home/.local/state" "$home/Desktop" \
    "$home/Downloads" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$work/runtime" \
    XDG_DOCUMENTS_DIR="$home/Documents" XDG_DESKTOP_DIR="$home/Desktop" XDG_DOWNLOAD_DIR="$home/Downloads"
printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n' \
    >"$home/.config/user-dirs.dirs"

# ---- disk analysis ----
# ~/Documents: sizes around 1.5 MiB, a 4 GiB sparse file, dotfiles, "name.",
# ".TXT", an empty folder and seven levels. disk.json holds what find and du
# say of it: the files, each folder's bytes and counts, the types by the
# analysis's extension rule.
disk_tree() {
    docs="$home/Documents"
    mkdir -p "$docs/sizes" "$docs/big" "$docs/empty" "$docs/l1/l2/l3/l4/l5/l6/l7" "$docs/Notes"
    truncate -s 1572863 "$docs/sizes/below.bin"
    truncate -s 1572864 "$docs/sizes/exact.bin"
    truncate -s 1572865 "$docs/sizes/above.bin"
    truncate -s 4G "$docs/big/disk.img"
    echo "alias ll='ls -l'" >"$docs/.bashrc"
    echo "hidden notes" >"$docs/Notes/.hidden.TXT"
    echo "a name that ends in a dot" >"$docs/Notes/name."
    echo "SHOUTING" >"$docs/Notes/README.TXT"
    echo "two dots" >"$docs/Notes/..x"
    head -c 70000 /dev/urandom >"$docs/Notes/photo.jpg"
    head -c 12345 /dev/urandom >"$docs/l1/l2/l3/l4/l5/l6/l7/deep.txt"
    head -c 999 /dev/urandom >"$docs/l1/l2/l3/mid.dat"
    files=$(find "$docs" -type f | wc -l)
    bytes=$(find "$docs" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.0f", s}')
    apparent=$(du -sb --apparent-size "$docs" | cut -f1)
    folders=$(find "$docs" -type d -printf '%s\n' | awk '{s += $1} END {printf "%.0f", s}')
    [ $((apparent - folders)) -eq "$bytes" ] || fail "du less the folders' own sizes is not find's byte sum"
    /usr/bin/python3 - "$docs" "$files" "$bytes" >"$work/disk.json" <<'PY'
import json, os, sys
root, files, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def extension(name):
    # The analysis's rule: the text from the last dot on, ASCII letters
    # lower-cased; no dot, a leading only dot or ".." give "<none>".
    dot = name.rfind(".")
    if dot <= 0 or name == "..":
        return "<none>"
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in name[dot:])

folders, types, large = {}, {}, []
for folder, subdirs, names in os.walk(root):
    folders[folder] = {"children": sorted(subdirs + names)}
for folder in folders:
    size = count = dirs = 0
    for inner, subdirs, names in os.walk(folder):
        dirs += len(subdirs)
        for name in names:
            size += os.lstat(os.path.join(inner, name)).st_size
            count += 1
    folders[folder].update(size=size, files=count, directories=dirs)
for folder, subdirs, names in os.walk(root):
    for name in names:
        size = os.lstat(os.path.join(folder, name)).st_size
        types[extension(name)] = types.get(extension(name), 0) + 1
        if size >= 1572864:
            large.append(os.path.join(folder, name))
assert sum(types.values()) == files
json.dump({"root": root, "files": files, "bytes": total, "folders": folders, "types": types,
           "large": sorted(large)}, sys.stdout)
PY
}

# ---- duplicate files ----
# ~/Dup: random files with cp copies, a hard-linked pair with no other copy,
# near copies (last byte, middle byte), empty files, hidden and read-only
# copies. jdupes -r names the groups the panel must find.
# flip_byte FILE OFFSET: inverts one byte in place. Writing a fixed value
# would leave random data unchanged whenever it held that value already.
flip_byte() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
path, at = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(at)
    byte = f.read(1)[0]
    f.seek(at)
    f.write(bytes([byte ^ 0xFF]))
PY
}

duplicate_tree() {
    dup="$home/Dup"
    mkdir -p "$dup/a" "$dup/b/c" "$dup/.hidden-folder" "$dup/readonly"
    head -c 200000 /dev/urandom >"$dup/a/photo.raw"
    cp -p "$dup/a/photo.raw" "$dup/b/photo copy.raw"
    cp -p "$dup/a/photo.raw" "$dup/b/c/photo.raw"
    cp -p "$dup/a/photo.raw" "$dup/.hidden-folder/photo.raw"
    head -c 50000 /dev/urandom >"$dup/a/notes.bin"
    cp -p "$dup/a/notes.bin" "$dup/.notes.bin"
    cp -p "$dup/a/notes.bin" "$dup/readonly/notes.bin"
    chmod 444 "$dup/readonly/notes.bin"
    head -c 30000 /dev/urandom >"$dup/a/linked.bin"
    ln "$dup/a/linked.bin" "$dup/b/linked.bin"
    head -c 40000 /dev/urandom >"$dup/a/near.bin"
    cp "$dup/a/near.bin" "$dup/b/near-last.bin"
    cp "$dup/a/near.bin" "$dup/b/near-middle.bin"
    flip_byte "$dup/b/near-last.bin" 39999
    flip_byte "$dup/b/near-middle.bin" 20000
    cmp -s "$dup/a/near.bin" "$dup/b/near-last.bin" && fail "the near copy equals its original"
    cmp -s "$dup/a/near.bin" "$dup/b/near-middle.bin" && fail "the near copy equals its original"
    : >"$dup/a/empty-1"
    : >"$dup/b/empty-2"
    head -c 3000 /dev/urandom >"$dup/b/c/small.dat"
    cp -p "$dup/b/c/small.dat" "$dup/a/small.dat"
    # Groups as sorted "device:inode" sets, one line each, sorted.
    jdupes -r -q "$dup" | /usr/bin/python3 -c '
import os, sys
groups, group = [], []
for line in sys.stdin.read().split("\n") + [""]:
    if line:
        st = os.lstat(line)
        group.append("%d:%d" % (st.st_dev, st.st_ino))
    elif group:
        groups.append(" ".join(sorted(group)))
        group = []
print("\n".join(sorted(groups)))' >"$work/dup-jdupes.txt"
    [ "$(wc -l <"$work/dup-jdupes.txt")" -eq 3 ] || fail "jdupes found $(wc -l <"$work/dup-jdupes.txt") groups"
    (cd "$dup" && find . -type f -print0 | xargs -0 sha256sum | sort) >"$work/dup-before.sha256"
    # Device and inode of every file as made, for the groups the test reports.
    find "$dup" -type f -printf '%D:%i\t%p\n' >"$work/dup-inodes.txt"
}

judge_duplicates() {
    dup="$home/Dup"
    trash="$XDG_DATA_HOME/Trash"
    /usr/bin/python3 - "$work" "$dup" "$trash" <<'PY' || fail "the duplicate removal is not as judged"
import hashlib, os, sys, urllib.parse
work, dup, trash = sys.argv[1:4]

def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()

inodes = dict(reversed(line.split("\t", 1)) for line in open(os.path.join(work, "dup-inodes.txt")).read().splitlines())

def ids(paths):
    return " ".join(sorted(inodes[path] for path in paths))

found = [line.split("\t") for line in open(os.path.join(work, "dup-found.txt")).read().splitlines() if line]
expected = open(os.path.join(work, "dup-jdupes.txt")).read().split("\n")
expected = sorted(line for line in expected if line)
assert sorted(ids(group) for group in found) == expected, (found, expected)

moved = [line for line in open(os.path.join(work, "dup-moved.txt")).read().splitlines() if line]
changed = open(os.path.join(work, "dup-changed.txt")).read().strip()
assert changed and os.path.isfile(changed), "the changed copy is gone"
assert moved, "nothing was moved"
# Every group keeps a copy in place.
for group in found:
    assert any(os.path.isfile(path) for path in group), group
# Each moved copy is in the Trash with a note naming its old path.
notes = {}
for name in os.listdir(os.path.join(trash, "info")):
    text = open(os.path.join(trash, "info", name)).read()
    for line in text.splitlines():
        if line.startswith("Path="):
            notes[urllib.parse.unquote(line[5:])] = name[:-len(".trashinfo")]
for path in moved:
    assert path != changed, "the changed copy was moved"
    assert not os.path.exists(path), path + " is still in place"
    assert path in notes, path + " has no trash note"
    assert os.path.isfile(os.path.join(trash, "files", notes[path])), path + " is not in Trash/files"
# The hard-linked pair stays, in no group.
for path in ("a/linked.bin", "b/linked.bin"):
    full = os.path.join(dup, path)
    assert os.path.isfile(full), full
    assert all(full not in group for group in found), full
# Tree and Trash together hold the tree's contents just before the removal.
# The tree just before is the tree as made, with the one copy changed.
before = []
for line in open(os.path.join(work, "dup-before.sha256")).read().splitlines():
    digest_text, path = line.split("  ", 1)
    before.append(digest(changed) if os.path.join(dup, path[2:]) == changed else digest_text)
before.sort()
after = [digest(os.path.join(folder, name)) for folder, _, names in os.walk(dup) for name in names]
after += [digest(os.path.join(trash, "files", name)) for name in os.listdir(os.path.join(trash, "files"))]
assert sorted(after) == before, "contents differ from the tree before the removal"
print("duplicates: %d groups as jdupes, %d copies in the Trash" % (len(found), len(moved)))
PY
}

disk_tree
duplicate_tree
software_migration_fixtures "$cleanup_cli" "$work"

VEMTRA_QML_REAL_CLEANUP=1 VEMTRA_E2E_WORK="$work" timeout 1800 "$qml_tests" -input "$test_dir"

judge_duplicates
software_migration_check "$cleanup_cli" "$work"
echo "cleanup panels e2e: $(/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["files"], "files,", d["bytes"], "bytes")' "$work/disk.json") analysed"
