#!/bin/bash
# SPDX-License-Identifier: MIT
# The device programs where the kernel or the C library lacks something
# (interpose.c takes it away): random tokens from /dev/urandom without
# getrandom, and no session without either; a yescrypt hash on a crypt
# without yescrypt refused with one operator line; pages without memory
# files, the size cap of zqfcgi still kept.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQCONFIGDB:?}" "${ZQ_SITE:?}" "${ZQ_INTERPOSE:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -a "$ZQ_SITE" "$tmp/site"
site=$tmp/site
# The sanitizers' runtime wants to come first; here it comes second.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"
add_account "$site/etc/config.db" || { echo "FAIL: no account"; exit 1; }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# login FAIL: a login through zqcgi with ZQTEST_FAIL=FAIL; sets out and err.
login() {
    local body="name=admin&password=$test_password"
    out=$(printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$site" REQUEST_METHOD=POST PATH_INFO=/login.html \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} HTTP_HOST=localhost \
        HTTP_ORIGIN=http://localhost REMOTE_ADDR=127.0.0.1 ASAN_OPTIONS="$ASAN_OPTIONS" \
        LD_PRELOAD="$ZQ_INTERPOSE" ZQTEST_FAIL="$1" "$ZQCGI" 2>"$tmp/err")
    err=$(cat "$tmp/err")
}
token() { sed -n 's/^Set-Cookie: zqsession=\([0-9a-f]\{64\}\);.*/\1/p' <<<"$out"; }

# Without getrandom: tokens from /dev/urandom, each its own (without
# /dev/urandom too there is none, below).
login getrandom
first=$(token)
login getrandom
second=$(token)
[ -n "$first" ] && [ -n "$second" ] && [ "$first" != "$second" ] ||
    fail "without getrandom: tokens '$first' and '$second' ($err)"
login urandom
[ -n "$(token)" ] || fail "without /dev/urandom: no token from getrandom ($err)"
# Without either: no session, a 500 that says why.
login getrandom,urandom
[ -z "$(token)" ] || fail "without random bytes: a session"
case "$out" in "Status: 500 "*) ;; *) fail "without random bytes: answered '$(head -n 1 <<<"$out")'" ;; esac
[ "$err" = "zqcgi: 500 Internal Server Error: login failed: no random bytes for a session (neither getrandom nor /dev/urandom)" ] ||
    fail "without random bytes: logged '$err'"

# A yescrypt hash where crypt has no yescrypt: the login is refused, one
# operator line says why; the hash the device can verify still works.
printf '%s\n' "$test_password" | "$ZQCONFIGDB" passwd --method yescrypt "$site/etc/config.db" admin
login ""
[ -n "$(token)" ] || fail "yescrypt with a crypt that has it: no session ($err)"
login yescrypt
[ -z "$(token)" ] || fail "yescrypt without yescrypt: a session"
case "$out" in "Status: 403 "*) ;; *) fail "yescrypt without yescrypt: answered '$(head -n 1 <<<"$out")'" ;; esac
[ "$err" = "zqcgi: the password hash of account 'admin' is of a method (\$y\$) the C library's crypt cannot verify: the login is refused; set the password again with zqconfigdb passwd" ] ||
    fail "yescrypt without yescrypt: logged '$err'"
add_account "$site/etc/config.db"
sqlite3 "$site/etc/config.db" "DELETE FROM zq_login_failure"

# Without memory files zqcgi sends the page as it is made.
env -i PATH="$PATH" ZQCGI_SITE="$site" REQUEST_METHOD=GET PATH_INFO=/status.html HTTP_HOST=localhost \
    "$ZQCGI" >"$tmp/page" 2>/dev/null
env -i PATH="$PATH" ZQCGI_SITE="$site" REQUEST_METHOD=GET PATH_INFO=/status.html HTTP_HOST=localhost \
    ASAN_OPTIONS="$ASAN_OPTIONS" LD_PRELOAD="$ZQ_INTERPOSE" ZQTEST_FAIL=memfd "$ZQCGI" >"$tmp/nomemfd" 2>"$tmp/err"
[ -s "$tmp/page" ] && cmp -s "$tmp/page" "$tmp/nomemfd" || fail "zqcgi without memfd_create: another answer ($(cat "$tmp/err"))"

# zqfcgi on a kernel without memory files (it keeps the page in its own
# memory): the same pages, and a page over the cap still answered 500.
if [ -n "${ZQFCGI:-}" ]; then
    printf '%s\n' "<?repeat [ 1 20000 ] '$(printf 'x%.0s' $(seq 100))'?>" >"$site/www/large.html"
    sqlite3 "$site/etc/config.db" "INSERT OR IGNORE INTO zq_public VALUES ('large.html')" 2>/dev/null ||
        sqlite3 "$site/etc/config.db" "CREATE TABLE zq_public (name TEXT PRIMARY KEY); INSERT INTO zq_public VALUES ('large.html')"
    env -i PATH="$PATH" ZQCGI_SITE="$site" ZQFCGI_SOCKET="$tmp/fcgi.socket" ZQFCGI_WORKERS=1 ZQFCGI_MAX_PAGE_BYTES=1048576 \
        TMPDIR="$tmp" ASAN_OPTIONS="$ASAN_OPTIONS" LD_PRELOAD="$ZQ_INTERPOSE" ZQTEST_FAIL=memfd "$ZQFCGI" 2>"$tmp/fcgi.err" &
    fcgi=$!
    for _ in $(seq 50); do
        [ -S "$tmp/fcgi.socket" ] && break
        sleep 0.1
    done
    ask() { env -i REQUEST_METHOD=GET PATH_INFO="$1" HTTP_HOST=localhost cgi-fcgi -bind -connect "$tmp/fcgi.socket"; }
    ask /status.html >"$tmp/fcgi.page" 2>"$tmp/ask.err"
    cmp -s "$tmp/page" "$tmp/fcgi.page" || fail "zqfcgi without memfd_create: another answer than zqcgi's ($(cat "$tmp/ask.err"))"
    ask /large.html >"$tmp/large" 2>"$tmp/ask.err"
    head -n 1 "$tmp/large" | grep -q '^Status: 500 ' || fail "zqfcgi without memfd_create: a page over the cap answered '$(head -n 1 "$tmp/large")'"
    [ "$(wc -c <"$tmp/large")" -lt 4096 ] || fail "zqfcgi without memfd_create: the page over the cap went out"
    grep -q "the page passed its size limit of 1048576 bytes" "$tmp/ask.err" || fail "zqfcgi: no log line for the cap: $(cat "$tmp/ask.err")"
    ask /status.html >"$tmp/fcgi.page" 2>/dev/null
    cmp -s "$tmp/page" "$tmp/fcgi.page" || fail "zqfcgi without memfd_create: a page after the capped one differs"
    [ -z "$(ls -A "$tmp" | grep zqfcgi-page)" ] || fail "zqfcgi left a scratch file behind"
    kill -TERM "$fcgi"
    wait "$fcgi"
fi

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "device fallbacks: all checks passed"
