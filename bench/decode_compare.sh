#!/bin/sh
# Our picture decoding next to ffmpeg's single-threaded decoding of the same
# files, in one run: PNGs as ImageMagick (adaptive filters, mostly Paeth or
# Average rows), Pillow and ffmpeg write them, in 8-bit RGB, RGBA, palette,
# grey and 16-bit, and JPEGs (4:2:0 and 4:4:4, baseline and progressive), at
# 640 x 480 and 1920 x 1080, from a photo-like plasma with noise.
#
# Ours: the per-file cases of codec_readers_bench (ImgLoad, as the converter
# loads), processor time. ffmpeg's: `ffmpeg -threads 1 -i <100 copies> -f
# null -`, less the run on one copy (start-up and probing), over 99.
# Prints milliseconds per picture and ours / ffmpeg's (below 1.0: ours is
# faster), also against ffmpeg made to give blue, green, red as ours does.
# A benchmark, not a test.
#
# Usage: bench/decode_compare.sh [build directory, default build]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
bench="$build/bench/codec_readers_bench"
. "$root/bench/timing.sh"
bench_setup decode_compare "$bench" ffmpeg convert /usr/bin/python3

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

# ffmpeg's milliseconds of processor time per picture of one file: 100
# copies less one, the best of three runs each. Processor time, not wall
# time, so that other work on the machine counts less.
ffmpeg_ms() {
  file=$1 ext=${1##*.} convert=${2:-}
  rm -rf "$work/seq" && mkdir "$work/seq"
  for i in $(seq -w 0 99); do ln -s "$file" "$work/seq/$i.$ext"; done
  /usr/bin/python3 - "$work/seq" "$ext" $convert <<'EOF'
import resource, subprocess, sys
seq, ext, convert = sys.argv[1], sys.argv[2], sys.argv[3:]
def cpu(pattern):
    best = None
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1",
                        "-i", f"{seq}/{pattern}", *convert, "-f", "null", "-"], check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = t if best is None else min(best, t)
    return best
print(f"{(cpu('%02d.' + ext) - cpu('00.' + ext)) * 1000 / 99:.2f}")
EOF
}

files=$(ls "$work"/*.png "$work"/*.jpg)
KIV_DECODE_FILES=$(echo $files) "$bench" --benchmark_filter='^BM_File/' \
  --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null >"$work/ours.csv"

# ffmpeg's JPEG decoder hands over YUV as stored; ours gives blue, green,
# red, so the last columns time ffmpeg giving the same (through swscale).
printf '%-36s %8s %8s %6s %8s %6s\n' "picture" "ours" "ffmpeg" "ratio" "to BGR" "ratio"
for file in $files; do
  ours=$(grep -F "BM_File/$file\"" "$work/ours.csv" | cut -d, -f4)
  theirs=$(ffmpeg_ms "$file")
  bgr=$(ffmpeg_ms "$file" "-pix_fmt bgr24")
  echo "$(basename "$file")" "$ours" "$theirs" "$bgr" |
    awk '{ printf "%-36s %8.2f %8.2f %6.2f %8.2f %6.2f\n", $1, $2, $3, $2 / $3, $4, $2 / $4 }'
done
