#!/usr/bin/env bash
# Checks the formatting of every tracked C++ file first (the quickest check),
# then builds tep twice and runs every test in each build: once in Release
# with warnings as errors (the optimiser's own warnings appear only there),
# once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# The first test pass also writes files past 4 GiB (sparse inputs; the tests
# skip where the disk lacks room) to check the headers' counts.
# Each test pass turns the tests on itself (a build directory configured
# earlier without them is reconfigured) and fails if it finds no tests to run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The file list comes from git, so build directories and scratch files are
# never checked.  (safe.directory: the checkout may belong to another user
# than the one running the checks.)
git -c safe.directory="$PWD" ls-files -z -- \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.h' |
  xargs -0 -r clang-format --dry-run -Werror --ferror-limit=3

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTEP_WERROR=ON -DTEP_SANITIZE=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && TEP_LARGE_FILE_TESTS=1 ctest -j"$jobs" --no-tests=error --output-on-failure)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTEP_WERROR=ON -DTEP_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j"$jobs" --no-tests=error --output-on-failure)

if [ -x fuzz/run.sh ]; then
  ./fuzz/run.sh
fi
