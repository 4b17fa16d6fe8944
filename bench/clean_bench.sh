#!/usr/bin/env bash
# Clean speed: cleanup-cli clean over a plan of N small files, and over a plan
# naming one folder that holds N files, each beside find -delete and rm -rf
# on an equal copy. Prints the seconds and the ratios (ours / reference).
# usage: clean_bench.sh [--files N] [--dir DIR] [--cli PATH]
set -euo pipefail

files=100000
cli=""
dir=""
while (($#)); do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cli=$(find_cleanup_cli "$cli")
[[ -n $dir ]] || dir="$(dirname "$cli")/clean-bench-data"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

make_tree() { # folder count
  mkdir -p "$1"
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    sub = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%06d.tmp" % i), "wb") as out:
        out.write(b"x" * (i % 512))
PY
}

seconds() { # command...
  sync
  local start
  start=$(date +%s.%N)
  "$@" > /dev/null
  echo "$(date +%s.%N) - $start" | bc
}

ratio() { echo "scale=2; $1 / $2" | bc; }

rm -rf "$dir/work"
mkdir -p "$dir/work"

# A plan of every file, one target line each.
make_tree "$dir/work/ours" "$files"
make_tree "$dir/work/find" "$files"
# The plan names the root it was made under, as analyze writes it.
printf 'root\t%s\n' "$dir/work/ours" > "$dir/work/plan-files.txt"
find "$dir/work/ours" -type f -printf 'target\tbench\tfile\tdelete\tsafe\t%s\t-\t%p\n' >> "$dir/work/plan-files.txt"
ours=$(seconds "$cli" clean --plan "$dir/work/plan-files.txt" --receipt "$dir/work/receipt-files.json")
reference=$(seconds find "$dir/work/find" -type f -delete)
left=$(find "$dir/work/ours" -type f | wc -l)
echo "files:  $files targets  cleanup-cli ${ours}s  find -delete ${reference}s  ratio $(ratio "$ours" "$reference")  left=$left"

# One folder target holding every file.
rm -rf "$dir/work"/*
make_tree "$dir/work/ours/tree" "$files"
make_tree "$dir/work/find/tree" "$files"
make_tree "$dir/work/rm/tree" "$files"
printf 'root\t%s\ntarget\tbench\tdirectory\tdelete\tsafe\t0\t-\t%s\n' "$dir/work/ours" "$dir/work/ours/tree" > "$dir/work/plan-folder.txt"
ours=$(seconds "$cli" clean --plan "$dir/work/plan-folder.txt" --receipt "$dir/work/receipt-folder.json")
reference=$(seconds find "$dir/work/find/tree" -delete)
removal=$(seconds rm -rf "$dir/work/rm/tree")
left=$([[ -e $dir/work/ours/tree ]] && echo yes || echo no)
echo "folder: $files files  cleanup-cli ${ours}s  find -delete ${reference}s  ratio $(ratio "$ours" "$reference")  rm -rf ${removal}s  ratio $(ratio "$ours" "$removal")  left=$left"
rm -rf "$dir/work"
