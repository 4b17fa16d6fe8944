#!/usr/bin/env bash
# Audio repair speed beside the reference tools, on three large damaged files:
#  1. an MP3 with 100 garbage runs: repair-file vs `mp3val -f` and
#     `ffmpeg -c copy`;
#  2. an Ogg stream with the checksum of every other audio page flipped (the
#     repair leaves those pages out): vs `ffmpeg -c copy`;
#  3. an M4A with moov after mdat: vs `ffmpeg -c copy -movflags +faststart`.
# Prints the best wall time of RUNS runs of each and the ratio to ffmpeg
# (goal <= 1.0x for each). The media are made here with ffmpeg: the MP3 and
# M4A from long noise, the Ogg carrying FLAC so that encoding stays quick.
#
# Usage: audio_repair_bench.sh [REPAIR_FILE] [SIZE_MB]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPAIR_FILE=${1:-$HERE/../build/default/bench/repair-file}
SIZE_MB=${2:-200}
RUNS=3

for tool in ffmpeg mp3val bc /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "audio_repair_bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$REPAIR_FILE" ] || { echo "audio_repair_bench.sh: no repair-file at $REPAIR_FILE" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vemtra-audio-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

echo "making ${SIZE_MB} MB MP3, Ogg and M4A files ..." >&2
# MP3: 320 kbit/s; one part of a tenth of the size, repeated (frames are
# self-contained), then 100 runs of garbage inserted.
part_seconds=$((SIZE_MB * 1000 * 1000 / 10 / 40000 + 1))
ff -f lavfi -i "anoisesrc=d=${part_seconds}:c=pink:r=44100:a=0.3" -ac 2 -c:a libmp3lame -b:a 320k \
    -write_xing 0 -id3v2_version 0 "$WORK/part.mp3"
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$WORK/part.mp3"; done >"$WORK/clean.mp3"
# Ogg: FLAC of 24-bit noise at 96 kHz (~290 kB/s).
ogg_seconds=$((SIZE_MB * 1000 * 1000 / 290000 + 1))
ff -f lavfi -i "anoisesrc=d=${ogg_seconds}:c=white:r=96000:a=0.5" -ac 2 -c:a flac -sample_fmt s32 \
    -bits_per_raw_sample 24 -f ogg "$WORK/clean.ogg"
# M4A: ALAC of 16-bit noise (~88 kB/s); the muxer writes moov last.
m4a_seconds=$((SIZE_MB * 1000 * 1000 / 88000 + 1))
ff -f lavfi -i "anoisesrc=d=${m4a_seconds}:c=white:r=44100:a=0.5" -ac 2 -c:a alac -sample_fmt s16p "$WORK/tune.m4a"

/usr/bin/python3 - "$WORK" <<'PY'
import random, sys
work = sys.argv[1]
rng = random.Random(5)
data = bytearray(open(f"{work}/clean.mp3", "rb").read())
step = len(data) // 101
out = bytearray()
for i in range(100):
    out += data[i * step:(i + 1) * step]
    out += bytes(rng.getrandbits(8) for _ in range(rng.randint(200, 2000)))
out += data[100 * step:]
open(f"{work}/damaged.mp3", "wb").write(out)
ogg = bytearray(open(f"{work}/clean.ogg", "rb").read())
# The codec's header pages (granule position 0) stay whole: without them
# nothing can be decoded at all.
at, audio = ogg.find(b"OggS"), 0
while at >= 0:
    if ogg[at + 6:at + 14] != bytes(8):
        audio += 1
        if audio % 2:
            ogg[at + 22] ^= 0xFF
    at = ogg.find(b"OggS", at + 27)
open(f"{work}/damaged.ogg", "wb").write(ogg)
PY
rm -f "$WORK/part.mp3" "$WORK/clean.mp3" "$WORK/clean.ogg"
cat "$WORK"/damaged.* "$WORK/tune.m4a" >/dev/null

source "$HERE/lib.sh"
before_run() { # each timed run starts from an empty output folder
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
}

mp3val_copy() { cp "$WORK/damaged.mp3" "$WORK/out/m.mp3" && mp3val -f -nb "$WORK/out/m.mp3"; }

repaired() { # name: the last run of repair-file wrote its output
    [ -s "$WORK/out/${1}_repaired.$2" ] || { echo "audio_repair_bench.sh: repair-file did not repair $1.$2" >&2; exit 1; }
}

report() { # label ours ffmpeg
    printf '%-28s repair-file %8s s   ffmpeg %8s s   ratio %sx (goal <= 1.0x)\n' "$1" "$2" "$3" \
        "$(echo "scale=2; $2 / $3" | bc -l)"
}

ours=$(best "$REPAIR_FILE" --out "$WORK/out" "$WORK/damaged.mp3")
repaired damaged mp3
theirs=$(best ffmpeg -nostdin -v quiet -y -i "$WORK/damaged.mp3" -c copy "$WORK/out/f.mp3")
peer=$(best mp3val_copy)
report "MP3, 100 garbage runs" "$ours" "$theirs"
echo "                             mp3val -f (copy + fix in place) $peer s"

ours=$(best "$REPAIR_FILE" --out "$WORK/out" "$WORK/damaged.ogg")
repaired damaged ogg
theirs=$(best ffmpeg -nostdin -v quiet -y -i "$WORK/damaged.ogg" -c copy "$WORK/out/f.ogg")
report "Ogg, half the checksums bad" "$ours" "$theirs"

ours=$(best "$REPAIR_FILE" --out "$WORK/out" "$WORK/tune.m4a")
repaired tune m4a
theirs=$(best ffmpeg -nostdin -v quiet -y -i "$WORK/tune.m4a" -c copy -movflags +faststart "$WORK/out/f.m4a")
report "M4A, moov after mdat" "$ours" "$theirs"
ls -l "$WORK"/damaged.* "$WORK/tune.m4a" | awk '{printf "input %s: %.0f MB\n", $9, $5 / 1e6}' >&2
