#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the shipped library: "needed" that it needs only the C library,
# "exports" that it exports exactly the public functions and data objects
# and the scanner's and parser's entry points.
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
esac
echo ok
