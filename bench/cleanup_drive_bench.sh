#!/usr/bin/env bash
# The cleanup page's controller against the backend alone, in one run:
#   scan   a rule scan of N files through cleanup-drive beside cleanup-cli
#          analyze of the same pack (ratio, and the GUI thread's longest stall
#          while the scan ran: STALL_MS of the drive's done line; goals: at
#          most 1.5 x, 100 ms), and whether the progress moved with the rows
#          (the most rows shown at 0 %; goal: none);
#   clean  cleaning M checked rows through cleanup-drive beside cleanup-cli
#          clean of the same plan and beside find -delete, each on an equal
#          copy (goal: at most 1.5 x find), and the time the clean
#          confirmation's text takes for M checked rows (goal: 200 ms);
#   switch a switch of mode away and back while N rows are held: the time the
#          GUI thread spends in each switch (it is the stall a user sees);
#   disk   analysing DISK_DIR (default /usr) through cleanup-drive beside
#          cleanup-cli disk-usage: seconds, peak memory, STALL_MS
#          (goals: at most 1.3 x the seconds, 3 x the memory, 50 ms);
#   dups   a duplicate search of DUP_DIR (default /usr/share) through
#          cleanup-drive beside cleanup-cli duplicates with the same options,
#          and whether both found the same sets (goal: at most 1.2 x);
#   delete removing K checked 1 MiB copies (K/2 groups of three) through
#          cleanup-drive beside sha256sum of the kept and checked files plus
#          mv of the copies on an equal tree (goal: at most 1.5 x);
#   migrate migrating a tree of MIB MiB through cleanup-drive (check and
#          move) beside cleanup-cli migrate of an equal tree (ratio, stall).
# A clean of many plain files and the disk analysis use every core the process
# may run on; pinned to one core (taskset -c 5 bench/cleanup_drive_bench.sh)
# they run on one thread, as on a single-core machine.
# usage: cleanup_drive_bench.sh [--files N] [--clean-files M] [--dir DIR] [--cli PATH] [--drive PATH]
#          [--disk-dir DIR] [--dup-dir DIR] [--delete-copies K] [--migrate-mib MIB]
#          [--cases scan,clean,disk,dups,delete,migrate]
set -euo pipefail

files=300000
clean_files=100000
migrate_mib=1024
dir=""
cli=""
drive=""
disk_dir=/usr
dup_dir=/usr/share
delete_copies=2000
cases=scan,clean,disk,dups,delete,migrate
while (($#)); do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --clean-files) clean_files=$2; shift 2 ;;
    --migrate-mib) migrate_mib=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    --drive) drive=$2; shift 2 ;;
    --disk-dir) disk_dir=$2; shift 2 ;;
    --dup-dir) dup_dir=$2; shift 2 ;;
    --delete-copies) delete_copies=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cli=$(find_cleanup_cli "$cli")
[[ -n $drive ]] || drive="$(dirname "$cli")/cleanup-drive"
[[ -x $drive ]] || { echo "cleanup-drive not found; build it or pass --drive" >&2; exit 2; }
[[ -n $dir ]] || dir="$(dirname "$cli")/cleanup-drive-bench-data"
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

make_tree() { # folder count
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    sub = os.path.join(root, "d%03d" % (i % 300))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%06d.tmp" % i), "wb") as out:
        out.write(b"x" * (i % 512))
PY
}

# A private home whose cache holds the tree; one pack with one rule over it.
setup_home() { # name count
  local home="$dir/$1"
  mkdir -p "$home/.cache" "$home/tmp" "$home/rules"
  make_tree "$home/.cache/bench" "$2"
  cat > "$home/rules/bench.json" <<'JSON'
{"rules": [{"id": "bench.cache", "name": "Bench cache", "category": "system-cache", "platforms": ["linux"],
  "tasks": ["one-click"], "risk": "safe", "roots": ["${XDG_CACHE_HOME}/bench"], "patterns": ["*.tmp"]}]}
JSON
  echo "$home"
}

in_home() { # home command...
  local home=$1
  shift
  HOME=$home XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config TMPDIR=$home/tmp \
    QT_QPA_PLATFORM=offscreen "$@"
}

seconds() { # command... (output to $dir/last.out)
  sync
  local start
  start=$(date +%s.%N)
  "$@" > "$dir/last.out" 2> "$dir/last.err"
  echo "$(date +%s.%N) - $start" | bc
}

ratio() { echo "scale=2; $1 / $2" | bc; }

echo "load: $(uptime)"
wanted() { [[ ,$cases, == *,$1,* ]]; }

if wanted scan; then
# Scan: the same home for both, nothing is removed.
home=$(setup_home scan "$files")
cli_scan=$(seconds in_home "$home" "$cli" analyze --mode one-click --rules "$home/rules")
cli_targets=$(grep -c '^target' "$dir/last.out" || true)
in_home "$home" "$drive" --rules "$home/rules" --timing mode oneclick analyze mode disk mode oneclick \
  > "$dir/drive-scan.out" 2> "$dir/drive-scan.err"
