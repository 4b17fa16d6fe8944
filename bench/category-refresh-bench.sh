#!/usr/bin/env bash
# The category pane's count-only refresh: one `updateCategories` call on a
# folder tree of 6,002 rows in which every count changes, measured by Qt
# Quick Test's benchmark loop (40 refreshes, the average) in an offscreen window.
# Goal: <= 16 ms per refresh.
#
# Usage: category-refresh-bench.sh [QML_TESTS]
#   QML_TESTS  the Qt Quick Test runner (default: build/default/tests/qml/qml_tests)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNNER=${1:-$HERE/../build/default/tests/qml/qml_tests}
[ -x "$RUNNER" ] || { echo "category-refresh-bench.sh: no test runner at $RUNNER" >&2; exit 2; }

output=$(QT_QPA_PLATFORM=offscreen QT_QUICK_CONTROLS_STYLE=Basic \
  timeout 300 "$RUNNER" -input "$HERE/qml" -iterations 40 2>&1) || { echo "$output" >&2; exit 1; }
if grep -q "QML [A-Za-z]*: \|ReferenceError\|TypeError" <<<"$output"; then
  echo "$output" >&2
  exit 1
fi
figure() {
  sed -n "/RESULT : .*$1:/{n;s/^ *\([0-9.]*\) msecs per iteration.*/\1/p}" <<<"$output"
}
ms=$(figure benchmark_countOnlyRefresh)
grown=$(figure benchmark_refreshWithNewFolder)
[ -n "$ms" ] && [ -n "$grown" ] || { echo "$output" >&2; echo "category-refresh-bench.sh: no figure in the output" >&2; exit 1; }
verdict=$(awk -v ms="$ms" 'BEGIN { print (ms <= 16 ? "within" : "over") }')
echo "category count-only refresh, 6002 rows: $ms ms per refresh (goal <= 16 ms, $verdict)"
echo "category refresh with one new folder, 6002 rows: $grown ms per refresh (no goal)"
[ "$verdict" = within ]
