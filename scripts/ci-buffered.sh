#!/bin/bash
# SPDX-License-Identifier: MIT
# The whole test suite, end-to-end cases included, against builds whose page
# output goes through a buffer (ZQ_OUTPUT_BUFFER): 4096 bytes, and 64, the
# smallest, where nearly every piece meets the buffer's end.
set -eu
cd "$(dirname "$0")/.."
cmake --workflow --preset buffered
cmake --preset buffered -B build/buffered64 -DZQ_OUTPUT_BUFFER=64 >/dev/null
cmake --build build/buffered64 -j "$(nproc)"
ctest --test-dir build/buffered64 --output-on-failure -j "$(nproc)"
# The buffer's own ways of walking a body and escaping, under memcheck too.
scripts/ci-valgrind.sh buffered test_exec test_e2e test_api test_bounds
# The row plans' block copies under the address sanitizer, which sees a copy
# that reads or writes a byte past its text.
cmake -S . -B build/asan-buffered -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address,undefined \
    -DZQ_OUTPUT_BUFFER=4096 -DZQ_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan-buffered -j "$(nproc)" --target test_exec test_e2e test_api
(cd build/asan-buffered/tests && ./test_exec && ./test_e2e && ./test_api) >/dev/null
echo "passed: the buffered tests under the address sanitizer"
