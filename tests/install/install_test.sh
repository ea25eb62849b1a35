#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and into a DESTDIR staging tree,
# and checks each: the installed files are exactly those the README lists,
# a host builds with pkg-config and another with find_package, and the
# installed programs start with no LD_LIBRARY_PATH. The shipped library's
# fixed paths are the device's real ones, so the hosts call only what opens
# none of them; zqrender renders, in a scratch site of its own.
set -u
: "${ZQ_BUILD_DIR:?}" "${CMAKE:?}" "${CC:?}" "${ZQ_LIBDIR:?}" "${ZQ_INSTALLED:?}"
export LC_ALL=C
unset LD_LIBRARY_PATH
tmp=$(mktemp -d)
# The build's own install lists belong to its user (uninstall reads them):
# the scratch installs here, of the whole and of each component, must leave
# them as they were.
mkdir "$tmp/lists"
cp -p "$ZQ_BUILD_DIR"/install_manifest*.txt "$ZQ_BUILD_DIR"/install_folders.txt "$tmp/lists/" 2>/dev/null
trap 'rm -f "$ZQ_BUILD_DIR"/install_manifest*.txt "$ZQ_BUILD_DIR"/install_folders.txt; cp -p "$tmp/lists/"* "$ZQ_BUILD_DIR/" 2>/dev/null; rm -rf "$tmp"' EXIT
# The build's flags are command-line text (quoted words among them).
cc_flags=()
eval "cc_flags=(${ZQ_CFLAGS:-})"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cat >"$tmp/host.c" <<'HOST'
#include <stdio.h>
#include <zqinterpreter.h>

int main(void) {
    /* Destroying no interpreter opens nothing and returns 0. */
    printf("linked: %d\n", (int)ZQ_Interpreter_Destroy(NULL));
    return 0;
}
HOST
mkdir -p "$tmp/cmake-host"
cat >"$tmp/cmake-host/CMakeLists.txt" <<'HOST'
cmake_minimum_required(VERSION 3.25)
project(host LANGUAGES C)
find_package(zqinterpreter 1 REQUIRED)
add_executable(host ../host.c)
target_link_libraries(host PRIVATE zqinterpreter::zqinterpreter)
HOST
mkdir -p "$tmp/site/www"
printf '%s' 'hello <?echo $var:who?>' >"$tmp/site/www/hello.html"
# A two-language site built by the package's zqinterpreter_add_site, with
# its check, and the languages it was built with in its database.
mkdir -p "$tmp/site-host/site/www" "$tmp/site-host/site/texts"
cat >"$tmp/site-host/CMakeLists.txt" <<'HOST'
cmake_minimum_required(VERSION 3.25)
project(firmware LANGUAGES NONE)
find_package(zqinterpreter 1 REQUIRED)
zqinterpreter_add_site(pages SOURCE_DIR site OUTPUT_DIR rootfs LANGUAGES de en CHECK)
HOST
printf '%s' '<p lang="{?lang.code?}">{?greeting?} <?query '"'"'device.name'"'"'?>: <?multiquery '"'"'languages'"'"' `$1 `?></p>' \
    >"$tmp/site-host/site/www/index.html"
for lang in en:Hello de:Hallo; do
    printf 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "lang.code"\nmsgstr "%s"\n\nmsgid "greeting"\nmsgstr "%s"\n' \
        "${lang%%:*}" "${lang#*:}" >"$tmp/site-host/site/texts/${lang%%:*}.po"
done
cat >"$tmp/site-host/site/config.sql" <<'SQL'
CREATE TABLE device (name TEXT NOT NULL);
INSERT INTO device VALUES ('ap-1');
CREATE TABLE zq_language (position INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE);
CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);
INSERT INTO zq_query VALUES
    ('device.name', 'SELECT name FROM device'),
    ('languages', 'SELECT code FROM zq_language ORDER BY position');
SQL

