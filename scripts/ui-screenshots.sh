#!/usr/bin/env bash
# Takes pictures of the window for a person to look at (never committed).
#
#   scripts/ui-screenshots.sh OUTDIR [SET...]
#
# SET: gallery (every toolkit control and animation in its states, and the
# cleanup page's panels in the room a 1100 x 680 window leaves them, light and
# dark); light and dark (the window walked through every review state in that
# theme); fixtures (the same walk with tests/ui/ReviewFixtures.qml in place of
# the real controllers); fixtures-dark (the fixtures walk in the dark theme);
# languages (the fixtures walk in each of the nine languages, light and dark,
# at 1366 x 768 and at the minimum size, into OUTDIR/languages/LANGUAGE/
# THEME-SIZE/, with OUTDIR/languages/report.txt; fails, naming the language,
# theme, size, state and item, on a cut figure, button command or placeholder, on a text
# or item outside its parent and on a text in another language).
# Without a SET, every set this build can take.
# Programs come from $VEMTRA_BUILD_DIR (default build/default). Runs under
# xvfb-run with software rendering and a throw-away HOME; writes OUTDIR/SET/*.png
# (the review mode also writes a layout and a text description beside each)
# and exits non-zero when a run fails or writes no picture. The review mode's
# exit code 4 means a QML failure or a layout item outside its parent.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 OUTDIR [gallery|light|dark|fixtures|fixtures-dark|languages ...]" >&2
  exit 2
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out_dir=$(cd "$1" && pwd)
shift
build_dir=${VEMTRA_BUILD_DIR:-$source_dir/build/default}
build_dir=$(cd "$build_dir" && pwd)
vemtra=$build_dir/program/vemtra

available_sets() {
  [ -x "$build_dir/tests/qml/qml_tests" ] && echo gallery
  # light, dark and the fixtures sets walk the vemtra program through its pages.
  [ -x "$vemtra" ] && echo light dark fixtures fixtures-dark languages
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
  for picture in light.png dark.png cleanup-{policies,deep,slimming}-{light,dark}.png; do
    [ -s "$dir/$picture" ] || { echo "gallery: $picture was not written" >&2; return 1; }
  done
}

# The program runs a fixtures document only from a file and folder of its own
# user that no one else may write; a private copy keeps any checkout usable.
private_fixtures() {
  local dir=$scratch_home/fixtures
  mkdir -p -m 700 "$dir"
  install -m 600 "$source_dir/tests/ui/ReviewFixtures.qml" "$dir/ReviewFixtures.qml"
  echo "$dir/ReviewFixtures.qml"
}

take_review() {
  local set=$1 dir=$out_dir/$1
  local -a review_env=(VEMTRA_UI_REVIEW_DIR="$dir" VEMTRA_UI_THEME=light)
  case "$set" in
    dark) review_env=(VEMTRA_UI_REVIEW_DIR="$dir" VEMTRA_UI_THEME=dark) ;;
    fixtures) review_env+=(VEMTRA_UI_FIXTURES="$(private_fixtures)") ;;
    fixtures-dark)
      review_env=(VEMTRA_UI_REVIEW_DIR="$dir" VEMTRA_UI_THEME=dark VEMTRA_UI_FIXTURES="$(private_fixtures)") ;;
  esac
  mkdir -p "$dir"
  rm -f "$dir"/*.png "$dir"/*.json
  local code=0
  run_headless env "${review_env[@]}" "$vemtra" --ui-smoke || code=$?
  if ((code != 0)); then
    echo "$set: the review run exited with $code" >&2
    return 1
  fi
  compgen -G "$dir/*.png" >/dev/null || { echo "$set: no picture written" >&2; return 1; }
}

# The sweep runs its own walks offscreen, a few at once, and checks them.
take_languages() {
  local dir=$out_dir/languages
  mkdir -p "$dir"
  /usr/bin/python3 "$source_dir/scripts/review_walks.py" sweep "$vemtra" "$dir" || {
    echo "languages: faults listed above and in $dir/report.txt" >&2
    return 1
  }
}

status=0
for set in "${sets[@]}"; do
  case "$set" in
    gallery)
      take_gallery || status=1 ;;
    light | dark | fixtures | fixtures-dark)
      if [ -x "$vemtra" ]; then
        take_review "$set" || status=1
      else
        echo "$set: needs the vemtra program, which this build does not have" >&2
        status=1
      fi ;;
    languages)
      if [ -x "$vemtra" ]; then
        take_languages || status=1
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
