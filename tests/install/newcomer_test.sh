#!/bin/bash
# SPDX-License-Identifier: MIT
# A newcomer's first hour in one script. A fresh clone (of the committed
# HEAD) in a path with blanks builds with Unix Makefiles in parallel and
# installs to a prefix; the README's host example builds without a warning
# against the installed library and renders; every installed program
# answers --help, -h, --version and a bad option; the installed site CGI
# and FastCGI programs serve the built site through the preview with its
# texts and save a setting; afterwards the clone's tree and its built site
# are unchanged, and uninstall leaves no file and no folder it made.
set -u
export LC_ALL=C
unset LD_LIBRARY_PATH
: "${ZQ_SOURCE_DIR:?}" "${CMAKE:?}" "${CC:?}" "${ZQ_VERSION:?}"
git -C "$ZQ_SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || { echo "no git checkout: nothing to clone"; exit 77; }
tmp=$(mktemp -d)
top="$tmp/new comer"
repo=$top/repo build="$top/repo/build/first try" prefix="$top/pre fix" root="$top/device root"
previews=()
cleanup() {
    local s
    for s in "${previews[@]}"; do "$repo/tools/preview" --stop "$s" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# step WHAT COMMAND...: runs COMMAND with its output in a log; stops the
# test when it fails, since what follows builds on it.
step() {
    local what=$1
    shift
    "$@" >"$tmp/step.log" 2>&1 || { echo "FAIL: $what: $(tail -n 30 "$tmp/step.log")"; exit 1; }
}

step "git clone" git clone -q "$ZQ_SOURCE_DIR" "$repo"
# The device build's fixed paths lie in a scratch root, never the real /etc.
step "configure" "$CMAKE" -S "$repo" -B "$build" -G "Unix Makefiles" -DZQ_BUILD_BENCH=OFF -DZQ_ROOT_PREFIX="$root"
step "build with make --parallel" "$CMAKE" --build "$build" --parallel "$(nproc)"
step "install" "$CMAKE" --install "$build" --prefix "$prefix"
site=$build/examples/site
snapshot() { (cd "$site" && find . \( -type f -o -type l \) -print0 | sort -z | xargs -0 sha256sum); }
snapshot >"$tmp/site.before"

# The programs' manners, every installed one alike: name=variant of.
while read -r file; do
    name=$(basename "$file")
    env -u GATEWAY_INTERFACE "$file" --help >"$tmp/help" 2>&1 && [ -s "$tmp/help" ] || fail "$name --help: $(head -n 3 "$tmp/help")"
    env -u GATEWAY_INTERFACE "$file" -h >"$tmp/h" 2>&1
    cmp -s "$tmp/help" "$tmp/h" || fail "$name -h differs from --help"
    version=$(env -u GATEWAY_INTERFACE "$file" --version 2>&1)
    # Each names itself as installed (zqcgi-site too).
    [ "$version" = "$name (libzqinterpreter) $ZQ_VERSION" ] || fail "$name --version: '$version'"
    env -u GATEWAY_INTERFACE "$file" --newcomer-typo >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ $rc -eq 64 ] || fail "$name --newcomer-typo: exit status $rc, not 64"
    grep -q -- "'--newcomer-typo'" "$tmp/err" || fail "$name --newcomer-typo: the option is not named: $(head -n 1 "$tmp/err")"
done < <(find "$prefix/bin" "$prefix/libexec/zqinterpreter" -type f | sort)
[ -x "$prefix/libexec/zqinterpreter/zqcgi-site" ] || fail "zqcgi-site is not installed"

# The device's zqcgi on a site folder says which text database it lacks.
env -i PATH="$PATH" REQUEST_METHOD=GET PATH_INFO=/status.html QUERY_STRING=lang=de ZQCGI_SITE="$site" SERVER_NAME=localhost \
    "$prefix/libexec/zqinterpreter/zqcgi" >/dev/null 2>"$tmp/err"
grep -qxF "zqcgi: text database $root/var/htmltext.db not found: the page's texts are empty" "$tmp/err" ||
    fail "the device's zqcgi without texts: '$(cat "$tmp/err")'"

# The README's host example against the installed library, found through
# its run path; on a device root laid out like the example site.
awk '/^## Using the library from a host/ { on = 1 } on && /^```c$/ { code = 1; next } code && /^```$/ { exit } code' \
    "$repo/README.md" >"$tmp/host.c"