done_line=$(grep $'^done\tanalyze' "$dir/drive-scan.out")
drive_scan=$(cut -f3 <<<"$done_line")
stall=$(cut -f4 <<<"$done_line")
rows=$(grep -o $'rows=[0-9]*' "$dir/drive-scan.out")
switch_away=$(grep $'^timing\tmode' "$dir/drive-scan.err" | sed -n 2p | cut -f3)
switch_back=$(grep $'^timing\tmode' "$dir/drive-scan.err" | sed -n 3p | cut -f3)
echo "scan:   $files files  cleanup-cli ${cli_scan}s ($cli_targets targets)  cleanup-drive ${drive_scan}s ($rows)  ratio $(ratio "$drive_scan" "$cli_scan")  stall ${stall} ms"
progress_line=$(grep $'^progress\tanalyze' "$dir/drive-scan.out" | head -1)
echo "progress: rows shown at 0% $(cut -f3 <<<"$progress_line") of $(cut -f4 <<<"$progress_line")  percent values while rows showed $(cut -f5 <<<"$progress_line")"
echo "switch: $rows held  away ${switch_away} ms  back ${switch_back} ms"
fi

if wanted clean; then

# Clean: two equal homes; the drive analyses and cleans every row, the cli
# cleans the plan its own analysis wrote.
ours=$(setup_home clean-drive "$clean_files")
theirs=$(setup_home clean-cli "$clean_files")
plain=$(setup_home clean-find "$clean_files")
in_home "$theirs" "$cli" analyze --mode one-click --rules "$theirs/rules" --plan-out "$dir/plan.txt" > /dev/null
cli_clean=$(seconds in_home "$theirs" "$cli" clean --plan "$dir/plan.txt" --receipt "$dir/receipt.json")
find_clean=$(seconds find "$plain/.cache/bench" -type f -name '*.tmp' -delete)
in_home "$ours" "$drive" --rules "$ours/rules" mode oneclick analyze check all confirm clean > "$dir/drive-clean.out"
drive_clean=$(grep $'^done\tclean' "$dir/drive-clean.out" | cut -f3)
clean_stall=$(grep $'^done\tclean' "$dir/drive-clean.out" | cut -f4)
left_ours=$(find "$ours/.cache/bench" -type f | wc -l)
left_theirs=$(find "$theirs/.cache/bench" -type f | wc -l)
echo "clean:  $clean_files rows  cleanup-cli ${cli_clean}s (left $left_theirs)  cleanup-drive ${drive_clean}s (left $left_ours)  ratio $(ratio "$drive_clean" "$cli_clean")  stall ${clean_stall} ms"
echo "clean/find: $clean_files files  find -delete ${find_clean}s  cleanup-drive ${drive_clean}s  ratio $(ratio "$drive_clean" "$find_clean")"
echo "confirm: $clean_files checked rows  $(grep $'^confirm' "$dir/drive-clean.out" | cut -f2) ms"
fi

# measured NAME HOME COMMAND...: runs COMMAND once in the private HOME, its
# output in $dir/NAME.out; sets NAME_seconds and NAME_kib (peak memory).
measured() {
  local name=$1 home=$2
  shift 2
  /usr/bin/time -f '%e %M' -o "$dir/$name.time" env HOME="$home" XDG_CACHE_HOME="$home/.cache" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" TMPDIR="$home/tmp" \
    QT_QPA_PLATFORM=offscreen "$@" > "$dir/$name.out" 2> /dev/null || true
  read -r seconds kib < "$dir/$name.time"
  printf -v "${name}_seconds" '%s' "$seconds"
  printf -v "${name}_kib" '%s' "$kib"
}

if wanted disk; then
  home="$dir/disk-home"
  mkdir -p "$home/tmp"
  du -sb "$disk_dir" > /dev/null 2>&1 || true
  measured disk_cli "$home" "$cli" disk-usage "$disk_dir"
  measured disk_drive "$home" "$drive" mode disk path "$disk_dir" analyze
  done_line=$(grep $'^done\tanalyze' "$dir/disk_drive.out")
  echo "disk:   $disk_dir  cleanup-cli ${disk_cli_seconds}s ${disk_cli_kib} KiB  cleanup-drive ${disk_drive_seconds}s" \
    "${disk_drive_kib} KiB (analysis $(cut -f3 <<<"$done_line")s)  ratio $(ratio "$disk_drive_seconds" "$disk_cli_seconds")" \
    " memory $(ratio "$disk_drive_kib" "$disk_cli_kib")  stall $(cut -f4 <<<"$done_line") ms"
fi

# The duplicate sets of both outputs as sets of inodes: "same" or how they differ.
compare_sets() { # cli-output drive-output
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys

def unescape(text):
    return text.replace("\\t", "\t").replace("\\n", "\n").replace("\\\\", "\\")

def inode(path):
    try:
        st = os.stat(path)
        return (st.st_dev, st.st_ino)
    except OSError:
        return None

def sets(path, group_field, path_field):
    groups = {}
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "dup":
            groups.setdefault(fields[group_field], set()).add(inode(unescape(fields[path_field])))
    return {frozenset(g) for g in groups.values()}

cli, drive = sets(sys.argv[1], 1, 5), sets(sys.argv[2], 1, 4)
print("same" if cli == drive else "differ (only cli %d, only drive %d)" % (len(cli - drive), len(drive - cli)))
PY
}

