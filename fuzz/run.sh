#!/bin/bash
# Builds the fuzz targets with clang (address and undefined-behaviour
# sanitizers, libFuzzer) and runs each for SECONDS, several at once.
#
#   fuzz/run.sh SECONDS [TARGET...]     (default: every target)
#
# Environment: FUZZ_BUILD (build folder, default build/fuzz), FUZZ_JOBS
# (targets run at once, default nproc), FUZZ_RSS_MB (default 2560),
# FUZZ_TIMEOUT (seconds one input may take, default 10).
#
# The corpus of each target grows in FUZZ_BUILD/corpus/<target> from run to
# run; the findings of the latest run land in FUZZ_BUILD/findings/<target>/
# and its output in FUZZ_BUILD/logs/<target>.log. Exits with 1 when a target
# reported a finding.
set -eu
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build/fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}
export FUZZ_RSS_MB=${FUZZ_RSS_MB:-2560}
export FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIV131_FUZZ=ON -DKIV131_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -- -j "$jobs" >/dev/null

rm -rf "$build/seeds"
"$root/fuzz/make_seeds.sh" "$build/seeds" "$build/tools/kiv/kiv"

if [ $# -eq 0 ]; then
  set -- $(cd "$build/fuzz" && ls -- *_fuzz)
fi

# The seeds of target image_bmp_fuzz are in seeds/bmp, of hav_info_fuzz in
# seeds/hav_info.
run_one() {
  local target=$1 seconds=$2 build=$3
  local name=${target%_fuzz}
  name=${name#image_}
  rm -rf "$build/findings/$target"
  mkdir -p "$build/corpus/$target" "$build/findings/$target" "$build/logs" "$build/seeds/$name"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb="$FUZZ_RSS_MB" \
      -timeout="$FUZZ_TIMEOUT" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target/" \
      "$build/corpus/$target" "$build/seeds/$name" >"$build/logs/$target.log" 2>&1
  local rc=$?
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$target.log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$build/logs/$target.log" | tail -1 | cut -d' ' -f2)
  printf '%-22s exit %-3s runs %-10s cov %-6s findings %s\n' "$target" "$rc" "${runs:-?}" \
    "${cov:-?}" "$(ls "$build/findings/$target" | wc -l)"
  return $rc
}
export -f run_one

status=0
printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" || status=1
[ $status -eq 0 ] || echo "fuzz: findings; see $build/findings and $build/logs" >&2
exit $status
