#!/bin/sh
# Builds everything and runs every test.
set -e
cd "$(dirname "$0")/.."
./scripts/deps.sh test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$(nproc)"
