#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and runs Debian's hardening-check
# on every installed program and on the library: PIE, stack protector,
# fortified calls, read-only relocations, immediate binding and control-flow
# protection, with no failure.
set -u
: "${ZQ_BUILD_DIR:?}" "${CMAKE:?}" "${CC:?}" "${ZQ_LIBDIR:?}" "${ZQ_INSTALLED:?}" "${ZQ_VERSION:?}"
READELF=${READELF:-readelf}
command -v hardening-check >/dev/null ||
    { echo "hardening-check is missing: install devscripts (scripts/install-deps.sh)"; exit 1; }
tmp=$(mktemp -d)
# The build's own install lists belong to its user (uninstall reads them):
# a scratch install here must leave them as they were.
manifest=$ZQ_BUILD_DIR/install_manifest.txt folders=$ZQ_BUILD_DIR/install_folders.txt
[ -e "$manifest" ] && cp -p "$manifest" "$tmp/manifest.saved"
[ -e "$folders" ] && cp -p "$folders" "$tmp/folders.saved"
restore() { # SAVED FILE: puts back the build's own list, or none
    if [ -e "$1" ]; then mv -f "$1" "$2"; else rm -f "$2"; fi
}
trap 'restore "$tmp/manifest.saved" "$manifest"; restore "$tmp/folders.saved" "$folders"; rm -rf "$tmp"' EXIT
"$CMAKE" --install "$ZQ_BUILD_DIR" --prefix "$tmp" >/dev/null || { echo "install failed"; exit 1; }

# Every object is compiled with -fcf-protection, but the linker marks a
# program only when all of its inputs are marked, and the C library's own
# start files are not on some systems (Debian 12): no program linked there
# can pass that check, the system's own neither.
common=()
# ZQ_CFLAGS is command-line text: several flags, quoted words among them.
cc_flags=()
eval "cc_flags=(${ZQ_CFLAGS:-})"
crti=$("$CC" "${cc_flags[@]}" -print-file-name=crti.o)
if ! "$READELF" -n "$crti" 2>/dev/null | grep -q 'IBT'; then
    common+=(--nocfprotection)
fi

files=("$tmp/$ZQ_LIBDIR/libzqinterpreter.so.$ZQ_VERSION")
for p in $ZQ_INSTALLED; do
    files+=("$tmp/${p#*=}/${p%%=*}")
done
failures=0
for f in "${files[@]}"; do
    # A file that makes no call fortify can protect would need --nofortify
    # here, with the reason; none does today.
    if ! out=$(hardening-check --quiet "${common[@]}" "$f" 2>&1); then
        echo "$out"
        failures=$((failures + 1))
    fi
done
echo "${#files[@]} files, $failures failed"
[ "$failures" -eq 0 ]
