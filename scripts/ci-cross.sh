#!/bin/bash
# SPDX-License-Identifier: MIT
# Cross builds for the device targets: 32-bit ARM (little-endian) and 32-bit
# MIPS (big-endian), each built with Debian's cross compiler, its suite run
# under qemu-user and its stripped install laid out in a staging directory.
# Then the firmware builds, with the options the firmware recipes pass
# (cmake/firmware.cmake): MIPS the library alone, ARM the library and the
# device's CGI programs against a sysroot of Debian's armhf packages of their
# libraries; that zqcgi, run under qemu-arm, answers a login and the status
# page byte for byte as the same build for this machine does.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh cross
top=$PWD
for preset in arm mips; do
    echo "== $preset"
    # The test presets time out a hanging test (emulation is slow).
    cmake --workflow --preset "$preset"
    stage="build/$preset/stage"
    rm -rf "$stage"
    cmake --install "build/$preset" --prefix "$PWD/$stage" --strip >/dev/null
    for f in include/zqinterpreter.h lib/libzqinterpreter.so.1 lib/pkgconfig/zqinterpreter.pc \
             lib/cmake/zqinterpreter/zqinterpreterConfig.cmake; do
        [ -e "$stage/$f" ] || { echo "ci-cross: $preset install lacks $f" >&2; exit 1; }
    done
    echo "$preset: stripped library $(stat -L -c %s "$stage/lib/libzqinterpreter.so.1") bytes (test build)"
done

failures=0
check() { # WHAT COMMAND...: counts COMMAND's failure
    local what=$1
    shift
    if "$@"; then echo "passed: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# The armhf packages of what the device programs link, unpacked into a
# folder: apt runs on a configuration and state of its own there (the
# system's sources and keys, architecture armhf), so nothing of the
# machine's own apt or dpkg changes.
packages=(libsqlite3-dev libsqlite3-0 libcrypt-dev libcrypt1 libssl-dev libssl3
          libmbedtls-dev libmbedcrypto7 libmbedtls14 libmbedx509-1 libfcgi-dev libfcgi0ldbl)
sysroot=$top/build/armhf-packages
apt_dir=$top/build/armhf-apt
# The folder is made again when the list of packages changes.
if [ "$(cat "$sysroot/.complete" 2>/dev/null)" != "${packages[*]}" ]; then
    echo "== armhf packages: ${packages[*]}"
    rm -rf "$sysroot" "$apt_dir"
    mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$sysroot"
    : >"$apt_dir/state/status"
    cat >"$apt_dir/apt.conf" <<CONF
APT::Architecture "armhf";
APT::Architectures { "armhf"; };
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::SourceList "/etc/apt/sources.list";
Dir::Etc::SourceParts "/etc/apt/sources.list.d";
Dir::Etc::Trusted "/etc/apt/trusted.gpg";
Dir::Etc::TrustedParts "/etc/apt/trusted.gpg.d";
Debug::NoLocking "true";
APT::Sandbox::User "root";
CONF
    export APT_CONFIG=$apt_dir/apt.conf
    apt-get update -qq
    (cd "$apt_dir/debs" && apt-get download -qq "${packages[@]}")
    unset APT_CONFIG
    for deb in "$apt_dir"/debs/*.deb; do
        dpkg-deb -x "$deb" "$sysroot"
    done
    # The development links point to /lib/...: make them point inside.
    find "$sysroot" -type l -lname '/*' | while read -r link; do
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$(readlink "$link")")" "$link"
    done
    echo "${packages[*]}" >"$sysroot/.complete"
fi

# crypto_backends BUILD: the crypto libraries the build lets one choose, or
# "-" where it has no choice.
crypto_backends() {
    if grep -q '^ZQ_CRYPTO:' "$1/CMakeCache.txt"; then echo "mbedtls openssl"; else echo "-"; fi
}
strip_size() { # TOOL FILE: the bytes of FILE stripped
    "$1" -o "$2.stripped" "$2" && stat -c %s "$2.stripped"
}

echo "== firmware: mips"
build=build/firmware-mips
rm -f "$build/CMakeCache.txt"
cmake -S . -B "$build" -G Ninja -C cmake/firmware.cmake \
    --toolchain "$top/cmake/toolchains/mips-linux-gnu.cmake" >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
cmake --build "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log"; exit 1; }
size=$(strip_size mips-linux-gnu-strip "$build/libzqinterpreter.so.1")
echo "mips: stripped library $size bytes (firmware build)"
check "mips: the stripped library ($size bytes) is within 115,000 bytes" [ "$size" -le 115000 ]
check "mips: no programs without SQLite for the target" [ ! -e "$build/tools/zqcgi/zqcgi" ]

# The same answers from x86-64 and from ARM: both builds have their fixed
# paths in the same scratch root, which each run gets afresh.
answers=$top/build/cross-answers
root=$answers/root
rm -rf "$answers"
mkdir -p "$answers"
echo "== firmware: x86-64 (the reference)"
build=build/firmware-x86_64
rm -f "$build/CMakeCache.txt"
# The example site needs the development tools, so this build has them all.
cmake -S . -B "$build" -G Ninja -C cmake/firmware.cmake -DZQ_PROGRAMS=all -DZQ_ROOT_PREFIX="$root" \
    >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
cmake --build "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log"; exit 1; }
site=$top/$build/examples/site
cp -a "$site" "$answers/site"
# shellcheck source=tests/tools/login.sh
. tests/tools/login.sh
printf '%s\n' "$test_password" | "$build/tools/zqconfigdb/zqconfigdb" passwd "$answers/site/etc/config.db" admin >/dev/null

# answer NAME EMULATOR... ZQCGI: a login, then the status page in its
# session, with the tokens masked, into $answers/NAME.
answer() {
    local name=$1 body="name=admin&password=$test_password" out=$answers/$1 session
    shift
    rm -rf "$root"
    cp -a "$answers/site" "$root"
    printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$root" REQUEST_METHOD=POST PATH_INFO=/login.html \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} HTTP_HOST=localhost \
        HTTP_ORIGIN=http://localhost REMOTE_ADDR=127.0.0.1 "$@" >"$out.login" 2>"$out.err"
    session=$(sed -n 's/^Set-Cookie: zqsession=\([0-9a-f]*\);.*/\1/p' "$out.login" | tr -d '\r')
    env -i PATH="$PATH" ZQCGI_SITE="$root" REQUEST_METHOD=GET PATH_INFO=/status.html QUERY_STRING=lang=de \
        HTTP_HOST=localhost HTTP_COOKIE="zqsession=$session" REMOTE_ADDR=127.0.0.1 "$@" >"$out.status" 2>>"$out.err"
    [ -n "$session" ] || echo "$name: no session from the login" >>"$out.err"
    cat "$out.login" "$out.status" | sed -E 's/[0-9a-f]{32,}/TOKEN/g' >"$out"
}
answer x86_64 "$build/tools/zqcgi/zqcgi"
check "x86-64: the login opens a session and the status page renders" grep -q 'Gerätestatus' "$answers/x86_64"

