#!/bin/bash
# SPDX-License-Identifier: MIT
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
# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"
add_account "$site/etc/config.db" && cgi_login "$site" || { echo "FAIL: no login"; exit 1; }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run METHOD PATH_INFO QUERY_STRING [BODY [CONTENT_TYPE [CONTENT_LENGTH]]]
# Sets out (the answer), err (standard error) and status (from the Status
# header; 200 without one). The request comes from a page of the host
# itself in the session of the login unless ORIGIN says otherwise; a body
# begins with the session's form token.
run() {
    local body="" type=${5-application/x-www-form-urlencoded} length=""
    if [ $# -ge 4 ]; then
        body="csrf=$csrf&$4"
        length=$((${6-${#4}} + ${#csrf} + 6))
    fi
    printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost REQUEST_METHOD="$1" PATH_INFO="$2" \
        QUERY_STRING="$3" CONTENT_TYPE="$type" CONTENT_LENGTH="$length" \
        HTTP_HOST=device.example:8080 HTTP_ORIGIN="${ORIGIN-http://device.example:8080}" HTTP_COOKIE="zqsession=$session" \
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
400|GET|/settings.html|ssid=123456789012345678901234567890123|-|field ssid longer than 32 bytes
400|GET|/settings.html|dns%5B3%5D=1.2.3.4|-|field dns[3]: the index
400|GET|/settings.html|dns%5B01%5D=1.2.3.4|-|field dns[01]: the index
404|GET|/inc/header.html||-|fragments folder
405|PUT|/status.html||-|not supported
EOF

# A body longer than the limit, one shorter than it claims, another type.
run POST /settings.html "" "x=1" application/x-www-form-urlencoded 99999999
[ "$status" = 413 ] || fail "oversized CONTENT_LENGTH: status $status"
run POST /settings.html "" "x=1" application/x-www-form-urlencoded 10
[ "$status" = 400 ] || fail "short body: status $status"
run POST /settings.html "" "x=1" text/plain
[ "$status" = 415 ] || fail "body of another type: status $status"

# Pages: the common headers, the type, then the page.
headers="X-Content-Type-Options: nosniff
X-Frame-Options: DENY
Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'
Cross-Origin-Resource-Policy: same-origin
Cache-Control: no-store
Referrer-Policy: same-origin"
run GET /status.html "lang=de"
[ "$status" = 200 ] || fail "status page: status $status"
[ "$(head -n 7 "$tmp/out")" = "$headers
Content-Type: text/html; charset=utf-8" ] || fail "status page: header $(head -n 7 "$tmp/out")"
[ "$(sed -n 8p "$tmp/out")" = "" ] || fail "status page: no blank line after the header"
case "$out" in *'<html lang="de">'*'Gerätestatus'*'Lab &quot;North&quot; &lt;2nd floor&gt;'*) ;; *) fail "status page: German texts or escaped facts missing" ;; esac
[ -z "$err" ] || fail "status page: unexpected log '$err'"
run GET /alias.html ""
[ "$status" = 200 ] || fail "link inside the root: status $status"
case "$out" in *'<html lang="en">'*'Device status'*) ;; *) fail "default language: English texts missing" ;; esac
run HEAD /status.html ""
[ "$out" = "$headers
Content-Type: text/html; charset=utf-8" ] || fail "HEAD: answered '$out'"
run GET /missing.html ""
case "$out" in "Status: 404 Not Found
$headers
Content-Type: text/plain; charset=utf-8"*) ;; *) fail "404: answered '$out'" ;; esac

# Undeclared fields are dropped: a request cannot hide the page's own
# variables.
run GET /status.html "title=HIDDEN&langarg=HIDDEN&x=1"
case "$out" in *HIDDEN*) fail "an undeclared field reached the page" ;; esac
[ -z "$err" ] || fail "undeclared fields: unexpected log '$err'"

# POST: body fields and query-string fields are request variables; arrays
# keep their index; the error comes from the configuration database.
run POST /settings.html "lang=de" "ssid=Lab+Net&channel=99&dns%5B1%5D=10.0.0.53"
case "$out" in *'<p class="error">Der Kanal muss eine Zahl von 1 bis 13 sein.</p>'*) ;; *) fail "POST: the channel error is missing" ;; esac
case "$out" in *'name="ssid" value="Lab Net"'*) ;; *) fail "POST: the posted network name is missing" ;; esac
case "$out" in *'name="dns[1]" value="10.0.0.53"'*'name="dns[2]" value="198.51.100.53"'*) ;; *) fail "POST: array entries are wrong" ;; esac
run POST /settings.html "" "dns%5B2%5D=10.0.0.256"
case "$out" in *'<p class="error">A DNS server address must be four numbers'*) ;; *) fail "POST: the DNS error is missing" ;; esac

