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

# review_bench_setup DEFAULT_OUTDIR_NAME [OUTDIR]: for the benchmarks that run
# in the review mode of `vemtra --ui-smoke`. Sets source_dir, build_dir
# ($VEMTRA_BUILD_DIR, default build/default), vemtra, out_dir (emptied of
# figures and pictures) and fixtures_dir, a private copy of
# tests/ui/ReviewFixtures.qml in a scratch home that is removed on exit;
# exits with 2 when the program is not built.
review_bench_setup() {
    source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    build_dir=${VEMTRA_BUILD_DIR:-$source_dir/build/default}
    build_dir=$(cd "$build_dir" && pwd)
    vemtra=$build_dir/program/vemtra
    out_dir=${2:-$build_dir/$1}
    if [ ! -x "$vemtra" ]; then
        echo "the vemtra program is missing: build first (cmake --build --preset default)" >&2
        exit 2
    fi
    mkdir -p "$out_dir"
    out_dir=$(cd "$out_dir" && pwd)
    rm -f "$out_dir"/*.json "$out_dir"/*.png
    scratch_home=$(mktemp -d)
    trap 'rm -rf "$scratch_home"' EXIT
    # The program runs a fixtures document only from a file and folder of its
    # own user that no one else may write.
    fixtures_dir=$scratch_home/fixtures
    mkdir -p -m 700 "$fixtures_dir"
    install -m 600 "$source_dir/tests/ui/ReviewFixtures.qml" "$fixtures_dir/ReviewFixtures.qml"
}

# review_bench_run SWITCH SECONDS: runs the review mode with the benchmark
# variable SWITCH set, under xvfb-run with software rendering and a 1366 x 768
# window, its output in $out_dir/run.log; sets code to its exit code.
review_bench_run() {
    code=0
    env HOME="$scratch_home" XDG_CONFIG_HOME="$scratch_home/.config" LIBGL_ALWAYS_SOFTWARE=1 \
        QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb QT_QUICK_CONTROLS_STYLE=Basic \
        VEMTRA_UI_FIXTURES="$fixtures_dir/ReviewFixtures.qml" VEMTRA_UI_REVIEW_DIR="$out_dir" \
        VEMTRA_UI_WIDTH=1366 VEMTRA_UI_HEIGHT=768 VEMTRA_UI_THEME=light "$1=1" \
        timeout "$2" xvfb-run -a -s "-screen 0 1600x1200x24" "$vemtra" --ui-smoke >"$out_dir/run.log" 2>&1 || code=$?
}

# timed LOG COMMAND...: runs COMMAND under GNU time -v into LOG; prints
# "seconds peak-KiB exit-status". The command's own failure is not the
# benchmark's.
timed() {
    local log=$1
    shift
    /usr/bin/time -v -o "$log" "$@" >"$log.out" 2>"$log.err" || true
    printf '%s %s %s\n' "$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')" \
        "$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$log")" \
        "$(sed -n 's/^\s*Exit status: //p' "$log")"
}
