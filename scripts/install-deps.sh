#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those
# that are missing. Fails when a package cannot be installed, so that a missing
# install step shows up as a failure rather than as skipped tests.
set -euo pipefail

packages=(
  # build; ccache keeps compiled objects between runs of the test command
  cmake ninja-build g++ pkg-config zlib1g-dev libblkid-dev libssl-dev ccache
  # the LLVM linker: links in a quarter of GNU ld's time
  lld
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-declarative-dev libqt6dbus6
  # the content preview: PDF pages, and media played from memory through
  # GStreamer (the FFmpeg back-end of Debian's Qt is not used)
  qt6-pdf-dev qt6-multimedia-dev
  # TIFF and WebP photos in the image preview (Qt's own readers cover only
  # PNG, JPEG, GIF, BMP and a few more)
  qt6-image-formats-plugins
  # SVG program icons in the installed-software list
  libqt6svg6
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # the legacy office preview helper: compiled with javac against the
  # Java document library Debian ships
  default-jdk-headless libapache-poi-java
  # Qt's own translations (copied into the program's resources), the CJK
  # faces the interface fonts map to, the session bus of the desktop portal
  qt6-translations-l10n fonts-noto-cjk dbus
  # libFuzzer targets
  clang-14 libclang-rt-14-dev
  # ThreadSanitizer runtime for g++ (setarch, from util-linux, runs it)
  libtsan2
  # fixture images and the reference tools the image tests compare with
  gzip dosfstools mtools fdisk sleuthkit testdisk e2fsprogs mount util-linux
  # a card image mounted read-write through a loop device, where no found
  # file may be saved (this kernel may lack exFAT: FUSE mounts it); volumes
  # made and changed at test time
  exfat-fuse exfatprogs ntfs-3g
  # file systems whose files may share blocks (reflinks), made at test time
  # to hold what a removal reports freed to their free-block count
  xfsprogs btrfs-progs
  # audio repair judges and peers
  flac vorbis-tools mp3val
  # the repair backend reads damaged JPEGs' coefficients with the JPEG
  # library's error recovery, rebuilds broken PDF structure with libqpdf and
  # checks bzip2 and LZMA members of ZIP archives with libbz2 and liblzma, and
  # whether XML documents are well-formed with expat
  libjpeg62-turbo-dev libqpdf-dev libbz2-dev liblzma-dev libexpat1-dev
  # repair media made at build time and the tools that judge them
  imagemagick ffmpeg qpdf pngcheck libjpeg-turbo-progs zip unzip p7zip-full
  libtiff-tools libpng-tools libimage-exiftool-perl
  # preview test documents and the reference tools the preview tests compare with
  python3 python3-docx python3-openpyxl python3-odf python3-xlwt zip unzip unrtf
  poppler-utils xxd
  openssl ffmpeg
  # the autostart entry's checker and the theme icons' test image
  desktop-file-utils imagemagick
  # free -b, the system-information tests' memory reference
  procps
  # the stand-in desktop portal of the appearance test
  python3-dbus python3-gi
  # the JSON reader is compared with jq; path sizes with find and stat
  jq findutils coreutils
  # bench/rule_scan_bench.sh does its arithmetic with bc
  bc
  # duplicate sets are compared with jdupes and fdupes; migration copies keep
  # extended attributes and ACLs, checked with getfattr and getfacl
  jdupes fdupes attr acl
  # the disk analysis is compared with du and gdu, and timed beside gdu and ncdu
  gdu ncdu time
  poppler-utils python3-olefile
  # the repair previews' text is timed beside docx2txt and read like strings
  docx2txt binutils
  # the window's QML imports, its Quick Test runner, the drawn icon assets and
  # the screenshot runs under a virtual display
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml
  qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qttest
  libqt6quicktest6 imagemagick xvfb xauth fonts-dejavu-core
  # the window's disk-image file chooser
  qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  # the content preview's video surface
  qml6-module-qtmultimedia
  # the load beside the window and image tests of scripts/test.sh --stress
  stress-ng
  # the window's user-flow test drives the real program through the
  # accessibility bus, as a screen reader does
  at-spi2-core python3-pyatspi dbus-x11
  # the cleanup window test measures a label's words in the window's font to
  # tell a cut heading from a whole one
  python3-fonttools
)

# A fresh Debian runs its daily package update soon after boot, and another
# apt-get may hold the package manager's locks; a run that finds them taken
# waits for them, saying so, instead of failing. The wait is bounded
# (VEMTRA_APT_WAIT_SECONDS, 15 minutes by default) so that a lock that is
# never given back still ends the run with apt-get's own message.
apt_wait_limit=${VEMTRA_APT_WAIT_SECONDS:-900}
apt_waiting() {
  local errors deadline=$((SECONDS + apt_wait_limit)) said=0
  errors=$(mktemp)
  while :; do
    if "$@" 2>"$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to acquire .*lock' "$errors" || ((SECONDS >= deadline)); then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    if ((!said)); then
      echo "note: the package manager is busy (another apt-get or dpkg holds its lock); waiting for it, up to $(((apt_wait_limit + 59) / 60)) minutes" >&2
      said=1
    fi
    sleep 5
  done
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  apt_waiting "${sudo[@]}" apt-get update -qq
  apt_waiting "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
