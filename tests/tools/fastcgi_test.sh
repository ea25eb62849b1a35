#!/bin/bash
# zqfcgi under lighttpd's FastCGI module (tools/preview --fastcgi): every
# answer, status, header lines and page, byte for byte as zqcgi's under
# lighttpd's CGI module; a runaway request answered 503 and the next one served; a
# rebuilt configuration database picked up without a restart.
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
# Empty output, but far more work than any time limit allows.
printf '%s\n' "<?repeat [ 1 2000000000 ] \"<?repeat [ 1 2000000000 ] ''?>\"?>" >"$site/www/runaway.html"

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
    url=$("$preview" --site "$site" --state "$tmp/$name" --background --password-file "$tmp/password" "$@" 2>"$tmp/$name.err")
    case "$url" in
        http://127.0.0.1:[0-9]*/) echo "$url" ;;
        *) echo "FAIL: the $name preview did not start: $(cat "$tmp/$name.err")" >&2; return 1 ;;
    esac
}
cgi=$(start cgi --cgi "$ZQCGI") || exit 1
fcgi=$(start fcgi --fastcgi --cgi "$ZQFCGI" --timeout 1) || exit 1
# One session for both: they share the site's database.
http_login "$cgi" "${cgi%/}" || { echo "FAIL: no login"; exit 1; }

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

# A runaway request is answered 503 when its time runs out, and the next
# request gets its page from a new process.
code=$(curl -s -o /dev/null -b "zqsession=$session" --max-time 30 -w '%{http_code}' "${fcgi}runaway.html")
[ "$code" = 503 ] || fail "runaway.html: answered $code, expected 503"
grep -q "zqfcgi: 503 Service Unavailable: the request ran past its time limit of 1 s" "$tmp/fcgi/error.log" ||
    fail "no log line for the runaway request"
code=""
for _ in $(seq 50); do
    code=$(curl -s -o "$tmp/next" -b "zqsession=$session" --max-time 20 -w '%{http_code}' "${fcgi}status.html")
    [ "$code" = 200 ] && break
    sleep 0.1
done
[ "$code" = 200 ] || fail "after the runaway request: answered $code"
sed -i "s/$csrf/CSRF/g" "$tmp/next"
cmp -s "$tmp/next" "$ZQ_SOURCE_DIR/tests/tools/golden/status.en.html" || fail "after the runaway request: another page"

# A database rebuilt in place of the old one shows at the next request.
sed 's/Lab "North" <2nd floor>/Lab "South"/' "$ZQ_SOURCE_DIR/examples/site/config.sql" >"$tmp/config.sql"
"$ZQCONFIGDB" build "$tmp/config.sql" -o "$site/etc/config.db" || fail "zqconfigdb build failed"
add_account "$site/etc/config.db" && http_login "$fcgi" "${fcgi%/}" || fail "no login on the rebuilt database"
fetch "${fcgi}status.html" | grep -q 'Lab &quot;South&quot;' || fail "the rebuilt database was not picked up"
fetch "${fcgi}status.html" | grep -q 'North' && fail "the old database still shows"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "fastcgi: all checks passed"
