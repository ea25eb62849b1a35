#!/bin/bash
# zqcgi as a web server runs it: CGI meta-variables in the environment, the
# body on standard input, the answer on standard output. Runs against a
# scratch copy of the example site with links added that lead out of the
# template root.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQ_SITE:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -a "$ZQ_SITE" "$tmp/site"
site=$tmp/site
echo "secret" >"$tmp/secret.html"
ln -s ../etc/config.db "$site/www/config.html"   # inside the site, outside www
ln -s "$tmp/secret.html" "$site/www/abs.html"     # absolute, outside the site
ln -s "$tmp" "$site/www/outdir"                   # a directory outside
ln -s status.html "$site/www/alias.html"          # stays inside: allowed

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run METHOD PATH_INFO QUERY_STRING [BODY [CONTENT_TYPE [CONTENT_LENGTH]]]
# Sets out (the answer), err (standard error) and status (from the Status
# header; 200 without one).
run() {
    local body="" type=${5-application/x-www-form-urlencoded} length=""
    if [ $# -ge 4 ]; then
        body=$4
        length=${6-${#body}}
    fi
    printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$site" REQUEST_METHOD="$1" PATH_INFO="$2" \
        QUERY_STRING="$3" CONTENT_TYPE="$type" CONTENT_LENGTH="$length" \
        "$ZQCGI" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
    [ $rc -eq 0 ] || fail "$1 $2: exit status $rc"
    status=$(sed -n '1s/^Status: \([0-9]*\).*/\1/p' "$tmp/out")
    status=${status:-200}
}

# Requests that are answered without a page: expected status, method, path,
# query string, body ("-" for none), and a word the log line must hold.
while IFS='|' read -r want method path query body why; do
    [ -n "$want" ] || continue
    if [ "$body" = "-" ]; then run "$method" "$path" "$query"; else run "$method" "$path" "$query" "$body"; fi
    [ "$status" = "$want" ] || fail "$method $path?$query: status $status, expected $want"
    case "$out" in *"<html"*) fail "$method $path?$query: a page was rendered" ;; esac
    case "$err" in *"$want"*"$why"*) ;; *) fail "$method $path?$query: log line '$err' lacks '$want ... $why'" ;; esac
done <<'EOF'
404|GET|/missing.html||-|no such template
404|GET|||-|no template named
404|GET|/inc||-|not a regular file
400|GET|/../etc/config.db||-|'..' segment
400|GET|/inc/../status.html||-|'..' segment
400|GET|/./status.html||-|'.' segment
400|GET|//etc/passwd||-|empty segment
400|GET|status.html||-|does not begin with /
400|GET|/config.html||-|leads out of the template root
400|GET|/abs.html||-|leads out of the template root
400|GET|/outdir/secret.html||-|leads out of the template root
400|GET|/status.html|lang=x%zz|-|malformed
400|GET|/status.html|lang=deu|-|two-letter
400|GET|/status.html|na%20me=1|-|invalid name
400|GET|/status.html|a=%00|-|malformed
405|PUT|/status.html||-|not supported
EOF

# A body longer than the limit, and one shorter than it claims.
run POST /settings.html "" "x=1" application/x-www-form-urlencoded 99999999
[ "$status" = 400 ] || fail "oversized CONTENT_LENGTH: status $status"
run POST /settings.html "" "x=1" application/x-www-form-urlencoded 10
[ "$status" = 400 ] || fail "short body: status $status"
run POST /settings.html "" "x=1" text/plain
[ "$status" = 400 ] || fail "body of another type: status $status"

# Pages: the header, then the page.
run GET /status.html "lang=de"
[ "$status" = 200 ] || fail "status page: status $status"
[ "$(head -n 2 "$tmp/out")" = "Content-Type: text/html; charset=utf-8" ] || fail "status page: header $(head -n 2 "$tmp/out")"
case "$out" in *'<html lang="de">'*'Gerätestatus'*'Lab &quot;North&quot; &lt;2nd floor&gt;'*) ;; *) fail "status page: German texts or escaped facts missing" ;; esac
[ -z "$err" ] || fail "status page: unexpected log '$err'"
run GET /alias.html ""
[ "$status" = 200 ] || fail "link inside the root: status $status"
case "$out" in *'<html lang="en">'*'Device status'*) ;; *) fail "default language: English texts missing" ;; esac
run HEAD /status.html ""
[ "$out" = "Content-Type: text/html; charset=utf-8" ] || fail "HEAD: answered '$out'"

# POST: body fields and query-string fields are request variables; arrays
# keep their index; the error comes from the configuration database.
run POST /settings.html "lang=de" "submitted=1&ssid=Lab+Net&channel=99&dns%5B1%5D=10.0.0.53"
case "$out" in *'<p class="error">Der Kanal muss eine Zahl von 1 bis 13 sein.</p>'*) ;; *) fail "POST: the channel error is missing" ;; esac
case "$out" in *'name="ssid" value="Lab Net"'*) ;; *) fail "POST: the posted network name is missing" ;; esac
case "$out" in *'name="dns[1]" value="10.0.0.53"'*'name="dns[2]" value="198.51.100.53"'*) ;; *) fail "POST: array entries are wrong" ;; esac
run POST /settings.html "" "submitted=1&ssid=Lab&channel=11"
case "$out" in *'<p class="ok">'*'<option value="11" selected>'*) ;; *) fail "POST: valid values not accepted" ;; esac
case "$out" in *'class="error"'*) fail "POST: error shown for valid values" ;; esac

# The language setting applies when the request has none.
out=$(env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_LANG=de REQUEST_METHOD=GET PATH_INFO=/status.html "$ZQCGI")
case "$out" in *'Gerätestatus'*) ;; *) fail "ZQCGI_LANG=de: German texts missing" ;; esac

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "zqcgi: all checks passed"
