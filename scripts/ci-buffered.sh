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
