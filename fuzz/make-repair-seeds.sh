#!/usr/bin/env bash
# Writes the seeds of the repair fuzz targets that stand for faults once
# found: interlaced PNGs at 1, 8 and 16 bits, PNGs with no image left, a PNG
# whose chunk header was lost mid-file, PNGs whose palette or header fails its
# CRC, an animated PNG cut in a frame, a cut FLAC and WAV, an Ogg without its
# first page and one with a byte changed in its audio page, an MP4 whose moov
# was moved
# behind its media data without its offsets, a fragmented MP4 whole and with
# bytes lost inside its first mdat, one with MP3 sound and a placeholder index
# entry, a recording with a delayed picture track cut short, a NEF-like TIFF whose preview
# the directories name, HEIC brands, UTF-16 text, arithmetic-coded and cut
# progressive JPEGs, a JPEG frame of 65535 x 65535, a JPEG header before
# nothing but zeros, a JPEG whose header was zeroed in place, PDFs whose
# /Length lies or claims 2^63 bytes, PDF page
# trees (a loop, nested nodes with Flate and inline-image content, one page
# named two hundred times, trees in object streams), MPEG-1 and MPEG-2 program streams cut inside a
# picture and before their first one, a Matroska header without a Segment and
# an MXF cut before its footer, ZIPs of Deflate64 and LZMA members (one claiming
# a 4 GiB dictionary), and a workbook's compound
# file whole, cut and with a stream's chain broken, and BMPs whose fields
# contradict each other (a gap before the pixels and a damaged offset, a
# colour profile past the end, colours used below the pixels' indexes,
# masks or rows another compression names). Each is a few kilobytes
# at most; the script is kept so that they can be made again.
#   make-repair-seeds.sh [CORPUS_DIR]   (default: fuzz/corpus beside it)
set -euo pipefail
corpus=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "$corpus"/{repair_png_chunks,repair_audio,repair_mp4_atoms,repair_tiff_raw,repair_detect}
mkdir -p "$corpus"/{repair_photo_markers,repair_pdf_objects,repair_stream_containers,repair_zip_records}
mkdir -p "$corpus"/{repair_ole_sectors,repair_jpeg_sample}

