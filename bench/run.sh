#!/bin/bash
# SPDX-License-Identifier: MIT
# The status page benchmark of one or more builds: the timing run, then the
# user-space instructions per render counted by callgrind (repeatable, unlike
# the times), the host's share of them and the library's own, the same with
# 400 text fields instead of 40, and the shipped library's text size.
#
#   bench/run.sh [build-dir ...]    default: build/release, and build/buffered
#                                   where it has been built
set -eu
cd "$(dirname "$0")/.."
dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
    dirs=(build/release)
    [ -x build/buffered/bench/status_bench ] && dirs+=(build/buffered)
fi
renders=${RENDERS:-2000}
counted=${COUNTED:-20}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for dir in "${dirs[@]}"; do
    bench="$dir/bench/status_bench"
    [ -x "$bench" ] || { echo "$bench is not built" >&2; exit 1; }
    echo "== $dir"
    "$bench" --renders "$renders"
    "$dir/bench/status_bench_counted"
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*countedRenders*' \
        --callgrind-out-file="$out/cg" "$bench" --count "$counted" >/dev/null 2>"$out/log"
    total=$(awk '/^summary:/ {print $2}' "$out/cg")
    # Inclusive cost of the host's query callback: building the rows it hands over.
    host=$(callgrind_annotate --inclusive=yes "$out/cg" 2>/dev/null |
        awk '/hostQuery/ {gsub(",", "", $1); print $1; exit}')
    # And of freeing the rows it hands over: the library's own is what is left.
    frees=$(callgrind_annotate --inclusive=yes "$out/cg" 2>/dev/null |
        awk '/:freeQueryRows/ {gsub(",", "", $1); print $1; exit}')
    echo "  instructions:  $((total / counted)) per render (of which the host's fQuery $(( ${host:-0} / counted )), freeing its rows $(( ${frees:-0} / counted )))"
    echo "  the library's own: $(( (total - ${host:-0} - ${frees:-0}) / counted )) per render"
    # The page with 400 text fields instead of 40: what each further field costs.
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*countedRenders*' \
        --callgrind-out-file="$out/cg400" "$bench" --count "$counted" --text-fields 400 >/dev/null 2>"$out/log"
    total400=$(awk '/^summary:/ {print $2}' "$out/cg400")
    echo "  400 text fields: $((total400 / counted)) per render, $(( (total400 - total) / counted / 360 )) per further field"
    lib=$(ls "$dir"/libzqinterpreter.so.*.*.* 2>/dev/null | head -1)
    [ -n "$lib" ] && echo "  library text:  $(size -A "$lib" | awk '$1 == ".text" {print $2}') bytes ($lib)"
done
