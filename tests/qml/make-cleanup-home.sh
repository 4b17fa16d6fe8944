#!/bin/sh
# Lays out a fixture home for the cleanup tests: thumbnail caches with files
# beside them that no rule matches, a browser cache, Trash entries and a
# document. Writes the SHA-256 of every file in it, relative to HOME, to
# DIGESTS.
# usage: make-cleanup-home.sh HOME DIGESTS
set -eu
home=$1 digests=$2
profile="$home/.cache/mozilla/firefox/k2v1x9.default-release"
mkdir -p "$home/.cache/thumbnails/large" "$home/.cache/thumbnails/normal" "$profile/cache2/entries" \
    "$home/.local/share/Trash/files" "$home/.local/share/Trash/info" "$home/Documents" "$home/.config" \
    "$home/.local/state"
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
(cd "$home" && find . -type f -print0 | xargs -0 sha256sum) >"$digests"
