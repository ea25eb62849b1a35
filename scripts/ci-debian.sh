#!/bin/bash
# SPDX-License-Identifier: MIT
# The Debian packages, as a distribution builds them: a fresh clone of the
# committed HEAD, dpkg-buildpackage -us -uc -b (which runs the release tests
# through dh_auto_test), then lintian on the result, which must report no
# error and no warning. Skipped, saying so, where dpkg-buildpackage cannot
# run (not a Debian system).
set -u
cd "$(dirname "$0")/.." || exit 1
if ! command -v dpkg-buildpackage >/dev/null || ! command -v dpkg-checkbuilddeps >/dev/null; then
    echo "ci-debian: skipped: dpkg-buildpackage cannot run here (not a Debian system)"
    exit 0
fi
scripts/install-deps.sh || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top=$PWD
git clone -q . "$work/zqinterpreter" || exit 1
cd "$work/zqinterpreter" || exit 1
status=0
DEB_BUILD_OPTIONS="parallel=${ZQ_JOBS:-6}" dpkg-buildpackage -us -uc -b 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    echo "FAILED: dpkg-buildpackage exited $status"
    exit 1
fi
echo "passed: dpkg-buildpackage -us -uc -b"
# The packages stay in build/debian for a look.
out=$top/build/debian
rm -rf "$out"
mkdir -p "$out"
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
ls "$out"/*.deb
changes=$(ls "$out"/*.changes)
if lintian --fail-on error,warning --info "$changes"; then
    echo "passed: lintian reports no error and no warning"
else
    echo "FAILED: lintian"
    exit 1
fi
