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
status=0
for movie in samples.flc samples.fli; do
  echo "== out/$movie"
  ./build/release/tools/kiv/kiv convert "samples/frames/*.bmp" "out/$movie" --fps 12 --bpp 8 --dither \
    || status=1
done
echo "Movies written to $(pwd)/out:"
ls -l out
exit $status
