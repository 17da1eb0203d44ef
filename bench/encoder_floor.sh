#!/bin/bash
# How fast can a job that ends in x264 or x265 be? kiv and ffmpeg call the
# same encoder library, so neither job can beat the encoder alone on
# frames already in memory. This prints three medians for each encoder:
# ffmpeg coding raw 4:2:0 frames from memory (/dev/shm when there is one),
# ffmpeg's whole job from the pictures, and kiv's. It also prints the
# floor, which is the encoder alone divided by ffmpeg's job: no change on
# kiv's side of the encoder gets its ratio below that. A benchmark, not a
# test.
#
# Usage: bench/encoder_floor.sh [build directory, default build] [frames, default 100]
# Environment: RUNS (default 5), SIZE (default 1920x1080), INPUT (default jpg).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
frames=${2:-100}
runs=${RUNS:-5}
size=${SIZE:-1920x1080}
input=${INPUT:-jpg}
kiv="$build/tools/kiv/kiv"
. "$root/bench/timing.sh"
bench_setup encoder_floor "$kiv" ffmpeg /usr/bin/time

dir="$work/frames"
make_frames "$size" "$dir" "$input"
# The raw frames are read from memory when the machine has a RAM disk, so
# that the encoder alone is timed and not the disk.
raw_dir=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && raw_dir=$(mktemp -d /dev/shm/encoder_floor.XXXXXX)
trap 'rm -rf "$work"; [ "$raw_dir" != "$work" ] && rm -rf "$raw_dir"' EXIT
raw="$raw_dir/frames.yuv"
ffmpeg -nostdin -v error -y -framerate 25 -i "$dir/f%04d.$input" -pix_fmt yuv420p -f rawvideo "$raw"

printf "%-9s %-6s %9s %9s %9s %9s %7s\n" size codec alone_s ff_s kiv_s floor ratio
# name | kiv options | ffmpeg encoder options
while IFS='|' read -r name kivopts ffopts; do
  # shellcheck disable=SC2086
  alone=$(median_of "$raw_dir/a.mp4" ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p \
    -s "$size" -r 25 -i "$raw" $ffopts "$raw_dir/a.mp4")
  # shellcheck disable=SC2086
  job=$(median_of "$work/f.mp4" ffmpeg -nostdin -v error -y -framerate 25 -i "$dir/f%04d.$input" \
    $ffopts -pix_fmt yuv420p "$work/f.mp4")
  # shellcheck disable=SC2086
  ours=$(median_of "$work/k.mp4" "$kiv" convert -q --fps 25 "$dir/*.$input" "$work/k.mp4" $kivopts)
  read -r at _ <<< "$alone"; read -r jt _ <<< "$job"; read -r kt _ <<< "$ours"
  printf "%-9s %-6s %9s %9s %9s %9s %7s\n" "$size" "$name" "$at" "$jt" "$kt" "$(ratio "$at" "$jt")" "$(ratio "$kt" "$jt")"
done <<'ROWS'
h264||-c:v libx264
h265|--codec h265|-c:v libx265
ROWS
