#!/bin/bash
# Builds the project and runs the whole test suite: the release build, then
# the same suite under the address and undefined-behaviour sanitizers, with
# the output buffer, as 32-bit programs, under valgrind, on the device
# targets under emulation, and the fuzz targets for a while.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for preset in release asan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
scripts/ci-buffered.sh
scripts/ci-m32.sh
scripts/ci-valgrind.sh
scripts/ci-cross.sh
scripts/ci-fuzz.sh
