#!/bin/sh
# Runs the recovery page's end-to-end continued-scan test on a GPT disk image
# made here: sfdisk's table, with the exFAT, FAT32 and NTFS fixture volumes
# copied into its partitions, each across a 64 MiB boundary of the scan, two
# before the half-way pause and one after. The image is sparse: its 4 GiB
# give the page time to pause the scan half-way, not room on the disk.
# usage: run-recovery-continue-e2e.sh QML_TESTS TEST_DIR FIXTURE_DIR
set -eu
qml_tests=$1 test_dir=$2 fixtures=$3
command -v sfdisk >/dev/null || { echo "needs sfdisk (fdisk)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source" "$work/whole" "$work/continued"
image=$work/source/disk.img
truncate -s 4G "$image"
sectors() { echo $(( $(stat -c %s "$fixtures/$1") / 512 )); }
printf 'label: gpt\nstart=%s, size=%s\nstart=%s, size=%s\nstart=%s, size=%s\n' \
    114688 "$(sectors exfat.img)" 204800 "$(sectors fat32.img)" 6275072 "$(sectors ntfs.img)" | sfdisk -q "$image"
dd if="$fixtures/exfat.img" of="$image" bs=512 seek=114688 conv=notrunc,sparse status=none
dd if="$fixtures/fat32.img" of="$image" bs=512 seek=204800 conv=notrunc,sparse status=none
dd if="$fixtures/ntfs.img" of="$image" bs=512 seek=6275072 conv=notrunc,sparse status=none
# The file dialogs take only files that exist; the controller adds ".vemscan".
: >"$work/half-way"
VEMTRA_E2E_IMAGE=$image VEMTRA_E2E_WORK=$work VEMTRA_QML_REAL_CLIENT=1 \
    timeout 1200 "$qml_tests" -input "$test_dir"
