#!/bin/bash
# Our Cinepak encoder against libavcodec's on one core: the cinepak_bench
# runs pinned to a single CPU, first our frames/s on each scene (best of
# the benchmark's repetitions), then for each scene both encoders at the
# same file size: frames/s, size and PSNR, with the ratios. A benchmark,
# not a test; libavcodec's encoder takes about a minute a scene.
#
# Usage: bench/cinepak_compare.sh [build directory, default build]
# Environment: CPU (the core to run on, default the last), REPS (default 3).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
cpu=${CPU:-$(($(nproc) - 1))}
reps=${REPS:-3}
bench="$build/bench/cinepak_bench"
. "$root/bench/timing.sh"
bench_setup cinepak_compare "$bench" taskset ffmpeg

echo "== our encoder, default quality, one core (cpu $cpu), best of $reps"
taskset -c "$cpu" "$bench" --benchmark_filter='BM_CinepakEncode/[0-9]+/0/' \
  --benchmark_repetitions="$reps" 2>/dev/null |
  awk '/ERROR OCCURRED/ { print > "/dev/stderr"; next }
       /^BM_/ && !/_mean|_median|_stddev|_cv/ {
         v = 0
         for (i = 1; i <= NF; i++) if ($i ~ /^fps=/) { split($i, a, "="); v = a[2] + 0 }
         scene = $NF == "ours" ? $(NF - 1) : $NF
         if (v > best[scene]) best[scene] = v
       }
       END { for (s in best) printf "%-9s %7.1f frames/s\n", s, best[s] }'

echo "== both encoders at the same size (libavcodec's default quality)"
taskset -c "$cpu" "$bench" --benchmark_filter='BM_CinepakSameSize/[0-9]+/-1' 2>&1 >/dev/null |
  grep '^cinepak '
