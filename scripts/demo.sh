#!/bin/bash
# SPDX-License-Identifier: MIT
# The main job on a fresh machine: installs what is missing, builds
# everything and renders the example device's status page.
#
#   scripts/demo.sh [--lang de|en] [--out FILE] [--serve [--port N]]
#
# Without --lang the page is rendered in German and then in English. The
# page goes to the terminal, or with --out to FILE (with both languages to
# FILE's name with .de and .en before its extension). --serve instead
# serves a copy of the site, in a state folder of its own, through zqcgi
# under lighttpd on a loopback port for a browser, until Ctrl-C; the copy
# has an account admin with a new random password, which is printed.
# Needs Debian (apt) and root, or sudo, to install what is missing.
set -eu
caller=$PWD
self=$(realpath "$0")
cd "$(dirname "$self")/.."

usage() {
    sed -n '5,15p' "$self" | sed 's/^# \{0,1\}//'
}
langs="de en" out="" serve=0 port=""
while [ $# -gt 0 ]; do
    case "$1" in
        --lang) langs=${2:?}; shift 2 ;;
        --out) out=${2:?}; shift 2 ;;
        --serve) serve=1; shift ;;
        --port) port=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "demo: unknown argument '$1'" >&2; usage >&2; exit 64 ;;
    esac
done
case "$langs" in "de en"|de|en) ;; *) echo "demo: --lang takes de or en" >&2; exit 64 ;; esac
if [ -n "$out" ]; then
    case "$out" in /*) ;; *) out=$caller/$out ;; esac
    dir=$(dirname "$out")
    [ -d "$dir" ] || { echo "demo: cannot write $out: the folder $dir does not exist" >&2; exit 1; }
    [ -w "$dir" ] || { echo "demo: cannot write $out: the folder $dir is not writable" >&2; exit 1; }
fi

# Installation output goes to a log; the terminal gets a one-line note.
mkdir -p build
deps_log=build/install-deps.log
: >"$deps_log"
if ! ZQ_DEPS_LOG=$deps_log scripts/install-deps.sh demo; then
    tail -n 30 "$deps_log" >&2
    echo "demo: installing the packages failed; the whole log is $deps_log" >&2
    exit 1
fi
echo "demo: building (build/release) ..." >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >build/release-demo.log 2>&1 || {
    tail -n 30 build/release-demo.log >&2
    echo "demo: the build failed; the whole log is build/release-demo.log" >&2
    exit 1
}
build=build/release
site=$build/examples/site

if [ "$serve" -eq 1 ]; then
    # The preview serves a copy of the site in its state folder, with the
    # account, so nothing under build/ changes.
    state=$(mktemp -d "${TMPDIR:-/tmp}/zqdemo.XXXXXX")
    url=$(tools/preview --build "$build" ${port:+--port "$port"} --state "$state" --background) || {
        rm -rf "$state"
        exit 1
    }
    trap 'tools/preview --stop "$state"; exit 0' INT TERM
    # The preview gave the copy's account admin a new random password.
    echo "demo: the site is at $url"
    echo "demo: log in as admin with the password $(head -n 1 "$state/password")"
    echo "demo: press Ctrl-C to stop (the site's copy and logs stay in $state)" >&2
    pid=$(cat "$state/lighttpd.pid")
    while kill -0 "$pid" 2>/dev/null; do sleep 1; done
    exit 0
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for lang in $langs; do
    # Standard output is kept open, never reopened by name: reopening a file
    # there would truncate the page before it.
    target=""
    if [ -n "$out" ]; then
        target=$out
        if [ "$langs" = "de en" ]; then
            case "$(basename "$out")" in
                *.*) target="${out%.*}.$lang.${out##*.}" ;;
                *) target="$out.$lang" ;;
            esac
        fi
    else
        echo "===== status page, language '$lang' =====" >&2
    fi
    if [ -n "$target" ]; then exec 3>"$target"; else exec 3>&1; fi
    if ! "$build/tools/zqrender/zqrender" --site "$site" --lang "$lang" www/status.html >&3 2>"$log"; then
        cat "$log" >&2
        echo "demo: rendering failed" >&2
        exit 1
    fi
    exec 3>&-
    [ -z "$out" ] || echo "demo: wrote the $lang status page to $target" >&2
done
[ -n "$out" ] || echo "===== (serve the site for a browser: scripts/demo.sh --serve) =====" >&2
