#!/bin/bash
# SPDX-License-Identifier: MIT
# The example site under a real web server: tools/preview starts lighttpd on
# a free loopback port, curl fetches the pages, which must equal the golden
# pages in golden/, and requests that leave the template root get 400.
# ZQ_UPDATE_GOLDEN=1 rewrites the golden pages instead of comparing them.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQ_SITE:?}" "${ZQ_SOURCE_DIR:?}"
golden=$(dirname "$(realpath "$0")")/golden
tmp=$(mktemp -d)
state=$tmp/server
cleanup() {
    "$ZQ_SOURCE_DIR/tools/preview" --stop "$state"
    rm -rf "$tmp"
}
trap cleanup EXIT
cp -a "$ZQ_SITE" "$tmp/site"
ln -s ../etc/config.db "$tmp/site/www/config.html" # a link out of the template root

# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"
printf '%s\n' "$test_password" >"$tmp/password"
url=$("$ZQ_SOURCE_DIR/tools/preview" --cgi "$ZQCGI" --site "$tmp/site" --state "$state" --background \
    --password-file "$tmp/password" 2>"$tmp/preview.err")
if [ $? -ne 0 ] || [ -z "$url" ]; then
    echo "FAIL: the preview did not start:"
    cat "$tmp/preview.err"
    exit 1
fi
case "$url" in http://127.0.0.1:[0-9]*/) ;; *) echo "FAIL: preview printed '$url'"; exit 1 ;; esac

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
origin=${url%/}
http_login "$url" "$origin" || { echo "FAIL: no login through the preview"; exit 1; }
# Without a session a page leads to the login page, which then leads back.
code=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "${url}settings.html?lang=de")
[ "$code" = "303 ${url}login.html?next=/settings.html%3Flang%3Dde" ] || fail "settings.html without a session: answered '$code'"
code=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -H "Origin: $origin" \
    -d "name=admin&password=$test_password&next=/settings.html?lang=de" "${url}login.html")
[ "$code" = "303 ${url}settings.html?lang=de" ] || fail "login: answered '$code'"

# page NAME CURL-ARGS...: fetches in the session, checks status 200 and the
# golden page, where the session's form token reads CSRF.
page() {
    local name=$1
    shift
    local code
    code=$(curl -s -o "$tmp/$name" -b "zqsession=$session" -w '%{http_code} %{content_type}' "$@")
    sed -i "s/$csrf/CSRF/g" "$tmp/$name"
    [ "$code" = "200 text/html; charset=utf-8" ] || fail "$name: answered '$code'"
    if [ "${ZQ_UPDATE_GOLDEN:-}" = 1 ]; then
        cp "$tmp/$name" "$golden/$name"
    elif ! diff -u "$golden/$name" "$tmp/$name"; then
        fail "$name differs from its golden page"
    fi
}

page status.en.html "${url}status.html"
page status.de.html "${url}status.html?lang=de"
page status.en.html "${url}" # "/" is the status page
page settings.en.html "${url}settings.html"
page login.en.html "${url}login.html"
# A form with an error is shown again with it; a valid one is saved, and the
# redirect leads to the page with the saved values.
page settings-post.de.html -H "Origin: $origin" -d "csrf=$csrf&"'lang=de&ssid=Lab+%22Net%22&channel=14&dns%5B2%5D=192.0.2.1' "${url}settings.html"
code=$(curl -s -o /dev/null -b "zqsession=$session" -D "$tmp/head" -w '%{http_code} %{redirect_url}' \
    -H "Origin: $origin" -d "csrf=$csrf&ssid=Lab&channel=11" "${url}settings.html")
[ "$code" = "303 ${url}settings.html" ] || fail "valid POST: answered '$code'"
for h in "X-Content-Type-Options: nosniff" "X-Frame-Options: DENY" "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'" \
    "Cross-Origin-Resource-Policy: same-origin" \
    "Cache-Control: no-store" "Referrer-Policy: same-origin"; do
    tr -d '\r' <"$tmp/head" | grep -qxF "$h" || fail "the answer lacks '$h'"
done
page settings-post.en.html "${url}settings.html"
# The save went to the preview's copy of the site, not to the site.
cmp -s "$tmp/site/etc/config.db" "$ZQ_SITE/etc/config.db" || fail "the save changed the site given to the preview"
cmp -s "$state/site/etc/config.db" "$ZQ_SITE/etc/config.db" && fail "the save did not reach the preview's copy"
code=$(curl -s -o /dev/null -b "zqsession=$session" -w '%{http_code}' -H "Origin: http://evil.example" \
    -d "csrf=$csrf&ssid=Evil" "${url}settings.html")
[ "$code" = 403 ] || fail "cross-site POST: answered $code, expected 403"

code=$(curl -s -o "$tmp/js" -b "zqsession=$session" -w '%{http_code} %{content_type}' "${url}status.js")
[ "$code" = "200 text/javascript; charset=utf-8" ] || fail "status.js: answered '$code'"
grep -qF 'location: "Lab \"North\" <2nd floor>",' "$tmp/js" || fail "status.js: location not escaped for JavaScript"

# Dot segments are refused by the server, a link out of the root by the CGI.
for path in ../etc/config.db %2e%2e/etc/config.db inc/../../etc/config.db config.html; do
    code=$(curl -s -o /dev/null --path-as-is -w '%{http_code}' "$url$path")
    [ "$code" = 400 ] || fail "$path: answered $code, expected 400"
done
grep -q "zqcgi: 400 Bad Request: request path refused: path leads out of the template root" "$state/cgi.log" ||
    fail "no log line for the refused link: $(cat "$state/cgi.log")"