[ -s "$tmp/host.c" ] || fail "no C example in the README"
pc=$prefix/lib/pkgconfig
[ -d "$pc" ] || pc=$(dirname "$(find "$prefix" -name zqinterpreter.pc | head -n 1)")
eval "flags=($(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs zqinterpreter))"
# pkg-config writes a blank of a path as "\ ", for a shell to read.
eval "libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir zqinterpreter)"
"$CC" -Wall -Wextra "$tmp/host.c" "${flags[@]}" -Wl,-rpath,"$libdir" -o "$tmp/host" 2>"$tmp/cc.err" ||
    fail "the README's example does not build: $(cat "$tmp/cc.err")"
[ ! -s "$tmp/cc.err" ] || fail "the README's example builds with warnings: $(cat "$tmp/cc.err")"
cp -a "$site" "$root"
(cd "$root" && env -i PATH="$PATH" "$tmp/host" www/status.html) >"$tmp/page" 2>"$tmp/err" ||
    fail "the README's example: exit status $?: $(cat "$tmp/err")"
[ "$(head -n 1 "$tmp/page")" = "<!DOCTYPE html>" ] || fail "the page does not start with its doctype: $(head -c 80 "$tmp/page")"
grep -q "Gerätestatus" "$tmp/page" || fail "the README's example: no German title in $(head -c 300 "$tmp/page")"

# The installed site programs serve the site through the preview, after a
# login; what a page saves goes to the preview's copy.
# shellcheck source=tests/tools/login.sh
. "$repo/tests/tools/login.sh"
printf '%s\n' "$test_password" >"$tmp/password"
serve() { # NAME ARGS...: starts a preview in the state folder "state NAME" and logs in
    local state="$top/state $1"
    shift
    previews+=("$state")
    url=$(ZQCONFIGDB="$prefix/bin/zqconfigdb" "$repo/tools/preview" --build "$build" --state "$state" \
        --password-file "$tmp/password" --background "$@" 2>"$tmp/preview.err") ||
        { fail "the preview $*: $(cat "$tmp/preview.err")"; return 1; }
    http_login "$url" "${url%/}" || { fail "no login through the preview $*"; return 1; }
}
if serve cgi --cgi "$prefix/libexec/zqinterpreter/zqcgi-site"; then
    curl -s -b "zqsession=$session" "${url}status.html?lang=de" | grep -q "Gerätestatus" || fail "zqcgi-site: no German title"
    code=$(curl -s -o /dev/null -w '%{http_code}' -b "zqsession=$session" -H "Origin: ${url%/}" \
        -d "csrf=$csrf&ssid=Newcomer&channel=3" "${url}settings.html")
    [ "$code" = 303 ] || fail "saving a setting: answered $code"
    curl -s -b "zqsession=$session" "${url}settings.html" | grep -q 'value="Newcomer"' || fail "the saved setting is not shown"
fi
if [ -x "$prefix/libexec/zqinterpreter/zqfcgi-site" ] && serve fastcgi --fastcgi --cgi "$prefix/libexec/zqinterpreter/zqfcgi-site"; then
    curl -s -b "zqsession=$session" "${url}status.html?lang=de" | grep -q "Gerätestatus" || fail "zqfcgi-site: no German title"
fi
(cd "$tmp" && "$repo/scripts/demo.sh" --help) >"$tmp/help" 2>&1 && grep -q -- --serve "$tmp/help" ||
    fail "demo.sh --help from another folder: $(cat "$tmp/help")"

# Nothing of the clone changed.
[ -z "$(git -C "$repo" status --porcelain)" ] || fail "the clone changed: $(git -C "$repo" status --porcelain)"
snapshot >"$tmp/site.after"
diff "$tmp/site.before" "$tmp/site.after" >"$tmp/site.diff" || fail "the built site changed: $(cat "$tmp/site.diff")"

step "uninstall" "$CMAKE" --build "$build" --target uninstall
left=$(find "$prefix" -type f -o -type l)
[ -z "$left" ] || fail "uninstall left: $left"
# The folders the install made go too, the prefix among them.
[ ! -e "$prefix" ] || fail "uninstall left the folders: $(find "$prefix")"

[ $failures -eq 0 ] || exit 1
echo "newcomer: all checks passed"
