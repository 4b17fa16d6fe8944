# Shared by the quick-scan benchmarks; sourced, not run. The caller sets
# ENGINE_SCAN, FILES, PER_FOLDER and RUNS.

# Ends the benchmark NAME unless every TOOL and engine-scan are at hand.
require_tools() {
    local name=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$name: $tool missing" >&2; exit 1; }
    done
    [[ -x $ENGINE_SCAN ]] || { echo "$name: no engine-scan at $ENGINE_SCAN" >&2; exit 1; }
}

# Writes FILES small text files below DIR, PER_FOLDER to a folder; the
# folder's and the file's names come from the printf formats FOLDER (folder
# number) and FILE (folder number, file number).
write_tree() {
    local dir=$1 folder=$2 file=$3
    awk -v n="$FILES" -v per="$PER_FOLDER" -v dir="$dir" -v folder="$folder" -v file="$file" 'BEGIN {
        for (d = 0; d * per < n; d++) system(sprintf("mkdir -p %s/" folder, dir, d))
        for (i = 0; i < n; i++) {
            path = sprintf("%s/" folder "/" file, dir, int(i / per), i)
            printf "bench file %d\n", i > path
            close(path)
        }
    }'
}

# Best of RUNS wall-clock times of a command, in seconds.
best_time() {
    local best="" start end t i
    for ((i = 0; i < RUNS; i++)); do
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
    done
    printf '%.3f' "$best"
}

# Times engine-scan's quick scan of IMAGE against fls (given FLS_OPTIONS
# after -r -p) and prints both, their ratio, and the deleted files fls lists
# that engine-scan does not.
compare_with_fls() {
    local image=$1 listed fls_listed engine tsk missing
    shift
    listed=$("$ENGINE_SCAN" --mode quick "$image" | grep -c '^deleted' || true)
    fls_listed=$(fls -r -p "$@" "$image" | grep -c '^[-r]/r \* ' || true)
    # engine-scan's paths start with the volume's name; fls names records
    # that hold no name at all "$OrphanFiles/OrphanFile-N".
    missing=$(comm -13 <("$ENGINE_SCAN" --mode quick "$image" | awk -F'\t' '$1 == "deleted" { print $3 }' |
                             sed 's|^[^/]*/||' | sort -u) \
                       <(fls -r -p "$@" "$image" | awk -F'\t' '/^[-r]\/r \* / { print $2 }' |
                             grep -v '^\$OrphanFiles/OrphanFile-[0-9]*$' | sort -u) | wc -l)
    engine=$(best_time "$ENGINE_SCAN" --mode quick "$image")
    tsk=$(best_time fls -r -p "$@" "$image")
    echo "image: $(du -h --apparent-size "$image" | cut -f1), $FILES files, $PER_FOLDER a folder"
    echo "engine-scan --mode quick: ${engine} s, $listed deleted files"
    echo "fls -r -p $*:              ${tsk} s, $fls_listed deleted files, $missing of them not listed by engine-scan"
    echo "ratio fls / engine-scan:  $(echo "scale=2; $tsk / $engine" | bc -l)"
}
