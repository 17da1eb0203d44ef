#!/bin/sh
# Our picture decoding next to ffmpeg's single-threaded decoding of the same
# files, in one run: PNGs as ImageMagick (adaptive filters, mostly Paeth or
# Average rows), Pillow and ffmpeg write them, in 8-bit RGB, RGBA, palette,
# grey and 16-bit, and JPEGs (4:2:0 and 4:4:4, baseline and progressive), at
# 640 x 480 and 1920 x 1080, from a photo-like plasma with noise.
#
# Ours: the per-file cases of codec_readers_bench (ImgLoad, as the converter
# loads). ffmpeg's: `ffmpeg -threads 1 -i <40 copies> -f null -`, less the
# run on one copy (start-up and probing), over 39, the best of three runs
# each. Prints milliseconds per
# picture and ours / ffmpeg's (below 1.0: ours is faster). A benchmark, not
# a test.
#
# Usage: bench/decode_compare.sh [build directory, default build]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
bench="$build/bench/codec_readers_bench"
[ -x "$bench" ] || { echo "decode_compare: build $bench first" >&2; exit 1; }
for tool in ffmpeg convert /usr/bin/python3 awk; do
  command -v "$tool" >/dev/null || { echo "decode_compare: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 640x480 1920x1080; do
  src="$work/src-$size.ppm"
  convert -seed 7 -size "$size" plasma:fractal -blur 0x2 -attenuate 0.15 +noise Gaussian \
    -depth 8 "$src"
  convert "$src" "$work/png-im-rgb-$size.png"
  convert "$src" -alpha set -channel A -evaluate set 80% +channel "$work/png-im-rgba-$size.png"
  convert "$src" -colors 200 "PNG8:$work/png-im-palette-$size.png"
  convert "$src" -colorspace Gray "$work/png-im-grey-$size.png"
  convert "$src" -depth 16 "PNG48:$work/png-im-rgb16-$size.png"
  /usr/bin/python3 -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" \
    "$src" "$work/png-pillow-rgb-$size.png"
  ffmpeg -nostdin -loglevel error -i "$src" "$work/png-ffmpeg-rgb-$size.png"
  convert "$src" -quality 85 -sampling-factor 2x2 "$work/jpeg-420-$size.jpg"
  convert "$src" -quality 95 -sampling-factor 1x1 "$work/jpeg-444-$size.jpg"
  convert "$src" -quality 85 -sampling-factor 2x2 -interlace Plane "$work/jpeg-420-progressive-$size.jpg"
done

# Nanoseconds of one command's run, the best of three.
nanoseconds() {
  best=""
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "decode_compare: $* failed" >&2; exit 1; }
    t=$(($(date +%s%N) - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

# ffmpeg's milliseconds per picture of one file.
ffmpeg_ms() {
  file=$1 ext=${1##*.}
  rm -rf "$work/seq" && mkdir "$work/seq"
  for i in $(seq -w 1 40); do ln -s "$file" "$work/seq/$i.$ext"; done
  many=$(nanoseconds ffmpeg -nostdin -loglevel error -threads 1 -i "$work/seq/%02d.$ext" -f null -)
  one=$(nanoseconds ffmpeg -nostdin -loglevel error -threads 1 -i "$work/seq/01.$ext" -f null -)
  echo "$many $one" | awk '{ printf "%.2f", ($1 - $2) / 1e6 / 39 }'
}

files=$(ls "$work"/*.png "$work"/*.jpg)
KIV_DECODE_FILES=$(echo $files) "$bench" --benchmark_filter='^BM_File/' \
  --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null >"$work/ours.csv"

printf '%-36s %10s %10s %7s\n' "picture" "ours ms" "ffmpeg ms" "ratio"
for file in $files; do
  ours=$(grep -F "BM_File/$file\"" "$work/ours.csv" | cut -d, -f3)
  theirs=$(ffmpeg_ms "$file")
  echo "$(basename "$file")" "$ours" "$theirs" |
    awk '{ printf "%-36s %10.2f %10.2f %7.2f\n", $1, $2, $3, $2 / $3 }'
done
