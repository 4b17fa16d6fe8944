#!/usr/bin/env bash
# Repair controller overhead over the backend alone (best of RUNS, warm cache):
#  1. `repair-drive --analyze` of a ~2 GiB H.264 + AAC MP4 beside
#     `repair-file --analyze-only` of it: times and peak memory (GNU time),
#     goal <= 1.1x for both;
#  2. `repair-drive --batch --analyze --timing` of FILES small files beside
#     `repair-file --analyze-only` of the folder: times, goal <= 1.2x, and the
#     slowest single read of itemRows or artifactRows, goal <= 100 ms.
#
# The MP4 is made once into BUILD/bench-media (shared with the other repair
# benchmarks); the small files are made in a scratch folder. Nothing is
# written into the repository.
# Needs ffmpeg (libx264, aac), ImageMagick, GNU time and bc.
# Usage: repair_controller_bench.sh [BENCH_DIR] [MIB] [FILES]
#   BENCH_DIR  folder holding repair-drive and repair-file (default build/default/bench)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BENCH=${1:-$HERE/../build/default/bench}
MIB=${2:-2048}
FILES=${3:-10000}
RUNS=3
DRIVE=$BENCH/repair-drive
REPAIR_FILE=$BENCH/repair-file

for tool in ffmpeg convert /usr/bin/time bc; do
    command -v "$tool" >/dev/null || { echo "repair_controller_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
for program in "$DRIVE" "$REPAIR_FILE"; do
    [ -x "$program" ] || { echo "repair_controller_bench.sh: no $(basename "$program") in $BENCH" >&2; exit 2; }
done
BUILD=$(cd "$BENCH/.." && pwd)
MEDIA=$BUILD/bench-media
WORK=$(mktemp -d /tmp/vemtra-repair-controller-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$MEDIA"
# The driver's session folders go to a cache of their own.
export XDG_CACHE_HOME=$WORK/cache

source "$HERE/lib.sh"

ratio() { echo "scale=2; $1 / $2" | bc -l; }

# peak_kib COMMAND...: the peak resident memory of one run, in KiB.
peak_kib() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

big=$(looped_media "$MEDIA/controller-${MIB}m.mp4" mp4 -c:v libx264 -preset ultrafast -b:v 50M -maxrate 50M \
    -bufsize 10M -pix_fmt yuv420p -c:a aac -b:a 128k)
cat "$big" >/dev/null

ours=$(best "$DRIVE" --analyze "$big")
theirs=$(best "$REPAIR_FILE" --analyze-only "$big")
our_peak=$(peak_kib "$DRIVE" --analyze "$big")
their_peak=$(peak_kib "$REPAIR_FILE" --analyze-only "$big")
echo "mp4 analyze ($(($(stat -c %s "$big") / 1048576)) MiB): repair-drive ${ours}s, repair-file ${theirs}s," \
    "ratio $(ratio "$ours" "$theirs")x (goal <= 1.1x)"
echo "mp4 analyze peak memory: repair-drive ${our_peak} KiB, repair-file ${their_peak} KiB," \
    "ratio $(ratio "$our_peak" "$their_peak")x (goal <= 1.1x)"

# Small files: a few distinct photos copied under many names.
folder=$WORK/small
mkdir -p "$folder"
for ((v = 0; v < 4; v++)); do
    convert -seed "$v" -size 64x48 xc: +noise Random -quality 90 "$WORK/base-$v.jpg"
    convert -seed "$v" -size 48x64 xc: +noise Random "$WORK/base-$v.png"
done
for ((i = 0; i < FILES; i++)); do
    v=$((i % 4))
    if ((i % 2)); then cp "$WORK/base-$v.png" "$folder/f-$i.png"; else cp "$WORK/base-$v.jpg" "$folder/f-$i.jpg"; fi
done

ours=$(best "$DRIVE" --batch --analyze "$folder")
theirs=$(best "$REPAIR_FILE" --analyze-only "$folder")
echo "batch analyze of $FILES files: repair-drive ${ours}s, repair-file ${theirs}s," \
    "ratio $(ratio "$ours" "$theirs")x (goal <= 1.2x)"
slowest=$("$DRIVE" --batch --analyze --timing "$folder" 2>&1 >/dev/null |
    awk -F'\t' '$1 == "timing" && ($2 == "itemRows" || $2 == "artifactRows") { split($3, t, " "); if (t[1] > m) m = t[1] } END { printf "%.3f", m }')
echo "slowest read of itemRows or artifactRows: ${slowest} ms (goal <= 100 ms)"
