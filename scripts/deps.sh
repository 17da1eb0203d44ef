#!/bin/sh
# Installs the Debian packages that building (and, with "test", testing)
# needs. Packages already present are not touched; nothing is installed when
# everything is there.
set -e

BUILD="cmake ninja-build g++ pkg-config libpng-dev libtiff-dev libjpeg62-turbo-dev
  libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev libwebp-dev
  libdeflate-dev qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev"
# Oracles the tests decode our files with and make their inputs with, and the
# tools of the sanitizer and fuzzing runs.
TEST="ffmpeg imagemagick netpbm libjpeg-turbo-progs giflib-tools clang libclang-rt-14-dev python3
  python3-pil python3-opencv graphicsmagick libvips-tools libtiff-tools mediainfo
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav sox"

wanted=$BUILD
[ "$1" = "test" ] && wanted="$BUILD $TEST"

missing=""
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
