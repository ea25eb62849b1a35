#!/bin/bash
# SPDX-License-Identifier: MIT
# zqfcgi under lighttpd's FastCGI module (tools/preview --fastcgi): every
# answer, status, header lines and page, byte for byte as zqcgi's under
# lighttpd's CGI module; a never-ending page answered 503 while the requests
# queued behind it get their pages and its memory stays bounded; a page over
# the size cap answered 500; a crashed worker replaced; a rebuilt
# configuration database picked up without a restart; the pool gone with
# the server.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQFCGI:?}" "${ZQCONFIGDB:?}" "${ZQ_SITE:?}" "${ZQ_SOURCE_DIR:?}"
preview=$ZQ_SOURCE_DIR/tools/preview
tmp=$(mktemp -d)
cleanup() {
    "$preview" --stop "$tmp/cgi"
    "$preview" --stop "$tmp/fcgi"
    rm -rf "$tmp"
}
trap cleanup EXIT
cp -a "$ZQ_SITE" "$tmp/site"
site=$tmp/site
ln -s ../etc/config.db "$site/www/config.html" # a link out of the template root
# Output without end, far more than any time or size limit allows.
printf '%s\n' "<?repeat [ 1 2000000000 ] \"<?repeat [ 1 2000000000 ] 'runaway runaway '?>\"?>" >"$site/www/runaway.html"
# 2 MB, twice the size cap of the test.
printf '%s\n' "<?repeat [ 1 20000 ] '$(printf 'x%.0s' $(seq 100))'?>" >"$site/www/large.html"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"
printf '%s\n' "$test_password" >"$tmp/password"
start() { # NAME ARGS...: starts a preview, prints its address
    local name=$1
    shift
    local url
    url=$("$preview" --in-place --site "$site" --state "$tmp/$name" --background --password-file "$tmp/password" "$@" 2>"$tmp/$name.err")
    case "$url" in
        http://127.0.0.1:[0-9]*/) echo "$url" ;;
        *) echo "FAIL: the $name preview did not start: $(cat "$tmp/$name.err")" >&2; return 1 ;;
    esac
}
cgi=$(start cgi --cgi "$ZQCGI") || exit 1
fcgi=$(ZQFCGI_MAX_PAGE_BYTES=1048576 start fcgi --fastcgi --cgi "$ZQFCGI" --timeout 1) || exit 1
# One session for both: they share the site's database; every request
# below comes in it.
http_login "$cgi" "${cgi%/}" || { echo "FAIL: no login"; exit 1; }
curl() { command curl -b "zqsession=$session" "$@"; }

# fetch URL CURL-ARGS...: the whole answer in the session, without the
# server's own framing: the date, and a length where the CGI's answer was
# streamed. @csrf in the arguments stands for the session's form token.
fetch() {
    local url=$1
    shift
    curl -s -i --path-as-is --max-time 20 -b "zqsession=$session" "${@//@csrf/$csrf}" "$url" |
        grep -av -e '^Date: ' -e '^Content-Length: ' -e '^Transfer-Encoding: ' -e '^Accept-Ranges: '
}

