#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the library, the host programs and the whole test suite as 32-bit
# x86 programs and runs the suite: the devices are 32-bit.
set -eu
cd "$(dirname "$0")/.."
cmake --workflow --preset m32