if wanted dups; then
  home="$dir/dups-home"
  mkdir -p "$home/tmp"
  in_home "$home" "$cli" duplicates "$dup_dir" > /dev/null 2>&1 || true
  measured dups_cli "$home" "$cli" duplicates --min-size 1 --keep first "$dup_dir"
  measured dups_drive "$home" "$drive" mode duplicates dup-roots "$dup_dir" min-size "1 B" analyze \
    print duplicates
  done_line=$(grep $'^done\tanalyze' "$dir/dups_drive.out")
  echo "dups:   $dup_dir  cleanup-cli ${dups_cli_seconds}s  cleanup-drive ${dups_drive_seconds}s" \
    "(search $(cut -f3 <<<"$done_line")s)  ratio $(ratio "$dups_drive_seconds" "$dups_cli_seconds")" \
    " stall $(cut -f4 <<<"$done_line") ms  sets $(compare_sets "$dir/dups_cli.out" "$dir/dups_drive.out")"
fi

# K/2 groups of a kept file and two copies, 1 MiB each, in three folders.
make_copies() { # root copies
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys
root, copies = sys.argv[1], int(sys.argv[2])
for sub in ("keep", "one", "two"):
    os.makedirs(os.path.join(root, sub), exist_ok=True)
for i in range(copies // 2):
    content = os.urandom(64) * (1024 * 1024 // 64)
    for sub in ("keep", "one", "two"):
        with open(os.path.join(root, sub, "f%05d.bin" % i), "wb") as out:
            out.write(content)
    os.utime(os.path.join(root, "keep", "f%05d.bin" % i), (1000000000, 1000000000))
PY
}

if wanted delete; then
  ours="$dir/delete-drive"
  theirs="$dir/delete-reference"
  mkdir -p "$ours/tmp" "$theirs/trash"
  make_copies "$ours/tree" "$delete_copies"
  make_copies "$theirs/tree" "$delete_copies"
  sync
  in_home "$ours" env XDG_DATA_HOME="$ours/.local/share" "$drive" mode duplicates keep-policy oldest \
    dup-roots "$ours/tree" analyze dup-check all delete-duplicates > "$dir/delete-drive.out"
  done_line=$(grep $'^done\tdelete-duplicates' "$dir/delete-drive.out")
  drive_delete=$(cut -f3 <<<"$done_line")
  reference_delete=$(seconds bash -c 'cd "$1" && sha256sum keep/* one/* two/* > /dev/null && mkdir "$2/one" "$2/two" &&
    mv one/* "$2/one/" && mv two/* "$2/two/"' _ \
    "$theirs/tree" "$theirs/trash")
  moved=$(find "$ours/.local/share/Trash/files" -type f | wc -l)
  echo "delete: $delete_copies copies  sha256sum+mv ${reference_delete}s  cleanup-drive ${drive_delete}s ($moved moved)" \
    " ratio $(ratio "$drive_delete" "$reference_delete")  stall $(cut -f4 <<<"$done_line") ms"
fi

if wanted migrate; then
  # Migrate: two equal trees, each moved into a folder of its own on the same
  # file system, each starting from a cold page cache. The drive's time is its
  # check and its move; the cli's is the whole command, which does both.
  mkdir -p "$dir/migrate/drive-target" "$dir/migrate/cli-target"
  make_migration_tree "$dir/migrate/drive-tree" "$migrate_mib"
  cp -a "$dir/migrate/drive-tree" "$dir/migrate/cli-tree"
  sync
  echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
  cli_migrate=$(seconds in_home "$dir/migrate" "$cli" migrate "$dir/migrate/cli-tree" "$dir/migrate/cli-target" \
    --receipt "$dir/migrate/cli-receipt.json")
  # What the cli wrote must reach the disk before the drive starts, or the
  # drive pays for its write-back.
  sync
  echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
  in_home "$dir/migrate" "$drive" mode migration path "$dir/migrate/drive-tree" \
    migrate-check "$dir/migrate/drive-target" migrate > "$dir/drive-migrate.out"
  grep -q $'^done\tmigrate\t.*\t迁移完成\t' "$dir/drive-migrate.out" || { cat "$dir/drive-migrate.out" >&2; exit 1; }
  drive_migrate=$(awk -F '\t' '$1 == "done" && ($2 == "migrate-check" || $2 == "migrate") { s += $3 } END { print s }' \
    "$dir/drive-migrate.out")
  migrate_stall=$(awk -F '\t' '$1 == "done" && $4 > m { m = $4 } END { print m + 0 }' "$dir/drive-migrate.out")
  bytes=$(du -sb "$dir/migrate/drive-target/drive-tree" | cut -f1)
  echo "migrate: $bytes bytes  cleanup-cli ${cli_migrate}s  cleanup-drive ${drive_migrate}s  ratio $(ratio "$drive_migrate" "$cli_migrate")  stall ${migrate_stall} ms"
fi
rm -rf "$dir"
