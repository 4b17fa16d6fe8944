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
# peak RSS and whether it is under the goal of 512 MB.
# A second table holds header-byte damages of photos, whose size fields a
# repair must not believe past what the file holds: every byte of a 2400x1600
# PNG's IHDR (each wiped, set to FF and with every bit turned; its CRC kept
# and computed anew over the damage) and the frame, scan and table headers
# of a JPEG of the same size (every byte of SOF and SOS, the first five of
# each DQT and DHT segment and every ninth after). One row per format: the
# cases, their outcomes, the largest peak RSS and output beside the input.
# It reports and never fails on a figure.
# Then a table of header-byte damages of every audio format: short files
# made by ffmpeg (WAV of PCM with a LIST chunk, WAV of extensible floats
# with a fact chunk, ADTS, FLAC, Ogg Vorbis, MP3 with an ID3v2 tag), each
# byte of their headers (RIFF and every chunk header and the format chunk;
# the first and a middle ADTS frame header; STREAMINFO; the first Ogg page
# header; the ID3v2 header and the first frame header) set to 0x00, to 0xFF
# and to its complement, one repair each: per format the cases, the
# outcomes, the largest peak RSS and the largest output against the
# original's size. It reports and never fails on a figure.
# Last, the table of photo_header_damage.py (every header byte of BMP, TIFF
# and GIF pictures damaged, with peak RSS and output size).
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

for tool in /usr/bin/python3 /usr/bin/time "$(command -v convert)" "$(command -v cjpeg)"; do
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

echo "making the photos for header damages ..." >&2
mkdir -p "$WORK/photo"
convert -seed 7 -size 2400x1600 plasma:red-blue -define png:color-type=2 "$WORK/photo/photo.png"
convert "$WORK/photo/photo.png" ppm:- | cjpeg -quality 88 >"$WORK/photo/photo.jpg"
# Writes each damaged copy as NAME.N.EXT into the damage folder, one case a line on stdout.
/usr/bin/python3 - "$WORK/photo" <<'PY'
import os, struct, sys, zlib
folder = sys.argv[1]
out = os.path.join(folder, "damaged")
os.makedirs(out, exist_ok=True)
def values(b):
    return sorted({0, 0xFF, b ^ 0xFF} - {b})
png = open(os.path.join(folder, "photo.png"), "rb").read()
n = 0
for at in range(16, 29):
    for v in values(png[at]):
        for recompute in (False, True):
            d = bytearray(png)
            d[at] = v
            if recompute:
                d[29:33] = struct.pack(">I", zlib.crc32(bytes(d[12:29])))
            open(os.path.join(out, "png.%d.png" % n), "wb").write(d)
            n += 1
jpg = open(os.path.join(folder, "photo.jpg"), "rb").read()
places, at = [], 2
while at + 4 <= len(jpg) and jpg[at] == 0xFF:
    code, size = jpg[at + 1], 2 + (jpg[at + 2] << 8 | jpg[at + 3])
    if code in (0xC0, 0xC2, 0xDA):
        places += range(at + 2, at + size)
    elif code in (0xDB, 0xC4):
        places += [p for p in range(at + 2, at + size) if p < at + 7 or (p - at) % 9 == 0]
    if code == 0xDA:
        break
    at += size
n = 0
for at in places:
    for v in values(jpg[at]):
        d = bytearray(jpg)
        d[at] = v
        open(os.path.join(out, "jpg.%d.jpg" % n), "wb").write(d)
        n += 1
PY

echo
echo "header-byte damages (photos)"
printf '%-6s %6s %9s %8s %10s %9s %10s %10s %5s  %s\n' format cases repaired partial unchanged failed "peak KiB" "out/in" goal worst
for format in png jpg; do
    cases=0 repaired=0 partial=0 unchanged=0 failed=0 peakMax=0 ratioMax=0 worst=-
    original=$(stat -c %s "$WORK/photo/photo.$format")
    for input in "$WORK"/photo/damaged/"$format".*."$format"; do
        rm -rf "$WORK/out" && mkdir -p "$WORK/out"
        read -r _ peak _ < <(timed "$WORK/run.log" "$REPAIR_FILE" --out "$WORK/out" "$input")
        outcome=$(cut -f1 "$WORK/run.log.out" | head -1)
        cases=$((cases + 1))
        case "$outcome" in
        repaired) repaired=$((repaired + 1)) ;;
        partial) partial=$((partial + 1)) ;;
        unchanged) unchanged=$((unchanged + 1)) ;;
        *) failed=$((failed + 1)) ;;
        esac
        written=$(find "$WORK/out" -type f -printf '%s\n' | sort -n | tail -1)
        ratio=$(( ${written:-0} * 100 / original ))
        [ "$ratio" -le "$ratioMax" ] || ratioMax=$ratio
        if [ "${peak:-0}" -gt "$peakMax" ]; then
            peakMax=${peak:-0}
            worst=$(basename "$input")
        fi
    done
    goal=yes
    [ "$peakMax" -lt "$GOAL_KB" ] || goal=NO
    printf '%-6s %6s %9s %8s %10s %9s %10s %9s%% %5s  %s\n' "$format" "$cases" "$repaired" "$partial" "$unchanged" \
        "$failed" "$peakMax" "$ratioMax" "$goal" "$worst"
