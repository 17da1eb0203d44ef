#!/bin/sh
# kiv's animated GIF and MP4 next to ffmpeg (libx264 yuv420p; palettegen +
# paletteuse), ImageMagick (convert -delay) and gifski when installed, on
# the same frames: a pan over a generated photo-like picture, 640 x 480 at
# 25 frames/s. Prints wall time, peak memory, size and PSNR (RGB, against
# the frames), for 25 and 100 frames, so that memory growing with the
# frame count shows. A benchmark, not a test.
#
# Usage: bench/web_compare.sh [build directory, default build]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
kiv="$build/tools/kiv/kiv"
. "$root/bench/timing.sh"
bench_setup web_compare "$kiv" ffmpeg convert python3 /usr/bin/time

# A 1040 x 720 plasma, and 100 crops of it moving right and down.
convert -seed 3 -size 1040x720 plasma:fractal -blur 0x1 -depth 8 "$work/big.ppm"
python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
data = open(f"{work}/big.ppm", "rb").read()
header = data.split(b"\n", 3)
width, height = map(int, header[1].split())
pixels = header[3]
for i in range(100):
    x, y = 4 * i, 2 * i
    rows = [pixels[((y + r) * width + x) * 3:((y + r) * width + x + 640) * 3] for r in range(480)]
    with open(f"{work}/f{i:03d}.ppm", "wb") as f:
        f.write(b"P6\n640 480\n255\n" + b"".join(rows))
EOF
mkdir "$work/f25"
for i in $(seq -f %03g 0 24); do ln -s "$work/f$i.ppm" "$work/f25/f$i.ppm"; done

# measure NAME FRAMES OUTPUT COMMAND...: wall seconds and peak KB of the
# command, the output's size and its PSNR against the first FRAMES frames.
measure() {
  name=$1 frames=$2 out=$3
  shift 3
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; exit 1; }
  # ffmpeg 5 reads no animated WebP: libwebp decodes it, through kiv frames.
  decoded=$out
  case $out in
  *.webp)
    rm -rf "$work/webp-frames"
    "$kiv" frames -q "$out" "$work/webp-frames" >/dev/null
    decoded="$work/webp-frames/frame%05d.png"
    ;;
  esac
  psnr=$(ffmpeg -nostdin -v info -i "$decoded" -framerate 25 -i "$work/f%03d.ppm" -frames:v "$frames" \
    -lavfi "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p')
  [ -n "$psnr" ] || psnr="n/a"
  set -- $(cat "$work/time")
  printf '%-34s %6s %8s %9s %11s %8s\n' "$name" "$frames" "$1" "$2" "$(stat -c %s "$out")" "$psnr"
}

printf '%-34s %6s %8s %9s %11s %8s\n' "tool" "frames" "time s" "peak KB" "bytes" "PSNR dB"
for n in 25 100; do
  if [ "$n" = 25 ]; then in="$work/f25"; else in="$work"; fi
  measure "kiv .gif (one palette)" $n "$work/k.gif" "$kiv" convert "$in/f*.ppm" "$work/k.gif" --fps 25 --quiet
  measure "kiv .gif --dither" $n "$work/kd.gif" "$kiv" convert "$in/f*.ppm" "$work/kd.gif" --fps 25 --dither --quiet
  measure "kiv .gif --gif-frame-palette" $n "$work/kp.gif" "$kiv" convert "$in/f*.ppm" "$work/kp.gif" --fps 25 --gif-frame-palette --quiet
  measure "ffmpeg palettegen+paletteuse" $n "$work/f.gif" ffmpeg -nostdin -v error -framerate 25 -i "$in/f%03d.ppm" \
    -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" -y "$work/f.gif"
  measure "ImageMagick convert -delay 4" $n "$work/m.gif" convert -delay 4 "$in/f*.ppm" "$work/m.gif"
  if command -v gifski >/dev/null; then
    measure "gifski" $n "$work/g.gif" gifski --fps 25 -o "$work/g.gif" "$in"/f*.ppm
  fi
  measure "kiv .mp4 (x264 crf 23)" $n "$work/k.mp4" "$kiv" convert "$in/f*.ppm" "$work/k.mp4" --fps 25 --quiet
  measure "ffmpeg -c:v libx264 -pix_fmt yuv420p" $n "$work/f.mp4" ffmpeg -nostdin -v error -framerate 25 -i "$in/f%03d.ppm" \
    -c:v libx264 -pix_fmt yuv420p -y "$work/f.mp4"
  measure "kiv .webm (VP9 crf 31)" $n "$work/k.webm" "$kiv" convert "$in/f*.ppm" "$work/k.webm" --fps 25 --quiet
  measure "kiv .webp (lossy 75)" $n "$work/k.webp" "$kiv" convert "$in/f*.ppm" "$work/k.webp" --fps 25 --quiet
done
command -v gifski >/dev/null || echo "(gifski is not installed: Debian 12 has no package of it)"
