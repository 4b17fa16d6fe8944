#!/usr/bin/env bash
# Rule scan speed: one "*" rule over a generated tree, timed beside find.
# usage: rule_scan_bench.sh [--files N] [--folders M] [--dir DIR] [--cli PATH]
# The tree is made once in DIR (default: a folder beside this build's
# cleanup-cli) and reused while N and M stay the same.
set -euo pipefail

files=300000
folders=30000
cli=""
dir=""
while (($#)); do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cli=$(find_cleanup_cli "$cli")
[[ -n $dir ]] || dir="$(dirname "$cli")/rule-scan-bench-data"
tree="$dir/tree-$files-$folders"

if [[ ! -f $tree/.complete ]]; then
  echo "making $files files in $folders folders under $tree ..." >&2
  rm -rf "$tree"
  mkdir -p "$tree"
  /usr/bin/python3 - "$tree" "$files" "$folders" <<'PY'
import os, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
paths = []
for i in range(folders):
    # two levels: 100 top folders, the rest spread below them
    path = os.path.join(root, "d%03d" % (i % 100), "f%05d" % i)
    os.makedirs(path, exist_ok=True)
    paths.append(path)
for i in range(files):
    with open(os.path.join(paths[i % folders], "file%06d.dat" % i), "wb") as out:
        out.write(b"x" * (i % 4096))
open(os.path.join(root, ".complete"), "w").close()
PY
fi

rules="$dir/rules"
mkdir -p "$rules"
printf '[{"id":"bench.all","roots":"%s","patterns":"*","exclude_patterns":".complete"}]\n' "$tree" > "$rules/bench.json"

sync
start=$(date +%s.%N)
summary=$("$cli" analyze --mode one-click --rules "$rules" | tail -n 1)
ours=$(echo "$(date +%s.%N) - $start" | bc)
start=$(date +%s.%N)
reference=$(find "$tree" -type f ! -name .complete -printf '%s\n' | awk '{n++; s+=$1} END {printf "%d %d", n, s}')
theirs=$(echo "$(date +%s.%N) - $start" | bc)

targets=$(sed -n 's/.*targets=\([0-9]*\).*/\1/p' <<<"$summary")
bytes=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' <<<"$summary")
read -r findCount findBytes <<<"$reference"
ratio=$(echo "scale=2; $ours / $theirs" | bc)
echo "rule scan: targets=$targets bytes=$bytes seconds=$ours"
echo "find:      files=$findCount bytes=$findBytes seconds=$theirs"
echo "ratio=$ratio (goal: at most 1.5)"
if [[ $targets != "$findCount" || $bytes != "$findBytes" ]]; then
  echo "MISMATCH: the rule scan and find disagree" >&2
  exit 1
fi
