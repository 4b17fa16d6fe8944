#!/usr/bin/env bash
# Previews and saving of repair outputs beside the tools a user would reach
# for (best of RUNS, warm cache; each figure is the driver's own timing of the
# step, without the repair run before it):
#  1. the preview of a ~1 GiB MP4 output beside `cp` of it, goal <= 1.2x (the
#     preview shares the output's data by a hard link where it can);
#  2. the preview of a 30-page PDF (24 page images) beside
#     `pdftoppm -png -scale-to-x 1100 -scale-to-y -1 -l 24`, goal <= 1.5x;
#  3. the text preview of a DOCX of 100,000 paragraphs beside `docx2txt`,
#     goal <= 1x;
#  4. saving the ~1 GiB output beside `cp`, goal <= 1.1x.
#
# The MP4 is made once into BUILD/bench-media (shared with the other repair
# benchmarks); the documents are made in a scratch folder. Nothing is written
# into the repository. Needs ffmpeg (libx264, aac), pdftoppm, docx2txt and bc.
# Usage: repair_outputs_bench.sh [BENCH_DIR] [MIB]
#   BENCH_DIR  folder holding repair-drive (default build/default/bench)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BENCH=${1:-$HERE/../build/default/bench}
MIB=${2:-1024}
RUNS=3
DRIVE=$BENCH/repair-drive

for tool in ffmpeg pdftoppm docx2txt bc; do
    command -v "$tool" >/dev/null || { echo "repair_outputs_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$DRIVE" ] || { echo "repair_outputs_bench.sh: no repair-drive in $BENCH" >&2; exit 2; }
BUILD=$(cd "$BENCH/.." && pwd)
MEDIA=$BUILD/bench-media
WORK=$(mktemp -d /tmp/vemtra-repair-outputs-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$MEDIA"
# The driver's session folders go to a cache of their own, on the same file
# system as the copies made by cp.
export XDG_CACHE_HOME=$WORK/cache

source "$HERE/lib.sh"

ratio() { echo "scale=2; $1 / $2" | bc -l; }

# step_best NAME DRIVER-ARGS...: the best of RUNS driver timings of the step
# NAME ("preview 0", "save"), in seconds.
step_best() {
    local name=$1 best="" t r
    shift
    for ((r = 0; r < RUNS; r++)); do
        rm -rf "$WORK/saved" && mkdir -p "$WORK/saved"
        t=$("$DRIVE" --timing "$@" 2>&1 >/dev/null |
            awk -F'\t' -v step="$name" '$1 == "timing" && $2 == step { split($3, v, " "); printf "%.3f", v[1] / 1000 }')
        [ -n "$t" ] || { echo "repair_outputs_bench.sh: the driver gave no timing for $name" >&2; exit 1; }
        if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
    done
    printf '%.3f' "$best"
}

before_run() { rm -f "$WORK/copy"; }

big=$(looped_media "$MEDIA/outputs-${MIB}m.mp4" mp4 -c:v libx264 -preset ultrafast -b:v 50M -maxrate 50M \
    -bufsize 10M -pix_fmt yuv420p -c:a aac -b:a 128k)
cat "$big" >/dev/null
size_mib=$(($(stat -c %s "$big") / 1048576))

ours=$(step_best "preview 0" --preview 0 "$big")
theirs=$(best cp "$big" "$WORK/copy")
echo "mp4 preview (${size_mib} MiB): repair-drive ${ours}s, cp ${theirs}s, ratio $(ratio "$ours" "$theirs")x (goal <= 1.2x)"

ours=$(step_best "save" --save-to "$WORK/saved" --save-index 0 "$big")
theirs=$(best cp "$big" "$WORK/copy")
echo "mp4 save (${size_mib} MiB): repair-drive ${ours}s, cp ${theirs}s, ratio $(ratio "$ours" "$theirs")x (goal <= 1.1x)"
unset -f before_run

/usr/bin/python3 "$HERE/../tests/fixtures/make-repair-outputs.py" "$WORK/documents" >/dev/null
pdf=$WORK/documents/thirty.pdf
ours=$(step_best "preview 0" --preview 0 "$pdf")
theirs=$(best pdftoppm -png -scale-to-x 1100 -scale-to-y -1 -l 24 "$pdf" "$WORK/page")
echo "pdf preview (24 of 30 pages): repair-drive ${ours}s, pdftoppm ${theirs}s, ratio $(ratio "$ours" "$theirs")x (goal <= 1.5x)"

docx=$WORK/paragraphs.docx
/usr/bin/python3 - "$docx" <<'PY'
import sys, zipfile
ns = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
# Short paragraphs, so the body part stays below the preview's 8 MiB a part.
body = "".join(f"<w:p><w:r><w:t>Paragraph {n} of the document.</w:t></w:r></w:p>" for n in range(100000))
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
    archive.writestr("word/document.xml", f'<?xml version="1.0"?><w:document {ns}><w:body>{body}</w:body></w:document>')
PY
chars=$("$DRIVE" --preview 0 "$docx" 2>/dev/null | awk -F'\t' '$1 == "preview" { print $7 }')
[ "${chars:-0}" -gt 0 ] || { echo "repair_outputs_bench.sh: the DOCX preview has no text" >&2; exit 1; }
ours=$(step_best "preview 0" --preview 0 "$docx")
theirs=$(best docx2txt "$docx" "$WORK/paragraphs.txt")
echo "docx text (100,000 paragraphs): repair-drive ${ours}s, docx2txt ${theirs}s, ratio $(ratio "$ours" "$theirs")x (goal <= 1x)"
