#!/bin/bash
# The example site through zqcgi under busybox httpd, the web server of many
# small devices, on a loopback port: its pages byte for byte as lighttpd's
# (tools/preview) and the same status for each request.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQ_SITE:?}" "${ZQ_SOURCE_DIR:?}"
preview=$ZQ_SOURCE_DIR/tools/preview
busybox=$(command -v busybox || true)
if [ -z "$busybox" ]; then
    echo "FAIL: busybox is not installed (scripts/install-deps.sh installs it)"
    exit 1
fi
tmp=$(mktemp -d)
bbpid=""
cleanup() {
    [ -z "$bbpid" ] || kill "$bbpid" 2>/dev/null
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

lighttpd=$("$preview" --cgi "$ZQCGI" --site "$site" --state "$tmp/lighttpd" --background 2>"$tmp/preview.err")
case "$lighttpd" in http://127.0.0.1:[0-9]*/) ;; *) echo "FAIL: the preview did not start: $(cat "$tmp/preview.err")"; exit 1 ;; esac

# busybox httpd runs what lies in cgi-bin/ as a CGI; the rest of the path
# is its PATH_INFO. A taken port makes it exit at once; try others.
mkdir -p "$tmp/docroot/cgi-bin"
ln -s "$(realpath "$ZQCGI")" "$tmp/docroot/cgi-bin/zqcgi"
for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    ZQCGI_SITE=$site "$busybox" httpd -f -p "127.0.0.1:$port" -h "$tmp/docroot" 2>"$tmp/busybox.log" &
    bbpid=$!
    for _ in $(seq 20); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break
        kill -0 "$bbpid" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$bbpid" 2>/dev/null && break
    bbpid=""
done
[ -n "$bbpid" ] || { echo "FAIL: busybox httpd did not start: $(cat "$tmp/busybox.log")"; exit 1; }
busy=http://127.0.0.1:$port/cgi-bin/zqcgi/

# Status and page of each request through both servers.
while IFS='|' read -r path args; do
    [ -n "$path" ] || continue
    # shellcheck disable=SC2086 # args are curl options, split on purpose
    a=$(curl -s -o "$tmp/a" --max-time 20 -w '%{http_code} %{content_type}' $args "$lighttpd$path")
    # shellcheck disable=SC2086
    b=$(curl -s -o "$tmp/b" --max-time 20 -w '%{http_code} %{content_type}' $args "$busy$path")
    [ "$a" = "$b" ] || fail "$path $args: lighttpd answered '$a', busybox '$b'"
    cmp -s "$tmp/a" "$tmp/b" || fail "$path $args: the pages differ: $(diff "$tmp/a" "$tmp/b" | head -5)"
done <<'TABLE'
status.html|
status.html?lang=de|
settings.html|
settings.html|-d submitted=1&lang=de&ssid=Lab+%22Net%22&channel=14&dns%5B2%5D=192.0.2.1
settings.html|-d submitted=1&ssid=Lab&channel=11
status.js|
missing.html|
config.html|
status.html?lang=deu|
settings.html|-H Content-Type:text/plain -d x=1
TABLE
grep -q "zqcgi: 400 Bad Request: request path refused: path leads out of the template root" "$tmp/busybox.log" ||
    fail "no log line for the refused link: $(cat "$tmp/busybox.log")"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "busybox: all checks passed"
