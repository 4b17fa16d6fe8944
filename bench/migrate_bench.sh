#!/usr/bin/env bash
# Migration speed: cleanup-cli migrate (copy, then "sha256-tree" verification
# of both trees) on a generated tree of about 1 GiB, beside the same work by
# cp -a and sha256sum over both trees. Prints seconds and ours / reference.
# usage: migrate_bench.sh [--mib N] [--dir DIR] [--cli PATH]
set -euo pipefail

mib=1024
dir=""
cli=""
while (($#)); do
  case "$1" in
    --mib) mib=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cli=$(find_cleanup_cli "$cli")
[[ -n $dir ]] || dir="$(dirname "$cli")/migrate-bench-data"
rm -rf "$dir"
mkdir -p "$dir/src" "$dir/ours" "$dir/reference"
dir=$(cd "$dir" && pwd)
trap 'rm -rf "$dir"' EXIT

make_migration_tree "$dir/src/tree" "$mib"
cp -a "$dir/src/tree" "$dir/src/tree-for-reference"
sync

seconds() { local start=$1 end; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
start=$(date +%s.%N)
"$cli" migrate "$dir/src/tree" "$dir/ours" --receipt "$dir/receipt.json" | tail -1
ours=$(seconds "$start")

echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
start=$(date +%s.%N)
cp -a "$dir/src/tree-for-reference" "$dir/reference/tree"
(cd "$dir/src/tree-for-reference" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) >"$dir/a.sums"
(cd "$dir/reference/tree" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) >"$dir/b.sums"
cmp -s "$dir/a.sums" "$dir/b.sums"
reference=$(seconds "$start")

bytes=$(du -sb "$dir/ours/tree" | cut -f1)
printf '%-28s %10s\n' "tree bytes" "$bytes"
printf '%-28s %10.3f\n' "ours: migrate + sha256-tree" "$ours"
printf '%-28s %10.3f\n' "cp -a + sha256sum x2" "$reference"
printf '%-28s %10.2f\n' "ratio ours / reference" "$(echo "$ours / $reference" | bc -l)"