for backend in $(crypto_backends "$build"); do
    extra=() name=arm
    if [ "$backend" != - ]; then
        extra=(-DZQ_CRYPTO="$backend") name=arm-$backend
    fi
    echo "== firmware: $name"
    build=build/firmware-$name
    rm -f "$build/CMakeCache.txt"
    cmake -S . -B "$build" -G Ninja -C cmake/firmware.cmake -DZQ_ROOT_PREFIX="$root" "${extra[@]}" \
        --toolchain "$top/cmake/toolchains/arm-linux-gnueabihf.cmake" -DZQ_TARGET_PACKAGES="$sysroot" \
        >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
    cmake --build "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log"; exit 1; }
    cgi=$build/tools/zqcgi/zqcgi
    for p in zqcgi zqfcgi; do
        f=$build/tools/$p/$p
        [ -e "$f" ] || continue
        echo "arm: $p stripped $(strip_size arm-linux-gnueabihf-strip "$f") bytes"
        check "$name: $p needs no C++ runtime" env NM=arm-linux-gnueabihf-nm READELF=arm-linux-gnueabihf-readelf \
            tests/api/check_library.sh device "$f"
    done
    answer "$name" qemu-arm -L /usr/arm-linux-gnueabihf \
        -E LD_LIBRARY_PATH="$sysroot/usr/lib/arm-linux-gnueabihf:$sysroot/lib/arm-linux-gnueabihf" "$cgi"
    check "$name: zqcgi under qemu-arm answers as on x86-64" cmp -s "$answers/x86_64" "$answers/$name" ||
        diff "$answers/x86_64" "$answers/$name" | head -n 20
    [ ! -s "$answers/$name.err" ] || { echo "$name: standard error:"; cat "$answers/$name.err"; }
    # The components a recipe installs onto the device.
    stage=$build/stage
    rm -rf "$stage"
    for c in runtime device; do
        DESTDIR=$top/$stage cmake --install "$build" --component $c --prefix /usr --strip >/dev/null
    done
    check "$name: the device components install the library, zqcgi and zqfcgi" \
        [ "$(cd "$stage" && find . -type f | sort | tr '\n' ' ')" = \
          "./usr/lib/libzqinterpreter.so.1.0.0 ./usr/libexec/zqinterpreter/zqcgi ./usr/libexec/zqinterpreter/zqfcgi " ]
done
echo "ci-cross: $failures failed"
[ "$failures" -eq 0 ]
