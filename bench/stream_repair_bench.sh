#!/usr/bin/env bash
# Stream-container repair speed and memory: a ~1 GiB MPEG-TS with junk in
# front and 500 cleared sync bytes, and a ~1 GiB WMV with 100 ten-byte
# deletions in its packet run, each repaired by `repair-file` beside
# `ffmpeg -c copy` into the same container (best of RUNS, warm cache).
# Prints both times, their ratio (goal <= 1.0x), our peak memory against the
# file size (goal <= 3x) and the video packets each output keeps.
#
# The media are made once into the build tree (BUILD/bench-media) and kept for
# later runs; nothing is written into the repository. Run by hand, not in CI.
# Needs ffmpeg (libx264, wmv2, wmav2), ffprobe, python3, GNU time and bc.
# Usage: stream_repair_bench.sh [REPAIR_FILE] [MIB]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
MIB=${2:-1024}
RUNS=3

for tool in ffmpeg ffprobe /usr/bin/python3 /usr/bin/time bc; do
    command -v "$tool" >/dev/null || { echo "stream_repair_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "stream_repair_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }
BUILD=$(cd "$(dirname "$REPAIR_FILE")/.." && pwd)
MEDIA=$BUILD/bench-media
WORK=$BUILD/bench-work-stream
mkdir -p "$MEDIA"
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

ff() { ffmpeg -nostdin -v error -y "$@"; }

source "$HERE/lib.sh"
ts=$(looped_media "$MEDIA/ts-${MIB}m.ts" mpegts -c:v libx264 -preset ultrafast -b:v 50M -maxrate 50M -bufsize 10M -pix_fmt yuv420p -c:a aac -b:a 128k)
wmv=$(looped_media "$MEDIA/wmv-${MIB}m.wmv" asf -c:v wmv2 -b:v 50M -c:a wmav2 -b:a 128k)

# The damage, streamed into the work folder.
/usr/bin/python3 "$HERE/stream_damage.py" "$ts" "$WORK/damaged.ts" "$wmv" "$WORK/damaged.wmv"
cat "$WORK/damaged.ts" "$WORK/damaged.wmv" >/dev/null

before_run() { # each timed run starts from an empty output folder
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    sync
}
packets() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | head -1; }

# compare NAME FFMPEG-FORMAT: one damaged file, ours beside ffmpeg's copy.
compare() {
    local input=$WORK/damaged.$1 format=$2 ours theirs rss out
    ours=$(best "$REPAIR_FILE" --kind video --out "$WORK/out" "$input")
    theirs=$(best ffmpeg -nostdin -v quiet -y -i "$input" -c copy -f "$format" "$WORK/out/peer.$1")
    ff -i "$input" -c copy -f "$format" "$WORK/peer.$1" 2>/dev/null || true
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    # A damaged input may rightly come back "partial" (exit status 1); the
    # outcome is printed and the output, if any, measured all the same.
    /usr/bin/time -f %M -o "$WORK/rss" "$REPAIR_FILE" --kind video --out "$WORK/out" "$input" >"$WORK/outcome" || true
    rss=$(tail -n 1 "$WORK/rss")
    printf '%s: outcome %s\n' "$1" "$(head -n 1 "$WORK/outcome" | cut -f1)"
    out=$(find "$WORK/out" -name "*_repaired.$1" | head -1)
    [ -n "$out" ] || { echo "stream_repair_bench.sh: repair-file wrote no $1 output" >&2; exit 1; }
    local bytes
    bytes=$(stat -c %s "$input")
    printf '%s: %d bytes, video packets ours %s, ffmpeg %s\n' "$1" "$bytes" "$(packets "$out")" "$(packets "$WORK/peer.$1")"
    printf '%s: repair-file %s s, ffmpeg -c copy %s s, ratio %.2fx (goal <= 1.0x); peak RSS %.2fx the file (goal <= 3x)\n' \
        "$1" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)" "$(echo "$rss * 1024 / $bytes" | bc -l)"
    rm -f "$WORK/peer.$1"
}
compare ts mpegts
compare wmv asf
