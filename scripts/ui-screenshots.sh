#!/usr/bin/env bash
# Takes pictures of the window for a person to look at (never committed).
#
#   scripts/ui-screenshots.sh OUTDIR [SET...]
#
# SET: gallery (every toolkit control and animation in its states, light and
# dark), light, dark, fixtures. Without a SET, every set this build can take.
# Programs come from $VEMTRA_BUILD_DIR (default build/default). Runs under
# xvfb-run with software rendering and a throw-away HOME; writes OUTDIR/SET/*.png
# and exits non-zero when a run fails or writes no picture.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 OUTDIR [gallery|light|dark|fixtures ...]" >&2
  exit 2
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out_dir=$(cd "$1" && pwd)
shift
build_dir=${VEMTRA_BUILD_DIR:-$source_dir/build/default}
build_dir=$(cd "$build_dir" && pwd)

available_sets() {
  [ -x "$build_dir/tests/qml/qml_tests" ] && echo gallery
  # light, dark and fixtures walk the vemtra program through its pages.
  [ -x "$build_dir/vemtra" ] && [ -x "$source_dir/scripts/screenshots.sh" ] && echo light dark fixtures
  return 0
}

sets=("$@")
if ((${#sets[@]} == 0)); then
  read -r -a sets <<<"$(available_sets | tr '\n' ' ')"
fi
if ((${#sets[@]} == 0)); then
  echo "no screenshot set can be taken: build first (cmake --build --preset default)" >&2
  exit 1
fi

scratch_home=$(mktemp -d)
trap 'rm -rf "$scratch_home"' EXIT

run_headless() {
  env HOME="$scratch_home" XDG_CONFIG_HOME="$scratch_home/.config" LIBGL_ALWAYS_SOFTWARE=1 \
    QT_QPA_PLATFORM=xcb QT_QUICK_CONTROLS_STYLE=Basic \
    timeout 300 xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
}

take_gallery() {
  local dir=$out_dir/gallery
  mkdir -p "$dir"
  rm -f "$dir"/*.png
  run_headless env VEMTRA_QML_FAKE_HOST=1 VEMTRA_GALLERY_DIR="$dir" \
    "$build_dir/tests/qml/qml_tests" -input "$source_dir/tests/qml/gallery"
  for picture in light.png dark.png; do
    [ -s "$dir/$picture" ] || { echo "gallery: $picture was not written" >&2; return 1; }
  done
}

status=0
for set in "${sets[@]}"; do
  case "$set" in
    gallery)
      take_gallery || status=1 ;;
    light | dark | fixtures)
      if [ -x "$build_dir/vemtra" ] && [ -x "$source_dir/scripts/screenshots.sh" ]; then
        mkdir -p "$out_dir/$set"
        run_headless "$source_dir/scripts/screenshots.sh" "$out_dir/$set" "$set" || status=1
        compgen -G "$out_dir/$set/*.png" >/dev/null || { echo "$set: no picture written" >&2; status=1; }
      else
        echo "$set: needs the vemtra program, which this build does not have" >&2
        status=1
      fi ;;
    *)
      echo "unknown set: $set" >&2
      status=1 ;;
  esac
done
exit $status
