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

# looped_media PATH FORMAT ENCODER-ARGS...: prints PATH after making it once
# when it is missing: a 10 s 720p clip with sound at a high bit rate (64 MiB
# or so), looped by stream copy to $MIB MiB. The stream, MP4 and truth
# benchmarks share these files in BUILD/bench-media.
looped_media() {
    local big=$1 format=$2 clip size loops
    shift 2
    if [ ! -s "$big" ]; then
        echo "making a ${MIB} MiB $(basename "$big") ..." >&2
        clip=$(dirname "$big")/clip-64m.${big##*.}
        ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=10" \
            -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" "$@" -f "$format" "$clip"
        size=$(stat -c %s "$clip")
        loops=$(( (MIB * 1048576 + size - 1) / size - 1 ))
        ffmpeg -nostdin -v error -y -stream_loop "$loops" -i "$clip" -c copy -f "$format" "$big"
    fi
    echo "$big"
}

# make_migration_tree DIR MIB: a tree of about MIB MiB of mixed sizes in DIR,
# half in a few 64 MiB files, half in many small ones in nested folders.
make_migration_tree() {
    local root=$1 mib=$2 large i
    mkdir -p "$root"
    large=$((mib / 2 / 64))
    for i in $(seq 1 "$large"); do
        dd if=/dev/urandom of="$root/large$i.bin" bs=1M count=64 status=none
    done
    /usr/bin/python3 - "$root" "$((mib / 2))" <<'PY'
import os, sys
root, mib = sys.argv[1], int(sys.argv[2])
chunk = os.urandom(1 << 20)
written, i = 0, 0
while written < mib << 20:
    folder = os.path.join(root, "d%03d" % (i % 200), "e%02d" % (i % 7))
    os.makedirs(folder, exist_ok=True)
    size = 1024 + (i * 7919) % (256 << 10)
    with open(os.path.join(folder, "f%06d" % i), "wb") as out:
        out.write(chunk[: size])
    written += size
    i += 1
PY
}
