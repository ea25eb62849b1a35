#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the packages that the demo, the build and the tests need, where
# they are missing; fast when everything is there: it only asks dpkg.
#
#   scripts/install-deps.sh          everything the tests need (scripts/test.sh)
#   scripts/install-deps.sh demo     only what building and serving need (scripts/demo.sh)
#   scripts/install-deps.sh cross    everything, and the cross builds' compilers
#
# With ZQ_DEPS_LOG=FILE, apt's output goes to FILE and only a one-line note
# to standard error.
set -eu
case "${1:-}" in
    "" | demo | cross) ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-deps: unknown argument '$1' (demo or cross)" >&2; exit 64 ;;
esac
# Building (the release preset, its unit tests included): the generators,
# GoogleTest, the host programs' libraries (SQLite, gettext's .po reader,
# crypt(3) and the SHA-256 of the logins from Mbed TLS, the default, or
# OpenSSL's libcrypto, both built in CI, zqcheck's JSON) and the FastCGI
# responder's libfcgi; serving the example site: the web server.
build="cmake ninja-build g++ flex bison libgtest-dev libgettextpo-dev libsqlite3-dev
       libcrypt-dev libmbedtls-dev libssl-dev nlohmann-json3-dev libfcgi-dev lighttpd"
# The tests of the preview and the servers: the HTTP client, the SQLite shell
# (checks a database after a killed save), the small devices' web server
# (busybox httpd), a generic FastCGI client (cgi-fcgi), a UTF-8 locale.
packages="$build curl sqlite3 busybox libfcgi-bin locales"
# The install tests (hosts built with pkg-config, the newcomer's fresh
# clone), the manual pages' lint and the translation workflow test
# (gettext's msgmerge, msgfmt, msginit).
packages="$packages pkgconf git mandoc gettext"
# The hardening check of the installed programs and the library. The
# Debian packages (scripts/ci-debian.sh): debhelper builds them, lintian
# checks them.
packages="$packages devscripts debhelper lintian"
# zqcheck's language server: its protocol test (a client in Python) and its
# editor test (Neovim's own client).
packages="$packages python3 neovim"
# The status page benchmark: instruction counts (bench/run.sh) and the
# engine it is compared with. The HTTP benchmark (bench/http): its load
# generator, the CPU count of the servers and their programs, and the
# system-call count of a request.
packages="$packages valgrind libctemplate-dev wrk linux-perf strace"
# The JavaScript escape's round trip test evaluates rendered scripts.
packages="$packages nodejs"
# The m32 preset: the 32-bit compiler and the host programs' libraries for
# i386 (g++-12-multilib rather than g++-multilib, which conflicts with the ARM
# and MIPS cross compilers). The fuzz preset: clang with libFuzzer.
packages="$packages g++-12-multilib libgettextpo-dev:i386 libsqlite3-dev:i386
          libcrypt-dev:i386 libmbedtls-dev:i386 libssl-dev:i386 clang libclang-rt-14-dev libfuzzer-14-dev"
# The musl preset: musl-gcc and musl's headers and libc.
packages="$packages musl-tools"
# Wanted, but not everywhere packaged: the browser test skips without it.
optional="chromium"
# With "cross" (scripts/ci-cross.sh): the ARM and MIPS cross compilers and
# qemu-user, which runs their tests. Left out of the plain install, which
# stays fast.
if [ "${1:-}" = cross ]; then
    packages="$packages g++-arm-linux-gnueabihf g++-mips-linux-gnu qemu-user"
fi
# The demo: no test tools, no browser, no foreign architecture.
if [ "${1:-}" = demo ]; then
    packages=$build optional=""
fi

missing() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}
need=$(missing $packages)
want=$(missing $optional)
[ -n "$need$want" ] || exit 0

if [ -n "${ZQ_DEPS_LOG:-}" ]; then
    echo "install-deps: installing" $need $want "(apt's output: $ZQ_DEPS_LOG)" >&2
    exec >>"$ZQ_DEPS_LOG" 2>&1
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
if [ "${1:-}" != demo ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
if [ -n "$need" ]; then
    echo "installing:" $need
    $SUDO apt-get install -y -qq $need
fi
if [ -n "$want" ]; then
    echo "installing:" $want
    $SUDO apt-get install -y -qq $want ||
        echo "install-deps: could not install $want; the browser test will be skipped" >&2
fi