# A valid form is saved and answered with a redirect to the page itself,
# which then shows the saved values.
run POST /settings.html "lang=de" "ssid=Lab&channel=11&dns%5B1%5D=10.0.0.53&dns%5B2%5D="
[ "$status" = 303 ] || fail "valid POST: status $status"
case "$out" in *"Location: settings.html?lang=de"*) ;; *) fail "valid POST: no Location header in '$out'" ;; esac
[ -z "$err" ] || fail "valid POST: unexpected log '$err'"
run GET /settings.html ""
case "$out" in *'name="ssid" value="Lab"'*'<option value="11" selected>'*'name="dns[1]" value="10.0.0.53"'*'name="dns[2]" value=""'*) ;;
    *) fail "the saved values are not shown" ;; esac
case "$out" in *'class="error"'*) fail "error shown for saved values" ;; esac

# A save that fails in its last statement saves nothing and shows the
# error on the page.
sqlite3 "$site/etc/config.db" "CREATE TRIGGER refuse BEFORE UPDATE ON wifi WHEN NEW.value = '6.6.6.6'
    BEGIN SELECT RAISE(ABORT, 'refused <by> the device'); END"
run POST /settings.html "" "ssid=Other&channel=1&dns%5B2%5D=6.6.6.6"
[ "$status" = 200 ] || fail "failed save: status $status"
case "$out" in *'<p class="error">refused &lt;by&gt; the device</p>'*) ;; *) fail "failed save: no error on the page" ;; esac
case "$err" in "zqcgi: nothing saved: update statement 4: refused <by> the device") ;; *) fail "failed save: log '$err'" ;; esac
sqlite3 "$site/etc/config.db" "DROP TRIGGER refuse"
run GET /settings.html ""
case "$out" in *'name="ssid" value="Lab"'*'<option value="11" selected>'*) ;; *) fail "a failed save changed values" ;; esac

# Nothing is saved from another site's page, or without a sign of the page.
for origin in http://evil.example https://device.example:8080 http://device.example:80 null ""; do
    ORIGIN=$origin run POST /settings.html "" "ssid=Evil"
    [ "$status" = 403 ] || fail "POST with Origin '$origin': status $status"
done
run GET /settings.html ""
case "$out" in *'name="ssid" value="Lab"'*) ;; *) fail "a cross-site POST changed the network name" ;; esac

