#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the shipped library: "needed" that it needs only the C library,
# "exports" that it exports exactly the public functions and data objects
# and the scanner's and parser's entry points. "device PROGRAM": that a
# device program needs no C++ runtime, neither loaded nor linked in.
set -eu
what=$1
lib=$2
NM=${NM:-nm}
READELF=${READELF:-readelf}
case $what in
needed)
    needed=$("$READELF" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    soname=$("$READELF" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libzqinterpreter.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }
    # The C library is glibc's libc.so.6 or musl's libc.so. glibc's dynamic
    # loader is part of it: on targets where the stack protector's guard is
    # a global (ARM) the loader holds it. musl's loader is its libc.so.
    libc='libc\.so\.6\|libc\.so'
    others=$(echo "$needed" | grep -v -x "$libc\|ld-linux[-a-z0-9_.]*\.so\.[0-9]*\|ld\.so\.1" || true)
    if ! echo "$needed" | grep -q -x "$libc" || [ -n "$others" ]; then
        echo "NEEDED entries: $needed"
        exit 1
    fi
    ;;
exports)
    # The list the link used: the names between "global:" and "local:".
    map=$(dirname "$0")/../../src/api/exports.map
    want=$(sed -n '/global:/,/local:/s/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
    have=$("$NM" -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_init$\|^_fini$\|^__odr_asan\.' | sort)
    if [ "$want" != "$have" ]; then
        echo "exported symbols differ (< expected, > found):"
        diff <(echo "$want") <(echo "$have") || true
        exit 1
    fi
    ;;
device)
    needed=$("$READELF" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if echo "$needed" | grep -q 'libstdc++\|libgcc_s'; then
        echo "NEEDED entries: $needed"
        exit 1
    fi
    # The C library's own __cxa_atexit and __cxa_finalize run destructors of
    # file-level objects; everything else named so is the C++ runtime's.
    runtime=$("$NM" "$lib" 2>/dev/null; "$NM" -D "$lib") 
    runtime=$(echo "$runtime" | awk '{print $NF}' | grep -E '^(_ZSt|_ZNSt|_ZN9__gnu_cxx|_ZTI|_ZTS|_ZTV|_Znw|_Zna|_ZdlPv|_ZdaPv|__cxa_|__gxx_personality|_Unwind_)' |
        grep -v -x '__cxa_atexit\(@.*\)\?\|__cxa_finalize\(@.*\)\?' | sort -u || true)
    if [ -n "$runtime" ]; then
        echo "C++ runtime symbols:"
        echo "$runtime"
        exit 1
    fi
    ;;
esac
echo ok
