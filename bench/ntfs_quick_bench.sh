#!/usr/bin/env bash
# Quick scan of a large NTFS volume beside The Sleuth Kit's fls on the same
# image, in the same run: makes an NTFS image holding 100,000 files (a fifth
# of them deleted), then times `engine-scan --mode quick` against
# `fls -r -p -d` and prints both times, their ratio and how many of the
# deleted files fls lists engine-scan misses.
#
# Needs root, a loop device and /dev/fuse (mkntfs, ntfs-3g), and fls.
# Usage: ntfs_quick_bench.sh [--folders N] [ENGINE_SCAN] [FILES]
#   --folders N  spread the files over N folders (default: 1,000 files a folder)
#   ENGINE_SCAN  the engine-scan program (default: build/bench/engine-scan)
#   FILES        how many files the image holds (default 100000)
# VEMTRA_BENCH_IMAGE=PATH keeps the image there and reuses it when present
# (remove it when changing the layout).
set -euo pipefail

# The volumes are mounted where no other process sees them: a mount namespace
# that another program makes meanwhile would hold a copy of a mount, and with
# it the FUSE server still writing into the image, past our umount.
if [[ -z ${VEMTRA_OWN_MOUNTS:-} ]] && unshare -m true 2>/dev/null; then
    VEMTRA_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi

FOLDERS=""
if [[ ${1:-} == --folders ]]; then
    FOLDERS=${2:?--folders needs a number}
    shift 2
fi
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ENGINE_SCAN=${1:-$HERE/../build/bench/engine-scan}
FILES=${2:-100000}
PER_FOLDER=1000
if [[ -n $FOLDERS ]]; then
    ((FOLDERS > 0)) || { echo "ntfs_quick_bench.sh: --folders must be positive" >&2; exit 1; }
    PER_FOLDER=$(((FILES + FOLDERS - 1) / FOLDERS))
fi
RUNS=3

# shellcheck source=quick_bench_common.sh
source "$HERE/quick_bench_common.sh"
require_tools ntfs_quick_bench.sh mkntfs ntfs-3g losetup fls

WORK=$(mktemp -d /tmp/vemtra-ntfs-bench.XXXXXX)
MNT=$WORK/mnt
IMG=${VEMTRA_BENCH_IMAGE:-$WORK/ntfs-bench.img}
LOOP=""
mkdir -p "$MNT"
cleanup() {
    if mountpoint -q "$MNT"; then umount "$MNT" || true; fi
    if [[ -n $LOOP ]]; then losetup -d "$LOOP" || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

make_image() {
    echo "making an NTFS image with $FILES files ..." >&2
    # 1 KiB per record plus room for the folders' indexes
    truncate -s $((FILES / 1024 * 3 / 2 + 64))M "$IMG"
    mkntfs -F -Q -q -s 512 -c 4096 -p 0 -H 255 -S 63 -L VEMBENCH "$IMG" >/dev/null 2>&1
    LOOP=$(losetup -f --show "$IMG")
    ntfs-3g "$LOOP" "$MNT"
    # Files are written from a source tree in one copy: far fewer FUSE round
    # trips than one process per file.
    local src=$WORK/src
    write_tree "$src" 'd%03d' 'file-%06d.txt'
    cp -r "$src/." "$MNT/"
    find "$MNT" -name 'file-*[05].txt' -delete
    umount "$MNT"
    losetup -d "$LOOP"
    LOOP=""
    rm -rf "$src"
}

[[ -f $IMG ]] || make_image
compare_with_fls "$IMG" -d