convert -seed 3 -size 12x9 plasma:red-blue -depth 8 -interlace PNG -strip png8.png
convert png8.png -colorspace Gray -monochrome -depth 1 -interlace PNG -strip png1.png
convert png8.png -depth 16 -interlace PNG -strip PNG48:png16.png
/usr/bin/python3 - "$corpus/repair_png_chunks" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
for depth in ("1", "8", "16"):
    data = open(f"png{depth}.png", "rb").read()
    open(f"{out}/interlaced-{depth}.png", "wb").write(data)
    open(f"{out}/interlaced-{depth}-cut.png", "wb").write(data[: len(data) * 2 // 3])
data = open("png8.png", "rb").read()
open(f"{out}/header-only.png", "wb").write(data[:33])
def with_size(w, h):
    ihdr = struct.pack(">II", w, h) + data[24:29]
    chunk = b"IHDR" + ihdr
    return data[:8] + struct.pack(">I", 13) + chunk + struct.pack(">I", zlib.crc32(chunk)) + data[33:]
open(f"{out}/zero-width.png", "wb").write(with_size(0, 9))
open(f"{out}/huge.png", "wb").write(with_size(0x80000000, 0x80000000))
# The image data in three chunks, the middle one's header lost.
pos, idat, rest = 8, b"", []
while pos + 12 <= len(data):
    n, t = struct.unpack(">I4s", data[pos:pos + 8])
    (rest.append((t, data[pos + 8:pos + 8 + n])) if t != b"IDAT" else None)
    idat += data[pos + 8:pos + 8 + n] if t == b"IDAT" else b""
    pos += n + 12
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
third = len(idat) // 3 + 1
body = b"".join(chunk(b"IDAT", idat[i:i + third]) for i in range(0, len(idat), third))
split = data[:8] + b"".join(chunk(t, d) for t, d in rest if t != b"IEND") + body + chunk(b"IEND", b"")
middle = split.find(b"IDAT", split.find(b"IDAT") + 4) - 4
open(f"{out}/lost-chunk-header.png", "wb").write(split[:middle] + bytes(8) + split[middle + 8:])
PY
# A palette whose bytes no longer match its CRC, and a header whose CRC fails
# in a file cut inside its image data: neither is proven, both keep their CRC.
convert png8.png -colors 16 -type palette -strip palette.png
/usr/bin/python3 - "$corpus/repair_png_chunks" <<'PY'
import sys
out = sys.argv[1]
palette = bytearray(open("palette.png", "rb").read())
palette[palette.find(b"PLTE") + 8] ^= 0xFF
open(f"{out}/palette-crc.png", "wb").write(palette)
data = bytearray(open("png8.png", "rb").read())
data[29] ^= 0xFF
open(f"{out}/header-crc-cut.png", "wb").write(data[: len(data) * 2 // 3])
PY
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=8x6:rate=3:duration=1" -plays 0 -fflags +bitexact -f apng anim.png
/usr/bin/python3 - "$corpus/repair_png_chunks" <<'PY'
import sys
anim = open("anim.png", "rb").read()
open(f"{sys.argv[1]}/animation-cut.png", "wb").write(anim[: len(anim) * 4 // 5])
PY

ff() { ffmpeg -nostdin -v error -y "$@"; }
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.3")
ff "${tone[@]}" -fflags +bitexact tone.flac
ff "${tone[@]}" -fflags +bitexact tone.wav
ff "${tone[@]}" -c:a libvorbis -fflags +bitexact tone.ogg
/usr/bin/python3 - "$corpus/repair_audio" <<'PY'
import sys
out = sys.argv[1]
flac = open("tone.flac", "rb").read()
open(f"{out}/flac-cut", "wb").write(flac[: len(flac) * 3 // 5])
wav = open("tone.wav", "rb").read()
open(f"{out}/wav-cut-odd", "wb").write(wav[: len(wav) // 2 + 1])
ogg = open("tone.ogg", "rb").read()
second = ogg.find(b"OggS", 1)
open(f"{out}/ogg-no-first-page", "wb").write(ogg[second:])
bad = bytearray(ogg)
third = ogg.find(b"OggS", second + 1)
bad[third + 30] ^= 0x5A
open(f"{out}/ogg-bad-page", "wb").write(bytes(bad))
# the last byte of the audio page: its header and packet starts still fit
flipped = bytearray(ogg)
flipped[-1] ^= 0x10
open(f"{out}/ogg-audio-byte-flipped", "wb").write(bytes(flipped))
PY

ff -f lavfi -i "testsrc=size=32x24:rate=5:duration=1" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -movflags +faststart -fflags +bitexact -flags +bitexact fast.mp4
/usr/bin/python3 - "$corpus/repair_mp4_atoms" <<'PY'
import struct, sys
out = sys.argv[1]
b = open("fast.mp4", "rb").read()
atoms, pos = {}, 0
while pos + 8 <= len(b):
    n, t = struct.unpack(">I4s", b[pos:pos + 8])
    atoms[t] = (pos, n)
    pos += n
(mp, mn), (dp, dn) = atoms[b"moov"], atoms[b"mdat"]
open(f"{out}/moov-moved-stale", "wb").write(b[:mp] + b[mp + mn:dp + dn] + b[mp:mp + mn])
open(f"{out}/moov-lost", "wb").write(b[:mp] + b[mp + mn:])
PY
ff -f lavfi -i "testsrc=size=32x24:rate=5:duration=1" -f lavfi -i "sine=duration=1" -c:v libx264 -preset ultrafast \
    -g 2 -pix_fmt yuv420p -c:a aac -b:a 16k -movflags frag_keyframe+empty_moov -fflags +bitexact -flags +bitexact \
    frag.mp4
/usr/bin/python3 - "$corpus/repair_mp4_atoms" <<'PY'
import sys
out = sys.argv[1]
b = open("frag.mp4", "rb").read()
open(f"{out}/fragmented", "wb").write(b)
mdat = b.find(b"mdat") + 4
open(f"{out}/fragmented-bytes-lost", "wb").write(b[:mdat + 40] + b[mdat + 60:])
PY
# MP3 sound in fragments with a fragment index, its last entry a writer's
# placeholder at offset 0; and a recording whose picture track starts after a
# delay (an empty edit), cut inside its media data.
ff -f lavfi -i "testsrc=size=32x24:rate=5:duration=1" -f lavfi -i "sine=duration=1" -c:v libx264 -preset ultrafast \
    -g 2 -pix_fmt yuv420p -c:a libmp3lame -b:a 32k -movflags frag_keyframe+empty_moov -fflags +bitexact \
    -flags +bitexact frag-mp3.mp4
ff -f lavfi -i "testsrc=size=32x24:rate=10:duration=1" -f lavfi -i "sine=duration=1" -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p -c:a aac -b:a 16k -ss 0.25 -movflags +faststart -fflags +bitexact -flags +bitexact delayed.mp4
/usr/bin/python3 - "$corpus/repair_mp4_atoms" <<'PY'
import struct, sys
out = sys.argv[1]
b = bytearray(open("frag-mp3.mp4", "rb").read())
tfra = b.rfind(b"tfra") - 4
wide = b[tfra + 8] == 1
sizes, count = struct.unpack(">II", b[tfra + 16:tfra + 24])
entry = (16 if wide else 8) + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3
last = tfra + 24 + (count - 1) * entry + (8 if wide else 4)
b[last:last + (8 if wide else 4)] = bytes(8 if wide else 4)
open(f"{out}/fragmented-mp3-index-placeholder", "wb").write(bytes(b))
d = open("delayed.mp4", "rb").read()
open(f"{out}/delayed-cut", "wb").write(d[: len(d) // 2])
PY

convert -size 16x12 xc:gray -quality 80 preview.jpg
convert -size 4x3 xc:white -quality 80 thumb.jpg
/usr/bin/python3 - "$corpus/repair_tiff_raw" <<'PY'
import struct, sys
out = sys.argv[1]
thumb, preview = open("thumb.jpg", "rb").read(), open("preview.jpg", "rb").read()
# II header, IFD0 naming the thumbnail, one sub-directory naming the preview;
# raw-looking bytes between them. The first byte picks the name (5: .nef).
def ifd(entries, next_ifd=0):
    body = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        body += struct.pack("<HHII", tag, typ, count, value)
    return body + struct.pack("<I", next_ifd)
ifd0_at, sub_at = 8, 8 + 2 + 3 * 12 + 4
thumb_at = sub_at + 2 + 2 * 12 + 4
raw_at = thumb_at + len(thumb)
preview_at = raw_at + 64
ifd0 = ifd([(0x014A, 4, 1, sub_at), (0x0201, 4, 1, thumb_at), (0x0202, 4, 1, len(thumb))])
sub = ifd([(0x0201, 4, 1, preview_at), (0x0202, 4, 1, len(preview))])
tiff = b"II*\0" + struct.pack("<I", ifd0_at) + ifd0 + sub + thumb + bytes(range(64)) + preview
open(f"{out}/nef-previews", "wb").write(bytes([5]) + tiff)
PY

printf '\x01\x00\x00\x00\x1cftypheic\x00\x00\x00\x00mif1heicmiaf' >"$corpus/repair_detect/heic-brand"
printf '\x00\xff\xfeV\x00e\x00m\x00\n\x00' >"$corpus/repair_detect/utf16-text"
# Photo seeds start with the byte that picks the name: 0 is ".jpg".
convert -seed 4 -size 16x12 plasma:red-blue -depth 8 ppm:- >tiny.ppm
cjpeg -arithmetic tiny.ppm >arith.jpg
cjpeg -progressive tiny.ppm >progressive.jpg
cjpeg tiny.ppm >baseline.jpg
cjpeg -restart 1 -sample 1x1 tiny.ppm >restart.jpg
/usr/bin/python3 - "$corpus/repair_photo_markers" "$corpus/repair_jpeg_sample" <<'PY'
import sys
out = sys.argv[1]
arith, progressive = open("arith.jpg", "rb").read(), open("progressive.jpg", "rb").read()
restart = open("restart.jpg", "rb").read()
def seed(name, data):
    open(f"{out}/{name}", "wb").write(b"\0" + data)
seed("arithmetic", arith)
seed("progressive-cut", progressive[: len(progressive) * 2 // 3])
sof = progressive.find(b"\xff\xc2")
seed("frame-65535", progressive[: sof + 5] + b"\xff\xff\xff\xff" + progressive[sof + 9 :])
sos = progressive.find(b"\xff\xda")
seed("header-then-zeros", progressive[: sos + 2 + int.from_bytes(progressive[sos + 2 : sos + 4], "big")] + bytes(512))
baseline = open("baseline.jpg", "rb").read()
sos = baseline.find(b"\xff\xda")
scan = sos + 2 + int.from_bytes(baseline[sos + 2 : sos + 4], "big")
seed("header-zeroed", bytes(scan) + baseline[scan:])
# A frame taller than its data, and a restart interval its markers contradict.
sof = baseline.find(b"\xff\xc0")
seed("frame-taller", baseline[: sof + 5] + (200).to_bytes(2, "big") + baseline[sof + 7 :])
dri = restart.find(b"\xff\xdd")
seed("restart-interval-0", restart[: dri + 4] + bytes(2) + restart[dri + 6 :])
# The sample-header target's seeds: two bytes of the sample's length, the
# sample, then the damaged file (its header zeroed, half zeroed, cut away).
def pair(name, sample, damaged):
    open(f"{sys.argv[2]}/{name}", "wb").write(len(sample).to_bytes(2, "big") + sample + damaged)
pair("header-zeroed", baseline, bytes(scan) + baseline[scan:])
pair("header-half-zeroed", baseline, bytes(scan // 2) + baseline[scan // 2 :])
pair("header-cut", baseline, baseline[scan:])
pair("other-encoder", progressive, bytes(scan) + baseline[scan:])
PY
# GIF and BMP seeds (2 is ".gif", 3 is ".bmp"): an interlaced GIF cut inside
# its codes and with codes no table holds, a run-length BMP cut inside its
# runs, one whose width no longer matches its lines and one whose
# compression says none.
convert tiny.ppm -colors 16 -interlace GIF tiny.gif
convert tiny.ppm -colors 16 -type palette -compress RLE BMP3:tiny-rle.bmp
/usr/bin/python3 - "$corpus/repair_photo_markers" <<'PY'
import sys
out = sys.argv[1]
gif, bmp = open("tiny.gif", "rb").read(), open("tiny-rle.bmp", "rb").read()
open(f"{out}/gif-cut", "wb").write(b"\2" + gif[: len(gif) * 2 // 3])
codes = bytearray(gif)
codes[len(gif) // 2 : len(gif) // 2 + 4] = b"\xff" * 4
open(f"{out}/gif-bad-codes", "wb").write(b"\2" + bytes(codes))
open(f"{out}/bmp-rle-cut", "wb").write(b"\3" + bmp[: len(bmp) * 2 // 3])
width = bytearray(bmp)
width[18] ^= 0xFF
open(f"{out}/bmp-rle-width", "wb").write(b"\3" + bytes(width))
plain = bytearray(bmp)
plain[30] = 0
open(f"{out}/bmp-rle-as-rgb", "wb").write(b"\3" + bytes(plain))
PY
# BMPs whose fields contradict each other where a guess goes wrong: a gap
# before the pixels with its offset damaged, rows top down with their
# height damaged, a width the size fields cannot single out, colours used
# below the pixels' indexes, uncompressed rows named run-length, masks under
# no compression, and a version 5 colour profile past the end of the file.
convert tiny.ppm -colors 16 -type palette -compress none BMP3:tiny-4.bmp
convert tiny.ppm -type truecolor BMP3:tiny-24.bmp
convert tiny.ppm -define bmp:subtype=RGB565 BMP:tiny-565.bmp
convert tiny.ppm -type truecolor BMP:tiny-v5.bmp
/usr/bin/python3 - "$corpus/repair_photo_markers" <<'PY'
import struct, sys
out = sys.argv[1]
def seed(name, data):
    open(f"{out}/{name}", "wb").write(b"\3" + bytes(data))
def field(bmp, at, value, fmt="<I"):
    bmp = bytearray(bmp)
    struct.pack_into(fmt, bmp, at, value)
    return bmp
four, rgb = open("tiny-4.bmp", "rb").read(), open("tiny-24.bmp", "rb").read()
offset = struct.unpack_from("<I", rgb, 10)[0]
gap = field(field(rgb[:offset] + bytes(64) + rgb[offset:], 10, offset + 64), 2, len(rgb) + 64)
seed("bmp-gap-offset-0", field(gap, 10, 0))
height = struct.unpack_from("<i", rgb, 22)[0]
row = (len(rgb) - offset) // height
rows = b"".join(rgb[offset + k * row : offset + (k + 1) * row] for k in reversed(range(height)))
topdown = field(rgb[:offset] + rows, 22, -height, "<i")
seed("bmp-topdown-height-1", field(topdown, 22, 1))
seed("bmp-width-1", field(four, 18, 1))
seed("bmp-colours-1", field(four, 46, 1))
seed("bmp-rgb-as-rle", field(four, 30, 2))
seed("bmp-masks-as-rgb", field(open("tiny-565.bmp", "rb").read(), 30, 0))
v5 = open("tiny-v5.bmp", "rb").read()
profile = bytearray(132)
struct.pack_into(">I", profile, 0, 132)
profile[36:40] = b"acsp"
icc = field(field(field(field(v5 + profile, 14 + 56, 0x4D424544), 14 + 112, len(v5) - 14), 14 + 116, 132), 2,
            len(v5) + 132)
seed("bmp-profile", icc)
seed("bmp-profile-past-end", field(icc, 14 + 112, 0x7FFFFFFF))
PY
# A Deflate TIFF (0 is ".tif") with zeros over its image data.
convert tiny.ppm -compress Zip tiny-zip.tif
/usr/bin/python3 - "$corpus/repair_tiff_raw" <<'PY'
import sys
tif = bytearray(open("tiny-zip.tif", "rb").read())
tif[20:36] = bytes(16)
open(f"{sys.argv[1]}/tif-deflate-zeros", "wb").write(b"\0" + bytes(tif))
PY
# An LZW TIFF in strips of 3 rows whose pointer to its strip offsets lands on
# its directory, and one whose width its strips contradict.
convert tiny.ppm -compress LZW -define tiff:rows-per-strip=3 tiny-strips.tif
/usr/bin/python3 - "$corpus/repair_tiff_raw" <<'PY'
import struct, sys
tif = bytearray(open("tiny-strips.tif", "rb").read())
ifd = struct.unpack_from("<I", tif, 4)[0]
entries = {struct.unpack_from("<H", tif, ifd + 2 + 12 * k)[0]: ifd + 2 + 12 * k
           for k in range(struct.unpack_from("<H", tif, ifd)[0])}
pointer = bytearray(tif)
struct.pack_into("<I", pointer, entries[273] + 8, ifd + 20)
open(f"{sys.argv[1]}/tif-strip-table-pointer", "wb").write(b"\0" + bytes(pointer))
width = bytearray(tif)
width[entries[256] + 8] ^= 0xFF
open(f"{sys.argv[1]}/tif-lzw-width", "wb").write(b"\0" + bytes(width))
PY
# A JPEG TIFF in two strips whose first strip's byte count was halved,
# cutting the strip inside its scan.
convert -seed 4 -size 16x32 plasma:red-blue -depth 8 -compress JPEG -define tiff:rows-per-strip=8 tiny-jpeg.tif
/usr/bin/python3 - "$corpus/repair_tiff_raw" <<'PY'
import struct, sys
tif = bytearray(open("tiny-jpeg.tif", "rb").read())
ifd = struct.unpack_from("<I", tif, 4)[0]
entries = {struct.unpack_from("<H", tif, ifd + 2 + 12 * k)[0]: ifd + 2 + 12 * k
           for k in range(struct.unpack_from("<H", tif, ifd)[0])}
kind, count = struct.unpack_from("<HI", tif, entries[279] + 2)
unit = 2 if kind == 3 else 4
at = entries[279] + 8 if unit * count <= 4 else struct.unpack_from("<I", tif, entries[279] + 8)[0]
first = struct.unpack_from("<H" if unit == 2 else "<I", tif, at)[0]
struct.pack_into("<H" if unit == 2 else "<I", tif, at, first // 2)
open(f"{sys.argv[1]}/tif-jpeg-strip-cut", "wb").write(b"\0" + bytes(tif))
PY
/usr/bin/python3 - "$corpus/repair_pdf_objects" <<'PY'
import sys
out = sys.argv[1]
def pdf(length):
    body = b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    body += b"2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    body += b"3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>\nendobj\n"
    body += b"4 0 obj\n<< /Length " + length + b" >>\nstream\nBT ET\nendstream\nendobj\n"
    return body + b"trailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n"
open(f"{out}/length-2e63.pdf", "wb").write(pdf(b"9223372036854775808"))
open(f"{out}/length-lies.pdf", "wb").write(pdf(b"2"))
# Page trees for the strict read's own walk, each with an exact table so that
# the walk runs on the input: a loop, nested nodes whose pages hold Flate and
# inline-image content, and a /Kids array naming one page many times without
# its table, so that the walk runs on the repaired output.
import zlib
def tree(objects, table=True):
    body, offsets = b"%PDF-1.4\n", []
    for i, text in enumerate(objects):
        offsets.append(len(body))
        body += b"%d 0 obj\n" % (i + 1) + text + b"\nendobj\n"
    if not table:
        return body + b"trailer\n<< /Size %d /Root 1 0 R >>\n%%%%EOF\n" % (len(objects) + 1)
    xref = len(body)
    body += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    body += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    return body + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
def stream(data, entries=b""):
    return b"<<" + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
catalog = b"<< /Type /Catalog /Pages 2 0 R >>"
open(f"{out}/tree-loop.pdf", "wb").write(tree([catalog, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              b"<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"]))
open(f"{out}/tree-nested-content.pdf", "wb").write(tree([
    catalog, b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
    b"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
    b"<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
    b"<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
    b"<< /Type /Page /Parent 3 0 R /Contents [7 0 R 8 0 R] >>",
    stream(zlib.compress(b"BT /F1 12 Tf (Flate) Tj ET"), b" /Filter /FlateDecode"),
    stream(b"q BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q")]))
open(f"{out}/tree-kids-repeated.pdf", "wb").write(tree([
    catalog, b"<< /Type /Pages /Kids [" + b"3 0 R " * 200 + b"] /Count 200 >>", b"<< /Type /Page >>"], False))
# Page trees kept in object streams behind a cross-reference stream, for the
# walk's object stream reader: intact with /Kids, /Type and /Length written
# as references, an object stream whose /N claims more than its header
# holds, and one whose page is not a dictionary.
def objstm_pdf(objects, compressed, flate=True, edit=lambda d, h: (d, h)):
    holder, xref = len(objects) + 1, len(objects) + 2
    body, rows, members = b"%PDF-1.5\n", {0: (0, 0, 65535)}, []
    for n, text in enumerate(objects, 1):
        if n in compressed:
            rows[n] = (2, holder, len(members))
            members.append((n, text))
        else:
            rows[n] = (1, len(body), 0)
            body += b"%d 0 obj\n" % n + text + b"\nendobj\n"
    header, values = b"", b""
    for n, text in members:
        header += b"%d %d " % (n, len(values))
        values += text + b"\n"
    entries = b" /Type /ObjStm /N %d /First %d" % (len(members), len(header))
    data = header + values
    if flate:
        entries, data = entries + b" /Filter /FlateDecode", zlib.compress(data)
    entries, data = edit(entries, data)
    rows[holder] = (1, len(body), 0)
    body += b"%d 0 obj\n" % holder + stream(data, entries) + b"\nendobj\n"
    rows[xref] = (1, len(body), 0)
    table = b"".join(bytes([t]) + a.to_bytes(4, "big") + b.to_bytes(2, "big")
                     for t, a, b in (rows[n] for n in range(xref + 1)))
    start = len(body)
    body += b"%d 0 obj\n" % xref + stream(table, b" /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R" % (xref + 1))
    return body + b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % start
open(f"{out}/objstm-tree-indirect.pdf", "wb").write(objstm_pdf([
    catalog, b"<< /Type 6 0 R /Kids 5 0 R /Count 7 0 R >>", b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
    b"<< /Length 7 0 R >>\nstream\nq Q\nendstream", b"[3 0 R]", b"/Pages", b"3"], {1, 2, 3, 5, 6, 7}))
open(f"{out}/objstm-tree-n-lies.pdf", "wb").write(objstm_pdf(
    [catalog, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", b"<< /Type /Page >>"], {1, 2, 3}, False,
    lambda d, h: (d.replace(b"/N 3", b"/N 9"), h)))
open(f"{out}/objstm-tree-page-an-array.pdf", "wb").write(objstm_pdf(
    [catalog, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", b"[ /Type /Page ]"], {1, 2, 3}))
PY

# The stream-container target names its input by the first byte: 2 is .mkv,
# 3 .mpg and 4 .mxf.
video=(-f lavfi -i "testsrc=size=32x24:rate=25:duration=0.4")
ff "${video[@]}" -c:v mpeg2video -g 5 -fflags +bitexact -flags +bitexact -f vob ps2.mpg
ff "${video[@]}" -c:v mpeg1video -g 5 -fflags +bitexact -flags +bitexact -f mpeg ps1.mpg
ff "${video[@]}" -c:v mpeg2video -g 5 -fflags +bitexact -flags +bitexact -f mxf clip.mxf
/usr/bin/python3 - "$corpus/repair_stream_containers" <<'PY'
import sys
out = sys.argv[1]
def seed(name, first, data):
    open(f"{out}/{name}", "wb").write(bytes([first]) + data)
for name in ("ps1", "ps2"):
    ps = open(f"{name}.mpg", "rb").read()
    seed(f"{name}-cut-in-picture", 3, ps[: len(ps) * 3 // 5])
    seed(f"{name}-cut-before-picture", 3, ps[: ps.find(b"\0\0\1\0") + 9])
seed("mkv-no-segment", 2, b"\x1a\x45\xdf\xa3\x80" + bytes(8))
mxf = open("clip.mxf", "rb").read()
seed("mxf-cut", 4, mxf[: len(mxf) // 2])
PY

seq 1 400 >numbers.txt
7z a -tzip -mm=Deflate64 -bd "$corpus/repair_zip_records/deflate64.zip" numbers.txt >/dev/null
/usr/bin/python3 - "$corpus/repair_zip_records" "$corpus/repair_ole_sectors" <<'PY'
import struct, sys, xlwt, zipfile
zips, ole = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(f"{zips}/lzma.zip", "w", zipfile.ZIP_LZMA) as z:
    z.writestr("a.txt", "0123456789" * 40)
    z.writestr("b.txt", "abc")
# Its first member's properties claim a 4 GiB dictionary and its CRC is wrong,
# so that the stream is decoded to its own end as well.
lzma = bytearray(open(f"{zips}/lzma.zip", "rb").read())
data = 30 + struct.unpack_from("<H", lzma, 26)[0] + struct.unpack_from("<H", lzma, 28)[0]
struct.pack_into("<I", lzma, data + 5, 0xFFFFFFFF)
lzma[14] ^= 0xFF
open(f"{zips}/lzma-hostile-dictionary.zip", "wb").write(lzma)
w = xlwt.Workbook()
s = w.add_sheet("a")
for i in range(40):
    s.write(i, 0, i)
w.save("book.xls")
book = open("book.xls", "rb").read()
open(f"{ole}/book.xls", "wb").write(book)
open(f"{ole}/book-cut.xls", "wb").write(book[: len(book) // 2])
table = 512 * (1 + struct.unpack_from("<I", book, 76)[0])
open(f"{ole}/book-chain-broken.xls", "wb").write(book[: table + 4] + b"\xff" * 4 + book[table + 8 :])
PY

# Office packages cut inside a worksheet, a Word document and a slide or
# damaged in the middle of a worksheet or a Word document (the first byte
# picks the extension: 0 docx, 1 xlsx, 2 pptx), and a stored member whose
# bytes no longer match its CRC-32.
mkdir -p "$corpus/repair_office_parts"
/usr/bin/python3 - "$corpus/repair_office_parts" "$corpus/repair_zip_records" <<'PY'
import io, sys, zipfile
office, zips = sys.argv[1], sys.argv[2]
NS = "http://schemas.openxmlformats.org"
def package(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in members:
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), body, zipfile.ZIP_DEFLATED)
    return out.getvalue()
def rels(folder_type_target):
    return (f'<Relationships xmlns="{NS}/package/2006/relationships">' + "".join(
        f'<Relationship Id="rId{i}" Type="{NS}/officeDocument/2006/relationships/{t}" Target="{g}"/>'
        for i, (t, g) in enumerate(folder_type_target, 1)) + "</Relationships>")
types = (f'<Types xmlns="{NS}/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/xl/styles.xml" ContentType="application/xml"/></Types>')
rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r * 7919 % 1009}</v></c></row>' for r in range(1, 300))
xlsx = package([("[Content_Types].xml", types), ("_rels/.rels", rels([("officeDocument", "xl/workbook.xml")])),
                ("xl/workbook.xml", f'<workbook xmlns="{NS}/spreadsheetml/2006/main" xmlns:r="{NS}/officeDocument/'
                 '2006/relationships"><sheets><sheet name="A" sheetId="1" r:id="rId1"/>'
                 '<sheet name="B" sheetId="2" r:id="rId2"/></sheets></workbook>'),
                ("xl/_rels/workbook.xml.rels", rels([("worksheet", "worksheets/sheet1.xml"),
                                                     ("worksheet", "/xl/worksheets/sheet2.xml"),
                                                     ("styles", "styles.xml")])),
                ("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{NS}/spreadsheetml/2006/main"><sheetData>{rows}'
                 '</sheetData></worksheet>'),
                ("xl/worksheets/sheet2.xml", f'<worksheet xmlns="{NS}/spreadsheetml/2006/main"><sheetData/></worksheet>'),
                ("xl/styles.xml", "<styleSheet/>")])
open(f"{office}/xlsx-cut-in-sheet", "wb").write(b"\1" + xlsx[: xlsx.find(b"xl/worksheets/sheet2.xml") - 400])
paragraphs = "".join(f"<w:p><w:r><w:t>{i * 31337 % 65521}</w:t></w:r></w:p>" for i in range(300))
docx = package([("_rels/.rels", rels([("officeDocument", "word/document.xml")])),
                ("word/document.xml", f'<w:document xmlns:w="{NS}/wordprocessingml/2006/main"><w:body>{paragraphs}'
                 '<w:sectPr/></w:body></w:document>'),
                ("word/_rels/document.xml.rels", rels([("styles", "styles.xml"), ("image", "media/a%20b.png"),
                                                       ("customXml", "../customXml/item1.xml")]))])
open(f"{office}/docx-cut-in-body", "wb").write(b"\0" + docx[: len(docx) * 2 // 3])
# The same parts damaged inside their deflated data: zeroed bytes halfway,
# and one flipped bit near the end.
def damaged(package_bytes, member, edit, share):
    data = bytearray(package_bytes)
    head = data.find(member.encode()) - 30
    start = head + 30 + int.from_bytes(data[head + 26: head + 28], "little") + int.from_bytes(data[head + 28: head + 30], "little")
    edit(data, start + int(int.from_bytes(data[head + 18: head + 22], "little") * share))
    return bytes(data)
def zeros(data, at):
    data[at: at + 8] = bytes(8)
def flip(data, at):
    data[at] ^= 0x08
open(f"{office}/xlsx-zeroed-in-sheet", "wb").write(b"\1" + damaged(xlsx, "xl/worksheets/sheet1.xml", zeros, 0.5))
open(f"{office}/docx-bit-flipped-in-body", "wb").write(b"\0" + damaged(docx, "word/document.xml", flip, 0.9))
slides = [(f"ppt/slides/slide{n}.xml", f'<p:sld xmlns:p="{NS}/presentationml/2006/main"/>') for n in (1, 2)]
pptx = package([("_rels/.rels", rels([("officeDocument", "ppt/presentation.xml")])),
                ("ppt/presentation.xml", f'<p:presentation xmlns:p="{NS}/presentationml/2006/main" xmlns:r="{NS}/'
                 'officeDocument/2006/relationships"><p:sldIdLst><p:sldId id="256" r:id="rId1"/>'
                 '<p:sldId id="257" r:id="rId2"/></p:sldIdLst></p:presentation>'),
                ("ppt/_rels/presentation.xml.rels", rels([("slide", "slides/slide1.xml"), ("slide", "slides/slide2.xml")]))]
               + slides)
open(f"{office}/pptx-slide-lost", "wb").write(b"\2" + pptx[: pptx.rfind(b"PK\x03\x04") + 40])
stored = io.BytesIO()
with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as z:
    z.writestr(zipfile.ZipInfo("a.txt", (2024, 1, 2, 3, 4, 6)), b"0123456789" * 40)
    z.writestr(zipfile.ZipInfo("b.txt", (2024, 1, 2, 3, 4, 6)), b"abc")
stored = bytearray(stored.getvalue())
stored[60] ^= 0x10
open(f"{zips}/stored-byte-flipped.zip", "wb").write(stored)
PY

echo "seeds written under $corpus" >&2
