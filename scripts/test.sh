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
# Containers may forbid switching randomisation off; the run then goes without.
no_aslr=(setarch "$(uname -m)" -R)
if ! "${no_aslr[@]}" true 2>/dev/null; then
    echo "note: address-space randomisation cannot be switched off here; ThreadSanitizer runs with it" >&2
    no_aslr=()
fi
cmake --preset tsan
"${no_aslr[@]}" cmake --build --preset tsan
"${no_aslr[@]}" ctest --preset tsan -j "$(nproc)"
cmake --preset default
cmake --build --preset default
ctest --preset default -j "$(nproc)" "$@"
