#!/usr/bin/env bash
# Quick scan of a large FAT32 volume beside The Sleuth Kit's fls on the same
# image, in the same run: makes a FAT32 image holding 100,000 files in
# folders of 1,000 (a tenth of them deleted), then times
# `engine-scan --mode quick` against `fls -r -p` and prints both times and
# their ratio.
#
# Needs mtools, dosfstools and fls; no root, no mount.
# Usage: fat_quick_bench.sh [ENGINE_SCAN] [FILES]
#   ENGINE_SCAN  the engine-scan program (default: build/bench/engine-scan)
#   FILES        how many files the image holds (default 100000)
# VEMTRA_BENCH_IMAGE=PATH keeps the image there and reuses it when present.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ENGINE_SCAN=${1:-$HERE/../build/bench/engine-scan}
FILES=${2:-100000}
PER_FOLDER=1000
RUNS=3
export MTOOLS_SKIP_CHECK=1

for tool in mkfs.fat mcopy mdel fls bc; do
    command -v "$tool" >/dev/null || { echo "fat_quick_bench.sh: $tool missing" >&2; exit 1; }
done
[[ -x $ENGINE_SCAN ]] || { echo "fat_quick_bench.sh: no engine-scan at $ENGINE_SCAN" >&2; exit 1; }

WORK=$(mktemp -d /tmp/vemtra-fat-bench.XXXXXX)
IMG=${VEMTRA_BENCH_IMAGE:-$WORK/fat-bench.img}
trap 'rm -rf "$WORK"' EXIT

make_image() {
    echo "making a FAT32 image with $FILES files ..." >&2
    local src=$WORK/src folders
    folders=$(((FILES + PER_FOLDER - 1) / PER_FOLDER))
    # Long names whose first six characters differ: mtools then finds a free
    # short name at once instead of counting through ~1, ~2, ...
    awk -v n="$FILES" -v per=$PER_FOLDER -v dir="$src" 'BEGIN {
        for (d = 0; d * per < n; d++) system(sprintf("mkdir -p %s/folder-%03d", dir, d))
        for (i = 0; i < n; i++) {
            path = sprintf("%s/folder-%03d/%06d bench file with a long name.txt", dir, int(i / per), i)
            printf "bench file %d\n", i > path
            close(path)
        }
    }'
    # One 1 KiB cluster per file, the directories and some room.
    mkfs.fat -C -F 32 -s 2 -n VEMBENCH "$IMG" $((FILES * 3 / 2 + 65536)) >/dev/null
    mcopy -s -i "$IMG" "$src"/* ::/
    local d
    for ((d = 0; d < folders; d++)); do
        mdel -i "$IMG" "$(printf '::/folder-%03d/?????0 bench file with a long name.txt' "$d")"
    done
    rm -rf "$src"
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

[[ -f $IMG ]] || make_image

listed=$("$ENGINE_SCAN" --mode quick "$IMG" | grep -c '^deleted' || true)
fls_listed=$(fls -r -p "$IMG" | grep -c '^[-r]/r \* ' || true)
engine=$(best_time "$ENGINE_SCAN" --mode quick "$IMG")
tsk=$(best_time fls -r -p "$IMG")
echo "image: $(du -h --apparent-size "$IMG" | cut -f1), $FILES files"
echo "engine-scan --mode quick: ${engine} s, $listed deleted files"
echo "fls -r -p:                ${tsk} s, $fls_listed deleted files"
echo "ratio fls / engine-scan:  $(echo "scale=2; $tsk / $engine" | bc -l)"
