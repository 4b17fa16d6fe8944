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
# line of figures beside their goals; then the installed-software panel's search
# over 2,000 programs (bench/cleanup-panels-bench-apps.sh). Exits non-zero when
# the run's exit code is not 0 or the search misses its goal. The program comes
# from $VEMTRA_BUILD_DIR (default build/default).
set -euo pipefail

source "$(dirname "$0")/lib.sh"
review_bench_setup cleanup-panels-bench "${1:-}"
review_bench_run VEMTRA_UI_CLEANUP_PANELS_BENCH 600
/usr/bin/python3 "$source_dir/bench/review_figures.py" "cleanup panels" "$code" "$out_dir/cleanup-panels-benchmark.json" \
  "nodes=>= 1000000" searchKeys=20 configureRuns=1 lastKeyToRowsMs "heartbeatMaxMs=<= 100" heartbeatP95Ms treeToggleMs \
  ?treeToggleKeepsPlace groups=10000 "keepFileMs=<= 100" ?keepFileKeepsPlace "groupToggleMs=<= 100" ?groupToggleKeepsPlace \
  snapshotBuildMs elapsedMs
((code == 0)) || echo "log: $out_dir/run.log" >&2
# The installed-software panel's search, in its own offscreen window.
source "$source_dir/bench/cleanup-panels-bench-apps.sh"
cleanup_panels_bench_apps "$build_dir/tests/qml/qml_tests" || code=1
exit $code
