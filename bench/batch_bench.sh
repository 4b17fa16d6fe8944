#!/usr/bin/env bash
# Batch repair speed:
#  1. a folder of FILES damaged and intact files of every kind (the batch
#     fixture's set, copied until FILES is reached), repaired by
#     `repair-file` as one batch run, beside `sha256sum` reading every file
#     of the folder as the read baseline (best of RUNS, warm cache); prints
#     seconds, files per second and the ratio (goal: batch <= 5x the read).
#  2. redundant-copy consensus over 2 GiB of copies (4 x 512 MiB, one of
#     them different), `repair-file --consensus --analyze-only` (hashing
#     only: analysis writes nothing) beside `sha256sum` over the same copies;
#     prints MB/s of both (goal: >= 0.8x sha256sum's MB/s).
#
# Needs python3, bc and the repair media the build makes (build/default/
# fixtures). Usage: batch_bench.sh [REPAIR_FILE] [FILES] [COPY_MIB]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
FILES=${2:-1000}
COPY_MIB=${3:-512}
RUNS=3
FIXTURES=$(cd "$(dirname "$REPAIR_FILE")/.." && pwd)/fixtures

for tool in python3 bc sha256sum; do
    command -v "$tool" >/dev/null || { echo "batch_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "batch_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }
[ -d "$FIXTURES/repair-media" ] && [ -d "$FIXTURES/documents" ] ||
    { echo "batch_bench.sh: no repair media under $FIXTURES (build data_repair_image_tests first)" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vemtra-batch-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

source "$HERE/lib.sh"
before_run() { # each timed run starts from an empty output folder
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "making $FILES files ..." >&2
/usr/bin/python3 "$HERE/../tests/fixtures/make-batch-folder.py" "$FIXTURES/repair-media" "$FIXTURES/documents" \
    "$WORK/set"
per_set=$(find "$WORK/set" -type f | wc -l)
mkdir -p "$WORK/in"
for ((i = 0; i * per_set < FILES; i++)); do cp -r "$WORK/set" "$WORK/in/set$i"; done
count=$(find "$WORK/in" -type f | wc -l)
read_all() { find "$WORK/in" -type f -print0 | xargs -0 sha256sum >/dev/null; }
read_all

ours=$(best "$REPAIR_FILE" --out "$WORK/out" "$WORK/in")
theirs=$(best read_all)
"$REPAIR_FILE" --out "$WORK/out" "$WORK/in" | tail -1
echo "batch of $count files: repair-file ${ours} s ($(echo "scale=0; $count / $ours" | bc -l) files/s)," \
     "sha256sum read ${theirs} s, ratio $(ratio "$ours" "$theirs")x (goal: <= 5x)"

echo "making 4 copies of $COPY_MIB MiB ..." >&2
rm -rf "$WORK/in" "$WORK/set" "$WORK/out"
mkdir -p "$WORK/copies"
head -c "$((COPY_MIB * 1048576))" /dev/urandom >"$WORK/copies/big__1.bin"
cp "$WORK/copies/big__1.bin" "$WORK/copies/big__2.bin"
cp "$WORK/copies/big__1.bin" "$WORK/copies/big__3.bin"
cp "$WORK/copies/big__1.bin" "$WORK/copies/big__4.bin"
printf 'X' | dd of="$WORK/copies/big__4.bin" bs=1 seek=12345 conv=notrunc status=none
cat "$WORK/copies"/* >/dev/null
mb=$(echo "4 * $COPY_MIB * 1048576 / 1000000" | bc -l)
ours=$(best "$REPAIR_FILE" --consensus --analyze-only "$WORK/copies")
theirs=$(best sha256sum "$WORK/copies"/big__1.bin "$WORK/copies"/big__2.bin "$WORK/copies"/big__3.bin \
    "$WORK/copies"/big__4.bin)
"$REPAIR_FILE" --consensus --analyze-only "$WORK/copies" | head -1
ours_rate=$(echo "scale=0; $mb / $ours" | bc -l)
theirs_rate=$(echo "scale=0; $mb / $theirs" | bc -l)
echo "consensus over $(printf '%.0f' "$mb") MB: repair-file ${ours} s (${ours_rate} MB/s)," \
     "sha256sum ${theirs} s (${theirs_rate} MB/s), ratio $(ratio "$ours_rate" "$theirs_rate")x (goal: >= 0.8x)"
