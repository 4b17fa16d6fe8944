#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The fuzz targets run first, for a short fixed time each, so that the
# closing summary is the one of the full suite.
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz -j "$(nproc)"
cmake --preset default
cmake --build --preset default
ctest --preset default -j "$(nproc)" "$@"
