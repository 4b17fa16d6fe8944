#!/bin/sh
# Runs the recovery page's end-to-end save test on a copy of a fixture image:
# the copy's folder is the scanned source, which a save must refuse.
# usage: run-recovery-save-e2e.sh QML_TESTS TEST_DIR IMAGE MANIFEST
set -eu
qml_tests=$1 test_dir=$2 image=$3 manifest=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source" "$work/saved"
cp "$image" "$work/source/"
# The file dialogs take only files that exist; the controller adds ".vemscan".
: >"$work/scan-state"
VEMTRA_E2E_IMAGE=$work/source/$(basename "$image") VEMTRA_E2E_MANIFEST=$manifest VEMTRA_E2E_WORK=$work \
    VEMTRA_QML_REAL_CLIENT=1 timeout 1200 "$qml_tests" -input "$test_dir"
