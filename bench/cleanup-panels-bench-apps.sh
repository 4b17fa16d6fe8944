#!/usr/bin/env bash
# The installed-software panel's search over 2,000 programs: one key typed
# into the search field filters, sorts by size, counts and lays the list out
# again, measured by Qt Quick Test's benchmark loop (40 keys, the average) in
# an offscreen window. Goal: <= 50 ms per key.
#
# Source this file for the function, or run it:
#   cleanup-panels-bench-apps.sh [QML_TESTS]
#   QML_TESTS  the Qt Quick Test runner (default: build/default/tests/qml/qml_tests)

# cleanup_panels_bench_apps QML_TESTS: one line with the figure and its goal;
# status 0 within the goal, 1 over it or on a failed run.
cleanup_panels_bench_apps() {
  local here runner output ms verdict
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  runner=$1
  [ -x "$runner" ] || { echo "cleanup-panels-bench-apps: no test runner at $runner" >&2; return 1; }
  output=$(QT_QPA_PLATFORM=offscreen QT_QUICK_CONTROLS_STYLE=Basic \
    timeout 300 "$runner" -input "$here/qml-cleanup-apps" -iterations 40 2>&1) || { echo "$output" >&2; return 1; }
  if grep -q "QML [A-Za-z]*: \|ReferenceError\|TypeError" <<<"$output"; then
    echo "$output" >&2
    return 1
  fi
  ms=$(sed -n "/RESULT : .*benchmark_oneSearchKey:/{n;s/^ *\([0-9.]*\) msecs per iteration.*/\1/p}" <<<"$output")
  [ -n "$ms" ] || { echo "$output" >&2; echo "cleanup-panels-bench-apps: no figure in the output" >&2; return 1; }
  verdict=$(awk -v ms="$ms" 'BEGIN { print (ms <= 50 ? "within" : "over") }')
  echo "installed software, 2000 programs: one search key filters and sorts in $ms ms (goal <= 50 ms, $verdict)"
  [ "$verdict" = within ]
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  cleanup_panels_bench_apps "${1:-$(cd "$(dirname "$0")" && pwd)/../build/default/tests/qml/qml_tests}"
fi
