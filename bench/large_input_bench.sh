#!/usr/bin/env bash
# Peak memory of a repair whose input is far larger than the memory it may
# use: a ~3 GiB H.264 + AAC MP4 made at run time, damaged three ways, and the
# same streams in MPEG-TS behind junk, each repaired by `repair-file` under GNU
# time beside `ffmpeg -c copy` of the same file in the same run. Inputs are
# read through a mapping whose resident pages are bounded, and outputs are
# written as they are made, so the goal is a peak RSS under 512 MB whatever
# the input's size. The cases:
#   - moov-last: intact, its moov after its media data (answered "unchanged");
#   - junk:      1000 random bytes in front of it (repaired);
#   - cut:       the fast-start form with its last tenth cut off (partial);
#   - junk-ts:   the same streams in MPEG-TS, 1000 random bytes in front.
# Prints, for each, our outcome, wall time and peak RSS, ffmpeg's, and
# whether ours is within the goal, whether ffmpeg's copy ended without an
# error, and whether our output decodes at its start and end as ffmpeg reads
# it. It reports and never fails on a figure.
#
# Everything is made in BUILD/bench-work-large and removed on exit (about
# 17 GB at the peak); nothing is written into the repository. Run by hand,
# not in CI. Needs ffmpeg (libx264, aac), GNU time and bc.
# Usage: large_input_bench.sh [REPAIR_FILE] [MIB]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
MIB=${2:-3072}
GOAL_KB=$((512 * 1000))

for tool in ffmpeg /usr/bin/time bc; do
    command -v "$tool" >/dev/null || { echo "large_input_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "large_input_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }
BUILD=$(cd "$(dirname "$REPAIR_FILE")/.." && pwd)
WORK=$BUILD/bench-work-large
rm -rf "$WORK"
mkdir -p "$WORK/in" "$WORK/out"
trap 'rm -rf "$WORK"' EXIT

source "$HERE/lib.sh"
big=$(looped_media "$WORK/in/moov-last.mp4" mp4 -c:v libx264 -preset ultrafast -b:v 50M -maxrate 50M \
    -bufsize 10M -pix_fmt yuv420p -c:a aac -b:a 128k)
echo "making the damaged inputs ..." >&2
{ head -c 1000 /dev/urandom; cat "$big"; } >"$WORK/in/junk.mp4"
ffmpeg -nostdin -v error -y -i "$big" -c copy -movflags +faststart "$WORK/in/cut.mp4"
size=$(stat -c %s "$WORK/in/cut.mp4")
truncate -s $((size - size / 10)) "$WORK/in/cut.mp4"
{ head -c 1000 /dev/urandom; ffmpeg -nostdin -v error -i "$big" -c copy -f mpegts -; } >"$WORK/in/junk-ts.ts"

# decodes FILE: whether ffmpeg decodes its first and last seconds without an
# error ("-" when there is no file).
decodes() {
    [ -s "$1" ] || { echo -; return; }
    if ffmpeg -nostdin -v error -t 1 -i "$1" -f null - 2>&1 | grep -q . ||
        ffmpeg -nostdin -v error -sseof -1 -i "$1" -f null - 2>&1 | grep -q .; then
        echo errors
    else
        echo clean
    fi
}

printf '%-10s %8s  %-10s %9s %10s %6s  %9s %10s %-6s  %-7s\n' case MB outcome "ours s" "ours KiB" goal \
    "ffmpeg s" "ffmpeg KiB" exit output
for input in "$WORK"/in/moov-last.mp4 "$WORK"/in/junk.mp4 "$WORK"/in/cut.mp4 "$WORK"/in/junk-ts.ts; do
    name=$(basename "${input%.*}")
    cat "$input" >/dev/null
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    read -r ours ours_kib _ < <(timed "$WORK/ours.log" "$REPAIR_FILE" --kind video --out "$WORK/out" "$input")
    outcome=$(cut -f1 "$WORK/ours.log.out" | head -1)
    output=$(cut -f4 "$WORK/ours.log.out" | head -1)
    verdict=$(decodes "$output")
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    read -r theirs theirs_kib theirs_exit < <(timed "$WORK/ffmpeg.log" ffmpeg -nostdin -v error -y -i "$input" -c copy \
        "$WORK/out/peer.${input##*.}")
    rm -rf "$WORK/out"
    goal=yes
    [ "$ours_kib" -lt "$GOAL_KB" ] || goal=NO
    printf '%-10s %8.0f  %-10s %9s %10s %6s  %9s %10s %-6s  %-7s\n' "$name" \
        "$(echo "$(stat -c %s "$input") / 1000000" | bc -l)" "${outcome:-?}" "$ours" "$ours_kib" "$goal" \
        "$theirs" "$theirs_kib" "$theirs_exit" "$verdict"
done
echo "goal: peak RSS under 512 MB for every case, whatever the input's size"
