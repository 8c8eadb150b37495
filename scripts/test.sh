#!/usr/bin/env bash
# Builds tep twice and runs every test in each build: once with warnings as
# errors, once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# The first pass also writes files past 4 GiB (sparse inputs; the tests skip
# where the disk lacks room) to check the headers' counts.
# Each pass turns the tests on itself (a build directory configured earlier
# without them is reconfigured) and fails if it finds no tests to run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEP_WERROR=ON -DTEP_SANITIZE=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && TEP_LARGE_FILE_TESTS=1 ctest -j"$jobs" --no-tests=error --output-on-failure)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTEP_WERROR=ON -DTEP_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j"$jobs" --no-tests=error --output-on-failure)

if [ -x fuzz/run.sh ]; then
  ./fuzz/run.sh
fi
