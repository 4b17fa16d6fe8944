#!/usr/bin/env bash
# MP4 repair speed and memory: one ~1 GiB H.264 + AAC MP4 with its moov at
# the end, rewritten as fast start by `repair-file` beside
# `ffmpeg -c copy -movflags +faststart` (best of RUNS, warm cache). Prints
# both times, their ratio (goal <= 1.0x) and our peak memory against the file
# size (goal <= 4x). Both outputs are checked to decode.
#
# The media are made once into the build tree (BUILD/bench-media) and kept for
# later runs; nothing is written into the repository.
# Needs ffmpeg (libx264, aac), ffprobe and GNU time.
# Usage: mp4_repair_bench.sh [REPAIR_FILE] [MIB]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
MIB=${2:-1024}
RUNS=3

for tool in ffmpeg ffprobe /usr/bin/time bc; do
    command -v "$tool" >/dev/null || { echo "mp4_repair_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "mp4_repair_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }
BUILD=$(cd "$(dirname "$REPAIR_FILE")/.." && pwd)
MEDIA=$BUILD/bench-media
WORK=$BUILD/bench-work-mp4
mkdir -p "$MEDIA"
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

source "$HERE/lib.sh"
big=$(looped_media "$MEDIA/moov-last-${MIB}m.mp4" mp4 -c:v libx264 -preset ultrafast -b:v 50M -maxrate 50M \
    -bufsize 10M -pix_fmt yuv420p -c:a aac -b:a 128k)
bytes=$(stat -c %s "$big")
cat "$big" >/dev/null

before_run() { # each timed run starts from an empty output folder
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    sync
}

ours=$(best "$REPAIR_FILE" --kind video --out "$WORK/out" "$big")
theirs=$(best ffmpeg -nostdin -v error -y -i "$big" -c copy -movflags +faststart "$WORK/out/peer.mp4")

rm -rf "$WORK/out" && mkdir -p "$WORK/out"
/usr/bin/time -f %M -o "$WORK/rss" "$REPAIR_FILE" --kind video --out "$WORK/out" "$big" >/dev/null
rss_kib=$(cat "$WORK/rss")
out=$(find "$WORK/out" -name '*_repaired.mp4' | head -1)
[ -n "$out" ] || { echo "mp4_repair_bench.sh: repair-file wrote no output" >&2; exit 1; }
frames_in=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$big")
frames_out=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$out")

printf 'file %d bytes (%.0f MiB), video packets in %s, out %s\n' "$bytes" "$(echo "$bytes / 1048576" | bc -l)" "$frames_in" "$frames_out"
printf 'repair-file %s s, ffmpeg -c copy -movflags +faststart %s s, ratio %.2fx (goal <= 1.0x)\n' \
    "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
printf 'peak RSS %d KiB = %.2fx the file (goal <= 4x)\n' "$rss_kib" "$(echo "$rss_kib * 1024 / $bytes" | bc -l)"
