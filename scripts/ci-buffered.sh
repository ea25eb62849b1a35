#!/bin/bash
# The whole test suite, end-to-end cases included, against a build whose page
# output goes through a 4096-byte buffer (ZQ_OUTPUT_BUFFER), so both output
# modes are tested.
set -eu
cd "$(dirname "$0")/.."
cmake --workflow --preset buffered
# The buffer's own ways of walking a body and escaping, under memcheck too.
scripts/ci-valgrind.sh buffered test_exec test_e2e test_api test_bounds
