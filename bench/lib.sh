# Shared by the benchmark scripts: source it, do not run it.

# best COMMAND...: the best wall time of $RUNS runs of COMMAND, in seconds with
# three decimals; its output is discarded and its failure ignored. A script
# that must reset something before each run (an output folder, the page cache)
# defines a function `before_run`.
best() {
    local best="" t start r
    for ((r = 0; r < RUNS; r++)); do
        if declare -F before_run >/dev/null; then before_run; fi
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        t=$(echo "$(date +%s.%N) - $start" | bc -l)
        if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
    done
    printf '%.3f' "$best"
}

# find_cleanup_cli GIVEN: prints the cleanup-cli to use, GIVEN when it is not
# empty, else the default build's or one beside the scripts; exits with 2 when
# there is none.
find_cleanup_cli() {
    local cli=$1 here candidate
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    if [[ -z $cli ]]; then
        for candidate in "$here/../build/default/bench/cleanup-cli" "$here/cleanup-cli"; do
            [[ -x $candidate ]] && cli=$candidate && break
        done
    fi
    [[ -x $cli ]] || { echo "cleanup-cli not found; build it or pass --cli" >&2; exit 2; }
    echo "$cli"
}
