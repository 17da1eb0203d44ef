#!/bin/bash
# Whole jobs side by side: kiv and ffmpeg turning the same folder of
# pictures into the same kind of movie, in one run on this machine. For
# every output at 640 x 480 and 1920 x 1080, from PNG and from JPEG inputs,
# it prints the median wall time of each (ffmpeg with -threads 1 and with
# its default threads), peak memory and the ratio kiv / ffmpeg(default).
# FLI/FLC has no ffmpeg encoder: only kiv's time is shown. A benchmark, not
# a test.
#
# Usage: bench/job_compare.sh [build directory, default build] [frames, default 100]
# Environment: RUNS (default 3), SIZES (default "640x480 1920x1080"),
# INPUTS (default "png jpg"), JOBS (a regular expression of the job names to
# run, default all), KIV_OPTS (more kiv options for every job, such as
# "--threads 1").
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
frames=${2:-100}
runs=${RUNS:-3}
sizes=${SIZES:-"640x480 1920x1080"}
inputs=${INPUTS:-"png jpg"}
only=${JOBS:-.}
kivextra=${KIV_OPTS:-}
kiv="$build/tools/kiv/kiv"
. "$root/bench/timing.sh"
bench_setup job_compare "$kiv" ffmpeg /usr/bin/time

# name | kiv options | kiv output | ffmpeg output | ffmpeg encoder options ("" for none)
# ffmpeg is asked for the pixel layout kiv's file has: left to itself it
# keeps a JPEG's 4:2:0 (or makes 4:4:4 of a PNG) in Motion JPEG, HuffYUV and
# FFV1, another and smaller or larger file.
jobs_table() {
  cat <<'ROWS'
avi-cvid||.avi|.avi|-c:v cinepak
avi-mjpg|--avi-codec MJPG|.avi|.avi|-c:v mjpeg -q:v 3 -pix_fmt yuvj422p
avi-hfyu|--avi-codec HFYU|.avi|.avi|-c:v huffyuv -pix_fmt rgb24
avi-ffv1|--avi-codec FFV1|.avi|.avi|-c:v ffv1 -pix_fmt bgr0
avi-xvid|--avi-codec XVID|.avi|.avi|-c:v mpeg4 -q:v 3
avi-mpng|--avi-codec MPNG|.avi|.avi|-c:v png -pix_fmt rgb24
mpeg1|--mpg-datarate 600|.mpg|.mpg|-c:v mpeg1video -b:v 4800k
mpeg2|--mpg-datarate 600|.m2v|.m2v|-c:v mpeg2video -b:v 4800k
h264||.mp4|.mp4|-c:v libx264 -pix_fmt yuv420p
h265|--codec h265|.mp4|.mp4|-c:v libx265 -pix_fmt yuv420p
vp9||.webm|.webm|-c:v libvpx-vp9 -pix_fmt yuv420p
gif||.gif|.gif|-filter_complex [0]split[a][b];[a]palettegen[p];[b][p]paletteuse
hav-fast|--hav-codec fast|.hav|.mkv|-c:v utvideo
hav-best|--hav-codec best|.hav|.mkv|-c:v ffv1
flc||.flc||
ROWS
}

printf "%-9s %-9s %-4s %9s %9s %9s %7s %9s %9s\n" size job in kiv_s ff1_s ff_s ratio kiv_MB ff_MB
for size in $sizes; do
  for input in $inputs; do
    dir="$work/$size-$input"
    make_frames "$size" "$dir" "$input"
    jobs_table | grep -E "^($only)" | while IFS='|' read -r name kivopts ext ffext ffopts; do
      # shellcheck disable=SC2086
      k=$(median_of "$work/k$ext" "$kiv" convert -q --fps 25 "$dir/*.$input" "$work/k$ext" $kivopts $kivextra)
      f1="- -"; f="- -"
      if [ -n "$ffopts" ]; then
        # shellcheck disable=SC2086
        f1=$(median_of "$work/f$ffext" ffmpeg -nostdin -v error -y -threads 1 -framerate 25 -i "$dir/f%04d.$input" $ffopts -threads 1 "$work/f$ffext")
        # shellcheck disable=SC2086
        f=$(median_of "$work/f$ffext" ffmpeg -nostdin -v error -y -framerate 25 -i "$dir/f%04d.$input" $ffopts "$work/f$ffext")
      fi
      read -r kt km <<< "$k"; read -r f1t _ <<< "$f1"; read -r ft fm <<< "$f"
      printf "%-9s %-9s %-4s %9s %9s %9s %7s %9s %9s\n" "$size" "$name" "$input" "$kt" "$f1t" "$ft" \
        "$(ratio "$kt" "$ft")" "$(awk -v m="$km" 'BEGIN { printf "%.0f", m / 1024 }')" \
        "$(awk -v m="$fm" 'BEGIN { if (m == "-") print "-"; else printf "%.0f", m / 1024 }')"
    done
  done
done
