#!/bin/bash
# Installs the packages the build and the tests need, where they are missing.
set -eu
packages="cmake ninja-build g++ flex bison libgtest-dev libgettextpo-dev libsqlite3-dev locales"
# The m32 preset: the 32-bit compiler and the host programs' libraries for i386.
# g++-12-multilib rather than g++-multilib, which conflicts with the ARM and
# MIPS cross compilers.
packages="$packages g++-12-multilib libgettextpo-dev:i386 libsqlite3-dev:i386"
# The fuzz preset and the memory checker.
packages="$packages clang libclang-rt-14-dev libfuzzer-14-dev valgrind"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
