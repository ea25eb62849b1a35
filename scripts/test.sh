#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the project and runs the whole test suite: the release build, then
# the same suite under the address and undefined-behaviour sanitizers, the
# host programs' tests on their other crypto library (OpenSSL), with the
# output buffer, as 32-bit programs, against musl, under valgrind, on the
# device targets under emulation, the fuzz targets for a while, and the
# Debian packages with their tests and lintian. Every part runs even when
# one before it failed. The last line counts every test that
# ctest ran, every program run under valgrind and every fuzz target:
# "N passed, M failed"; the exit status is 1 when M > 0.
set -u
cd "$(dirname "$0")/.."
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0 failed=0
if ! scripts/install-deps.sh; then
    echo "test.sh: installing the packages failed" >&2
    failed=1
fi

# count NAME LOG STATUS: adds what LOG reports. A part that failed without
# reporting a failed test (a configure or build error) counts as one failure.
count() {
    local name=$1 log=$2 status=$3 p=0 f=0 line total bad skipped
    while read -r line; do
        bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+)$/\1/' <<<"$line")
        total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+)$/\2/' <<<"$line")
        p=$((p + total - bad)) f=$((f + bad))
    done < <(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$log")
    # Skipped tests are in ctest's total but passed nothing.
    skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$' "$log")
    p=$((p - skipped))
    p=$((p + $(grep -cE '^(valgrind clean|passed): ' "$log")))
    f=$((f + $(grep -cE '^FAILED( under valgrind)?: ' "$log")))
    if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
        echo "test.sh: $name failed before its tests could report" >&2
        f=1
    fi
    local note=""
    [ "$skipped" -eq 0 ] || note=" ($skipped skipped)"
    echo "test.sh: $name: $p passed, $f failed$note" >&2
    passed=$((passed + p)) failed=$((failed + f))
}

# part NAME COMMAND...: runs COMMAND with its output shown and counted.
part() {
    local name=$1 status
    shift
    "$@" 2>&1 | tee "$logs/$name.log"
    status=${PIPESTATUS[0]}
    count "$name" "$logs/$name.log" "$status"
}

part release cmake --workflow --preset release
part asan cmake --workflow --preset asan
part openssl cmake --workflow --preset openssl
part buffered scripts/ci-buffered.sh
part m32 scripts/ci-m32.sh
part musl scripts/ci-musl.sh
part valgrind scripts/ci-valgrind.sh
part cross scripts/ci-cross.sh
part fuzz scripts/ci-fuzz.sh
part debian scripts/ci-debian.sh
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
