#!/usr/bin/env bash
# The cleanup page under a live scan, measured in the running window.
#
#   bench/cleanup-page-bench.sh [OUTDIR]
#
# Runs the review mode's cleanup page benchmark of `vemtra --ui-smoke` under
# xvfb-run with software rendering, the fixtures of tests/ui/ReviewFixtures.qml
# and a 1366 x 768 window: 200,000 rows appended to a real result list in
# batches of 2,000 every 100 ms with the folder view in front and one row
# checked every second, then 50 policy rebuilds over 60 rules with two groups
# open. Writes its JSON figures and a picture into OUTDIR (default: the build
# folder's cleanup-page-bench) and one line of figures beside their goals.
# Exits non-zero when the run's exit code is not 0. The program comes from
# $VEMTRA_BUILD_DIR (default build/default).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VEMTRA_BUILD_DIR:-$source_dir/build/default}
build_dir=$(cd "$build_dir" && pwd)
vemtra=$build_dir/program/vemtra
out_dir=${1:-$build_dir/cleanup-page-bench}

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
  VEMTRA_UI_WIDTH=1366 VEMTRA_UI_HEIGHT=768 VEMTRA_UI_THEME=light VEMTRA_UI_CLEANUP_BENCH=1 \
  timeout 180 xvfb-run -a -s "-screen 0 1600x1200x24" "$vemtra" --ui-smoke >"$out_dir/run.log" 2>&1 || code=$?

/usr/bin/python3 - "$code" "$out_dir/cleanup-page-benchmark.json" <<'PYTHON'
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

parts = [show("rows", "200000"), show("maxModelBatchMs", "<= 16"), show("medianModelBatchMs"), show("heartbeatP95Ms", "<= 34"),
         show("heartbeatMaxMs", "<= 500"), show("checks"), show("largestCheckRepaintRows", "1"),
         show("modelResets", "0"), show("policyRebuilds", "50"), show("maxPolicyRebuildMs", "<= 16"), show("medianPolicyRebuildMs"),
         show("elapsedMs")]
print(f"cleanup page: exit {code} (goal 0) " + " ".join(parts))
PYTHON
((code == 0)) || echo "log: $out_dir/run.log" >&2
exit $code
