# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tests: the account "admin" on a scratch site and a session
# of it, through a web server or through zqcgi itself.
#
# add_account DB: gives admin the password $test_password.
# http_login URL ORIGIN: logs in through URL's login page (URL ends in "/");
# sets session (the cookie's value), csrf (the session's form token) and
# device (the browser's device cookie).
# cgi_login SITE: the same through $ZQCGI, for a request from localhost.
test_password=zq-test-password
add_account() {
    printf '%s\n' "$test_password" | "${ZQCONFIGDB:?}" passwd "$1" admin
}
http_login() {
    local url=$1 origin=$2 answer
    answer=$(curl -s -o /dev/null -D - -H "Origin: $origin" -d "name=admin&password=$test_password" \
        "${url}login.html" | tr -d '\r')
    session=$(sed -n 's/^Set-Cookie: zqsession=\([0-9a-f]*\);.*/\1/p' <<<"$answer")
    device=$(sed -n 's/^Set-Cookie: zqdevice=\([0-9a-f]*\);.*/\1/p' <<<"$answer")
    csrf=$(curl -s -b "zqsession=$session" "${url}settings.html" |
        sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p' | head -n 1)
    [ -n "$session" ] && [ -n "$csrf" ]
}
cgi_login() {
    local site=$1 body="name=admin&password=$test_password" answer
    answer=$(printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$site" REQUEST_METHOD=POST PATH_INFO=/login.html \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} HTTP_HOST=localhost \
        HTTP_ORIGIN=http://localhost REMOTE_ADDR=127.0.0.1 "${ZQCGI:?}" 2>/dev/null)
    session=$(sed -n 's/^Set-Cookie: zqsession=\([0-9a-f]*\);.*/\1/p' <<<"$answer")
    device=$(sed -n 's/^Set-Cookie: zqdevice=\([0-9a-f]*\);.*/\1/p' <<<"$answer")
    csrf=$(env -i PATH="$PATH" ZQCGI_SITE="$site" REQUEST_METHOD=GET PATH_INFO=/settings.html HTTP_HOST=localhost \
        HTTP_COOKIE="zqsession=$session" "$ZQCGI" 2>/dev/null |
        sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p' | head -n 1)
    [ -n "$session" ] && [ -n "$csrf" ]
}