code=$(curl -s -o /dev/null -b "zqsession=$session" -w '%{http_code}' "${url}missing.html")
[ "$code" = 404 ] || fail "missing.html: answered $code, expected 404"

# A body past what the hosts take (64 KiB) is refused by the server as soon
# as its header says so: before any of it is sent, so nothing of it is
# written to disk, and no CGI runs. One at the limit reaches the CGI.
hostport=${url#http://}
hostport=${hostport%/}
log_lines=$(wc -l <"$state/cgi.log")
exec {big}<>"/dev/tcp/${hostport%:*}/${hostport#*:}"
printf 'POST /settings.html HTTP/1.1\r\nHost: %s\r\nContent-Length: 1500000000\r\nConnection: close\r\n\r\n' "$hostport" >&"$big"
read -r -t 10 answer <&"$big"
exec {big}>&-
case "$answer" in "HTTP/1.1 413 "*) ;; *) fail "a 1.5 GB POST announced: answered '$answer', not 413 before its body" ;; esac
head -c 70000 /dev/zero | tr '\0' a >"$tmp/body"
code=$(curl -s -o /dev/null -H 'Expect:' -b "zqsession=$session" -w '%{http_code}' --data-binary @"$tmp/body" "${url}settings.html")
[ "$code" = 413 ] || fail "a POST of 70,000 bytes: answered $code, expected 413"
[ "$(wc -l <"$state/cgi.log")" = "$log_lines" ] || fail "a refused body reached the CGI: $(tail -n 2 "$state/cgi.log")"
head -c 65536 "$tmp/body" >"$tmp/limit"
code=$(curl -s -o /dev/null -H 'Expect:' -b "zqsession=$session" -w '%{http_code}' --data-binary @"$tmp/limit" "${url}settings.html")
[ "$code" != 413 ] || fail "a POST of 64 KiB, what the hosts take, was refused"

# A client that leaves a page that never ends: its CGI ends too, rather
# than running on into temporary files.
printf '%s' '<?repeat [ 1 2000000000 ] "x"?>' >"$state/site/www/spin.html"
curl -s -o /dev/null -b "zqsession=$session" --max-time 1 "${url}spin.html"
server=$(cat "$state/lighttpd.pid")
cgi_gone=0
for _ in $(seq 40); do
    if [ -z "$(ps -o pid= --ppid "$server")" ]; then
        cgi_gone=1
        break
    fi
    sleep 0.1
done
[ $cgi_gone = 1 ] || fail "the CGI still runs 4 s after its client left"

# The server names no version of itself.
curl -s -I "${url}status.html" | grep -qi '^Server:' && fail "the answers name the server"
# 1,500 slow clients on one address, each dribbling its header lines, leave
# the pages served to another address. The probe ends by itself.
(
    trap '' PIPE
    ulimit -n 4096 2>/dev/null
    fds=()
    for _ in $(seq 1500); do
        exec {fd}<>"/dev/tcp/${hostport%:*}/${hostport#*:}" 2>/dev/null || break
        printf 'GET /status.html HTTP/1.1\r\nHost: %s\r\n' "$hostport" >&"$fd" 2>/dev/null
        fds+=("$fd")
    done
    echo "${#fds[@]}" >"$tmp/slow.count"
    for _ in 1 2 3; do
        sleep 1.5
        for fd in "${fds[@]}"; do printf 'X-Slow: 1\r\n' >&"$fd" 2>/dev/null; done
    done
) &
slow=$!
for _ in $(seq 50); do
    [ -s "$tmp/slow.count" ] && break
    sleep 0.1
done
[ "$(cat "$tmp/slow.count" 2>/dev/null)" = 1500 ] || fail "the probe opened $(cat "$tmp/slow.count" 2>/dev/null) sockets, not 1500"
for i in 1 2 3; do
    code=$(curl -s --interface 127.0.0.2 --max-time 3 -b "zqsession=$session" -o "$tmp/beside" -w '%{http_code}' "${url}status.html")
    sed -i "s/$csrf/CSRF/g" "$tmp/beside"
    [ "$code" = 200 ] && cmp -s "$tmp/beside" "$golden/status.en.html" || fail "request $i beside 1,500 slow clients: answered $code"
    sleep 0.5
done
wait "$slow"

"$ZQ_SOURCE_DIR/tools/preview" --stop "$state"
"$ZQ_SOURCE_DIR/tools/preview" --stop "$tmp" 2>/dev/null && fail "--stop of a folder that is no preview's succeeded"
"$ZQ_SOURCE_DIR/tools/preview" --help | grep -q 'set -eu' && fail "--help prints the script's code"
# A PAGE that is not there, or not in the site, starts nothing.
for row in "66|www/nope.html|page 'www/nope.html' not found (looked in the current directory and in $tmp/site)" \
    "66|status.html|page 'status.html' not found (looked in the current directory)" \
    "64|$tmp/password|is not a page of the site's www folder"; do
    IFS='|' read -r want arg text <<<"$row"
    (cd "$tmp" && "$ZQ_SOURCE_DIR/tools/preview" --cgi "$ZQCGI" --site "$tmp/site" --state "$tmp/page-state" "$arg") \
        >/dev/null 2>"$tmp/page.err"
    rc=$?
    [ "$rc" = "$want" ] && grep -qF "$text" "$tmp/page.err" || fail "PAGE $arg: exit status $rc, $(cat "$tmp/page.err")"
done
[ ! -e "$tmp/page-state/lighttpd.pid" ] || fail "a preview started for a wrong PAGE"
pid_gone=1
curl -s -o /dev/null "${url}status.html" && pid_gone=0
[ $pid_gone = 1 ] || fail "the server still answers after --stop"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "preview: all checks passed"
