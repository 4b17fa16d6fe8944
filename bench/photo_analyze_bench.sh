#!/usr/bin/env bash
# Photo diagnosis speed: `repair-file --analyze-only` over 1,000 ImageMagick
# photos (half JPEG, half PNG, 1-4 MB each) beside `identify -ping` over the
# same files, both with a warm page cache; prints both times (best of RUNS)
# and their ratio.
#
# Needs ImageMagick. Usage: photo_analyze_bench.sh [REPAIR_FILE] [FILES]
#   REPAIR_FILE  the repair-file program (default: build/default/bench/repair-file)
#   FILES        how many photos (default 1000)
# VEMTRA_BENCH_PHOTOS=DIR keeps the photos there and reuses them when present.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
FILES=${2:-1000}
RUNS=3
VARIANTS=8

for tool in convert identify; do
    command -v "$tool" >/dev/null || { echo "photo_analyze_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "photo_analyze_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vemtra-photo-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
DIR=${VEMTRA_BENCH_PHOTOS:-$WORK/photos}

make_photos() {
    echo "making $FILES photos in $DIR ..." >&2
    mkdir -p "$DIR"
    local base=$WORK/base v i
    mkdir -p "$base"
    # Noise does not compress: sizes between 1 and 4 MB. A few distinct
    # pictures, copied under many names.
    for ((v = 0; v < VARIANTS; v++)); do
        local w=$((800 + v * 60)) h=$((600 + v * 45))
        convert -seed "$v" -size "${w}x${h}" xc: +noise Random -depth 8 "$base/$v.png"
        convert -seed "$v" -size "$((w + 300))x$((h + 200))" xc: +noise Random -quality 92 "$base/$v.jpg"
    done
    for ((i = 0; i < FILES; i++)); do
        v=$((i % VARIANTS))
        if ((i % 2)); then cp "$base/$v.png" "$DIR/photo-$i.png"; else cp "$base/$v.jpg" "$DIR/photo-$i.jpg"; fi
    done
}

if [ ! -d "$DIR" ] || [ "$(find "$DIR" -type f | wc -l)" -ne "$FILES" ]; then
    rm -rf "$DIR"
    make_photos
fi
bytes=$(du -sb "$DIR" | cut -f1)
smallest=$(find "$DIR" -type f -printf '%s\n' | sort -n | head -1)
largest=$(find "$DIR" -type f -printf '%s\n' | sort -n | tail -1)
cat "$DIR"/* >/dev/null # warm the page cache for both

source "$HERE/lib.sh"

mapfile -t photos < <(find "$DIR" -type f | sort)
ours=$(best "$REPAIR_FILE" --analyze-only "$DIR")
theirs=$(best identify -ping "${photos[@]}")
failed=$("$REPAIR_FILE" --analyze-only "$DIR" | awk -F'\t' 'NF == 5 && ($1 != "unchanged" || $5 != "-")' | wc -l)

echo "photos: $FILES ($((bytes / 1048576)) MiB, $smallest to $largest bytes each); lines with a finding or failure: $failed"
echo "repair-file --analyze-only: ${ours} s"
echo "identify -ping:             ${theirs} s"
echo "ratio: $(echo "scale=2; $ours / $theirs" | bc -l)x (goal: <= 1.0x)"
