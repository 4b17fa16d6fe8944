#!/usr/bin/env bash
# The disk analysis and duplicate panels under large results, measured in the
# running window.
#
#   bench/cleanup-panels-bench.sh [OUTDIR]
#
# Runs the review mode's cleanup panels benchmark of `vemtra --ui-smoke` under
# xvfb-run with software rendering, the fixtures of tests/ui/ReviewFixtures.qml
# and a 1366 x 768 window: a disk snapshot of 1,000,501 nodes with 20 search
# keys typed within 180 ms (one filter run is the goal), the UI heartbeat while
# the model filters and a folder-tree toggle that keeps its place; then 10,000
# duplicate groups of three with "keep this file" and a group toggle, each timed
# to the next frame, that keep the list's place. Writes its JSON figures and a
# picture into OUTDIR (default: the build folder's cleanup-panels-bench) and one
# line of figures beside their goals. Exits non-zero when the run's exit code is
# not 0. The program comes from $VEMTRA_BUILD_DIR (default build/default).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VEMTRA_BUILD_DIR:-$source_dir/build/default}
build_dir=$(cd "$build_dir" && pwd)
vemtra=$build_dir/program/vemtra
out_dir=${1:-$build_dir/cleanup-panels-bench}

if [ ! -x "$vemtra" ]; then
  echo "the vemtra program is missing: build first (cmake --build --preset default)" >&2
  exit 2
fi
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
rm -f "$out_dir"/*.json "$out_dir"/*.png

scratch_home=$(mktemp -d)
trap 'rm -rf "$scratch_home"' EXIT

# The program runs a fixtures document only from a file and folder of its own
# user that no one else may write.
fixtures_dir=$scratch_home/fixtures
mkdir -p -m 700 "$fixtures_dir"
install -m 600 "$source_dir/tests/ui/ReviewFixtures.qml" "$fixtures_dir/ReviewFixtures.qml"

code=0
env HOME="$scratch_home" XDG_CONFIG_HOME="$scratch_home/.config" LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_BACKEND=software \
  QT_QPA_PLATFORM=xcb QT_QUICK_CONTROLS_STYLE=Basic \
  VEMTRA_UI_FIXTURES="$fixtures_dir/ReviewFixtures.qml" VEMTRA_UI_REVIEW_DIR="$out_dir" \
  VEMTRA_UI_WIDTH=1366 VEMTRA_UI_HEIGHT=768 VEMTRA_UI_THEME=light VEMTRA_UI_CLEANUP_PANELS_BENCH=1 \
  timeout 600 xvfb-run -a -s "-screen 0 1600x1200x24" "$vemtra" --ui-smoke >"$out_dir/run.log" 2>&1 || code=$?

/usr/bin/python3 - "$code" "$out_dir/cleanup-panels-benchmark.json" <<'PYTHON'
import json, sys

code, path = int(sys.argv[1]), sys.argv[2]
try:
    with open(path, encoding="utf-8") as handle:
        figures = json.load(handle)
except (OSError, ValueError):
    figures = {}

def show(key, goal=None):
    value = figures.get(key, "missing")
    if isinstance(value, float):
        value = f"{value:.2f}"
    return f"{key}={value}" + (f" (goal {goal})" if goal else "")

def flag(key):
    value = figures.get(key, "missing")
    return f"{key}={str(value).lower()} (goal true)"

parts = [show("nodes", ">= 1000000"), show("searchKeys", "20"), show("configureRuns", "1"), show("lastKeyToRowsMs"),
         show("heartbeatMaxMs", "<= 100"), show("heartbeatP95Ms"), show("treeToggleMs"), flag("treeToggleKeepsPlace"),
         show("groups", "10000"), show("keepFileMs", "<= 100"), flag("keepFileKeepsPlace"),
         show("groupToggleMs", "<= 100"), flag("groupToggleKeepsPlace"), show("snapshotBuildMs"), show("elapsedMs")]
print(f"cleanup panels: exit {code} (goal 0) " + " ".join(parts))
PYTHON
((code == 0)) || echo "log: $out_dir/run.log" >&2
exit $code
