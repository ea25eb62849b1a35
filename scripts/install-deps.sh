#!/bin/bash
# Installs the packages the build, the tests and the demo need, where they
# are missing; "install-deps.sh cross" adds those of the cross builds. Fast when everything is there: it only asks dpkg.
# With ZQ_DEPS_LOG=FILE, apt's output goes to FILE and only a one-line note
# to standard error.
set -eu
# Build and unit tests; the host programs (SQLite, gettext's .po reader);
# the preview and its tests (web server, HTTP client, headless browser; the
# SQLite shell checks a configuration database after a killed save); the
# FastCGI responder (libfcgi) and the small devices' web server (busybox
# httpd).
packages="cmake ninja-build g++ flex bison libgtest-dev libgettextpo-dev locales
          libsqlite3-dev sqlite3 lighttpd curl libfcgi-dev busybox"
# The install test (a host built with pkg-config), the manual pages' lint
# and the translation workflow test (gettext's msgmerge, msgfmt, msginit).
packages="$packages pkgconf mandoc gettext"
# The hosts' logins: crypt(3) for password hashes, libcrypto's SHA-256 for
# the stored token hashes.
packages="$packages libcrypt-dev libssl-dev"
# The hardening check of the installed programs and the library.
packages="$packages devscripts"
# zqcheck's JSON; its language server's editor test (Neovim's own client).
packages="$packages nlohmann-json3-dev neovim"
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
          libcrypt-dev:i386 libssl-dev:i386 clang libclang-rt-14-dev libfuzzer-14-dev"
# Wanted, but not everywhere packaged: the browser test skips without it.
optional="chromium"
# With "cross" (scripts/ci-cross.sh): the ARM and MIPS cross compilers and
# qemu-user, which runs their tests. Left out of the plain install, which
# stays fast.
if [ "${1:-}" = cross ]; then
    packages="$packages g++-arm-linux-gnueabihf g++-mips-linux-gnu qemu-user"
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
if ! dpkg --print-foreign-architectures | grep -qx i386; then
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