# The files of one install component, in the install's own layout: the
# library for every device; what building against it needs; the device's
# CGI and FastCGI programs, without manual pages (a device has no use for
# them); the other programs and every manual page. A -site variant is on
# its program's page.
component() {
    local p
    case $1 in
        runtime)
            echo "$ZQ_LIBDIR/libzqinterpreter.so.1"
            echo "$ZQ_LIBDIR/libzqinterpreter.so.$ZQ_VERSION"
            ;;
        development)
            echo "$ZQ_INCLUDEDIR/zqinterpreter.h"
            echo "$ZQ_LIBDIR/libzqinterpreter.so"
            echo "$ZQ_LIBDIR/pkgconfig/zqinterpreter.pc"
            for f in Config ConfigVersion Site Targets Targets-CONFIG; do
                echo "$ZQ_LIBDIR/cmake/zqinterpreter/zqinterpreter$f.cmake"
            done
            for p in ${ZQ_LIBRARY_PAGES:-}; do
                echo "$ZQ_MANDIR/man3/$p"
            done
            ;;
        device | tools)
            for p in $ZQ_INSTALLED; do
                case "$1:${p%%=*}" in
                    device:zqcgi | device:zqfcgi) echo "${p#*=}/${p%%=*}" ;;
                    tools:zqcgi | tools:zqfcgi) echo "$ZQ_MANDIR/man1/${p%%=*}.1" ;;
                    device:*) ;;
                    tools:*)
                        echo "${p#*=}/${p%%=*}"
                        echo "$ZQ_MANDIR/man1/${p%%=*}.1" | sed 's/-site\.1$/.1/'
                        ;;
                esac
            done
            ;;
    esac | sort -u
}
components="runtime development device tools"
# The files a whole install holds: every component's.
expected() {
    local c
    for c in $components; do component "$c"; done | sort -u
}
# files ROOT: the files below ROOT, with the build type's name made generic.
files() {
    (cd "$1" && find . -type f -o -type l) | sed 's|^\./||; s|zqinterpreterTargets-[a-z]*\.cmake$|zqinterpreterTargets-CONFIG.cmake|' | sort
}

