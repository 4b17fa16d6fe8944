#!/usr/bin/env bash
# What the check of every repaired output costs: a repair counts as repaired
# only when the feature's own analysis of the written output finds no damage,
# so each repair of a damaged file ends with that analysis. This measures it
# on the large inputs of the other repair benchmarks, in one run:
#   - the ~1 GiB MP4 (moov at the end) of mp4_repair_bench.sh, intact as it
#     is and with 1000 junk bytes in front;
#   - the damaged ~1 GiB TS and WMV of stream_repair_bench.sh;
#   - the ~200 MB PDF without its cross-reference table of
#     document_repair_bench.sh.
# For each: the repair's wall time (best of RUNS, warm cache, the check
# included) and the time the check of the written output took inside that
# same repair (repair-file --check-time), and the share the check adds to the
# repair without it (goal <= 20 %). An intact input is answered "unchanged"
# with a copy and runs no check.
#
# Media are made once into BUILD/bench-media (shared with the other
# benchmarks); nothing is written into the repository. Run by hand, not in CI.
# Needs ffmpeg (libx264, wmv2, wmav2), python3 and bc.
# Usage: repair_truth_bench.sh [REPAIR_FILE] [MIB]
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
MIB=${2:-1024}
RUNS=3
PAGES=10000
for tool in ffmpeg /usr/bin/python3 bc; do
    command -v "$tool" >/dev/null || { echo "repair_truth_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "repair_truth_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }
BUILD=$(cd "$(dirname "$REPAIR_FILE")/.." && pwd)
MEDIA=$BUILD/bench-media
WORK=$BUILD/bench-work-truth
mkdir -p "$MEDIA"
rm -rf "$WORK"
mkdir -p "$WORK/in"
trap 'rm -rf "$WORK"' EXIT

source "$HERE/lib.sh"
x264=(-c:v libx264 -preset ultrafast -b:v 50M -maxrate 50M -bufsize 10M -pix_fmt yuv420p -c:a aac -b:a 128k)
mp4=$(looped_media "$MEDIA/moov-last-${MIB}m.mp4" mp4 "${x264[@]}")
ts=$(looped_media "$MEDIA/ts-${MIB}m.ts" mpegts "${x264[@]}")
wmv=$(looped_media "$MEDIA/wmv-${MIB}m.wmv" asf -c:v wmv2 -b:v 50M -c:a wmav2 -b:a 128k)

echo "making the damaged inputs ..." >&2
cp "$mp4" "$WORK/in/intact.mp4"
{ head -c 1000 /dev/urandom; cat "$mp4"; } >"$WORK/in/junk.mp4"
/usr/bin/python3 "$HERE/stream_damage.py" "$ts" "$WORK/in/damaged.ts" "$wmv" "$WORK/in/damaged.wmv"
/usr/bin/python3 "$HERE/document_media.py" "$WORK/in" "$PAGES" 1
rm -f "$WORK/in/cut.zip"

before_run() { # each timed repair starts from an empty output folder
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
}
share() { echo "scale=1; 100 * $1 / ($2 - $1)" | bc -l; }

# measure FILE KIND: RUNS repairs, each timed whole and with its check's share
# reported by the repair itself; the best of each is kept.
measure() {
    local input=$WORK/in/$1 kind=$2 repair="" check="" r start t c line status output
    cat "$input" >/dev/null
    for ((r = 0; r < RUNS; r++)); do
        before_run
        start=$(date +%s.%N)
        line=$("$REPAIR_FILE" --check-time --kind "$kind" --out "$WORK/out" "$input" 2>"$WORK/err" | head -1 || true)
        t=$(echo "$(date +%s.%N) - $start" | bc -l)
        c=$(sed -n 's/^check-seconds=\([0-9.]*\).*/\1/p' "$WORK/err" | head -1)
        status=$(cut -f1 <<<"$line")
        if [ -z "$repair" ] || (($(echo "$t < $repair" | bc -l))); then repair=$t; fi
        if [ -n "$c" ] && { [ -z "$check" ] || (($(echo "$c < $check" | bc -l))); }; then check=$c; fi
    done
    output=$(cut -f4 <<<"$line")
    if [ -z "$check" ] && [ "$status" != unchanged ] && [ "$status" != failed ] && [ -n "$output" ] && [ "$output" != - ]; then
        # A feature that does not report its check's phase: the same analysis
        # run alone on the written output stands in for it.
        mv "$output" "$WORK/kept.${output##*.}"
        check=$(before_run() { :; }; best "$REPAIR_FILE" --analyze-only --kind "$kind" "$WORK/kept.${output##*.}")
        rm -f "$WORK/kept.${output##*.}"
    fi
    if [ -z "$check" ]; then
        printf '%-12s %6.0f MB  repair %7.3f s  outcome %s: no check runs\n' "$1" \
            "$(echo "$(stat -c %s "$input") / 1000000" | bc -l)" "$repair" "$status"
        return
    fi
    printf '%-12s %6.0f MB  repair %7.3f s  check %7.3f s  outcome %s  check adds %s %% (goal <= 20 %%)\n' "$1" \
        "$(echo "$(stat -c %s "$input") / 1000000" | bc -l)" "$repair" "$check" "$status" "$(share "$check" "$repair")"
}

measure intact.mp4 video
measure junk.mp4 video
measure damaged.ts video
measure damaged.wmv video
measure big.pdf document
