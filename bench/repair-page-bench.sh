#!/usr/bin/env bash
# The repair page's result lists with a batch of 10,000 item, output and
# finding rows, in a 1366 x 768 window under xvfb-run with Qt Quick's software
# renderer: the time from a switch between the three list tabs, and from a new
# batch published with the controller's results signal, until the first rows
# are on screen (12 rounds each; median and max). Goal: <= 200 ms each.
#
# Usage: repair-page-bench.sh [QML_TESTS]
#   QML_TESTS  the Qt Quick Test runner (default: build/default/tests/qml/qml_tests)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNNER=${1:-$HERE/../build/default/tests/qml/qml_tests}
[ -x "$RUNNER" ] || { echo "repair-page-bench.sh: no test runner at $RUNNER" >&2; exit 2; }

scratch_home=$(mktemp -d)
trap 'rm -rf "$scratch_home"' EXIT
output=$(env HOME="$scratch_home" XDG_CONFIG_HOME="$scratch_home/.config" LIBGL_ALWAYS_SOFTWARE=1 \
  QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb QT_QUICK_CONTROLS_STYLE=Basic \
  timeout 900 xvfb-run -a -s "-screen 0 1600x1200x24" "$RUNNER" -input "$HERE/qml-repair" 2>&1) ||
  { echo "$output" >&2; exit 1; }
if grep -q "QML [A-Za-z]*: \|ReferenceError\|TypeError\|^FAIL" <<<"$output"; then
  echo "$output" >&2
  exit 1
fi
status=0
for figure in tab-switch new-batch; do
  line=$(sed -n "s/.*BENCH $figure \(.*\)/\1/p" <<<"$output")
  [ -n "$line" ] || { echo "$output" >&2; echo "repair-page-bench.sh: no $figure figure" >&2; exit 1; }
  max=$(sed -n 's/.*max \([0-9]*\) ms.*/\1/p' <<<"$line")
  verdict=$( ((max <= 200)) && echo within || echo over)
  [ "$verdict" = within ] || status=1
  echo "repair page $figure, 10000 rows: $line (goal <= 200 ms, $verdict)"
done
exit $status
