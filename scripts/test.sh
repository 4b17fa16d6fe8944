#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#
#   scripts/test.sh [ctest arguments]           the whole run
#   scripts/test.sh --stress [ctest arguments]  the window and image tests
#       beside a CPU load of four workers per core, as on a busy machine
set -euo pipefail
cd "$(dirname "$0")/.."

stress=0
if [ "${1:-}" = "--stress" ]; then
    stress=1
    shift
fi

scripts/install-deps.sh
jobs=$(nproc)

# A compiler cache makes a second run rebuild only what changed. A launcher
# given by the caller is kept; the variables only reach a build folder that
# is configured for the first time.
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
    # The precompiled headers: without these the cache passes over every
    # source that uses one.
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi

load_pids=()
stop_load() {
    if ((${#load_pids[@]})); then
        kill "${load_pids[@]}" 2>/dev/null || true
        wait "${load_pids[@]}" 2>/dev/null || true
        load_pids=()
    fi
}

# Four CPU hogs per core that this run may use, until the script ends however
# it ends.
start_load() {
    local workers=$((4 * jobs))
    trap stop_load EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    if command -v stress-ng >/dev/null; then
        stress-ng --cpu "$workers" --quiet &
        load_pids+=("$!")
    else
        echo "note: stress-ng is missing; the load is $workers copies of yes" >&2
        for ((i = 0; i < workers; i++)); do
            yes >/dev/null &
            load_pids+=("$!")
        done
    fi
    echo "load: $workers CPU workers on $jobs cores" >&2
}

if ((stress)); then
    cmake --preset default
    cmake --build --preset default
    start_load
    ctest --preset default -j "$jobs" -L 'gui|image' "$@"
    exit
fi

# The fuzz targets (one time budget shared by all of them) and the
# ThreadSanitizer run come first, so that the closing summary is the one of the
# full suite.
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz -j "$jobs"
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
"${no_aslr[@]}" ctest --preset tsan -j "$jobs"
cmake --preset default
cmake --build --preset default
ctest --preset default -j "$jobs" "$@"