# The request's own origin: the Host header, else the server's name and
# port; the scheme from HTTPS or REQUEST_SCHEME; default ports optional.
while IFS='|' read -r want origin referer server; do
    read -r -a serverenv <<<"$server"
    printf 'csrf=%s&ssid=Lab' "$csrf" | env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost REQUEST_METHOD=POST PATH_INFO=/settings.html \
        HTTP_COOKIE="zqsession=$session; __Host-zqsession=$session" CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=$((${#csrf} + 14)) HTTP_ORIGIN="$origin" HTTP_REFERER="$referer" \
        "${serverenv[@]}" "$ZQCGI" >"$tmp/out" 2>/dev/null
    got=$(sed -n '1s/^Status: \([0-9]*\).*/\1/p' "$tmp/out")
    [ "${got:-200}" = "$want" ] || fail "POST from '$origin' / '$referer' to $server: status ${got:-200}, expected $want"
done <<'EOF'
303|http://device.example:8080||SERVER_NAME=device.example SERVER_PORT=8080
303|http://DEVICE.example||SERVER_NAME=device.example SERVER_PORT=80
303|http://device.example:80||HTTP_HOST=device.example
303||http://device.example/settings.html?x=1|HTTP_HOST=device.example
303|https://device.example||HTTP_HOST=device.example HTTPS=on
303|https://device.example||HTTP_HOST=device.example:443 REQUEST_SCHEME=https
403|http://device.example||HTTP_HOST=device.example HTTPS=on
403|http://device.example:8080||SERVER_NAME=device.example SERVER_PORT=80
403||http://device.example.evil.example/|HTTP_HOST=device.example
421|http://device.example||SERVER_NAME= SERVER_PORT=80
EOF

# The language setting applies when the request has none.
out=$(env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost HTTP_COOKIE="zqsession=$session" ZQCGI_LANG=de REQUEST_METHOD=GET PATH_INFO=/status.html "$ZQCGI")
case "$out" in *'Gerätestatus'*) ;; *) fail "ZQCGI_LANG=de: German texts missing" ;; esac

# Without a field table every field but lang is dropped; the log says so.
cp "$site/etc/config.db" "$tmp/nofields.db"
sqlite3 "$tmp/nofields.db" "DROP TABLE zq_field"
out=$(env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost HTTP_COOKIE="zqsession=$session" ZQCGI_CONFIG="$tmp/nofields.db" REQUEST_METHOD=GET \
    PATH_INFO=/settings.html QUERY_STRING="lang=de&ssid=Dropped" "$ZQCGI" 2>"$tmp/err")
case "$out" in *Dropped*) fail "no zq_field: a field reached the page" ;; *Netzwerkname*) ;; *) fail "no zq_field: lang not used" ;; esac
grep -q "no zq_field table: every request field but lang is dropped" "$tmp/err" || fail "no zq_field: log '$(cat "$tmp/err")'"

# A site without an account serves no protected page, only its login page.
cp "$site/etc/config.db" "$tmp/noaccount.db"
sqlite3 "$tmp/noaccount.db" "DELETE FROM zq_account"
for page in status.html login.html; do
    out=$(env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_CONFIG="$tmp/noaccount.db" HTTP_HOST=localhost REQUEST_METHOD=GET \
        PATH_INFO=/$page HTTP_COOKIE="zqsession=$session" "$ZQCGI" 2>"$tmp/err")
    case "$page:$out" in
        status.html:"Status: 503 Service Unavailable"*"with: zqconfigdb passwd CONFIG.db NAME"*) ;;
        login.html:*'<form method="post" action="login.html">'*) ;;
        *) fail "no account: $page answered '$(printf '%s' "$out" | head -n 1)'" ;;
    esac
done

# SQL's math functions answer as the math library does, though zqcgi loads
# it only when a statement first calls one.
cp "$site/etc/config.db" "$tmp/math.db"
sqlite3 "$tmp/math.db" "INSERT INTO zq_query VALUES ('math', 'SELECT printf(''%.6f'', sqrt(2)),
    printf(''%.4f'', pow(2, 0.5) + atan2(1, 1) + exp(1) + ln(10) + sin(1) + cos(1) + tan(1)), trunc(-2.5), mod(7, 3)')"
printf "<?query 'math' '\$1 \$2 \$3 \$4'?>" >"$site/www/math.html"
out=$(env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost HTTP_COOKIE="zqsession=$session" ZQCGI_CONFIG="$tmp/math.db" REQUEST_METHOD=GET PATH_INFO=/math.html \
    "$ZQCGI" 2>"$tmp/err" | sed '1,/^$/d')
