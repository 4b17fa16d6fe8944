#!/usr/bin/env bash
# Slimming measurement and installed-program enumeration.
# usage: slim_bench.sh [--path DIR] [--apps N] [--bench PATH]
# The walk's bytes must equal the sum over distinct regular-file inodes that
# find reports; its seconds are set beside du -s --apparent-size as a ratio.
set -euo pipefail

path=/usr
apps=2000
bench=""
while (($#)); do
  case "$1" in
    --path) path=$2; shift 2 ;;
    --apps) apps=$2; shift 2 ;;
    --bench) bench=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z $bench ]]; then
  for candidate in "$here/../build/default/bench/slim-bench" "$here/slim-bench"; do
    [[ -x $candidate ]] && bench=$candidate && break
  done
fi
[[ -x $bench ]] || { echo "slim-bench not found; build it or pass --bench" >&2; exit 2; }

IFS=$'\t' read -r _ bytes incomplete seconds < <("$bench" walk "$path")
reference=$(find "$path" -type f -printf '%D %i %s\n' 2>/dev/null | sort -u -k1,2 | awk '{s += $3} END {printf "%.0f", s}')
start=$(date +%s.%N)
du -s --apparent-size "$path" >/dev/null 2>&1 || true
end=$(date +%s.%N)
du_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
ratio=$(awk -v a="$seconds" -v b="$du_seconds" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
match=$([[ $bytes == "$reference" ]] && echo yes || echo no)
echo "slim walk $path: bytes=$bytes find-distinct-inodes=$reference equal=$match incomplete=$incomplete"
echo "slim walk seconds=$seconds du-seconds=$du_seconds ratio=$ratio"

IFS=$'\t' read -r _ count apps_seconds < <("$bench" apps "$apps")
echo "enumeration of $apps hive entries: listed=$count seconds=$apps_seconds"
[[ $match == yes ]]
