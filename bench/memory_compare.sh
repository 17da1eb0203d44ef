#!/bin/bash
# Peak memory of kiv on a short and on a long movie, at several thread
# counts: a movie of many frames must cost about what a movie of a few
# frames costs (the ratio long / short at most 1.5 wanted), whatever the
# threads. ffmpeg's peak memory for the same jobs is the peer. Each job runs
# once (peak memory hardly varies between runs). A benchmark, not a test.
#
# Usage: bench/memory_compare.sh [build directory, default build]
# Environment: SIZES (default "640x480 1920x1080"), THREADS (kiv's --threads
# values, "default" = no option, default "1 2 4 default"), SHORT (default
# 10), MID (a middle length, default 100: a pipeline many threads deep is
# full only past a few dozen frames, so long / mid shows whether memory
# still grows), LONG (frames of the long movie, default 1000;
# LONG_1920x1080 and the like set it for one size), JOBS (a regular
# expression of the job names, default all).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
sizes=${SIZES:-"640x480 1920x1080"}
threads=${THREADS:-"1 2 4 default"}
short=${SHORT:-10}
mid=${MID:-100}
only=${JOBS:-.}
kiv="$build/tools/kiv/kiv"
. "$root/bench/timing.sh"
bench_setup memory_compare "$kiv" ffmpeg /usr/bin/time

# name | kiv options | kiv output | ffmpeg output | ffmpeg encoder options
# ("" for none) | most frames ffmpeg's long movie gets (its cinepak encoder
# takes minutes per thousand frames)
jobs_table() {
  cat <<'ROWS'
avi-mjpg|--avi-codec MJPG|.avi|.avi|-c:v mjpeg -q:v 3|
avi-cvid||.avi|.avi|-c:v cinepak|100
mpeg1|--mpg-datarate 600|.mpg|.mpg|-c:v mpeg1video -b:v 4800k|
h264||.mp4|.mp4|-c:v libx264 -pix_fmt yuv420p|
hav-best|--hav-codec best|.hav|.mkv|-c:v ffv1|
gif||.gif|.gif|-filter_complex [0]split[a][b];[a]palettegen[p];[b][p]paletteuse|
flc||.flc|||
ROWS
}

runs=1
# peak resident memory of a command in MB, "fail" when it fails
peak_mb() {
  local m
  read -r _ m <<< "$(median_of "$work/none" "$@")"
  awk -v m="$m" 'BEGIN { if (m !~ /^[0-9]+$/) print "fail"; else printf "%.0f", m / 1024 }'
}

printf "%-9s %-9s %-12s %8s %8s %8s %6s %6s\n" size job who short_MB mid_MB long_MB ratio l/mid
for size in $sizes; do
  var="LONG_${size}"
  long=${!var:-${LONG:-1000}}
  dir="$work/$size"
  mkdir -p "$dir"
  # Distinct pictures (kiv reads files, not a pattern): the first $short
  # of them make the short movie.
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$long" \
    -start_number 0 -q:v 5 "$dir/f%05d.jpg"
  [ "$mid" -lt "$long" ] || mid=$long
  for part in short mid; do
    mkdir -p "$dir/$part"
    for i in $(seq 0 $((${!part} - 1))); do
      ln -s "$dir/$(printf 'f%05d.jpg' "$i")" "$dir/$part/"
    done
  done
  echo "# $size: $short, $mid and $long frames"
  jobs_table | grep -E "^($only)" | while IFS='|' read -r name kivopts ext ffext ffopts ffcap; do
    for t in $threads; do
      topt="--threads $t"
      [ "$t" = default ] && topt=""
      # shellcheck disable=SC2086
      s=$(peak_mb "$kiv" convert -q --fps 25 "$dir/short/*.jpg" "$work/k$ext" $kivopts $topt)
      # shellcheck disable=SC2086
      m=$(peak_mb "$kiv" convert -q --fps 25 "$dir/mid/*.jpg" "$work/k$ext" $kivopts $topt)
      # shellcheck disable=SC2086
      l=$(peak_mb "$kiv" convert -q --fps 25 "$dir/*.jpg" "$work/k$ext" $kivopts $topt)
      printf "%-9s %-9s %-12s %8s %8s %8s %6s %6s\n" "$size" "$name" "kiv-t$t" "$s" "$m" "$l" \
        "$(ratio "$l" "$s")" "$(ratio "$l" "$m")"
    done
    if [ -n "$ffopts" ]; then
      fflong=$long
      [ -n "$ffcap" ] && [ "$ffcap" -lt "$long" ] && fflong=$ffcap
      # shellcheck disable=SC2086
      s=$(peak_mb ffmpeg -nostdin -v error -y -framerate 25 -start_number 0 -i "$dir/f%05d.jpg" \
        -frames:v "$short" $ffopts "$work/f$ffext")
      # shellcheck disable=SC2086
      l=$(peak_mb ffmpeg -nostdin -v error -y -framerate 25 -start_number 0 -i "$dir/f%05d.jpg" \
        -frames:v "$fflong" $ffopts "$work/f$ffext")
      who=ffmpeg
      [ "$fflong" != "$long" ] && who="ffmpeg-$fflong"
      printf "%-9s %-9s %-12s %8s %8s %8s %6s %6s\n" "$size" "$name" "$who" "$s" - "$l" "$(ratio "$l" "$s")" -
    fi
  done
  rm -rf "$dir"
done
echo "ratio: peak memory of the long movie / the short one (kiv: at most 1.5 wanted);"
echo "l/mid: of the long movie / the middle one"
