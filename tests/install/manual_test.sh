#!/bin/bash
# SPDX-License-Identifier: MIT
# manual_test.sh PROGRAM PAGE [STATUS]: the page lints clean with mandoc, and
# every option and setting that PROGRAM --help prints appears in it. --help exits 0 and
# prints to standard output only; an unknown option is a usage error (STATUS,
# 64 unless given) that prints nothing to standard output.
set -u
program=$1 page=$2 usage_status=${3:-64}
name=$(basename "$page" .1)
# A variant described on another program's page (zqcgi-site) names itself.
self=$(basename "$program")
command -v mandoc >/dev/null || { echo "mandoc is missing (Debian: mandoc; scripts/install-deps.sh installs it)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $name: $*"
    failures=$((failures + 1))
}

lint=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint failed"
[ -z "$lint" ] || fail "mandoc -T lint: $lint"
mandoc -T ascii "$page" | sed 's/.\x08//g' >"$tmp/page"
grep -q '^EXIT STATUS' "$tmp/page" || fail "no EXIT STATUS section"

# shellcheck disable=SC2086
env -u GATEWAY_INTERFACE ${ZQ_EMULATOR:-} "$program" --help >"$tmp/out" 2>"$tmp/err"
rc=$?
[ $rc -eq 0 ] || fail "--help exits $rc"
[ -s "$tmp/out" ] || fail "--help prints nothing to standard output"
[ ! -s "$tmp/err" ] || fail "--help writes to standard error: $(cat "$tmp/err")"
options=$(grep -oE '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' "$tmp/out" | sed 's/^[^-]*//' | sort -u)
[ -n "$options" ] || fail "no option found in --help"
for option in $options; do
    grep -qE -- "(^|[^[:alnum:]-])$option([^[:alnum:]-]|\$)" "$tmp/page" || fail "the page lacks $option"
done

head -n 1 "$tmp/out" | grep -q "^usage: $self " || fail "--help does not name the program as installed: $(head -n 1 "$tmp/out")"
# Every setting --help lists (the host programs' table of settings) is on the page.
for setting in $(grep -oE '\<ZQ[A-Z0-9_]+\>' "$tmp/out" | sort -u); do
    grep -q -- "$setting" "$tmp/page" || fail "the page lacks the setting $setting"
done
# -h is --help; --version names the program and the library's version.
# shellcheck disable=SC2086
env -u GATEWAY_INTERFACE ${ZQ_EMULATOR:-} "$program" -h >"$tmp/short" 2>&1
cmp -s "$tmp/out" "$tmp/short" || fail "-h prints other than --help"
# shellcheck disable=SC2086
version=$(env -u GATEWAY_INTERFACE ${ZQ_EMULATOR:-} "$program" --version 2>&1)
[ "$version" = "$self (libzqinterpreter) ${ZQ_VERSION:?}" ] || fail "--version prints '$version'"

# shellcheck disable=SC2086
env -u GATEWAY_INTERFACE ${ZQ_EMULATOR:-} "$program" --no-such-option >"$tmp/out" 2>"$tmp/err"
rc=$?
[ $rc -eq "$usage_status" ] || fail "an unknown option exits $rc, not $usage_status"
[ ! -s "$tmp/out" ] || fail "an unknown option prints to standard output"
grep -q '^usage: ' "$tmp/err" || fail "an unknown option prints no usage on standard error"
grep -q -- "^$self: .*'--no-such-option'" "$tmp/err" || fail "an unknown option is not named: $(head -n 1 "$tmp/err")"

[ $failures -eq 0 ] || exit 1
echo "$name: page and --help agree ($(echo $options))"
