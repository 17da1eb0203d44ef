#!/bin/bash
# kiv on one thread and on every core, same frames, same outputs: the
# median wall time of each, the speed-up, and peak memory of each (the
# frames loaded ahead must keep memory flat). The movies must be the same
# bytes: a difference is printed as "DIFF". A benchmark, not a test.
#
# Usage: bench/threads_compare.sh [build directory, default build] [frames, default 100]
# Environment: RUNS (default 3), SIZES (default "1920x1080"), INPUTS
# (default "jpg"), THREADS (the many-thread setting, default 0 = one per core).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
frames=${2:-100}
runs=${RUNS:-3}
sizes=${SIZES:-"1920x1080"}
inputs=${INPUTS:-"jpg"}
many=${THREADS:-0}
kiv="$build/tools/kiv/kiv"
. "$root/bench/timing.sh"
bench_setup threads_compare "$kiv" ffmpeg /usr/bin/time cmp
mb() { awk -v m="$1" 'BEGIN { if (m !~ /^[0-9]+$/) print "-"; else printf "%.0f", m / 1024 }'; }

# name | kiv options | output extension
jobs_table() {
  cat <<'ROWS'
avi-cvid||.avi
avi-mjpg|--avi-codec MJPG|.avi
mpeg1|--mpg-datarate 600|.mpg
h264||.mp4
gif||.gif
hav-fast|--hav-codec fast|.hav
hav-best|--hav-codec best|.hav
flc||.flc
ROWS
}

printf "%-9s %-9s %-4s %9s %9s %7s %8s %8s %s\n" size job in t1_s tN_s speedup t1_MB tN_MB same
for size in $sizes; do
  for input in $inputs; do
    dir="$work/$size-$input"
    make_frames "$size" "$dir" "$input"
    jobs_table | while IFS='|' read -r name kivopts ext; do
      # shellcheck disable=SC2086
      one=$(median_of "$work/one$ext" "$kiv" convert -q --fps 25 --threads 1 "$dir/*.$input" "$work/one$ext" $kivopts)
      # shellcheck disable=SC2086
      all=$(median_of "$work/all$ext" "$kiv" convert -q --fps 25 --threads "$many" "$dir/*.$input" "$work/all$ext" $kivopts)
      same=$(cmp -s "$work/one$ext" "$work/all$ext" && echo same || echo DIFF)
      read -r t1 m1 <<< "$one"; read -r tn mn <<< "$all"
      printf "%-9s %-9s %-4s %9s %9s %7s %8s %8s %s\n" "$size" "$name" "$input" "$t1" "$tn" \
        "$(ratio "$t1" "$tn")" "$(mb "$m1")" "$(mb "$mn")" "$same"
    done
  done
done
