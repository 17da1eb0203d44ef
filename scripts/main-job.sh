#!/bin/sh
# The main job: builds the library and the kiv host, then turns the sample
# frames the repository ships into movies under out/.
set -e
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKIV131_BUILD_TESTS=OFF -DKIV131_BUILD_BENCH=OFF >/dev/null
cmake --build build/release
mkdir -p out
kiv=./build/release/tools/kiv/kiv
status=0
# One movie per output format.
convert() {
  out=$1
  shift
  echo "== out/$out"
  "$kiv" convert "samples/frames/*.bmp" "out/$out" --fps 12 "$@" || status=1
}
convert samples.avi
convert samples-mjpg.avi --avi-codec MJPG --avi-quality 90
convert samples.flc --bpp 8 --dither
convert samples.fli --bpp 8 --dither
convert samples.hav --hav-codec best
convert samples.mpg
convert samples.m2v --size 320x240
convert samples.mp4
convert samples.webm
convert samples.gif

echo "Movies written to $(pwd)/out:"
ls -l out
exit $status
