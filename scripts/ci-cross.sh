#!/bin/bash
# SPDX-License-Identifier: MIT
# Cross builds for the device targets: 32-bit ARM (little-endian) and 32-bit
# MIPS (big-endian), each built with Debian's cross compiler, its suite run
# under qemu-user and its stripped install laid out in a staging directory.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh cross
for preset in arm mips; do
    echo "== $preset"
    # The test presets time out a hanging test (emulation is slow).
    cmake --workflow --preset "$preset"
    stage="build/$preset/stage"
    rm -rf "$stage"
    cmake --install "build/$preset" --prefix "$PWD/$stage" --strip >/dev/null
    for f in include/zqinterpreter.h lib/libzqinterpreter.so.1 lib/pkgconfig/zqinterpreter.pc \
             lib/cmake/zqinterpreter/zqinterpreterConfig.cmake; do
        [ -e "$stage/$f" ] || { echo "ci-cross: $preset install lacks $f" >&2; exit 1; }
    done
    echo "$preset: stripped library $(stat -L -c %s "$stage/lib/libzqinterpreter.so.1") bytes (test build)"
done