# The same requests through both: pages, errors, POST, HEAD. @origin in
# the curl options stands for the server's own origin.
while IFS='|' read -r path args; do
    [ -n "$path" ] || continue
    # shellcheck disable=SC2086 # args are curl options, split on purpose
    fetch "$cgi$path" ${args//@origin/${cgi%/}} >"$tmp/a"
    # shellcheck disable=SC2086
    fetch "$fcgi$path" ${args//@origin/${fcgi%/}} >"$tmp/b"
    [ -s "$tmp/a" ] || fail "$path: no answer through CGI"
    cmp -s "$tmp/a" "$tmp/b" || fail "$path $args: FastCGI answered otherwise: $(diff "$tmp/a" "$tmp/b" | head -9)"
done <<'TABLE'
status.html|
status.html?lang=de|
|
settings.html|
settings.html|-H Origin:@origin -d csrf=@csrf&lang=de&ssid=Lab+%22Net%22&channel=14&dns%5B2%5D=192.0.2.1
settings.html|-d csrf=@csrf&ssid=Lab&channel=11
settings.html|-H Origin:http://evil.example -d csrf=@csrf&ssid=Evil
settings.html|-H Origin:@origin -d ssid=Evil
login.html|
login.html|-H Origin:@origin -d name=admin&password=wrong-password
settings.html?dns%5B-%5D=x|
status.js|
status.html|-I
missing.html|
config.html|
inc|
status.html?lang=deu|
status.html?a=%00|
settings.html|-X PUT
settings.html|-H Content-Type:text/plain -d x=1
TABLE
for i in 1 2 3; do
    fetch "${fcgi}status.html" >"$tmp/again"
    fetch "${cgi}status.html" >"$tmp/a"
    cmp -s "$tmp/a" "$tmp/again" || fail "request $i of a series: the answer changed"
done

# A save through FastCGI: 303 to the page, which then shows the saved
# values through both.
code=$(curl -s -o /dev/null -b "zqsession=$session" -w '%{http_code} %{redirect_url}' -H "Origin: ${fcgi%/}" \
    -d "csrf=$csrf&ssid=Saved+Net&channel=11" "${fcgi}settings.html")
[ "$code" = "303 ${fcgi}settings.html" ] || fail "valid POST: answered '$code'"
fetch "${cgi}settings.html" >"$tmp/a"
fetch "${fcgi}settings.html" >"$tmp/b"
grep -q 'value="Saved Net"' "$tmp/b" || fail "the saved network name is not shown"
cmp -s "$tmp/a" "$tmp/b" || fail "after the save: FastCGI answered otherwise: $(diff "$tmp/a" "$tmp/b" | head -9)"

# A never-ending page is answered 503 when its time runs out; the requests
# queued behind it meanwhile get their pages from the other worker, and
# the runaway's page memory stays at the size cap.
curl -s -o /dev/null --max-time 30 -w '%{http_code}' "${fcgi}runaway.html" >"$tmp/runaway.code" &
runaway=$!
sleep 0.2
for i in 1 2 3 4 5 6; do
    curl -s -o "$tmp/queued$i" --max-time 20 -w '%{http_code}' "${fcgi}status.html" >"$tmp/queued$i.code" &
done
sleep 0.3
parent=$(pgrep -P "$(cat "$tmp/fcgi/lighttpd.pid")" | head -n 1)
largest=0
for w in $(pgrep -P "$parent"); do
    # The page is in the worker's own memory.
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$w/status" 2>/dev/null)
    [ "${kb:-0}" -le "$largest" ] || largest=$kb
done
[ "$largest" -gt 0 ] && [ "$largest" -le 32768 ] || fail "a worker took $largest KiB with a runaway page"
wait
[ "$(cat "$tmp/runaway.code")" = 503 ] || fail "runaway.html: answered $(cat "$tmp/runaway.code"), expected 503"
for i in 1 2 3 4 5 6; do
    sed -i "s/$csrf/CSRF/g" "$tmp/queued$i"
    [ "$(cat "$tmp/queued$i.code")" = 200 ] && cmp -s "$tmp/queued$i" "$ZQ_SOURCE_DIR/tests/tools/golden/status.en.html" ||
        fail "request $i queued behind the runaway: answered $(cat "$tmp/queued$i.code")"
done
grep -q "zqfcgi: 503 Service Unavailable: the request ran past its time limit of 1 s" "$tmp/fcgi/error.log" ||
    fail "no log line for the runaway request"

# A page over the size cap: 500 and one log line.
code=$(curl -s -o "$tmp/large" --max-time 20 -w '%{http_code}' "${fcgi}large.html")
[ "$code" = 500 ] && [ "$(tail -n 1 "$tmp/large")" = "500 Internal Server Error" ] || fail "large.html: answered $code"
[ "$(grep -c 'zqfcgi: 500 Internal Server Error: the page passed its size limit of 1048576 bytes' "$tmp/fcgi/error.log")" = 1 ] ||
    fail "large.html: not one log line: $(grep -c zqfcgi "$tmp/fcgi/error.log")"

# A crashed worker is replaced; the parent and the pages go on.
victim=$(pgrep -P "$parent" | head -n 1)
kill -SEGV "$victim"
code=""
for _ in $(seq 50); do
    code=$(curl -s -o "$tmp/next" --max-time 20 -w '%{http_code}' "${fcgi}status.html")
    [ "$code" = 200 ] && ! kill -0 "$victim" 2>/dev/null && [ "$(pgrep -P "$parent" | wc -l)" = 2 ] && break
    sleep 0.1
done
[ "$code" = 200 ] && [ "$(pgrep -P "$parent" | wc -l)" = 2 ] || fail "after a crash: answered $code, $(pgrep -P "$parent" | wc -l) workers"
sed -i "s/$csrf/CSRF/g" "$tmp/next"
cmp -s "$tmp/next" "$ZQ_SOURCE_DIR/tests/tools/golden/status.en.html" || fail "after a crash: another page"
grep -q "zqfcgi: a worker ended .*; a new one takes its place" "$tmp/fcgi/cgi.log" || fail "no log line for the crash"

# A database rebuilt in place of the old one shows at the next request.
sed 's/Lab "North" <2nd floor>/Lab "South"/' "$ZQ_SOURCE_DIR/examples/site/config.sql" >"$tmp/config.sql"
"$ZQCONFIGDB" build "$tmp/config.sql" -o "$site/etc/config.db" || fail "zqconfigdb build failed"
add_account "$site/etc/config.db" && http_login "$fcgi" "${fcgi%/}" || fail "no login on the rebuilt database"
fetch "${fcgi}status.html" | grep -q 'Lab &quot;South&quot;' || fail "the rebuilt database was not picked up"
fetch "${fcgi}status.html" | grep -q 'North' && fail "the old database still shows"

# On a socket of its own, under a generic FastCGI client: zqcgi's answer;
# SIGTERM ends the pool.
command -v cgi-fcgi >/dev/null || fail "cgi-fcgi is not installed (scripts/install-deps.sh installs it)"
ZQCGI_SITE=$site ZQFCGI_SOCKET=$tmp/own.socket ZQFCGI_WORKERS=1 "$ZQFCGI" 2>"$tmp/own.err" &
own=$!
for _ in $(seq 50); do
    [ -S "$tmp/own.socket" ] && break
    sleep 0.1
done
env -i REQUEST_METHOD=GET PATH_INFO=/status.html HTTP_HOST=localhost QUERY_STRING=lang=de \
    cgi-fcgi -bind -connect "$tmp/own.socket" >"$tmp/own.out" 2>&1
env -i ZQCGI_SITE="$site" REQUEST_METHOD=GET PATH_INFO=/status.html HTTP_HOST=localhost QUERY_STRING=lang=de \
    "$ZQCGI" >"$tmp/own.cgi" 2>/dev/null
[ -s "$tmp/own.cgi" ] && cmp -s "$tmp/own.out" "$tmp/own.cgi" || fail "on its own socket: another answer than zqcgi's"
ownworker=$(pgrep -P "$own")
kill -TERM "$own"
wait "$own"
rc=$?
[ $rc -eq 0 ] || fail "SIGTERM: exit status $rc"
[ -n "$ownworker" ] && ! kill -0 "$ownworker" 2>/dev/null || fail "the worker '$ownworker' outlived its parent"

# Stopping the server ends the pool.
workers=$(pgrep -P "$parent")
"$preview" --stop "$tmp/fcgi"
for _ in $(seq 30); do
    kill -0 "$parent" $workers 2>/dev/null || break
    sleep 0.1
done
# shellcheck disable=SC2086 # one pid a word
kill -0 "$parent" $workers 2>/dev/null && fail "the pool outlived the server"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "fastcgi: all checks passed"
