#!/bin/sh
# Makes small media for the content preview's real-session test, then runs it:
# a video and a tone from ffmpeg, a three-page PDF through qpdf, GBK text from
# iconv and random bytes. They live in the test's working folder (the build
# tree) and are removed afterwards.
# usage: run-preview-media.sh QML_TESTS TEST_DIR
set -eu
qml_tests=$1 test_dir=$2
media=$(mktemp -d "$PWD/preview-media.XXXXXX")
trap 'rm -rf "$media"' EXIT INT TERM

quiet="-hide_banner -loglevel error -y"
timeout 600 ffmpeg $quiet -f lavfi -i testsrc=size=96x64:rate=10:duration=30 -pix_fmt yuv420p "$media/clip.mp4"
timeout 600 ffmpeg $quiet -f lavfi -i sine=frequency=440:duration=1 "$media/tone.mp3"

# One page with a correct cross-reference table; qpdf repeats it three times.
/usr/bin/python3 - "$media/one.pdf" <<'PY'
import sys
objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
           b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 120] /Contents 4 0 R >>"]
stream = b"0 0 1 rg 20 20 160 80 re f"
objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
out = bytearray(b"%PDF-1.4\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
timeout 600 qpdf --empty --pages "$media/one.pdf" "$media/one.pdf" "$media/one.pdf" -- "$media/pages.pdf"

printf '恢复出来的文本：中文内容测试。\n' | iconv -f UTF-8 -t GBK >"$media/gbk.txt"
head -c 300 /dev/urandom >"$media/blob.bin"

status=0
VEMTRA_PREVIEW_MEDIA=$media timeout 1200 "$qml_tests" -input "$test_dir" || status=$?
exit $status
