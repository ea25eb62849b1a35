#!/bin/bash
# SPDX-License-Identifier: MIT
# The example site through zqcgi under busybox httpd, the web server of many
# small devices, on a loopback port: its pages byte for byte as lighttpd's
# (tools/preview) and the same status for each request.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQ_SITE:?}" "${ZQ_SOURCE_DIR:?}"
preview=$ZQ_SOURCE_DIR/tools/preview
# shellcheck source=tests/tools/busybox.sh
. "$(dirname "$0")/busybox.sh"
tmp=$(mktemp -d)
cleanup() {
    stop_busybox
    "$preview" --stop "$tmp/lighttpd"
    rm -rf "$tmp"
}
trap cleanup EXIT
cp -a "$ZQ_SITE" "$tmp/site"
site=$tmp/site
ln -s ../etc/config.db "$site/www/config.html" # a link out of the template root

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"
printf '%s\n' "$test_password" >"$tmp/password"
lighttpd=$("$preview" --cgi "$ZQCGI" --in-place --site "$site" --state "$tmp/lighttpd" --background \
    --password-file "$tmp/password" 2>"$tmp/preview.err")
case "$lighttpd" in http://127.0.0.1:[0-9]*/) ;; *) echo "FAIL: the preview did not start: $(cat "$tmp/preview.err")"; exit 1 ;; esac
ZQCGI_READ_SECONDS=1 start_busybox "$site" "$ZQCGI" "$tmp/busybox" || { echo "FAIL: no busybox httpd"; exit 1; }
busy=$busybox_url
# One session for both: they share the site's database.
http_login "$lighttpd" "${lighttpd%/}" || { echo "FAIL: no login"; exit 1; }

# Status and page of each request through both servers, in the session.
# @origin in the curl options stands for the server's own origin, @csrf for
# the session's form token.
lorigin=${lighttpd%/}
borigin=${busy%%/cgi-bin/*}
while IFS='|' read -r path args; do
    [ -n "$path" ] || continue
    args=${args//@csrf/$csrf}
    # shellcheck disable=SC2086 # args are curl options, split on purpose
    a=$(curl -s -o "$tmp/a" -b "zqsession=$session" --max-time 20 -w '%{http_code} %{content_type}' ${args//@origin/$lorigin} "$lighttpd$path")
    # shellcheck disable=SC2086
    b=$(curl -s -o "$tmp/b" -b "zqsession=$session" --max-time 20 -w '%{http_code} %{content_type}' ${args//@origin/$borigin} "$busy$path")
    [ "$a" = "$b" ] || fail "$path $args: lighttpd answered '$a', busybox '$b'"
    cmp -s "$tmp/a" "$tmp/b" || fail "$path $args: the pages differ: $(diff "$tmp/a" "$tmp/b" | head -5)"
done <<'TABLE'
status.html|
status.html?lang=de|
settings.html|
settings.html|-H Origin:@origin -d csrf=@csrf&lang=de&ssid=Lab+%22Net%22&channel=14&dns%5B2%5D=192.0.2.1
settings.html|-H Origin:http://evil.example -d csrf=@csrf&ssid=Evil
settings.html|-H Origin:@origin -d ssid=Evil
login.html|
status.js|
missing.html|
config.html|
status.html?lang=deu|
settings.html|-H Content-Type:text/plain -d x=1
TABLE
# A save through busybox: 303 to the page, which then shows the saved
# values as lighttpd shows them.
code=$(curl -s -o /dev/null -b "zqsession=$session" -w '%{http_code} %{redirect_url}' -H "Origin: $borigin" \
    -d "csrf=$csrf&ssid=Saved+Net&channel=11" "${busy}settings.html")
[ "$code" = "303 ${busy}settings.html" ] || fail "valid POST: answered '$code'"
curl -s -o "$tmp/a" -b "zqsession=$session" "${lighttpd}settings.html"
curl -s -o "$tmp/b" -b "zqsession=$session" "${busy}settings.html"
grep -q 'value="Saved Net"' "$tmp/b" || fail "the saved network name is not shown"
cmp -s "$tmp/a" "$tmp/b" || fail "after the save: the pages differ"

# A body announced and never sent holds the CGI no longer than its limit.
hostport=${busy#http://}
hostport=${hostport%%/*}
exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}"
printf 'POST /cgi-bin/zqcgi/settings.html HTTP/1.0\r\nHost: %s\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\nx' "$hostport" >&3
start=$SECONDS
answer=$(timeout 5 head -n 1 <&3)
exec 3<&-
case "$answer" in "HTTP/1."?" 408 Request Timeout"*) ;; *) fail "idle body: answered '$answer'" ;; esac
[ $((SECONDS - start)) -le 3 ] || fail "idle body: answered after $((SECONDS - start)) s"

grep -q "zqcgi: 400 Bad Request: request path refused: path leads out of the template root" "$busybox_log" ||
    fail "no log line for the refused link: $(cat "$busybox_log")"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "busybox: all checks passed"
