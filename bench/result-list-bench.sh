#!/usr/bin/env bash
# The found-file list under load, measured in the running window.
#
#   bench/result-list-bench.sh [OUTDIR]
#
# Runs the review mode's selection benchmark, then its stream benchmark, of
# `vemtra --ui-smoke` under xvfb-run with software rendering (Qt Quick's own
# renderer, as bench/window-startup.sh), the fixtures of
# tests/ui/ReviewFixtures.qml and a 1366 x 768 window. Each run writes its JSON
# figures and pictures into OUTDIR (default: the build folder's
# result-list-bench); one line per benchmark shows the figures beside their
# goals. Exits non-zero when a run's exit code is not 0.
# The program comes from $VEMTRA_BUILD_DIR (default build/default).
set -euo pipefail

source "$(dirname "$0")/lib.sh"
review_bench_setup result-list-bench "${1:-}"

# run_benchmark NAME SWITCH: the exit code of the run.
run_benchmark() {
  local dir=$out_dir/$1
  mkdir -p "$dir"
  rm -f "$dir"/*.json "$dir"/*.png
  local code=0
  env HOME="$scratch_home" XDG_CONFIG_HOME="$scratch_home/.config" LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_BACKEND=software \
    QT_QPA_PLATFORM=xcb QT_QUICK_CONTROLS_STYLE=Basic \
    VEMTRA_UI_FIXTURES="$fixtures_dir/ReviewFixtures.qml" VEMTRA_UI_REVIEW_DIR="$dir" \
    VEMTRA_UI_WIDTH=1366 VEMTRA_UI_HEIGHT=768 VEMTRA_UI_THEME=light "$2=1" \
    timeout 120 xvfb-run -a -s "-screen 0 1600x1200x24" "$vemtra" --ui-smoke >"$dir/run.log" 2>&1 || code=$?
  echo "$code"
}

# report NAME CODE JSON: one line of figures and goals.
report() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'EOF'
import json, sys

name, code, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
try:
    with open(path, encoding="utf-8") as handle:
        figures = json.load(handle)
except (OSError, ValueError):
    figures = {}

def show(key, goal=None):
    value = figures.get(key, "missing")
    if isinstance(value, bool):
        value = str(value).lower()
    elif isinstance(value, float):
        value = f"{value:.2f}"
    elif isinstance(value, list):
        value = "[" + ",".join(f"{item:.1f}" for item in value) + "]"
    return f"{key}={value}" + (f" (goal {goal})" if goal else "")

if name == "selection":
    parts = [show("files"), show("checkedCount", "250000"), show("newFileMakesParentPartial", "true"),
             show("selectionCallMs", "each <= 250"), show("heartbeatMaxMs", "<= 500"), show("directoryNodes")]
else:
    parts = [show("files", "250000"), show("visibleFiles", "125000"), show("maxModelBatchMs", "<= 16"),
             show("heartbeatP95Ms", "<= 34"), show("heartbeatP99Ms"), show("heartbeatMaxMs", "<= 500"),
             show("renderedFrames"), show("elapsedMs")]
print(f"{name}: exit {code} (goal 0) " + " ".join(parts))
EOF
}

status=0
selection_code=$(run_benchmark selection VEMTRA_UI_SELECTION_BENCH)
report selection "$selection_code" "$out_dir/selection/selection-benchmark.json"
stream_code=$(run_benchmark stream VEMTRA_UI_STREAM_BENCH)
report stream "$stream_code" "$out_dir/stream/stream-benchmark.json"
for code in "$selection_code" "$stream_code"; do
  ((code == 0)) || status=1
done
((status == 0)) || echo "logs: $out_dir/selection/run.log $out_dir/stream/run.log" >&2
exit $status
