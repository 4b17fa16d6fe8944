#!/usr/bin/env bash
# Document repair speed:
#  1. A ~200 MB PDF of 10,000 pages that lost its cross-reference table
#     (trailer kept, startxref pointing nowhere), repaired by `repair-file`
#     beside `qpdf` rewriting it (qpdf rebuilds the table by scanning).
#  2. A ZIP of 20,000 members without its central directory, repaired by
#     `repair-file` beside `zip -FF`.
#  3. An intact ~3 GiB PDF of OBJSTM_PAGES pages (150,000 unless set; 0 skips
#     it) whose tree and pages are kept in object streams behind a
#     cross-reference stream, as most producers write them: analysed and
#     "repaired" (both answer unchanged) beside `qpdf --check`, wall time and
#     peak RSS of each (goal: ours under 512 MB).
# Prints both times, the ratio (goal <= 1.0x each) and repair-file's peak
# memory against the file size.
#
# Needs qpdf, zip, unzip, python3 and GNU time.
# Usage: [OBJSTM_PAGES=N] document_repair_bench.sh [REPAIR_FILE]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
PAGES=10000
MEMBERS=20000
OBJSTM_PAGES=${OBJSTM_PAGES:-150000}

for tool in qpdf zip unzip /usr/bin/python3 /usr/bin/time bc; do
    command -v "$tool" >/dev/null || { echo "document_repair_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "document_repair_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vemtra-document-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "making a PDF of $PAGES pages and a ZIP of $MEMBERS members ..." >&2
/usr/bin/python3 "$HERE/document_media.py" "$WORK" "$PAGES" "$MEMBERS"

timed() { # output-file command...: wall seconds
    local start
    rm -f "$1"
    shift
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    echo "$(date +%s.%N) - $start" | bc -l
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

cat "$WORK/big.pdf" "$WORK/cut.zip" >/dev/null
pdf_size=$(stat -c %s "$WORK/big.pdf")
ours=$(timed "$WORK/big_repaired.pdf" "$REPAIR_FILE" --overwrite --out "$WORK" "$WORK/big.pdf")
theirs=$(timed "$WORK/qpdf.pdf" qpdf "$WORK/big.pdf" "$WORK/qpdf.pdf")
checked=$(qpdf --check "$WORK/big_repaired.pdf" >/dev/null 2>&1 && echo passes || echo fails)
peer_checked=$(qpdf --check "$WORK/qpdf.pdf" >/dev/null 2>&1 && echo passes || echo fails)
/usr/bin/time -f '%M' -o "$WORK/peak.txt" "$REPAIR_FILE" --overwrite --out "$WORK" "$WORK/big.pdf" >/dev/null
printf 'PDF %d MB, %d pages, no xref: repair-file %.2f s (qpdf --check %s, peak %.2fx the file), qpdf %.2f s (its output %s), ratio %sx (goal <= 1.0x)\n' \
    $((pdf_size / 1000000)) "$PAGES" "$ours" "$checked" "$(echo "$(cat "$WORK/peak.txt") * 1024 / $pdf_size" | bc -l)" \
    "$theirs" "$peer_checked" "$(ratio "$ours" "$theirs")"
rm -f "$WORK/big.pdf" "$WORK/big_repaired.pdf" "$WORK/qpdf.pdf"

ours=$(timed "$WORK/cut_repaired.zip" "$REPAIR_FILE" --overwrite --out "$WORK" "$WORK/cut.zip")
# zip -FF asks whether the archive is on one disk.
theirs=$(timed "$WORK/ff.zip" sh -c 'yes | zip -FF "$1" --out "$2"' sh "$WORK/cut.zip" "$WORK/ff.zip")
checked=$(unzip -tq "$WORK/cut_repaired.zip" >/dev/null 2>&1 && echo passes || echo fails)
printf 'ZIP of %d members, no central directory: repair-file %.2f s (unzip -t %s), zip -FF %.2f s, ratio %sx (goal <= 1.0x)\n' \
    "$MEMBERS" "$ours" "$checked" "$theirs" "$(ratio "$ours" "$theirs")"

[ "$OBJSTM_PAGES" -gt 0 ] || exit 0
echo "making an intact PDF of $OBJSTM_PAGES pages in object streams ..." >&2
rm -f "$WORK/cut.zip" "$WORK/cut_repaired.zip" "$WORK/ff.zip"
/usr/bin/python3 "$HERE/object_stream_pdf.py" "$WORK/objstm.pdf" "$OBJSTM_PAGES" 21400
cat "$WORK/objstm.pdf" >/dev/null
measured() { # label command...: one line of outcome, wall time and peak RSS under GNU time -v
    local label=$1
    shift
    /usr/bin/time -v -o "$WORK/time.txt" "$@" >"$WORK/run.txt" 2>&1 || true
    printf '  %-18s %-10s %8s s %8d MB\n' "$label" "$(head -1 "$WORK/run.txt" | cut -f1)" \
        "$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt" |
            awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')" \
        "$(( $(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$WORK/time.txt") / 1000 ))"
}
printf 'PDF %d MB, %d pages in object streams (goal: ours < 512 MB):\n' \
    $(($(stat -c %s "$WORK/objstm.pdf") / 1000000)) "$OBJSTM_PAGES"
measured "analysis" "$REPAIR_FILE" --analyze-only "$WORK/objstm.pdf"
mkdir -p "$WORK/out"
measured "repair" "$REPAIR_FILE" --overwrite --out "$WORK/out" "$WORK/objstm.pdf"
measured "qpdf --check" sh -c 'qpdf --check "$1" >/dev/null 2>&1 && echo clean || echo problems' sh "$WORK/objstm.pdf"