want=$(sqlite3 "$tmp/math.db" "SELECT printf('%.6f', sqrt(2)),
    printf('%.4f', pow(2, 0.5) + atan2(1, 1) + exp(1) + ln(10) + sin(1) + cos(1) + tan(1)), trunc(-2.5), mod(7, 3)" | tr '|' ' ')
[ "$out" = "$want" ] && [ -n "$want" ] || fail "math functions: answered '$out', expected '$want' (log '$(cat "$tmp/err")')"

# The processor-time limit ends a request that runs too long.
printf '<?repeat [ 1 2000000000 ] "x"?>' >"$site/www/spin.html"
start=$SECONDS
rc=$( (env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost HTTP_COOKIE="zqsession=$session" ZQCGI_CPU_SECONDS=1 REQUEST_METHOD=GET PATH_INFO=/spin.html \
    "$ZQCGI" >"$tmp/spin" 2>&1; echo $?) 2>/dev/null)
[ $rc -gt 128 ] || fail "ZQCGI_CPU_SECONDS=1: exit status $rc, expected death by signal"
[ $((SECONDS - start)) -le 5 ] || fail "ZQCGI_CPU_SECONDS=1: ran $((SECONDS - start)) s"
# What it made until then still goes out.
[ "$(head -c 31 "$tmp/spin")" = "X-Content-Type-Options: nosniff" ] && [ "$(sed '1,/^$/d' "$tmp/spin" | head -c 3)" = xxx ] ||
    fail "ZQCGI_CPU_SECONDS=1: the page made so far was not sent"
# A page many times the size of a pipe arrives whole.
printf '<?repeat [ 1 60000 ] "ab"?>' >"$site/www/long.html"
env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost HTTP_COOKIE="zqsession=$session" REQUEST_METHOD=GET PATH_INFO=/long.html "$ZQCGI" 2>/dev/null | sed '1,/^$/d' >"$tmp/long"
[ "$(wc -c <"$tmp/long")" = 120000 ] && [ "$(tr -d ab <"$tmp/long" | wc -c)" = 0 ] ||
    fail "long page: $(wc -c <"$tmp/long") bytes, expected 120000 of ab"
# Quotes inside an array index belong to no page and never reach the answer.
printf 'A<?echo $var:a["x"]?>B\n' >"$site/www/quote.html"
run GET /quote.html ""
[ "$(printf '%s' "$out" | sed '1,/^$/d')" = AB ] || fail "quotes of an index: answered '$(printf '%s' "$out" | sed '1,/^$/d')'"
# A reader that leaves ends the page at once, even when the server starts
# the CGI with SIGPIPE ignored.
rc=$( (trap '' PIPE; env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost HTTP_COOKIE="zqsession=$session" REQUEST_METHOD=GET PATH_INFO=/spin.html "$ZQCGI" 2>/dev/null |
    head -c 1 >/dev/null; echo "${PIPESTATUS[0]}") 2>/dev/null)
[ "$rc" = 141 ] || fail "closed output: exit status $rc, expected 141 (SIGPIPE)"
# A bad setting answers 500 with one operator line naming it.
for bad in ZQCGI_CPU_SECONDS=ten ZQCGI_READ_SECONDS=0 ZQCGI_WALL_SECONDS=1000000 ZQCGI_WALL_SECONDS=-5 \
    ZQCGI_SESSION_IDLE=ten ZQCGI_SESSION_MAX=+5 ZQCGI_PASSWORD_METHOD=md5; do
    out=$(env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost HTTP_COOKIE="zqsession=$session" "$bad" REQUEST_METHOD=GET PATH_INFO=/status.html "$ZQCGI" 2>"$tmp/err")
    case "$out" in "Status: 500"*) ;; *) fail "$bad: answered '$out'" ;; esac
    [ "$(wc -l <"$tmp/err")" = 1 ] && grep -q "^zqcgi: 500 Internal Server Error: ${bad%%=*} must be " "$tmp/err" ||
        fail "$bad: logged '$(cat "$tmp/err")'"
