#!/bin/sh
# Builds everything and runs every test. Then the whole suite once more
# under the address and undefined-behaviour sanitizers (leak detection on;
# the same build has failure injection and the diagnostic trace), the tests
# that work on several threads at once under the thread sanitizer, and every
# fuzz target for a short time on its seeds.
#
# FUZZ_SECONDS sets the time of each fuzz target (default 20; 0 skips them).
set -e
cd "$(dirname "$0")/.."
./scripts/deps.sh test
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

# Prints the time a stage took, so that CI's budget can be watched.
stage_start=$(date +%s)
stage() {
  now=$(date +%s)
  echo "== $1 took $((now - stage_start)) s"
  stage_start=$now
}

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test
stage "build"
ctest --test-dir build/test --output-on-failure -j "$jobs"
stage "tests"

sanitize=build/sanitize
cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIV131_SANITIZE=address,undefined -DKIV131_FAULT_INJECTION=ON \
  -DKIV131_TRACE=ON -DKIV131_TRACE_FILE="$(pwd)/$sanitize/trace.txt" \
  -DKIV131_BUILD_BENCH=OFF >/dev/null
cmake --build "$sanitize"
stage "sanitizer build"
rm -f "$sanitize/trace.txt"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$sanitize" --output-on-failure -j "$jobs"
stage "sanitizer tests"

# The tests that run conversions, readers and writers on several threads at
# once, under the thread sanitizer.
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIV131_SANITIZE=thread -DKIV131_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan"
stage "thread sanitizer build"
# Races inside Qt, libav and x264, built without the sanitizer, are theirs.
TSAN_OPTIONS="suppressions=$(pwd)/tests/tsan.supp second_deadlock_stack=1" \
  ctest --test-dir "$tsan" --output-on-failure -j "$jobs" \
    -R 'Concurrency|Threads|OnThreads|AtOnce|TwoThreads|ConversionsOnThreads|RoutedLines'
stage "thread sanitizer tests"

if [ "$fuzz_seconds" -gt 0 ]; then
  FUZZ_BUILD="$(pwd)/build/fuzz" ./fuzz/run.sh "$fuzz_seconds"
  stage "fuzzing"
fi