# check ROOT: ROOT is where the prefix's files lie.
check() {
    local root=$1 what=$2
    files "$root" >"$tmp/files"
    expected >"$tmp/expected"
    diff "$tmp/expected" "$tmp/files" >"$tmp/diff" || fail "$what: installed files differ from the list: $(cat "$tmp/diff")"

    # pkg-config: the flags point into this tree.
    local pc="$root/$ZQ_LIBDIR/pkgconfig" cflags libs libdir
    cflags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags zqinterpreter | sed "s/ *$//") || fail "$what: pkg-config --cflags"
    libs=$(PKG_CONFIG_PATH=$pc pkg-config --libs zqinterpreter) || fail "$what: pkg-config --libs"
    libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir zqinterpreter)
    [ "$(realpath "${cflags#-I}")" = "$(realpath "$root/$ZQ_INCLUDEDIR")" ] || fail "$what: pkg-config --cflags gives '$cflags'"
    [ "$(realpath "$libdir")" = "$(realpath "$root/$ZQ_LIBDIR")" ] || fail "$what: pkg-config libdir is '$libdir'"
    rm -f "$tmp/host"
    # shellcheck disable=SC2086
    $CC "${cc_flags[@]}" "$tmp/host.c" $cflags $libs -Wl,-rpath,"$libdir" -o "$tmp/host" 2>"$tmp/cc.err" ||
        fail "$what: the pkg-config host does not build: $(cat "$tmp/cc.err")"
    [ "$("$tmp/host" 2>&1)" = "linked: 0" ] || fail "$what: the pkg-config host: $("$tmp/host" 2>&1)"

    # find_package.
    rm -rf "$tmp/cmake-build"
    "$CMAKE" -S "$tmp/cmake-host" -B "$tmp/cmake-build" -G "${ZQ_GENERATOR:-Ninja}" -DCMAKE_PREFIX_PATH="$root" \
        ${ZQ_TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$ZQ_TOOLCHAIN"} -DCMAKE_C_COMPILER="$CC" \
        -DCMAKE_C_FLAGS="${ZQ_CFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${ZQ_CFLAGS:-}" >"$tmp/cmake.log" 2>&1 &&
        "$CMAKE" --build "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1 ||
        fail "$what: the find_package host does not build: $(tail -n 20 "$tmp/cmake.log")"
    [ "$("$tmp/cmake-build/host" 2>&1)" = "linked: 0" ] || fail "$what: the find_package host: $("$tmp/cmake-build/host" 2>&1)"

    # The programs: those that link the library find it from where they lie.
    local entry p file runpath up
    for entry in $ZQ_INSTALLED; do
        p=${entry%%=*}
        file=$root/${entry#*=}/$p
        runpath=$("${READELF:-readelf}" -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
        if "${READELF:-readelf}" -d "$file" | grep -q 'NEEDED.*libzqinterpreter'; then
            up=$(realpath --relative-to="$(dirname "$file")" "$root/$ZQ_LIBDIR")
            [ "$runpath" = "\$ORIGIN/$up" ] || fail "$what: $p has the run path '$runpath', not '\$ORIGIN/$up'"
        else
            [ -z "$runpath" ] || fail "$what: $p links no shared library of ours but has the run path '$runpath'"
        fi
        env -i PATH="$PATH" "$file" --help >/dev/null 2>"$tmp/err" || fail "$what: $p --help: $(cat "$tmp/err")"
    done
    local out
    out=$(env -i PATH="$PATH" TMPDIR="$tmp" "$root/$ZQ_BINDIR/zqrender" --site "$tmp/site" --var who=you www/hello.html 2>"$tmp/err")
    [ "$out" = "hello you" ] || fail "$what: zqrender printed '$out'; standard error: $(cat "$tmp/err")"

    # A site built with the package's function, rendered in both languages.
    # A project without languages knows no multiarch folder, which a Debian
    # libdir (lib/<triple>) is: it is told the triple.
    rm -rf "$tmp/site-build"
    local multiarch=()
    case $ZQ_LIBDIR in
        lib/*-*) multiarch=(-DCMAKE_LIBRARY_ARCHITECTURE="${ZQ_LIBDIR#lib/}") ;;
    esac
    "$CMAKE" -S "$tmp/site-host" -B "$tmp/site-build" -G "${ZQ_GENERATOR:-Ninja}" -DCMAKE_PREFIX_PATH="$root" \
        "${multiarch[@]}" >"$tmp/site.log" 2>&1 && "$CMAKE" --build "$tmp/site-build" >>"$tmp/site.log" 2>&1 ||
        fail "$what: zqinterpreter_add_site does not build the site: $(tail -n 20 "$tmp/site.log")"
    grep -q "zqcheck.* --Werror" "$tmp/site-build/build.ninja" 2>/dev/null || [ "${ZQ_GENERATOR:-Ninja}" != Ninja ] ||
        fail "$what: the site's build does not check it"
    for lang in de:Hallo en:Hello; do
        out=$(env -i PATH="$PATH" TMPDIR="$tmp" "$root/$ZQ_BINDIR/zqrender" --site "$tmp/site-build/rootfs" \
            --lang "${lang%%:*}" www/index.html 2>"$tmp/err")
        [ "$out" = "<p lang=\"${lang%%:*}\">${lang#*:} ap-1: de en </p>" ] ||
            fail "$what: the built site's ${lang%%:*} page is '$out'; standard error: $(cat "$tmp/err")"
    done
}

# The build tree's programs: a run path without empty entries, which the
# loader would take as the current directory; and no C++ runtime for the
# programs a web server starts, to load at each start (sanitizer builds
# keep the shared one).
IFS='|' read -r -a built <<<"${ZQ_BUILT:-}"
for file in "${built[@]}"; do
    runpath=$("${READELF:-readelf}" -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
    case ":$runpath:" in
        *::*) [ -z "$runpath" ] || fail "$(basename "$file") in the build tree has the run path '$runpath'" ;;
    esac
    case "$(basename "$file"):${ZQ_CFLAGS:-}" in
        *:*-fsanitize*) ;;
        zqcgi:* | zqfcgi:*)
            "${READELF:-readelf}" -d "$file" | grep -qE 'NEEDED.*(libstdc\+\+|libgcc_s)' &&
                fail "$(basename "$file") needs the C++ runtime"
            ;;
    esac
done

# A prefix given at install time, not at configure time.
prefix=$tmp/prefix
"$CMAKE" --install "$ZQ_BUILD_DIR" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    fail "install to $prefix: $(tail -n 20 "$tmp/install.log")"
check "$prefix" "--prefix"
# A staging tree, and the whole tree moved elsewhere afterwards.
DESTDIR=$tmp/stage "$CMAKE" --install "$ZQ_BUILD_DIR" --prefix /opt/zq >"$tmp/install.log" 2>&1 ||
    fail "install with DESTDIR: $(tail -n 20 "$tmp/install.log")"
check "$tmp/stage/opt/zq" "DESTDIR"
mv "$prefix" "$tmp/moved"
check "$tmp/moved" "moved prefix"

# Each component alone: exactly its files, so that a firmware recipe that
# installs "runtime" and "device" gets what the device runs and nothing else.
for c in $components; do
    "$CMAKE" --install "$ZQ_BUILD_DIR" --component "$c" --prefix "$tmp/component-$c" >"$tmp/install.log" 2>&1 ||
        fail "install of the component $c: $(tail -n 20 "$tmp/install.log")"
    mkdir -p "$tmp/component-$c"
    component "$c" >"$tmp/expected"
    files "$tmp/component-$c" >"$tmp/files"
    diff "$tmp/expected" "$tmp/files" >"$tmp/diff" || fail "component $c: installed files differ from the list: $(cat "$tmp/diff")"
done

[ $failures -eq 0 ] || exit 1
echo "install: --prefix, DESTDIR, a moved tree and each component ($components) all work"
