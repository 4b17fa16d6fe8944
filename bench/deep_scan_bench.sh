#!/bin/bash
# Deep scan (signature carving) throughput of a 1 GiB image, beside photorec
# and a plain sequential read of the same image, as ratios from one run (the
# scan's own time, as engine-scan reports it, against dd bs=4M: goal <= 2); then
# the same scan saving every carved file (engine-scan --extract) against the
# scan alone plus dd writing as many bytes, durably, to the same folder.
# Goal: scan and save <= 1.5 x (scan alone + dd of the bytes written).
#
# Then a second image of the same size laid out as a volume lays files: copies
# of one file of every carved kind (tests/fixtures/make-carving-kinds.sh) at
# 4 KiB cluster boundaries, the rest of each last cluster random or zero.
# Carving and saving it is set beside photorec saving it and dd writing what
# photorec wrote, in the same run: bytes saved, seconds and byte-exact files.
# Goals: bytes saved <= 1.1 x photorec's, seconds <= 2 x photorec's, at least
# as many byte-exact files. A benchmark: it reports, it never fails.
#
#   bench/deep_scan_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# The image is random data with real JPEGs written at sector offsets; it is
# made in a temporary folder and read once first so every tool reads it from
# the page cache. Not run in CI.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
size_mib=${2:-1024}
engine_scan="$build_dir/bench/engine-scan"
[ -x "$engine_scan" ] || { echo "no $engine_scan: build the engine-scan target first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/deep-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
image="$work/random.img"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
elapsed() { calc "$2 - $1"; }
mbps() { calc "$size_mib / $1"; }

echo "making a ${size_mib} MiB image in $work"
head -c "$((size_mib << 20))" /dev/urandom >"$image"
jpegs=0
if command -v convert >/dev/null && convert -size 8x8 xc:white "$work/probe.jpg" 2>/dev/null; then
    sectors=$((size_mib << 11))
    for i in $(seq 1 40); do
        convert -size $((200 + i * 16))x$((150 + i * 12)) plasma:fractal -quality 85 "$work/photo$i.jpg"
        # Spread over the image, at sector (not cluster) boundaries.
        sector=$(((i * sectors / 41) + (RANDOM % 64) * 7))
        dd if="$work/photo$i.jpg" of="$image" bs=512 seek="$sector" conv=notrunc status=none
        jpegs=$((jpegs + 1))
    done
else
    echo "ImageMagick is not installed: the image holds random data only"
fi
cat "$image" >/dev/null

echo "engine-scan --mode raw"
start=$(now)
"$engine_scan" --mode raw "$image" >"$work/engine.txt"
engine_seconds=$(elapsed "$start" "$(now)")
engine_found=$(grep -c '^carved' "$work/engine.txt" || true)
tail -1 "$work/engine.txt"

start=$(now)
dd if="$image" of=/dev/null bs=64M status=none
dd_seconds=$(elapsed "$start" "$(now)")
start=$(now)
dd if="$image" of=/dev/null bs=4M status=none
dd4_seconds=$(elapsed "$start" "$(now)")
scan_seconds=$(sed -n 's/^files=.* seconds=\([0-9.]*\) .*/\1/p' "$work/engine.txt")

echo "engine-scan --mode raw --extract"
start=$(now)
"$engine_scan" --mode raw --extract "$work/saved" "$image" >"$work/saved.txt" || true
save_seconds=$(elapsed "$start" "$(now)")
saved_bytes=$(du -sb "$work/saved" | cut -f1)
saved_files=$(find "$work/saved" -type f | wc -l)
tail -1 "$work/saved.txt"
rm -rf "$work/saved"
start=$(now)
dd if="$image" of="$work/dd.out" bs=64M count="$saved_bytes" iflag=count_bytes conv=fsync status=none
write_seconds=$(elapsed "$start" "$(now)")
rm -f "$work/dd.out"

photorec_seconds=""
if command -v photorec >/dev/null; then
    echo "photorec (all file types, whole space)"
    start=$(now)
    (cd "$work" && photorec /log /d "$work/recup" /cmd "$image" \
        partition_none,options,paranoid_no,fileopt,everything,enable,wholespace,search >/dev/null 2>&1)
    photorec_seconds=$(elapsed "$start" "$(now)")
    photorec_found=$(find "$work" -path "$work/recup*" -type f ! -name report.xml | wc -l)
fi

printf '\n%-12s %10s %10s %8s\n' tool seconds MiB/s files
printf '%-12s %10.2f %10.1f %8s\n' engine-scan "$engine_seconds" "$(mbps "$engine_seconds")" "$engine_found"
[ -n "$photorec_seconds" ] &&
    printf '%-12s %10.2f %10.1f %8s\n' photorec "$photorec_seconds" "$(mbps "$photorec_seconds")" "$photorec_found"
printf '%-12s %10.2f %10.1f %8s\n' "dd bs=64M" "$dd_seconds" "$(mbps "$dd_seconds")" -
echo "JPEGs written: $jpegs"
[ -n "$photorec_seconds" ] &&
    printf 'engine-scan / photorec throughput: %.2f\n' "$(calc "$photorec_seconds / $engine_seconds")"
printf 'engine-scan / dd throughput:       %.2f\n' "$(calc "$dd_seconds / $engine_seconds")"
if awk "BEGIN { exit !($scan_seconds <= 2 * $dd4_seconds) }"; then verdict=met; else verdict=missed; fi
printf 'scan %.2f s (program %.2f s), dd bs=4M %.2f s: scan / dd %.2f (goal <= 2.00: %s)\n' "$scan_seconds" \
    "$engine_seconds" "$dd4_seconds" "$(calc "$scan_seconds / $dd4_seconds")" "$verdict"
printf '\n%-28s %10s\n' "" seconds
printf '%-28s %10.2f  (%s files, %s bytes)\n' "scan and save" "$save_seconds" "$saved_files" "$saved_bytes"
printf '%-28s %10.2f\n' "scan alone" "$engine_seconds"
printf '%-28s %10.2f\n' "dd writing as many bytes" "$write_seconds"
limit=$(calc "1.5 * ($engine_seconds + $write_seconds)")
ratio=$(calc "$save_seconds / ($engine_seconds + $write_seconds)")
if awk "BEGIN { exit !($save_seconds <= $limit) }"; then verdict=met; else verdict=missed; fi
printf 'scan and save / (scan + dd):  %.2f (goal <= 1.50: %s)\n' "$ratio" "$verdict"

# ------------------------------------------------------------- many kinds
if ! command -v ffmpeg >/dev/null || ! command -v qpdf >/dev/null || ! command -v zip >/dev/null ||
    ! command -v photorec >/dev/null; then
    echo "ffmpeg, qpdf, zip and photorec are needed for the image of many kinds: skipped"
    exit 0
fi
rm -rf "$work/recup"* "$image"
kinds="$work/kinds"
echo
echo "making a ${size_mib} MiB image of many kinds"
bash "$root/tests/fixtures/make-carving-kinds.sh" "$kinds" >/dev/null
kinds_image="$work/kinds.img"
/usr/bin/python3 - "$kinds/files" "$kinds_image" "$size_mib" "$work/kinds-originals.txt" <<'PY'
import hashlib, os, random, sys
folder, out, size_mib, listing = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
files = sorted(os.listdir(folder))
datas = [open(os.path.join(folder, name), "rb").read() for name in files]
rng = random.Random(75)
cluster = 4096
size = size_mib << 20
count = {name: 0 for name in files}
with open(out, "wb") as image:
    pos = 0
    while True:
        i = rng.randrange(len(files))
        data = datas[i]
        slack = -len(data) % cluster
        if pos + len(data) + slack > size:
            break
        image.write(data)
        image.write(rng.randbytes(slack) if rng.random() < 0.5 else bytes(slack))
        pos += len(data) + slack
        count[files[i]] += 1
    image.write(rng.randbytes(size - pos))
with open(listing, "w") as f:
    for name, data in zip(files, datas):
        f.write("%s %s %d %d\n" % (hashlib.sha256(data).hexdigest(), name, len(data), count[name]))
PY
originals=$(awk '{ n += $4 } END { print n }' "$work/kinds-originals.txt")
original_bytes=$(awk '{ b += $3 * $4 } END { print b }' "$work/kinds-originals.txt")
cat "$kinds_image" >/dev/null

# Saved files whose SHA-256 is that of one of the originals.
exact() { find "$1" -type f ! -name report.xml -exec sha256sum {} + | cut -d' ' -f1 |
    awk 'NR == FNR { known[$1] = 1; next } known[$1] { n++ } END { print n + 0 }' "$work/kinds-originals.txt" -; }

echo "engine-scan --mode raw --extract"
start=$(now)
"$engine_scan" --mode raw --extract "$work/kinds-saved" "$kinds_image" >"$work/kinds-saved.txt" || true
ours_seconds=$(elapsed "$start" "$(now)")
ours_bytes=$(du -sb "$work/kinds-saved" | cut -f1)
ours_files=$(find "$work/kinds-saved" -type f | wc -l)
ours_exact=$(exact "$work/kinds-saved")
rm -rf "$work/kinds-saved"

echo "photorec (all file types, whole space)"
start=$(now)
(cd "$work" && photorec /log /d "$work/recup" /cmd "$kinds_image" \
    partition_none,fileopt,everything,enable,wholespace,search >/dev/null 2>&1)
photorec_seconds=$(elapsed "$start" "$(now)")
photorec_bytes=$(find "$work" -path "$work/recup*" -type f ! -name report.xml -printf '%s\n' | awk '{ b += $1 } END { print b + 0 }')
photorec_files=$(find "$work" -path "$work/recup*" -type f ! -name report.xml | wc -l)
photorec_exact=$(exact "$work")
rm -rf "$work/recup"*

start=$(now)
dd if="$kinds_image" of="$work/dd.out" bs=64M count="$photorec_bytes" iflag=count_bytes conv=fsync status=none
dd_seconds=$(elapsed "$start" "$(now)")
rm -f "$work/dd.out"

printf '\n%s files of %s kinds, %s bytes\n' "$originals" "$(wc -l <"$work/kinds-originals.txt")" "$original_bytes"
printf '%-26s %10s %14s %8s %8s\n' "" seconds bytes files exact
printf '%-26s %10.2f %14s %8s %8s\n' "engine-scan, scan and save" "$ours_seconds" "$ours_bytes" "$ours_files" "$ours_exact"
printf '%-26s %10.2f %14s %8s %8s\n' photorec "$photorec_seconds" "$photorec_bytes" "$photorec_files" "$photorec_exact"
printf '%-26s %10.2f %14s\n' "dd writing photorec's bytes" "$dd_seconds" "$photorec_bytes"
goal() { if awk "BEGIN { exit !($1) }"; then echo met; else echo missed; fi; }
printf 'bytes saved / photorec:   %.2f (goal <= 1.10: %s)\n' "$(calc "$ours_bytes / $photorec_bytes")" \
    "$(goal "$ours_bytes <= 1.1 * $photorec_bytes")"
printf 'seconds / photorec:       %.2f (goal <= 2.00: %s)\n' "$(calc "$ours_seconds / $photorec_seconds")" \
    "$(goal "$ours_seconds <= 2 * $photorec_seconds")"
printf 'byte-exact files:         %s against %s (goal: at least as many: %s)\n' "$ours_exact" "$photorec_exact" \
    "$(goal "$ours_exact >= $photorec_exact")"
