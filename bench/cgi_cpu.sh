#!/bin/bash
# SPDX-License-Identifier: MIT
# zqcgi's own cost of one status-page request, without a web server: the
# processor time of REQUESTS requests in a row (the children's user and
# system time this shell waited for, in clock ticks, so take enough), and
# the user-space instructions of one request counted by callgrind over the
# whole process (loader included; repeatable, unlike the times).
#
#   bench/cgi_cpu.sh [build-dir ...]    default: build/release
#   REQUESTS=2000 ROUNDS=3 bench/cgi_cpu.sh build/a build/b
set -eu
cd "$(dirname "$0")/.."
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(build/release)
requests=${REQUESTS:-2000}
rounds=${ROUNDS:-3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hz=$(getconf CLK_TCK)
for dir in "${dirs[@]}"; do
    cgi=$dir/tools/zqcgi/zqcgi-site
    [ -x "$cgi" ] && [ -d "$dir/examples/site" ] || { echo "$cgi or its site is not built" >&2; exit 1; }
    rm -rf "$tmp/site"
    cp -a "$dir/examples/site" "$tmp/site"
    # The page as the administrator's browser asks for it: in a session.
    printf 'bench-password\n' | "$dir/tools/zqconfigdb/zqconfigdb" passwd "$tmp/site/etc/config.db" admin
    body='name=admin&password=bench-password'
    cookie=$(printf '%s' "$body" | env -i ZQCGI_SITE="$tmp/site" REQUEST_METHOD=POST PATH_INFO=/login.html \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} HTTP_HOST=localhost \
        HTTP_ORIGIN=http://localhost "$cgi" | sed -n 's/^Set-Cookie: \(zqsession=[0-9a-f]*\);.*/\1/p')
    echo "== $dir"
    for round in $(seq "$rounds"); do
        # The loop's shell waits for each request; its children's times are
        # the requests' alone.
        t=$(env -i ZQCGI_SITE="$tmp/site" REQUEST_METHOD=GET PATH_INFO=/status.html HTTP_HOST=localhost HTTP_COOKIE="$cookie" \
            N="$requests" CGI="$cgi" /bin/bash -c \
            'for ((i = 0; i < N; i++)); do "$CGI" >/dev/null; done; read -r -a s </proc/$$/stat; echo $((s[15] + s[16]))')
        awk -v t="$t" -v n="$requests" -v hz="$hz" -v r="$round" \
            'BEGIN { printf "  round %d: %.3f ms of CPU per request\n", r, t * 1000 / hz / n }'
    done
    env -i ZQCGI_SITE="$tmp/site" REQUEST_METHOD=GET PATH_INFO=/status.html HTTP_HOST=localhost HTTP_COOKIE="$cookie" \
        "$(command -v valgrind)" --tool=callgrind --callgrind-out-file="$tmp/cg" "$cgi" >/dev/null 2>"$tmp/log"
    echo "  instructions: $(awk '/^summary:/ {print $2}' "$tmp/cg") per request"
done
