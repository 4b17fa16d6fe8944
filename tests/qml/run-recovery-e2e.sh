#!/bin/sh
# Runs the recovery page's end-to-end scan test: the number of files that
# engine-scan's quick scan lists for the image is what the page must show.
# usage: run-recovery-e2e.sh ENGINE_SCAN QML_TESTS TEST_DIR IMAGE
set -eu
engine_scan=$1 qml_tests=$2 test_dir=$3 image=$4
summary=$(timeout 600 "$engine_scan" --mode quick "$image" | tail -n 1)
count=${summary#files=}
count=${count%% *}
case $count in
    ''|*[!0-9]*) echo "engine-scan gave no file count: $summary" >&2; exit 1 ;;
esac
echo "engine-scan --mode quick lists $count files"
VEMTRA_E2E_IMAGE=$image VEMTRA_E2E_EXPECTED_COUNT=$count VEMTRA_QML_REAL_CLIENT=1 \
    exec timeout 1200 "$qml_tests" -input "$test_dir"
