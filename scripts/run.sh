#!/usr/bin/env bash
# Installs what is missing, builds the program (Release, Ninja) and starts it
# with the given arguments: bash scripts/run.sh [ARGS]
# Without a display, start it as `xvfb-run -a bash scripts/run.sh` or with
# QT_QPA_PLATFORM=offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVEMTRA_BUILD_TESTS=OFF -DVEMTRA_BUILD_BENCH=OFF >&2
cmake --build "$build" --target vemtra -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: run it under 'xvfb-run -a bash scripts/run.sh', or use the command-line drivers in build/default/bench (engine-scan, repair-file, cleanup-cli)." >&2
  exit 1
fi
exec "$build/program/vemtra" "$@"
