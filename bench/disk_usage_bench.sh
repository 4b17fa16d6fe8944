#!/usr/bin/env bash
# Disk-space analysis speed and memory: cleanup-cli disk-usage (the
# inventory, the tree kept, the top 80) beside gdu, du and ncdu on the same
# folder, each run once after one warming pass, as ratios to ours.
# usage: disk_usage_bench.sh [DIR] [--cli PATH]
# Goal: faster than gdu and with less peak memory.
set -euo pipefail

dir=/usr
cli=""
while (($#)); do
  case "$1" in
    --cli) cli=$2; shift 2 ;;
    -*) echo "unknown argument: $1" >&2; exit 2 ;;
    *) dir=$1; shift ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cli=$(find_cleanup_cli "$cli")
for tool in /usr/bin/time gdu du ncdu bc; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME COMMAND...: wall seconds and peak RSS (KiB) of one run.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" >"$work/$name.out" 2>/dev/null || true
  read -r seconds rss <"$work/$name.time"
  eval "${name}_seconds=$seconds ${name}_rss=$rss"
}

# Warm the cache once so that every tool reads the same memory-held metadata.
du -sb "$dir" >/dev/null 2>&1 || true

measure ours "$cli" disk-usage "$dir"
measure gdu gdu -n -s -a -p --no-prefix "$dir"
measure du du -sb "$dir"
measure ncdu ncdu -0 -o /dev/null "$dir"

summary=$(grep '^summary' "$work/ours.out" | cut -f2)
echo "folder: $dir   load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ours:  $summary"
echo "gdu:   $(head -n1 "$work/gdu.out" | tr -s ' ')"
echo "du:    $(cut -f1 "$work/du.out")"
printf '%-6s %8s %10s %12s %12s\n' tool seconds "peak KiB" "seconds/ours" "memory/ours"
for tool in ours gdu du ncdu; do
  seconds_var=${tool}_seconds
  rss_var=${tool}_rss
  seconds=${!seconds_var}
  rss=${!rss_var}
  # /usr/bin/time gives hundredths: a run under 0.01 s counts as 0.01 s.
  time_ratio=$(echo "scale=4; $seconds / ($ours_seconds + ($ours_seconds == 0) * 0.01)" | bc)
  memory_ratio=$(echo "scale=4; $rss / $ours_rss" | bc)
  printf '%-6s %8s %10s %12.2f %12.2f\n' "$tool" "$seconds" "$rss" "$time_ratio" "$memory_ratio"
done
faster=$(echo "$ours_seconds < $gdu_seconds" | bc)
smaller=$(echo "$ours_rss < $gdu_rss" | bc)
echo "goal: faster than gdu: $([[ $faster == 1 ]] && echo yes || echo no); less memory than gdu: $([[ $smaller == 1 ]] && echo yes || echo no)"
