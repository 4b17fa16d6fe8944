#!/bin/sh
# Runs the cleanup page's end-to-end test on a fixture home made here, with
# HOME and the XDG folders pointed into it, then judges what is left on disk:
# every path the page cleaned is gone, and every other file keeps its bytes.
# usage: run-cleanup-e2e.sh CLEANUP_CLI QML_TESTS TEST_DIR RULES
set -eu
cli=$1 qml_tests=$2 test_dir=$3 rules=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"

fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
sh "$(dirname "$0")/make-cleanup-home.sh" "$home" "$work/before.sha256"

export HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$work/runtime"

"$cli" analyze --mode one-click --rules "$rules" >"$work/analyze.out" || fail "cleanup-cli analyze failed"
count=$(sed -n 's/^summary\t.* targets=\([0-9]*\) .*/\1/p' "$work/analyze.out")
[ -n "$count" ] && [ "$count" -ge 5 ] || fail "cleanup-cli found [$count] targets"
echo "$count" >"$work/expected-count"

VEMTRA_QML_REAL_CLEANUP=1 VEMTRA_CLEANUP_RULES="$rules" VEMTRA_E2E_WORK="$work" \
    timeout 1200 "$qml_tests" -input "$test_dir"

[ -s "$work/cleaned.txt" ] && [ -s "$work/kept.txt" ] || fail "the test named no cleaned or kept paths"
trash="$home/.local/share/Trash"
while IFS= read -r path; do
    [ ! -e "$path" ] || fail "$path was listed as cleaned but is still there"
    # An emptied Trash entry takes its info file along.
    case $path in
    "$trash/files/"*)
        info="$trash/info/${path#"$trash/files/"}.trashinfo"
        [ ! -e "$info" ] || fail "$info stayed after its Trash entry was emptied"
        echo "$info" >>"$work/cleaned-with.txt" ;;
    esac
done <"$work/cleaned.txt"
touch "$work/cleaned-with.txt"
# Every file that was not cleaned keeps its bytes: the two unchecked rows and
# every file no rule matched.
cd "$home"
kept=0
while IFS= read -r line; do
    file=${line#*  }
    if grep -qxF "$home/${file#./}" "$work/cleaned.txt" "$work/cleaned-with.txt"; then
        continue
    fi
    echo "$line" | sha256sum -c --quiet - || fail "${file#./} changed or is gone"
    kept=$((kept + 1))
done <"$work/before.sha256"
while IFS= read -r path; do
    [ -f "$path" ] || fail "the unchecked $path is gone"
done <"$work/kept.txt"
echo "cleanup page e2e: $(wc -l <"$work/cleaned.txt") paths cleaned of $count found; $kept files unchanged"
