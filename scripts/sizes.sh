#!/bin/bash
# SPDX-License-Identifier: MIT
# Prints the README's size table: the firmware build (cmake/firmware.cmake,
# -Os) of the library for x86-64, i386, 32-bit ARM and 32-bit MIPS, hardened
# and not: its sections (text, data, bss as size(1) counts them) and the
# stripped file; and the stripped zqcgi and zqfcgi where the target has
# their libraries (ARM: the armhf packages scripts/ci-cross.sh unpacks into
# build/armhf-packages; MIPS has none). The first line names the commit and
# the compiler.
#
#   scripts/sizes.sh            the table on standard output
#   scripts/sizes.sh --help
#
# The builds lie in build/sizes/; ZQ_JOBS (default 6) jobs each.
set -eu
case "${1:-}" in
    "") ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "sizes: unknown argument '$1'" >&2; exit 64 ;;
esac
cd "$(dirname "$0")/.."
top=$PWD
jobs=${ZQ_JOBS:-6}
packages=$top/build/armhf-packages

# target NAME: the configure arguments of NAME.
target_args() {
    case $1 in
        x86-64) echo "-DZQ_PROGRAMS=device" ;;
        i386) echo "--toolchain $top/cmake/toolchains/linux-m32.cmake -DZQ_PROGRAMS=device" ;;
        ARM)
            echo "--toolchain $top/cmake/toolchains/arm-linux-gnueabihf.cmake"
            [ ! -e "$packages/.complete" ] || echo "-DZQ_TARGET_PACKAGES=$packages"
            ;;
        MIPS) echo "--toolchain $top/cmake/toolchains/mips-linux-gnu.cmake" ;;
    esac
}
number() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }
# stripped STRIP FILE: the bytes of FILE stripped, or "-" when there is none.
stripped() {
    if [ -e "$2" ]; then
        "$1" -o "$2.stripped" "$2"
        number "$(stat -c %s "$2.stripped")"
    else
        echo "-"
    fi
}

compiler=$(gcc -dumpfullversion 2>/dev/null || echo "?")
commit=$(git rev-parse --short=12 HEAD 2>/dev/null || echo "?")
git diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
echo "Sizes at commit $commit (GCC $compiler, MinSizeRel, otherwise the default options, bytes):"
echo
echo "| target | hardened | text | data | bss | stripped library | stripped zqcgi | stripped zqfcgi |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
mkdir -p "$top/build/sizes"
for target in x86-64 i386 ARM MIPS; do
    for hardening in ON OFF; do
        build=$top/build/sizes/$target-$hardening
        rm -f "$build/CMakeCache.txt"
        # shellcheck disable=SC2046 # one word an argument
        cmake -S . -B "$build" -G Ninja -C cmake/firmware.cmake -DZQ_HARDENING=$hardening \
            $(target_args $target) >"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
        cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; exit 1; }
        strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
        size=$(sed -n 's/^CMAKE_SIZE:FILEPATH=//p' "$build/CMakeCache.txt")
        [ -n "$size" ] || size=${strip%strip}size
        read -r text data bss _ < <("$size" -B "$build/libzqinterpreter.so.1" | tail -n 1)
        yes=$([ $hardening = ON ] && echo yes || echo no)
        echo "| $target | $yes | $(number "$text") | $(number "$data") | $(number "$bss") |" \
             "$(stripped "$strip" "$build/libzqinterpreter.so.1") |" \
             "$(stripped "$strip" "$build/tools/zqcgi/zqcgi") | $(stripped "$strip" "$build/tools/zqfcgi/zqfcgi") |"
    done
done
