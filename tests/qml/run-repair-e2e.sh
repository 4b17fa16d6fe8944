#!/bin/sh
# Runs the repair page's end-to-end test on a cut photo and a cut PDF made
# here from the repair media, then judges what the page saved with the
# formats' own tools: djpeg, qpdf --check and pdftotext.
# usage: run-repair-e2e.sh QML_TESTS TEST_DIR REPAIR_MEDIA DOCUMENT_MEDIA
set -eu
qml_tests=$1 test_dir=$2 media=$3 documents=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input="$work/输入 文件"
mkdir -p "$input" "$work/saved-photo" "$work/saved-batch" "$work/cache"

fail() { echo "FAIL: $*" >&2; exit 1; }

# A 320x240 baseline JPEG cut to three quarters, and the three-page PDF cut
# before its cross-reference table.
size=$(stat -c %s "$media/norestart.jpg")
head -c $((size * 3 / 4)) "$media/norestart.jpg" >"$input/cut photo #1.jpg"
xref=$(grep -boa '^xref' "$documents/three-pages.pdf" | head -n 1 | cut -d: -f1)
[ -n "$xref" ] || fail "three-pages.pdf has no cross-reference table"
head -c "$xref" "$documents/three-pages.pdf" >"$input/report %20.pdf"
(cd "$input" && sha256sum -- * >"$work/inputs.sha256")

XDG_CACHE_HOME="$work/cache" VEMTRA_QML_REAL_REPAIR=1 VEMTRA_E2E_WORK="$work" \
    timeout 1200 "$qml_tests" -input "$test_dir"

# Each save folder holds exactly the files the output rows named.
for folder in saved-photo saved-batch; do
    expected=$(sort "$work/$folder.expected")
    saved=$(cd "$work/$folder" && ls -A | sort)
    [ "$saved" = "$expected" ] || fail "$folder holds [$saved], the output rows named [$expected]"
done

# The photo was cut inside its scan data: the repair closes the stream, so
# libjpeg decodes the whole frame and only notes that the data ran short
# (djpeg's warning status 2 with that one note); a missing end marker or any
# other fault fails.
check_jpeg() {
    status=0
    djpeg -outfile "$work/decoded.ppm" "$1" 2>"$work/djpeg.err" || status=$?
    case $status in
        0) ;;
        2) [ "$(cat "$work/djpeg.err")" = "Corrupt JPEG data: premature end of data segment" ] ||
               fail "djpeg warns on $1: $(cat "$work/djpeg.err")" ;;
        *) fail "djpeg cannot decode $1: $(cat "$work/djpeg.err")" ;;
    esac
    ! grep -q "Premature end of JPEG file" "$work/djpeg.err" || fail "$1 has no end marker"
    [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' ')" = ffd9 ] || fail "$1 does not end with FFD9"
    [ "$(head -n 2 "$work/decoded.ppm" | tail -n 1)" = "320 240" ] || fail "$1 is not 320x240"
}
check_pdf() {
    qpdf --check "$1" >"$work/qpdf.out" 2>&1 || fail "qpdf --check fails on $1: $(cat "$work/qpdf.out")"
    text=$(pdftotext "$1" -)
    for page in "Page one alpha" "Page two bravo" "Page three charlie"; do
        printf '%s\n' "$text" | grep -qF "$page" || fail "pdftotext does not find \"$page\" in $1"
    done
}

photos=0 pdfs=0
for file in "$work"/saved-photo/*.jpg "$work"/saved-batch/*.jpg; do
    [ -f "$file" ] || continue
    check_jpeg "$file"
    photos=$((photos + 1))
done
for file in "$work"/saved-batch/*.pdf; do
    [ -f "$file" ] || continue
    check_pdf "$file"
    pdfs=$((pdfs + 1))
done
[ "$photos" -ge 2 ] || fail "expected the repaired photo in both save folders, found $photos"
[ "$pdfs" -ge 1 ] || fail "the batch save holds no PDF"
(cd "$input" && sha256sum -c --quiet "$work/inputs.sha256") || fail "an input file was changed"
echo "repair page e2e: $photos photos and $pdfs PDF saved and checked; inputs unchanged"
