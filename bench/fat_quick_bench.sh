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

# shellcheck source=quick_bench_common.sh
source "$HERE/quick_bench_common.sh"
require_tools fat_quick_bench.sh mkfs.fat mcopy mdel fls bc

WORK=$(mktemp -d /tmp/vemtra-fat-bench.XXXXXX)
IMG=${VEMTRA_BENCH_IMAGE:-$WORK/fat-bench.img}
trap 'rm -rf "$WORK"' EXIT

make_image() {
    echo "making a FAT32 image with $FILES files ..." >&2
    local src=$WORK/src folders
    folders=$(((FILES + PER_FOLDER - 1) / PER_FOLDER))
    # Long names whose first six characters differ: mtools then finds a free
    # short name at once instead of counting through ~1, ~2, ...
    write_tree "$src" 'folder-%03d' '%06d bench file with a long name.txt'
    # One 1 KiB cluster per file, the directories and some room.
    mkfs.fat -C -F 32 -s 2 -n VEMBENCH "$IMG" $((FILES * 3 / 2 + 65536)) >/dev/null
    mcopy -s -i "$IMG" "$src"/* ::/
    local d
    for ((d = 0; d < folders; d++)); do
        mdel -i "$IMG" "$(printf '::/folder-%03d/?????0 bench file with a long name.txt' "$d")"
    done
    rm -rf "$src"
}

[[ -f $IMG ]] || make_image
compare_with_fls "$IMG"
