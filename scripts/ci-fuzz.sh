#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (address and undefined-behaviour sanitizers)
# and runs each for a bounded time from seeds made of the test templates and
# the example site's texts. Any crash, leak, timeout or sanitizer report fails.
# ZQ_FUZZ_SECONDS sets the time per target.
set -eu
cd "$(dirname "$0")/.."
seconds=${ZQ_FUZZ_SECONDS:-45}
cmake --workflow --preset fuzz

bin=build/fuzz/tests/fuzz
tool=build/fuzz/tools/zqtextdb/zqtextdb
work=$PWD/build/fuzz/runs
rm -rf "$work"
mkdir -p "$work/template" "$work/textdb" "$work/sources" "$work/tmp"

# Seeds: the golden cases as they are; each .po file of the example site as a
# source, as key=text lines, and compiled, with its keys, as a database.
cp tests/e2e/cases/*.case "$work/template/"
for po in examples/site/texts/*.po; do
    name=$(basename "$po" .po)
    ASAN_OPTIONS=detect_leaks=0 "$tool" build "$po" -o "$work/tmp/$name.db" 2>/dev/null
    ASAN_OPTIONS=detect_leaks=0 "$tool" dump "$work/tmp/$name.db" >"$work/tmp/$name.txt"
    { printf p; cat "$po"; } >"$work/sources/$name-po"
    { printf k; cat "$work/tmp/$name.txt"; } >"$work/sources/$name-txt"
    { cut -d= -f1 "$work/tmp/$name.txt"; echo missing.key; printf '\0'; cat "$work/tmp/$name.db"; } >"$work/textdb/$name"
done

status=0
run() {
    local target=$1 corpus=$2
    shift 2
    echo "fuzzing $target for ${seconds}s"
    if ! "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$work/$target-" "$@" "$corpus" >"$work/$target.log" 2>&1; then
        echo "FAILED: $target; its input and report:"
        ls "$work/$target-"* 2>/dev/null || true
        tail -n 60 "$work/$target.log"
        status=1
    else
        grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$work/$target.log" || true
        echo "passed: $target"
    fi
}
run fuzz_template "$work/template" -dict=tests/fuzz/template.dict -max_len=8192
run fuzz_textdb "$work/textdb" -max_len=16384
run fuzz_textdb_sources "$work/sources" -max_len=8192
exit $status
