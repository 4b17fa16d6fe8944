#!/usr/bin/env bash
# Photo repair speed and memory:
#  1. 1,000 PNGs whose IHDR checksum is flipped, repaired by `repair-file`
#     beside `pngfix` writing corrected copies of the same files (best of
#     RUNS, warm cache); prints both times and their ratio (goal <= 1.0x).
#  2. One 8000x8000 RGB PNG cut inside its IDAT data, repaired (the cut
#     stream is decoded, missing rows filled, the image compressed anew);
#     prints seconds and peak memory against the raw image size
#     (goal: peak <= 4x).
#
# Needs ImageMagick, pngfix (libpng-tools) and GNU time.
# Usage: photo_repair_bench.sh [REPAIR_FILE] [FILES]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
FILES=${2:-1000}
RUNS=3
SIDE=8000

for tool in convert pngfix /usr/bin/time python3; do
    command -v "$tool" >/dev/null || { echo "photo_repair_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "photo_repair_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vemtra-repair-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in" "$WORK/ours" "$WORK/peer"

echo "making $FILES damaged PNGs ..." >&2
convert -seed 3 -size 400x300 plasma: -depth 8 -strip "$WORK/base.png"
# Flip the last byte of the IHDR checksum (bytes 29..32 of the file).
/usr/bin/python3 - "$WORK/base.png" "$WORK/in" "$FILES" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[32] ^= 0xFF
for i in range(int(sys.argv[3])):
    open(f"{sys.argv[2]}/p{i:04d}.png", "wb").write(data)
PY
cat "$WORK"/in/* >/dev/null

source "$HERE/lib.sh"
before_run() { # each timed run starts from an empty output folder
    rm -rf "$WORK/ours" "$WORK/peer" && mkdir -p "$WORK/ours" "$WORK/peer"
}

# pngfix puts its prefix in front of the name as given: run it inside the folder.
peer() { (cd "$WORK/in" && pngfix --prefix="$WORK/peer/" ./*.png); }
ours=$(best "$REPAIR_FILE" --out "$WORK/ours" "$WORK/in")
theirs=$(best peer)
peer >/dev/null 2>&1 || true
"$REPAIR_FILE" --out "$WORK/ours" "$WORK/in" >/dev/null || true
repaired=$(find "$WORK/ours" -name '*_repaired.png' | wc -l)
fixed=$(find "$WORK/peer" -name '*.png' | wc -l)
echo "damaged PNGs: $FILES; repaired by repair-file: $repaired; written by pngfix: $fixed"
echo "repair-file:  ${ours} s"
echo "pngfix:       ${theirs} s"
echo "ratio: $(echo "scale=2; $ours / $theirs" | bc -l)x (goal: <= 1.0x)"

echo "making one ${SIDE}x${SIDE} RGB PNG ..." >&2
convert -size "${SIDE}x${SIDE}" gradient:red-blue -depth 8 -strip "$WORK/big.png"
size=$(stat -c %s "$WORK/big.png")
head -c $((size * 6 / 10)) "$WORK/big.png" >"$WORK/big-cut.png"
rm -f "$WORK/big.png"
# A cut image comes back "partial" (exit status 1); time then notes the status
# on a line of its own before the figures.
/usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$REPAIR_FILE" --out "$WORK/ours" "$WORK/big-cut.png" >/dev/null || true
read -r seconds peak_kib < <(tail -n 1 "$WORK/time.txt")
raw=$((SIDE * (SIDE * 3 + 1)))
echo "cut ${SIDE}x${SIDE} PNG: ${seconds} s, peak $((peak_kib / 1024)) MiB, raw image $((raw / 1048576)) MiB," \
     "peak/raw $(echo "scale=2; $peak_kib * 1024 / $raw" | bc -l)x (goal: <= 4x)"
