#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the test programs of the release build under valgrind's memcheck: any
# memory error or definitely or indirectly lost block fails. The
# allocation-failure test forks a child for every allocation and is left out.
#   ci-valgrind.sh PRESET PROGRAM...  only those test programs of that preset's
#                                     build (built by the caller)
set -eu
cd "$(dirname "$0")/.."
preset=${1:-release}
if [ $# -gt 1 ]; then
    shift
    programs=$(printf "build/$preset/tests/%s " "$@")
else
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$(nproc)"
    programs=$(echo build/release/tests/test_*)
fi
status=0
for program in $programs; do
    [ -x "$program" ] && [ -f "$program" ] || continue
    case "$program" in *test_oom) continue ;; esac
    log=$(mktemp)
    if valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --track-fds=no "$program" >"$log" 2>&1; then
        echo "valgrind clean: $program ($(grep -c '^\[       OK \]' "$log") tests)"
    else
        echo "FAILED under valgrind: $program"
        grep -v '^\[       OK \]\|^\[ RUN      \]' "$log" | tail -n 80
        status=1
    fi
    rm -f "$log"
done

[ "$preset" = release ] || exit $status

# The test programs link the allocation-failure allocator; the golden cases
# are played once more against the shipped shared library and its own
# allocator, built with its fixed paths in the current directory.
cmake -S . -B build/valgrind-shipped -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_ROOT_PREFIX=. \
    -DZQ_BUILD_BENCH=OFF >/dev/null
cmake --build build/valgrind-shipped -j "$(nproc)" --target zq_play_shipped
log=$(mktemp)
if ctest --test-dir build/valgrind-shipped -R '^shipped_library_cases$' --output-on-failure >"$log" 2>&1; then
    echo "valgrind clean: the golden cases against the shipped library"
else
    echo "FAILED under valgrind: the golden cases against the shipped library"
    tail -n 80 "$log"
    status=1
fi
rm -f "$log"
exit $status