done
# The wall-clock limit ends a request whatever it waits for: here the
# database's lock, held by another writer; nothing is saved, and the answer
# is 503 as nothing of it went out yet.
cp "$site/etc/config.db" "$tmp/before.db"
( sqlite3 "$site/etc/config.db" "BEGIN EXCLUSIVE; SELECT 1;" ".shell sleep 3" "COMMIT;" >/dev/null 2>&1 & )
sleep 0.5
start=$SECONDS
out=$(printf 'ssid=Late' | env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example ZQCGI_WALL_SECONDS=1 REQUEST_METHOD=POST \
    PATH_INFO=/settings.html HTTP_HOST=device.example HTTP_ORIGIN=http://device.example \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=9 "$ZQCGI" 2>"$tmp/err")
[ $((SECONDS - start)) -le 2 ] || fail "ZQCGI_WALL_SECONDS=1: ran $((SECONDS - start)) s"
case "$out" in "Status: 503 Service Unavailable"*) ;; *) fail "ZQCGI_WALL_SECONDS=1: answered '$(head -n 1 <<<"$out")'" ;; esac
[ "$(cat "$tmp/err")" = "zqcgi: 503 Service Unavailable: the request ran past its wall-clock limit of 1 s" ] ||
    fail "ZQCGI_WALL_SECONDS=1: logged '$(cat "$tmp/err")'"
sleep 3
cmp -s "$site/etc/config.db" "$tmp/before.db" || fail "ZQCGI_WALL_SECONDS=1: the late request saved"

# The login under pressure. post_login BODY [VAR=VALUE...]: a login from
# 192.0.2.60 into $tmp/login.N (answer) and $tmp/login.N.err.
post_login() {
    local n=$1 body=$2
    shift 2
    printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example HTTP_HOST=device.example \
        HTTP_ORIGIN=http://device.example REMOTE_ADDR=192.0.2.60 REQUEST_METHOD=POST PATH_INFO=/login.html \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} "$@" "$ZQCGI" >"$tmp/login.$n" 2>"$tmp/login.$n.err"
}
# Both places for a password check taken (by another login, here flock(1)):
# the login waits 2 s, then 503 with Retry-After, and nothing is counted.
flock "$site/var/zq-password-check.0" sleep 4 &
holder0=$!
flock "$site/var/zq-password-check.1" sleep 4 &
holder1=$!
sleep 0.3
start=$(date +%s%N)
post_login 1 "name=admin&password=$test_password"
waited=$((($(date +%s%N) - start) / 1000000))
[ "$waited" -ge 1900 ] && [ "$waited" -le 3500 ] || fail "no place for the check: answered after $waited ms"
[ "$(head -n 2 "$tmp/login.1")" = "Status: 503 Service Unavailable
Retry-After: 5" ] || fail "no place for the check: answered '$(head -n 2 "$tmp/login.1")'"
[ "$(cat "$tmp/login.1.err")" = "zqcgi: 503 Service Unavailable: login not checked: no place for a password check within 2000 ms (2 checks at once)" ] ||
    fail "no place for the check: logged '$(cat "$tmp/login.1.err")'"
[ "$(sqlite3 "$site/etc/config.db" "SELECT count(*) FROM zq_login_failure WHERE address = '192.0.2.60'")" = 0 ] ||
    fail "no place for the check: the login was counted"
wait "$holder0" "$holder1"
post_login 2 "name=admin&password=$test_password"
grep -q '^Set-Cookie: zqdevice=' "$tmp/login.2" || fail "a place free again: no login ($(head -n 1 "$tmp/login.2"))"

# A database another connection holds: 503 "busy, try again" for pages and
# logins alike, one operator line, and no statement without a connection.
( sqlite3 "$site/etc/config.db" "BEGIN EXCLUSIVE; SELECT 1;" ".shell sleep 7" "COMMIT;" >/dev/null 2>&1 & )
sleep 0.5
env -i PATH="$PATH" ZQCGI_SITE="$site" HTTP_HOST=localhost REQUEST_METHOD=GET PATH_INFO=/status.html \
    HTTP_COOKIE="zqsession=$session" "$ZQCGI" >"$tmp/busy.page" 2>"$tmp/busy.page.err" &
busypage=$!
post_login 3 "name=admin&password=$test_password"
wait "$busypage"
for answer in busy.page login.3; do
    [ "$(head -n 2 "$tmp/$answer")" = "Status: 503 Service Unavailable
Retry-After: 2" ] && [ "$(tail -n 1 "$tmp/$answer")" = "The device is busy, try again." ] ||
        fail "a locked database ($answer): answered '$(head -n 1 "$tmp/$answer")' ... '$(tail -n 1 "$tmp/$answer")'"
    [ "$(cat "$tmp/$answer.err")" = "zqcgi: 503 Service Unavailable: the configuration database is locked by another connection" ] ||
        fail "a locked database ($answer): logged '$(cat "$tmp/$answer.err")'"
done
sleep 2

# A save that fails in SQLite itself (here a value over its length limit;
# a full disk alike): the page says only that saving failed, the operator
# line has SQLite's words.
cp "$site/etc/config.db" "$tmp/toobig.db"
sqlite3 "$tmp/toobig.db" "INSERT INTO zq_update VALUES (99, 'UPDATE wifi SET value = zeroblob(2000000) WHERE :ssid IS NOT NULL')"
body="csrf=$csrf&ssid=Big&channel=1"
out=$(printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_CONFIG="$tmp/toobig.db" HTTP_HOST=localhost \
    HTTP_ORIGIN=http://localhost REQUEST_METHOD=POST PATH_INFO=/settings.html HTTP_COOKIE="zqsession=$session" \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} "$ZQCGI" 2>"$tmp/err")
case "$out" in *'<p class="error">The settings could not be saved.</p>'*) ;; *) fail "SQLite's own failure: the page's error is missing" ;; esac
case "$out" in *'too big'*) fail "SQLite's own failure: its message reached the page" ;; esac
[ "$(cat "$tmp/err")" = "zqcgi: nothing saved: update statement 5: string or blob too big" ] ||
    fail "SQLite's own failure: logged '$(cat "$tmp/err")'"

