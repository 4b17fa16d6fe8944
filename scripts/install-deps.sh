#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those
# that are missing. Fails when a package cannot be installed, so that a missing
# install step shows up as a failure rather than as skipped tests.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config zlib1g-dev libblkid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev
  # libFuzzer targets
  clang-14 libclang-rt-14-dev
  # ThreadSanitizer runtime for g++ (setarch, from util-linux, runs it)
  libtsan2
  # fixture images and the reference tools the image tests compare with
  gzip dosfstools mtools fdisk sleuthkit testdisk e2fsprogs mount util-linux
  # audio repair judges and peers
  flac vorbis-tools mp3val
  # repair media made at build time and the tools that judge them
  imagemagick ffmpeg qpdf pngcheck libjpeg-turbo-progs zip unzip
  libtiff-tools libpng-tools libimage-exiftool-perl
)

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
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
