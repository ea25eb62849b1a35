#!/bin/bash
# The whole test suite, end-to-end cases included, against a build whose page
# output goes through a 4096-byte buffer (ZQ_OUTPUT_BUFFER), so both output
# modes are tested.
set -eu
cd "$(dirname "$0")/.."
cmake --workflow --preset buffered