# A logout the device cannot record still ends the session in the browser,
# and says that it failed.
kept_session=$session kept_csrf=$csrf
cgi_login "$site" || fail "no second login"
sqlite3 "$site/etc/config.db" "CREATE TRIGGER keep BEFORE DELETE ON zq_session BEGIN SELECT RAISE(ABORT, 'kept'); END"
body="csrf=$csrf&logout=1"
out=$(printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$site" HTTP_HOST=localhost HTTP_ORIGIN=http://localhost \
    REQUEST_METHOD=POST PATH_INFO=/login.html HTTP_COOKIE="zqsession=$session" \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} "$ZQCGI" 2>"$tmp/err")
sqlite3 "$site/etc/config.db" "DROP TRIGGER keep"
case "$out" in "Status: 500 Internal Server Error
Set-Cookie: zqsession=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"*"The logout could not be recorded on the device"*) ;;
    *) fail "an unrecorded logout: answered '$out'" ;; esac
grep -q "^zqcgi: 500 Internal Server Error: logout failed: access tables: kept$" "$tmp/err" || fail "an unrecorded logout: logged '$(cat "$tmp/err")'"
session=$kept_session csrf=$kept_csrf

# A site without the text database of its language says which file it
# looked for; one with it says nothing.
run GET /status.html "lang=de"
[ -z "$err" ] || fail "status.html in German: standard error '$err'"
mv "$site/var/htmltext.db" "$tmp/default.db"
run GET /status.html ""
[ "$status" = 200 ] || fail "status.html without texts: status $status"
[ "$err" = "zqcgi: text database $site/var/htmltext.db not found: the page's texts are empty" ] ||
    fail "status.html without texts: standard error '$err'"
mv "$tmp/default.db" "$site/var/htmltext.db"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "zqcgi: all checks passed"
