#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the library against musl (Debian's musl-tools), checks that it needs
# only musl's libc.so, plays the golden cases through the player written in
# C (there is no C++ runtime for musl here), and compiles the device
# programs' sources against musl's headers.
set -eu
cd "$(dirname "$0")/.."
if ! command -v musl-gcc >/dev/null; then
    echo "ci-musl: musl-gcc is missing (Debian: musl-tools; scripts/install-deps.sh installs it)" >&2
    exit 1
fi
cmake --workflow --preset musl
