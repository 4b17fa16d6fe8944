#!/usr/bin/env bash
# Peak memory and time of repairs whose input takes far more memory than the
# file's size shows, each run by `repair-file` under GNU time:
#   - docx-cut:   a DOCX whose word/document.xml inflates to 256 MiB (a
#                 highly compressible text of paragraphs), cut at four fifths,
#                 so its central directory and the end of the part are gone;
#   - zeros.EXT:  a sparse file of 3 GiB of zeros named .mp4, and the same
#                 named as the other formats the repair routes (.mov, .mkv,
#                 .avi, .wav, .mp3, .flac, .ogg, .m4a, .gif, .jpg, .docx).
# Prints, for each, the outcome, the first words of the reason, wall time,
# peak RSS and whether it is under the goal of 512 MB; then the table of
# photo_header_damage.py (every header byte of BMP, TIFF and GIF pictures
# damaged, with peak RSS and output size). It reports and never fails on a
# figure.
#
# Everything is made in BUILD/bench-work-memory and removed on exit (the
# sparse files take no room; the DOCX about a megabyte). Run by hand, not in
# CI. Needs python3 and GNU time.
# Usage: repair_memory_bench.sh [REPAIR_FILE] [GIB] [XML_MIB]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
GIB=${2:-3}
XML_MIB=${3:-256}
GOAL_KB=$((512 * 1000))

for tool in /usr/bin/python3 /usr/bin/time; do
    [ -x "$tool" ] || { echo "repair_memory_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "repair_memory_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }
BUILD=$(cd "$(dirname "$REPAIR_FILE")/.." && pwd)
WORK=$BUILD/bench-work-memory
rm -rf "$WORK"
mkdir -p "$WORK/in" "$WORK/out"
trap 'rm -rf "$WORK"' EXIT

source "$HERE/lib.sh"

echo "making the inputs ..." >&2
# The part is written a paragraph block at a time: the generator never holds it whole.
/usr/bin/python3 - "$WORK/in/whole.docx" "$XML_MIB" <<'PY'
import sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml',
               '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
               '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
               '<Default Extension="xml" ContentType="application/xml"/>'
               '<Override PartName="/word/document.xml" ContentType="application/'
               'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr('_rels/.rels',
               '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
               '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
               'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    info = zipfile.ZipInfo('word/document.xml', date_time=(2024, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, 'w', force_zip64=True) as part:
        part.write(('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document %s><w:body>' % W).encode())
        block = ''.join('<w:p><w:r><w:t>Paragraph %d of a long report.</w:t></w:r></w:p>' % i
                        for i in range(2000)).encode()
        for _ in range(mib * (1 << 20) // len(block)):
            part.write(block)
        part.write(b'</w:body></w:document>')
PY
size=$(stat -c %s "$WORK/in/whole.docx")
head -c $((size * 4 / 5)) "$WORK/in/whole.docx" >"$WORK/in/docx-cut.docx"
rm "$WORK/in/whole.docx"
for ext in mp4 mov mkv avi wav mp3 flac ogg m4a gif jpg docx; do
    truncate -s "${GIB}G" "$WORK/in/zeros.$ext"
done

printf '%-14s %8s  %-10s %9s %10s %5s  %s\n' case MB outcome seconds "peak KiB" goal reason
for input in "$WORK"/in/docx-cut.docx "$WORK"/in/zeros.*; do
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    read -r seconds peak _ < <(timed "$WORK/run.log" "$REPAIR_FILE" --out "$WORK/out" "$input")
    outcome=$(cut -f1 "$WORK/run.log.out" | head -1)
    reason=$(sed -n 's/^repair-file: [^:]*: //p' "$WORK/run.log.err" | head -1 | cut -c1-60)
    goal=yes
    [ "${peak:-0}" -lt "$GOAL_KB" ] || goal=NO
    printf '%-14s %8.0f  %-10s %9s %10s %5s  %s\n' "$(basename "$input")" "$(($(stat -c %s "$input") / 1000000))" \
        "${outcome:-?}" "$seconds" "$peak" "$goal" "${reason:--}"
done
echo "goal: peak RSS under 512 MB for every input, whatever it inflates to or however large it is"

# Header-byte damages, picture by picture: a field read from a damaged header
# never sizes the memory or the output.
echo
echo "photo header-byte damages (BMP, TIFF, GIF):"
/usr/bin/python3 "$HERE/photo_header_damage.py" "$REPAIR_FILE" "$WORK/photo-headers"
