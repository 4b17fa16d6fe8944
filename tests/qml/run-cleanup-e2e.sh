#!/bin/sh
# Runs the cleanup page's end-to-end test on a fixture home made here, with
# HOME and the XDG folders pointed into it, then judges what is left on disk:
# every path the page cleaned is gone, and every other file keeps its bytes.
# usage: run-cleanup-e2e.sh CLEANUP_CLI QML_TESTS TEST_DIR RULES
set -eu
cli=$1 qml_tests=$2 test_dir=$3 rules=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Thumbnail caches with files beside them that no rule matches, a browser
# cache, Trash entries and a document.
profile="$home/.cache/mozilla/firefox/k2v1x9.default-release"
mkdir -p "$home/.cache/thumbnails/large" "$home/.cache/thumbnails/normal" "$profile/cache2/entries" \
    "$home/.local/share/Trash/files" "$home/.local/share/Trash/info" "$home/Documents" "$home/.config" \
    "$home/.local/state" "$work/runtime"
chmod 700 "$work/runtime"
convert -size 16x16 xc:red "$home/.cache/thumbnails/large/0f3a9c1e6b2d4f58.png"
convert -size 16x16 xc:blue "$home/.cache/thumbnails/large/7d41e2aa90c35b16.png"
convert -size 8x8 xc:green "$home/.cache/thumbnails/normal/5b0e4c2d19a7f3e6.png"
echo "thumbnail notes" >"$home/.cache/thumbnails/large/README.txt"
echo "partial" >"$home/.cache/thumbnails/normal/5b0e4c2d19a7f3e6.png.part"
head -c 6000 /dev/urandom >"$profile/cache2/entries/9C0D1E2F"
head -c 3000 /dev/urandom >"$profile/cache2/entries/A1B2C3D4"
echo "prefs" >"$profile/prefs.js"
echo "old draft" >"$home/.local/share/Trash/files/old draft.txt"
printf '[Trash Info]\nPath=/home/user/old%%20draft.txt\nDeletionDate=2026-01-02T03:04:05\n' \
    >"$home/.local/share/Trash/info/old draft.txt.trashinfo"
echo "quarterly figures" >"$home/Documents/report.txt"
(cd "$home" && find . -type f -print0 | xargs -0 sha256sum) >"$work/before.sha256"

export HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$work/runtime"

"$cli" analyze --mode one-click --rules "$rules" >"$work/analyze.out" || fail "cleanup-cli analyze failed"
count=$(sed -n 's/^summary\t.* targets=\([0-9]*\) .*/\1/p' "$work/analyze.out")
[ -n "$count" ] && [ "$count" -ge 5 ] || fail "cleanup-cli found [$count] targets"
echo "$count" >"$work/expected-count"

VEMTRA_QML_REAL_CLEANUP=1 VEMTRA_CLEANUP_RULES="$rules" VEMTRA_E2E_WORK="$work" \
    timeout 1200 "$qml_tests" -input "$test_dir"

[ -s "$work/cleaned.txt" ] && [ -s "$work/kept.txt" ] || fail "the test named no cleaned or kept paths"
while IFS= read -r path; do
    [ ! -e "$path" ] || fail "$path was listed as cleaned but is still there"
done <"$work/cleaned.txt"
# Every file that was not cleaned keeps its bytes: the two unchecked rows and
# every file no rule matched.
cd "$home"
kept=0
while IFS= read -r line; do
    file=${line#*  }
    if grep -qxF "$home/${file#./}" "$work/cleaned.txt"; then
        continue
    fi
    echo "$line" | sha256sum -c --quiet - || fail "${file#./} changed or is gone"
    kept=$((kept + 1))
done <"$work/before.sha256"
while IFS= read -r path; do
    [ -f "$path" ] || fail "the unchecked $path is gone"
done <"$work/kept.txt"
echo "cleanup page e2e: $(wc -l <"$work/cleaned.txt") paths cleaned of $count found; $kept files unchanged"
