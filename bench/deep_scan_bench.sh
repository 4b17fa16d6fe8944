#!/bin/bash
# Deep scan (signature carving) throughput of a 1 GiB image, beside photorec
# and a plain sequential read of the same image, as ratios from one run; then
# the same scan saving every carved file (engine-scan --extract) against the
# scan alone plus dd writing as many bytes, durably, to the same folder.
# Goal: scan and save <= 1.5 x (scan alone + dd of the bytes written).
#
#   bench/deep_scan_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# The image is random data with real JPEGs written at sector offsets; it is
# made in a temporary folder and read once first so every tool reads it from
# the page cache. Not run in CI.
set -euo pipefail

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
printf '\n%-28s %10s\n' "" seconds
printf '%-28s %10.2f  (%s files, %s bytes)\n' "scan and save" "$save_seconds" "$saved_files" "$saved_bytes"
printf '%-28s %10.2f\n' "scan alone" "$engine_seconds"
printf '%-28s %10.2f\n' "dd writing as many bytes" "$write_seconds"
limit=$(calc "1.5 * ($engine_seconds + $write_seconds)")
ratio=$(calc "$save_seconds / ($engine_seconds + $write_seconds)")
if awk "BEGIN { exit !($save_seconds <= $limit) }"; then verdict=met; else verdict=missed; fi
printf 'scan and save / (scan + dd):  %.2f (goal <= 1.50: %s)\n' "$ratio" "$verdict"
