#!/bin/bash
# Runs the test programs of the release build under valgrind's memcheck: any
# memory error or definitely or indirectly lost block fails. The
# allocation-failure test forks a child for every allocation and is left out.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
status=0
for program in build/release/tests/test_*; do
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
exit $status
