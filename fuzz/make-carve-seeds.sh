#!/usr/bin/env bash
# Writes the seeds of the carve_ends fuzz target: a small file of every kind
# whose end the carver walks to, as its tools write it, whole, truncated, with
# its first size field set to 2^32-1 and to 0 (an Ogg page's segment count:
# 255 and 0); ISO boxes of size 0 and of size 1 with a 64-bit size, Matroska
# with a segment of unknown size, and an MP3 frame header inside random data. A seed is the kind's number (its place
# in carve_ends.cpp's table), 0xFF (read everything), then the file.
#   make-carve-seeds.sh [CORPUS_DIR]   (default: fuzz/corpus beside it)
set -euo pipefail
corpus=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus}/carve_ends
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus"
cd "$work"
export SOURCE_DATE_EPOCH=1704067200

convert=/usr/bin/convert
$convert -seed 5 -size 16x12 plasma:fractal -strip a.png
$convert -seed 5 -size 16x12 plasma:fractal -strip a.gif
$convert -seed 5 -size 16x12 plasma:fractal -strip bmp3:a.bmp
$convert -seed 5 -size 16x12 plasma:fractal -strip -compress none a.tif
$convert -seed 5 -size 16x12 plasma:fractal -strip a.jpg
$convert -seed 5 -size 16x12 plasma:fractal -strip a.webp
ff() { ffmpeg -loglevel error -y -threads 1 "$@" -fflags +bitexact -flags +bitexact -map_metadata -1; }
v="-f lavfi -i testsrc=size=32x32:rate=10:duration=0.2"
a="-f lavfi -i sine=frequency=440:duration=0.05"
ff $a -ar 8000 -c:a pcm_u8 a.wav
ff $v -c:v mpeg4 -q:v 20 a.avi
ff $v -c:v mpeg4 -q:v 20 a.mp4
ff $v -c:v mpeg4 -q:v 20 a.mkv
ff $a -c:a libmp3lame -b:a 32k a.mp3
ff $a -ar 8000 -c:a flac a.flac
ff $a -c:a libvorbis a.ogg
ff $v -c:v mpeg2video -q:v 20 -f mpegts a.ts
ff $v -c:v mpeg2video -q:v 20 -f mpegts -mpegts_m2ts_mode 1 a.m2ts
ff $v -c:v mpeg2video -q:v 20 -f vob a.mpg
ff $v -c:v flv -q:v 20 a.flv
ff $v -c:v wmv2 -q:v 20 a.wmv
printf 'small' >a.txt
zip -q -X a.zip a.txt
printf '{\\rtf1\\ansi {\\b bold} text \\{ brace\\}}\n' >a.rtf
/usr/bin/python3 - <<PY
import sys
sys.path.insert(0, "$here/../tests/fixtures")
import documents
documents.OUT = "."
documents.pdfs()
documents.compound_document("a.doc", 3, 0x0409, b"seed text " * 40)
PY

/usr/bin/python3 - "$corpus" <<'PY'
import os, random, struct, sys
out = sys.argv[1]
kinds = ["png", "gif", "bmp", "tif", "raf", "pdf", "rtf", "zip", "7z", "doc",
         "wav", "avi", "mp4", "mkv", "mp3", "flac", "ts", "m2ts", "mpg", "flv", "wmv", "jpg", "ogg", "webp"]
# Where each kind keeps its first size field (offset, width, byte order).
size_field = {"png": (8, 4, ">"), "bmp": (2, 4, "<"), "tif": (4, 4, "<"), "wav": (4, 4, "<"),
              "avi": (4, 4, "<"), "mp4": (0, 4, ">"), "flv": (5, 4, ">"), "wmv": (16, 8, "<"),
              "mp3": (6, 4, ">"), "zip": (18, 4, "<"), "doc": (44, 4, "<"), "flac": (5, 3, ">"),
              "mpg": (18, 2, ">"), "7z": (12, 8, "<"), "webp": (4, 4, "<"),
              "ogg": (26, 1, ">")}
def put(name, kind, data):
    limit = 8192
    open(os.path.join(out, name), "wb").write(bytes([kinds.index(kind), 0xFF]) + data[:limit])
def with_field(data, kind, value):
    at, width, order = size_field[kind]
    data = bytearray(data)
    fmt = {1: "B", 2: "H", 4: "I", 8: "Q"}.get(width)
    if fmt:
        data[at:at + width] = struct.pack(order + fmt, value & ((1 << 8 * width) - 1))
    else:
        data[at:at + width] = (value & 0xFFFFFF).to_bytes(3, "big")
    return bytes(data)
files = {"png": "a.png", "gif": "a.gif", "bmp": "a.bmp", "tif": "a.tif", "pdf": "xref-stream.pdf",
         "rtf": "a.rtf", "zip": "a.zip", "doc": "a.doc", "wav": "a.wav", "avi": "a.avi", "mp4": "a.mp4",
         "mkv": "a.mkv", "mp3": "a.mp3", "flac": "a.flac", "ts": "a.ts", "m2ts": "a.m2ts", "mpg": "a.mpg",
         "flv": "a.flv", "wmv": "a.wmv", "jpg": "a.jpg", "ogg": "a.ogg", "webp": "a.webp"}
for kind, name in files.items():
    data = open(name, "rb").read()
    put(f"{kind}-whole", kind, data)
    put(f"{kind}-cut", kind, data[: len(data) * 2 // 3])
    if kind in size_field:
        put(f"{kind}-size-max", kind, with_field(data, kind, 0xFFFFFFFF))
        put(f"{kind}-size-0", kind, with_field(data, kind, 0))
put("pdf-updated", "pdf", open("updated.pdf", "rb").read())
rng = random.Random(9)
# 7z and RAF headers alone: their sizes point past the seed.
put("7z-head", "7z", b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<IQQI", 0, 1 << 40, 64, 0) + rng.randbytes(64))
put("raf-head", "raf", b"FUJIFILMCCD-RAW 0201FF383501" + bytes(56) + struct.pack(">6I", 200, 100, 300, 50, 400, 1 << 31) + rng.randbytes(300))
mp4 = open("a.mp4", "rb").read()
ftyp = mp4[: struct.unpack(">I", mp4[:4])[0]]
put("mp4-box-size-0", "mp4", ftyp + struct.pack(">I", 0) + b"mdat" + rng.randbytes(200))
put("mp4-box-size-64", "mp4", ftyp + struct.pack(">I", 1) + b"mdat" + struct.pack(">Q", 216) + rng.randbytes(200) + mp4[len(ftyp):])
put("mp4-box-size-64-huge", "mp4", ftyp + struct.pack(">I", 1) + b"mdat" + struct.pack(">Q", (1 << 64) - 1) + rng.randbytes(200))
mkv = open("a.mkv", "rb").read()
at = mkv.find(b"\x18\x53\x80\x67")
if at >= 0:
    put("mkv-unknown-size", "mkv", mkv[: at + 4] + b"\x01\xff\xff\xff\xff\xff\xff\xff" + mkv[at + 12:])
put("mp3-frame-in-random", "mp3", b"ID3\x03\x00\x00\x00\x00\x00\x00" + b"\xff\xfb\x90\x64" + rng.randbytes(2000))
PY