done
echo "goal: peak RSS under 512 MB for every damaged header, and no output larger than its format lets the file's own data fill"
echo
echo "making the audio header damages ..." >&2
AUDIO=$WORK/audio
mkdir -p "$AUDIO/made"
tone() { ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=523:sample_rate=22050:duration=0.5" \
    -fflags +bitexact "$@"; }
tone -c:a pcm_s16le -ac 2 -metadata title=Tone "$AUDIO/made/pcm-list.wav"
tone -c:a pcm_f32le -ac 2 "$AUDIO/made/float-fact.wav"
tone -c:a aac "$AUDIO/made/tone.aac"
tone -c:a flac "$AUDIO/made/tone.flac"
tone -c:a libvorbis "$AUDIO/made/tone.ogg"
tone -c:a libmp3lame -id3v2_version 3 -metadata title=Tone "$AUDIO/made/tone.mp3"
/usr/bin/python3 - "$AUDIO" <<'PY'
import os, struct, sys
root = sys.argv[1]

def wav(b):
    spans, p = [(0, 12)], 12
    while p + 8 <= len(b):
        n = struct.unpack('<I', b[p + 4:p + 8])[0]
        spans.append((p, 8))
        if b[p:p + 4] == b'fmt ':
            spans.append((p + 8, n))
        p += 8 + n + (n & 1)
    return spans

def adts(b):
    frames, p = [], 0
    while p + 7 <= len(b) and b[p] == 0xFF:
        frames.append(p)
        p += (b[p + 3] & 3) << 11 | b[p + 4] << 3 | b[p + 5] >> 5
    return [(0, 7), (frames[len(frames) // 2], 7)]

def mp3(b):
    tag = 10 + (b[6] << 21 | b[7] << 14 | b[8] << 7 | b[9]) if b[:3] == b'ID3' else 0
    return [(0, 10), (tag, 4)]

spans = {'wav': wav, 'aac': adts, 'flac': lambda b: [(0, 4 + 4 + 34)], 'ogg': lambda b: [(0, 27)], 'mp3': mp3}
for name in sorted(os.listdir(root + '/made')):
    b = open(root + '/made/' + name, 'rb').read()
    ext = name.rsplit('.', 1)[1]
    os.makedirs(root + '/cases/' + name)
    for start, count in spans[ext](b):
        for at in range(start, min(start + count, len(b))):
            for value in {0x00, 0xFF, b[at] ^ 0xFF} - {b[at]}:
                d = bytearray(b)
                d[at] = value
                open('%s/cases/%s/%d-%02x.%s' % (root, name, at, value, ext), 'wb').write(d)
PY
printf '%-16s %6s %9s %8s %10s %10s %12s %5s\n' format cases repaired partial unchanged failed "peak KiB" goal
for folder in "$AUDIO"/cases/*; do
    made=$(basename "$folder")
    original=$(stat -c %s "$AUDIO/made/$made")
    declare -A count=([repaired]=0 [partial]=0 [unchanged]=0 [failed]=0)
    cases=0 worst=0 largest=0
    for input in "$folder"/*; do
        rm -rf "$WORK/out" && mkdir -p "$WORK/out"
        read -r _ peak _ < <(timed "$WORK/run.log" "$REPAIR_FILE" --out "$WORK/out" "$input")
        outcome=$(cut -f1 "$WORK/run.log.out" | head -1)
        count[$outcome]=$((${count[$outcome]:-0} + 1))
        cases=$((cases + 1))
        [ "${peak:-0}" -le "$worst" ] || worst=$peak
        for output in "$WORK"/out/*; do
            [ -f "$output" ] || continue
            size=$(stat -c %s "$output")
            [ "$size" -le "$largest" ] || largest=$size
        done
    done
    goal=yes
    [ "$worst" -lt "$GOAL_KB" ] && [ "$largest" -le $((original + 64)) ] || goal=NO
    printf '%-16s %6d %9d %8d %10d %10d %12s %5s  largest output %d of %d bytes\n' "$made" "$cases" \
        "${count[repaired]}" "${count[partial]}" "${count[unchanged]}" "${count[failed]}" "$worst" "$goal" \
        "$largest" "$original"
    unset count
done
echo "goal: peak RSS under 512 MB and no output larger than the original (64 bytes of headers aside)"
# Header-byte damages, picture by picture: a field read from a damaged header
# never sizes the memory or the output.
echo
echo "photo header-byte damages (BMP, TIFF, GIF):"
/usr/bin/python3 "$HERE/photo_header_damage.py" "$REPAIR_FILE" "$WORK/photo-headers"
