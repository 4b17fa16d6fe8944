#!/usr/bin/env bash
# Duplicate search speed: cleanup-cli duplicates beside jdupes -r -q and
# fdupes -r -q over the same folders (default /usr/share), each run once to
# warm the cache and then timed. The duplicate sets are compared as sets of
# inodes, and the seconds are printed with the ratio ours / reference.
# usage: duplicates_bench.sh [--cli PATH] [DIR...]
set -euo pipefail

cli=""
dirs=()
while (($#)); do
  case "$1" in
    --cli) cli=$2; shift 2 ;;
    *) dirs+=("$1"); shift ;;
  esac
done
((${#dirs[@]})) || dirs=(/usr/share)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cli=$(find_cleanup_cli "$cli")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a tool twice (warm cache), keeps the second run's output and seconds.
timed() { # name command...
  local name=$1; shift
  "$@" >/dev/null 2>&1 || true
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/$name.out" 2>/dev/null || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l >"$work/$name.seconds"
}

timed ours "$cli" duplicates --hidden --readonly "${dirs[@]}"
tools=(ours)
for tool in jdupes fdupes; do
  if command -v "$tool" >/dev/null; then
    timed "$tool" "$tool" -r -q "${dirs[@]}"
    tools+=("$tool")
  else
    echo "$tool not installed: skipped (scripts/install-deps.sh installs it)"
  fi
done

/usr/bin/python3 - "$work" "${tools[@]}" <<'PY'
import os, sys
work, tools = sys.argv[1], sys.argv[2:]

def inode(path):
    try:
        st = os.stat(path)
        return (st.st_dev, st.st_ino)
    except OSError:
        return None

def groups_of(tool):
    text = open(os.path.join(work, tool + ".out"), "rb").read().decode("utf-8", "surrogateescape")
    groups = {}
    if tool == "ours":
        for line in text.splitlines():
            fields = line.split("\t")
            if fields[0] == "dup":
                path = fields[5].replace("\\t", "\t").replace("\\n", "\n").replace("\\\\", "\\")
                groups.setdefault(fields[1], set()).add(inode(path))
        return {frozenset(g) for g in groups.values()}
    result, current = set(), set()
    for line in text.split("\n"):
        if line == "":
            if current:
                result.add(frozenset(current))
            current = set()
        else:
            current.add(inode(line))
    if current:
        result.add(frozenset(current))
    return result

seconds = {t: float(open(os.path.join(work, t + ".seconds")).read()) for t in tools}
sets = {t: groups_of(t) for t in tools}
print("%-8s %10s %8s %8s" % ("tool", "seconds", "groups", "ratio"))
for t in tools:
    ratio = seconds["ours"] / seconds[t] if seconds[t] > 0 else float("nan")
    print("%-8s %10.3f %8d %8.2f" % (t, seconds[t], len(sets[t]), ratio))
for t in tools[1:]:
    same = sets[t] == sets["ours"]
    print("sets ours vs %s: %s" % (t, "same" if same else
          "differ (only ours %d, only %s %d)" % (len(sets["ours"] - sets[t]), t, len(sets[t] - sets["ours"]))))
PY
