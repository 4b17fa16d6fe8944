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

source "$(dirname "$0")/lib.sh"
review_bench_setup cleanup-page-bench "${1:-}"
review_bench_run VEMTRA_UI_CLEANUP_BENCH 180
/usr/bin/python3 "$source_dir/bench/review_figures.py" "cleanup page" "$code" "$out_dir/cleanup-page-benchmark.json" \
  rows=200000 "maxModelBatchMs=<= 16" medianModelBatchMs "heartbeatP95Ms=<= 34" "heartbeatMaxMs=<= 500" checks \
  largestCheckRepaintRows=1 modelResets=0 policyRebuilds=50 "maxPolicyRebuildMs=<= 16" medianPolicyRebuildMs elapsedMs
((code == 0)) || echo "log: $out_dir/run.log" >&2
exit $code
