#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The fuzz targets (a short fixed time each) and the ThreadSanitizer run come
# first, so that the closing summary is the one of the full suite.
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz -j "$(nproc)"
# Thread code under ThreadSanitizer: only the test programs that hold it, and
# only the tests that race threads. Address-space randomisation is switched off
# for it, since on kernels with more randomisation bits the sanitizer cannot
# place its shadow memory ("unexpected memory mapping"); the build runs the
# test programs too, to list their tests.
cmake --preset tsan
setarch "$(uname -m)" -R cmake --build --preset tsan
setarch "$(uname -m)" -R ctest --preset tsan -j "$(nproc)"
cmake --preset default
cmake --build --preset default
ctest --preset default -j "$(nproc)" "$@"
