#!/bin/bash
# SPDX-License-Identifier: MIT
# zqcgi under attack: one table of hostile requests against a scratch copy of
# the example site, each with the status it must get and a text that must
# not appear in the answer. Every row also must not crash or hang the
# program, add or break header lines, forge log lines, quote the request in
# the operator's log, or change the configuration. A row answered with 303
# (a save) is followed by a GET of the page, which is checked the same way,
# and the configuration is put back.
#
#   attack_test.sh [direct | lighttpd | fastcgi | busybox]
#
# direct (the default) runs zqcgi itself with each row's CGI variables. The
# others send each row over HTTP to a web server on a loopback port:
# lighttpd with zqcgi (tools/preview), lighttpd with zqfcgi (preview
# --fastcgi) or busybox httpd with zqcgi. A server may refuse a request
# before the page's program sees it, so there a row that must be refused
# may get any 4xx status from the server (or be dropped, for a body shorter
# than its length), and the common header lines are checked only on the
# program's own answers; the rest holds as it does for zqcgi alone.
#
# Each request comes in the session of a login, and a POST body begins with
# that session's form token, unless the row says otherwise with these words
# among its variables: SESSION=none|forged|fixed|expired|aged|ended|spare|
# out (no cookie, a made-up token, one sent before its login, one idle too
# long, one past its lifetime, one pushed out by later logins, one kept for
# the logout row, one logged out) and CSRF=none|wrong|other|query|spare
# (none, a made-up one, that of another session, in the query string only,
# that of the spare session), and DEVICE=NAME|forged sends the device
# cookie of the login NAME (or a made-up one). ONLY=direct rows need CGI
# variables that a web server sets itself. PARALLEL=N sends the row's
# request N times at once, on a count of failed logins of its own: each
# answer is the row's status, 429 or 503; a row of failures checks at most
# 5 passwords (crypt's calls, or the server's lines of refused logins);
# without a web server their memory stays bounded.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQ_SITE:?}"
mode=${1:-direct}
case "$mode" in direct | lighttpd | fastcgi | busybox) ;; *) echo "usage: $0 [direct|lighttpd|fastcgi|busybox]" >&2; exit 64 ;; esac
tmp=$(mktemp -d)
preview=${ZQ_SOURCE_DIR:-}/tools/preview
# shellcheck source=tests/tools/busybox.sh
. "$(dirname "$0")/busybox.sh"
cleanup() {
    case "$mode" in
        lighttpd | fastcgi) "$preview" --stop "$tmp/server" ;;
        busybox) stop_busybox ;;
    esac
    rm -rf "$tmp"
}
trap cleanup EXIT
cp -a "$ZQ_SITE" "$tmp/site"
site=$tmp/site
db=$site/etc/config.db
echo "zqsecret" >"$tmp/secret.html"
ln -s "$tmp/secret.html" "$site/www/abs.html"
ln -s ../etc/config.db "$site/www/config.html"
liblog=$site/var/log/vexlo_interpreter.log
: >"$liblog"
# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

common="X-Content-Type-Options: nosniff
X-Frame-Options: DENY
Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'
Cross-Origin-Resource-Policy: same-origin
Cache-Control: no-store
Referrer-Policy: same-origin"

# session_words METHOD EXTRA...: the cookie and form token a row asks for
# (cookie, form, inquery) and its other variables (rest).
session_words() {
    local method=$1 v
    shift
    cookie=$session form="" inquery="" device="" rest=()
    [ "$method" != POST ] || form=$csrf
    for v in "$@"; do
        case "$v" in
            SESSION=none) cookie="" ;;
            SESSION=*) cookie=${tokens[${v#*=}]} ;;
            CSRF=none) form="" ;;
            CSRF=query) form="" inquery=$csrf ;;
            CSRF=*) form=${tokens[csrf_${v#*=}]} ;;
            DEVICE=*) device=${tokens[device_${v#*=}]} ;;
            ONLY=* | PARALLEL=*) ;;
            *) rest+=("$v") ;;
        esac
    done
}

# check_cookies WHAT HEAD: a cookie the host sets is the session's, with
# exactly these attributes, or the one that clears it at logout.
check_cookies() {
    local line
    while IFS= read -r line; do
        case "$line" in
            "Set-Cookie: zqsession=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict") ;;
            "Set-Cookie: __Host-zqsession=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict; Secure") ;;
            "Set-Cookie: zqdevice="*)
                printf '%s\n' "$line" | grep -qxE 'Set-Cookie: zqdevice=[0-9a-f]{64}; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict' ||
                    fail "$1: device cookie '$line'" ;;
            "Set-Cookie: __Host-zqdevice="*)
                printf '%s\n' "$line" | grep -qxE 'Set-Cookie: __Host-zqdevice=[0-9a-f]{64}; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict; Secure' ||
                    fail "$1: device cookie '$line'" ;;
            Set-Cookie:*)
                printf '%s\n' "$line" | grep -qxE 'Set-Cookie: (zqsession=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict|__Host-zqsession=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Secure)' ||
                    fail "$1: cookie '$line'" ;;
        esac
    done <<<"$2"
}

# request WHAT METHOD PATH QUERY BODY EXTRA...: runs zqcgi from the host's
# own page (Origin) unless EXTRA says otherwise; BODY "-" is none. Sets
# status, and leaves the answer in $tmp/out and the log in $tmp/err.
request() {
    local what=$1 method=$2 path=$3 query=$4 body=$5
    shift 5
    session_words "$method" "$@"
    set -- "${rest[@]}"
    local jar=""
    [ -z "$cookie" ] || jar="zqsession=$cookie; __Host-zqsession=$cookie"
    [ -z "$device" ] || jar="${jar:+$jar; }zqdevice=$device; __Host-zqdevice=$device"
    [ -z "$jar" ] || set -- "$@" HTTP_COOKIE="$jar"
    [ -z "$form" ] || [ "$body" = - ] || body="csrf=$form&$body"
    [ -z "$form" ] || [ "$body" != - ] || body="csrf=$form"
    [ -z "$inquery" ] || query="csrf=$inquery${query:+&$query}"
    local -a env=(PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example REQUEST_METHOD="$method" PATH_INFO="$path"
        QUERY_STRING="$query" HTTP_HOST=device.example SERVER_NAME=device.example SERVER_PORT=80 REMOTE_ADDR=127.0.0.1)
    [ "$method" != POST ] || env+=(HTTP_ORIGIN=http://device.example)
    if [ "$body" != - ]; then
        env+=(CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body})
    else
        body=""
    fi
    # A row's own short length counts from its own body, after the token.
    local v
    local -a own=()
    for v in "$@"; do
        case "$v" in
            CONTENT_LENGTH=[0-9] | CONTENT_LENGTH=[0-9][0-9]) own+=(CONTENT_LENGTH=$((${v#*=} + ${#form} + 6))) ;;
            *) own+=("$v") ;;
        esac
    done
    set -- "${own[@]}"
    local lines
    lines=$(wc -l <"$liblog")
    printf '%s' "$body" | timeout 10 env -i "${env[@]}" "$@" "$ZQCGI" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    [ $rc -eq 0 ] || fail "$what: exit status $rc (124: hung, over 128: a signal)"
    # The header: known names, printable values, the common lines.
    local head
    head=$(sed '/^$/q' "$tmp/out")
    status=$(printf '%s\n' "$head" | sed -n '1s/^Status: \([0-9]*\) .*/\1/p')
    status=${status:-200}
    check_cookies "$what" "$head"
    printf '%s\n' "$head" | grep -v '^$' | grep -vqE '^(Status|Location|Allow|Retry-After|Set-Cookie|X-Content-Type-Options|X-Frame-Options|Content-Security-Policy|Cross-Origin-Resource-Policy|Cache-Control|Referrer-Policy|Content-Type): [ -~]*$' &&
        fail "$what: a header line was added or broken: $(printf '%s' "$head" | od -c | head -n 5)"
    case "$head" in *"$common"*) ;; *) fail "$what: the common headers are missing" ;; esac
    # The operator's log: our own lines only, never the request's values.
    grep -qv '^zqcgi: ' "$tmp/err" && fail "$what: a log line not written by zqcgi: $(od -c "$tmp/err" | head -n 5)"
    grep -q 'zqmark' "$tmp/err" && fail "$what: the log quotes a request value"
    grep -qE 'zq-test-password|wrong-password' "$tmp/err" && fail "$what: the log holds a password"
    # The library's log: no line made by a request.
    tail -n +$((lines + 1)) "$liblog" | grep -q '^FORGED' && fail "$what: a forged line in the library's log"
    # Requests at once share the logs.
    [ -n "${parallel:-}" ] || count_lines "$what" "$lines" "$query" "$body" "$tmp/err"
    grep -q 'zqsecret' "$tmp/out" && fail "$what: a file outside the template root was served"
    grep -q '<script>zqmark' "$tmp/out" && fail "$what: a script payload was written unescaped"
}

# count_lines WHAT LIBLINES QUERY BODY ERR: whatever a request carries, it
# adds one line at most to the operator's log, and to the library's two of
# the run plus one for each field name, however often it is repeated, and
# one for the session's form token.
count_lines() {
    local names added
    names=$(printf '%s&%s' "$3" "${4#-}" | tr '&' '\n' | sed 's/=.*//' | grep . | sort -u | wc -l)
    added=$(($(wc -l <"$liblog") - $2))
    [ "$added" -le $((3 + names)) ] || fail "$1: $added lines in the library's log for $names field name(s)"
    [ "$(wc -l <"$5")" -le 1 ] || fail "$1: $(wc -l <"$5") lines in the operator's log"
}

# The server of the mode, its base address (no "/" at the end) and the log
# that gets the page program's standard error.
case "$mode" in
    lighttpd | fastcgi)
        : "${ZQ_SOURCE_DIR:?}"
        args=(--cgi "$ZQCGI")
        [ "$mode" = lighttpd ] || args=(--fastcgi --cgi "${ZQFCGI:?}")
        base=$("$preview" "${args[@]}" --in-place --site "$site" --state "$tmp/server" --background 2>"$tmp/preview.err")
        case "$base" in http://127.0.0.1:[0-9]*/) ;; *) echo "FAIL: the preview did not start: $(cat "$tmp/preview.err")"; exit 1 ;; esac
        base=${base%/}
        origin=$base
        serverlog=$tmp/server/cgi.log
        [ "$mode" = lighttpd ] || serverlog=$tmp/server/error.log
        touch "$serverlog"
        ;;
    busybox)
        start_busybox "$site" "$ZQCGI" "$tmp/busybox" || { echo "FAIL: no busybox httpd"; exit 1; }
        base=${busybox_url%/}
        origin=${base%%/cgi-bin/*}
        serverlog=$busybox_log
        ;;
esac

# The sessions of the rows, all logins of admin: of the nine the first is
# pushed out by the later ones (eight are kept), one has been idle too
# long, one is past its lifetime, one has logged out. tester logs in in
# the rows.
add_account "$db" && printf '%s\n' "$test_password" | "${ZQCONFIGDB:?}" passwd "$db" tester ||
    { echo "FAIL: no accounts"; exit 1; }
declare -A tokens
login_as() {
    cgi_login "$site" || { echo "FAIL: no login"; exit 1; }
    tokens[$1]=$session
    tokens[csrf_$1]=$csrf
    tokens[device_$1]=$device
}
for name in ended expired aged out spare other f1 f2 main; do login_as $name; done
session=${tokens[main]} csrf=${tokens[csrf_main]}
tokens[forged]=$(printf '%064d' 7)
tokens[fixed]=$(printf 'fa%.0s' $(seq 32))
tokens[csrf_wrong]=$(printf '%064d' 0)
tokens[device_forged]=$(printf '%064d' 5)
token_hash() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }
sqlite3 "$db" "UPDATE zq_session SET last_use = last_use - 901 WHERE token = '$(token_hash "${tokens[expired]}")';
    UPDATE zq_session SET created = created - 28801 WHERE token = '$(token_hash "${tokens[aged]}")'"
body="csrf=${tokens[csrf_out]}&logout=1"
printf '%s' "$body" | env -i PATH="$PATH" ZQCGI_SITE="$site" REQUEST_METHOD=POST PATH_INFO=/login.html \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} HTTP_HOST=localhost \
    HTTP_ORIGIN=http://localhost HTTP_COOKIE="zqsession=${tokens[out]}" "$ZQCGI" >/dev/null 2>&1
# The pushed-out and the logged-out sessions are gone: seven are left.
[ "$(sqlite3 "$db" "SELECT count(*) FROM zq_session WHERE account = 'admin'")" = 7 ] ||
    fail "the sessions of the rows: $(sqlite3 "$db" "SELECT count(*) FROM zq_session") left"
cp "$db" "$tmp/pristine.db"
# What a row must not change: the device's settings and the accounts.
site_state() { sqlite3 "$1" "SELECT * FROM wifi; SELECT * FROM system; SELECT * FROM interface; SELECT * FROM zq_account"; }

# request_http WHAT METHOD PATH QUERY BODY EXTRA...: the same over HTTP; the
# CGI variables of EXTRA become the request's header lines.
request_http() {
    local what=$1 method=$2 path=$3 query=$4 body=$5
    shift 5
    session_words "$method" "$@"
    set -- "${rest[@]}"
    [ -z "$form" ] || [ "$body" = - ] || body="csrf=$form&$body"
    [ -z "$form" ] || [ "$body" != - ] || body="csrf=$form"
    [ -z "$inquery" ] || query="csrf=$inquery${query:+&$query}"
    local -a curl=(curl -s -i --path-as-is --max-time 5 -o "$tmp/out" -w '%{http_code}')
    local jar=""
    [ -z "$cookie" ] || jar="zqsession=$cookie"
    [ -z "$device" ] || jar="${jar:+$jar; }zqdevice=$device"
    [ -z "$jar" ] || curl+=(-b "$jar")
    local originset="" v
    for v in "$@"; do
        case "$v" in
            HTTP_ORIGIN=*) originset=1; [ -z "${v#*=}" ] || curl+=(-H "Origin: ${v#*=}") ;;
            HTTP_REFERER=*) curl+=(-H "Referer: ${v#*=}") ;;
            HTTP_HOST=) curl+=(--http1.0 -H "Host:") ;;
            HTTP_HOST=*) curl+=(-H "Host: ${v#*=}") ;;
            CONTENT_TYPE=*) curl+=(-H "Content-Type: ${v#*=}") ;;
            CONTENT_LENGTH=[0-9]|CONTENT_LENGTH=[0-9][0-9]) curl+=(-H "Content-Length: $((${v#*=} + ${#form} + 6))") ;;
            CONTENT_LENGTH=*) curl+=(-H "Content-Length: ${v#*=}") ;;
            HTTP_X_FORWARDED_FOR=*) curl+=(-H "X-Forwarded-For: ${v#*=}") ;;
        esac
    done
    [ "$method" != POST ] || [ -n "$originset" ] || curl+=(-H "Origin: $origin")
    case "$method" in
        GET) ;;
        POST) curl+=(--data-binary "${body/#-/}") ;;
        *) curl+=(-X "$method") ;;
    esac
    local url=$base$path
    [ -z "$query" ] || url="$url?$query"
    local lines loglines
    lines=$(wc -l <"$liblog")
    loglines=$(wc -l <"$serverlog")
    status=$("${curl[@]}" "$url")
    [ "$status" != 000 ] || [ -n "${dropok:-}" ] || fail "$what: no answer"
    : >>"$tmp/out"
    tr -d '\r' <"$tmp/out" >"$tmp/out.lf" && mv "$tmp/out.lf" "$tmp/out"
    local head
    head=$(sed '/^$/q' "$tmp/out")
    printf '%s\n' "$head" | grep -q '^FORGED' && fail "$what: a header line was added"
    check_cookies "$what" "$head"
    case "$status" in
        [23]??) case "$head" in *"$common"*) ;; *) fail "$what: the common headers are missing" ;; esac ;;
    esac
    tail -n +$((loglines + 1)) "$serverlog" >"$tmp/err"
    grep -q '^FORGED' "$tmp/err" && fail "$what: a forged line in the server's log"
    grep -q 'zqmark' "$tmp/err" && fail "$what: the log quotes a request value"
    grep -qE 'zq-test-password|wrong-password' "$tmp/err" && fail "$what: the log holds a password"
    tail -n +$((lines + 1)) "$liblog" | grep -q '^FORGED' && fail "$what: a forged line in the library's log"
    # Requests at once share the logs.
    [ -n "${parallel:-}" ] || count_lines "$what" "$lines" "$query" "$body" "$tmp/err"
    grep -q 'zqsecret' "$tmp/out" && fail "$what: a file outside the template root was served"
    grep -q '<script>zqmark' "$tmp/out" && fail "$what: a script payload was written unescaped"
}

# status|method|path|query|body ("-" none)|env (space-separated, "-" none)|must not appear ("-" nothing)|what
rows=$(cat <<'EOF'
400|GET|/../etc/config.db||-|-|-|dot segment
400|GET|/inc/../../etc/config.db||-|-|-|dot segments inside
404|GET|/%2e%2e/etc/config.db||-|-|-|encoded dots the server left encoded
404|GET|/inc%2f..%2f..%2fetc/config.db||-|-|-|encoded slashes
404|GET|/%252e%252e/%252e%252e/etc/config.db||-|-|-|double encoding
400|GET|/..\etc\config.db||-|-|-|backslashes
400|GET|/status.html\..\..\etc\config.db||-|-|-|backslashes after a name
404|GET|/status.html%00.js||-|-|-|encoded NUL
400|GET|/abs.html||-|-|-|a link out of the site
400|GET|/config.html||-|-|-|a link into the site's own files
400|GET|//etc/passwd||-|-|-|absolute path
404|GET|/inc/header.html||-|-|-|a fragment as a page
400|GET|/status.html|lang=%22%3E%3Cscript%3Ezqmark%3C/script%3E|-|-|-|lang with markup
400|GET|/status.html|lang=de%0d%0aFORGED:%20zqmark|-|-|-|lang with CR/LF
400|GET|/status.html|lang=../../etc/x|-|-|-|lang as a path
400|GET|/status.html|lang=DE|-|-|-|lang in capitals
200|GET|/status.html|lang=|-|-|-|empty lang: the default
400|POST|/settings.html||lang=d%0a|-|-|lang with a line break in the body
400|POST|/settings.html||ssid=zqmark|CONTENT_LENGTH=99|-|body shorter than CONTENT_LENGTH
200|POST|/settings.html||channel=99&ssid=%3Cscript%3Ezqmark|CONTENT_LENGTH=10|zqmark|body longer than CONTENT_LENGTH: the rest is ignored
413|POST|/settings.html||ssid=zqmark|CONTENT_LENGTH=99999999999999999999|-|huge CONTENT_LENGTH
413|POST|/settings.html||ssid=zqmark|CONTENT_LENGTH=65537|-|CONTENT_LENGTH just over the limit
400|POST|/settings.html||ssid=zqmark|CONTENT_LENGTH=-1|-|negative CONTENT_LENGTH
400|POST|/settings.html||ssid=zqmark|CONTENT_LENGTH=0x10|-|hexadecimal CONTENT_LENGTH
415|POST|/settings.html||ssid=zqmark|CONTENT_TYPE=text/plain|-|body of another type
415|POST|/settings.html||ssid=zqmark|CONTENT_TYPE=multipart/form-data;boundary=x|-|multipart body
200|GET|/status.html|title=%3Cscript%3Ezqmark&langarg=%22%3E%3Cscript%3Ezqmark|-|-|zqmark|undeclared fields hiding template variables
200|GET|/status.js|host=%22;zqmark()//&location=%3C/script%3E%3Cscript%3Ezqmark|-|-|zqmark|undeclared fields hiding the script's values
200|GET|/settings.html|band%5B2.4%5D=%3Cscript%3Ezqmark&submitted=zqmark|-|-|zqmark|undeclared array and field
400|GET|/settings.html|ssid=123456789012345678901234567890123|-|-|-|a field one byte over its maximum
400|GET|/settings.html|ssid=zqmark%GG|-|-|-|a broken escape
400|GET|/settings.html|dns%5B-%5D=%3Cscript%3Ezqmark|-|-|-|index -
400|GET|/settings.html|dns%5B%2B%5D=zqmark|-|-|-|index +
400|GET|/settings.html|dns%5B-2147483648%5D=zqmark|-|-|-|index -2147483648
400|GET|/settings.html|dns%5B2147483647%5D=zqmark|-|-|-|index 2147483647
400|GET|/settings.html|dns%5B4294967296%5D=zqmark|-|-|-|index 4294967296
400|GET|/settings.html|dns%5B%5D=zqmark|-|-|-|empty index
400|GET|/settings.html|dns%5B%201%5D=zqmark|-|-|-|index with blanks
400|GET|/settings.html|dns%5B3%5D=zqmark|-|-|-|index past the declared range
400|GET|/settings.html|dns%5B1%5D%5B1%5D=zqmark|-|-|-|two indexes
200|GET|/settings.html|256*dns%5B1%5D=zqmark|-|-|-|one field 256 times
200|GET|/settings.html|ssid=%22%3E%3Cscript%3Ezqmark%3C/script%3E|-|-|"><script|script in ssid, from the query
200|POST|/settings.html||channel=99&ssid=%22%3E%3Cscript%3Ezqmark|-|"><script|script in ssid of a form with an error
400|POST|/settings.html||channel=%22%3E%3Cscript%3Ezqmark|-|-|script in channel, over its maximum
200|POST|/settings.html||channel=%3Cb%3E|-|<b>|markup in channel
200|POST|/settings.html||dns%5B1%5D=%22%3E%3Cscript%3Ezq&dns%5B2%5D=%3C/p%3E%3Cscript%3Ezq|-|<script>zq|script in the DNS entries
200|POST|/settings.html||dns%5B1%5D=1%22onfocus=zq|-|"onfocus|an attribute smuggled into a DNS entry
303|POST|/settings.html||ssid=%22%3E%3Cscript%3Ezqmark%3C/script%3E|-|"><script|script in a saved ssid, on the next page
303|POST|/settings.html|lang=de|ssid=a%0d%0aFORGED:%20zqmark&dns%5B1%5D=|-|-|CR/LF in a saved value
200|POST|/settings.html||dns%5B2%5D=1%0d%0aFORGED:zq|-|-|CR/LF in a value with an error
403|POST|/settings.html||ssid=zqmark|HTTP_ORIGIN=http://evil.example|-|cross-site POST
403|POST|/settings.html||ssid=zqmark|HTTP_ORIGIN=http://device.example.evil.example|-|cross-site POST from a longer name
403|POST|/settings.html||ssid=zqmark|HTTP_ORIGIN=null|-|POST from an opaque origin
403|POST|/settings.html||ssid=zqmark|HTTP_ORIGIN= HTTP_REFERER=http://evil.example/device.example/|-|cross-site POST by its Referer
403|POST|/settings.html||ssid=zqmark|HTTP_ORIGIN=|-|POST without Origin or Referer
421|GET|/status.html||-|HTTP_HOST=evil.example|Example AP|a foreign Host (DNS rebinding)
421|POST|/settings.html||ssid=zqmark|HTTP_HOST=evil.example:80 HTTP_ORIGIN=http://evil.example|-|a foreign Host with its own Origin (DNS rebinding)
421|GET|/status.js||-|HTTP_HOST=device.example.evil.example|zqStatus|a foreign Host ending in the device's name
421|GET|/status.html||-|HTTP_HOST=192.0.2.10.evil.example|Example AP|a foreign Host beginning with an address
421|GET|/status.html||-|HTTP_HOST=[a::b::c]|Example AP|an IPv6 literal with two "::"
421|GET|/status.html||-|HTTP_HOST=[::::]|Example AP|an IPv6 literal of colons only
421|GET|/status.html||-|HTTP_HOST=01.02.03.004|Example AP|an IPv4 literal with leading zeros
200|GET|/status.html||-|HTTP_HOST=192.0.2.10:8080|-|an IPv4 address as the Host
200|GET|/status.html||-|HTTP_HOST=[fe80::1]:8080|-|an IPv6 address as the Host
200|GET|/status.html||-|HTTP_HOST= SERVER_NAME=unnamed.example SERVER_ADDR=192.0.2.10|-|no Host (HTTP/1.0): the address it reached
421|GET|/status.html||-|HTTP_HOST= SERVER_NAME=evil.example SERVER_ADDR=device.example ONLY=direct|Example AP|no Host: a SERVER_ADDR that is no address counts for nothing
200|GET|/status.html|lang=zz|-|-|-|lang without texts: the default language
200|POST|/settings.html|lang=zz|ssid=%20&channel=999&dns%5B1%5D=999.1.1.1|-|-|lang=zz checked like any language
303|GET|/status.html||-|SESSION=none|Example AP|no session: a page leads to the login page
403|GET|/status.js||-|SESSION=none|zqStatus|no session: a script is refused
403|POST|/settings.html||ssid=zqmark|SESSION=none|-|no session: a POST saves nothing
303|GET|/settings.html||-|SESSION=forged|Example-Guest|a forged token
303|GET|/status.html||-|SESSION=expired|Example AP|a token idle too long
303|GET|/status.html||-|SESSION=aged|Example AP|a token past its lifetime
303|GET|/status.html||-|SESSION=ended|Example AP|a token ended by later logins
303|GET|/status.html||-|SESSION=out|Example AP|a logged-out token
403|POST|/settings.html||ssid=zqmark|SESSION=expired CSRF=expired|-|a POST with an expired token and its form token
403|POST|/settings.html||ssid=zqmark|CSRF=none|-|a POST without the form token
403|POST|/settings.html||ssid=zqmark|CSRF=wrong|-|a POST with a made-up form token
403|POST|/settings.html||ssid=zqmark|CSRF=other|-|a POST with another session's form token
403|POST|/settings.html||ssid=zqmark|CSRF=query|-|a form token in the query string only
403|POST|/password.html||password=zq-test-password&newpassword=zqmark-new&newpassword2=zqmark-new|CSRF=none|-|a password change without the form token
403|POST|/login.html||logout=1|CSRF=other|-|a logout with another session's form token
303|POST|/login.html||logout=1|SESSION=spare CSRF=spare|-|a logout
303|GET|/status.html||-|SESSION=spare|Example AP|the token after its logout
200|GET|/login.html||-|SESSION=none|Example AP|the login page shows none of the device's facts
403|POST|/login.html||name=admin&password=wrong-password|SESSION=none|wrong-password|a wrong password
403|POST|/login.html||name=nobody&password=wrong-password|SESSION=none|wrong-password|same answer as before: an unknown account
303|POST|/login.html||name=tester&password=zq-test-password|SESSION=fixed|fafafafafafafafafafafafafafafafafafafafafafafafafafafafafafafafa|a login with a token sent before it
303|GET|/status.html||-|SESSION=fixed|Example AP|the token sent before the login is not adopted
303|POST|/login.html||name=tester&password=zq-test-password&next=//evil.example/|SESSION=none|evil|after login no other host (//)
303|POST|/login.html||name=tester&password=zq-test-password&next=http://evil.example/|SESSION=none|evil|after login no other host (a scheme)
303|POST|/login.html||name=tester&password=zq-test-password&next=/%5Cevil.example/|SESSION=none|evil|after login no other host (a backslash)
303|POST|/login.html||name=tester&password=zq-test-password&next=/settings.html%3Flang%3Dde|SESSION=none|-|after login the page asked for
303|POST|/login.html||name=tester&password=zq-test-password|SESSION=none HTTPS=on HTTP_ORIGIN=https://device.example ONLY=direct|Set-Cookie: zqsession|the cookie over HTTPS
403|POST|/login.html||name=admin&password=wrong-password-1|SESSION=none|-|a login flood: failure 1
403|POST|/login.html||name=admin&password=wrong-password-2|SESSION=none|-|a login flood: failure 2
403|POST|/login.html||name=nobody&password=wrong-password-3|SESSION=none|-|a login flood: failure 3
403|POST|/login.html||name=admin&password=wrong-password-4|SESSION=none|-|a login flood: failure 4
403|POST|/login.html||name=admin&password=wrong-password-5|SESSION=none|-|a login flood: failure 5
429|POST|/login.html||name=admin&password=zq-test-password|SESSION=none|Set-Cookie|a login flood: the address waits, even with the right password
429|POST|/login.html||name=admin&password=zq-test-password|SESSION=none HTTP_X_FORWARDED_FOR=192.0.2.77|Set-Cookie|a login flood: a header does not change the address
303|POST|/login.html||name=admin&password=zq-test-password|SESSION=none DEVICE=f1|-|a login flood: a browser that logged in before still gets in
429|POST|/login.html||name=tester&password=zq-test-password|SESSION=none DEVICE=f2|Set-Cookie|a login flood: a device cookie is only its own account's
429|POST|/login.html||name=admin&password=zq-test-password|SESSION=none DEVICE=forged|Set-Cookie|a login flood: a made-up device cookie counts for nothing
429|POST|/password.html||password=wrong-password&newpassword=zqmark-new1&newpassword2=zqmark-new1|-|-|a login flood: the password page waits as the login does
403|POST|/login.html||name=admin&password=wrong-password|SESSION=none PARALLEL=40|-|40 wrong logins at once from one address: at most 5 checked
303|POST|/login.html||name=tester&password=zq-test-password|SESSION=none PARALLEL=20|-|20 logins at once wait for their checks, in bounded memory
200|GET|/status.html||-|-|-|a login flood: the sessions still work
EOF
)
# One password rule everywhere: longer than crypt takes is refused before
# anything is checked.
long=$(printf 'x%.0s' $(seq 600))
rows+=$'\n'"400|POST|/password.html||password=zq-test-password&newpassword=$long&newpassword2=$long|-|-|a new password longer than crypt takes"
# Wrong current passwords on the password page count as failed logins do.
for i in 1 2 3 4 5; do
    rows+=$'\n'"403|POST|/password.html||password=wrong-password-$i&newpassword=zqmark-new1&newpassword2=zqmark-new1|REMOTE_ADDR=192.0.2.50 ONLY=direct|-|the password page counts wrong passwords: $i"
done
rows+=$'\n'"429|POST|/password.html||password=zq-test-password&newpassword=zqmark-new1&newpassword2=zqmark-new1|REMOTE_ADDR=192.0.2.50 ONLY=direct|-|the password page counts wrong passwords: then it waits, even for the right one"
# The total cap, from many addresses (a web server sets REMOTE_ADDR itself):
# with the twelve above, fifty failures within a minute make every unknown
# client wait, but not a browser that logged in before.
for i in $(seq 38); do
    rows+=$'\n'"403|POST|/login.html||name=admin&password=wrong-password|SESSION=none REMOTE_ADDR=198.51.100.$i ONLY=direct|-|failures of all: $i"
done
rows+=$'\n'"429|POST|/login.html||name=admin&password=zq-test-password|SESSION=none REMOTE_ADDR=203.0.113.1 ONLY=direct|Set-Cookie|failures of all: a new address waits"
rows+=$'\n'"303|POST|/login.html||name=admin&password=zq-test-password|SESSION=none DEVICE=f2 REMOTE_ADDR=203.0.113.1 ONLY=direct|-|failures of all: a browser that logged in before still gets in"

# sample_memory STOP: until the file STOP exists, the largest sum of the
# proportional memory (shared pages counted once, as the device holds them)
# of this site's zqcgi processes, and the largest peak of one, in KiB.
sample_memory() {
    local peak=0 hwm=0 sum one procs
    while [ ! -e "$1" ]; do
        procs=$(grep -lzx "ZQCGI_SITE=$site" /proc/[0-9]*/environ 2>/dev/null | sed 's,/environ$,,')
        if [ -n "$procs" ]; then
            # shellcheck disable=SC2046,SC2001 # one file a word
            read -r sum one < <(awk '/^Pss:/ {s += $2} /^VmHWM:/ {if ($2 > h) h = $2} END {print s + 0, h + 0}' \
                $(sed 's,$,/smaps_rollup,' <<<"$procs") $(sed 's,$,/status,' <<<"$procs") 2>/dev/null)
            [ "${sum:-0}" -le "$peak" ] || peak=$sum
            [ "${one:-0}" -le "$hwm" ] || hwm=$one
        fi
    done
    echo "$peak $hwm"
}

# one_of_many FOLDER FUNCTION ARGS...: one request of many at once, with
# FOLDER as its scratch folder; its status into FOLDER/status.
one_of_many() {
    local tmp=$1 parallel=1
    shift
    "$@"
    echo "$status" >"$tmp/status"
}

# parallel WHAT N WANT METHOD PATH QUERY BODY EXTRA...: a PARALLEL=N row.
parallel() {
    local what=$1 n=$2 want=$3 i saved loglines=0 sampler="" answered
    shift 3
    saved=$(sqlite3 "$db" ".mode insert zq_login_failure" "SELECT * FROM zq_login_failure")
    sqlite3 "$db" "DELETE FROM zq_login_failure"
    rm -rf "$tmp/crypts" "$tmp/stop" "$tmp"/p[0-9]*
    [ "$mode" = direct ] || loglines=$(wc -l <"$serverlog")
    if [ "$mode" = direct ]; then
        sample_memory "$tmp/stop" >"$tmp/memory" &
        sampler=$!
    fi
    local -a pids=()
    for i in $(seq "$n"); do
        mkdir "$tmp/p$i"
        if [ "$mode" = direct ]; then
            one_of_many "$tmp/p$i" request "$what ($i)" "$@" LD_PRELOAD="$ZQ_INTERPOSE" ZQTEST_COUNT="$tmp/crypts" \
                ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" >"$tmp/p$i/log" &
        else
            one_of_many "$tmp/p$i" request_http "$what ($i)" "$@" >"$tmp/p$i/log" &
        fi
        pids+=($!)
    done
    wait "${pids[@]}"
    if [ -n "$sampler" ]; then
        touch "$tmp/stop"
        wait "$sampler"
    fi
    local -A got=()
    for i in $(seq "$n"); do
        grep '^FAIL' "$tmp/p$i/log"
        failures=$((failures + $(grep -c '^FAIL' "$tmp/p$i/log")))
        answered=$(cat "$tmp/p$i/status" 2>/dev/null)
        got[${answered:-none}]=$((${got[${answered:-none}]:-0} + 1))
        case "$answered" in
            "$want" | 503) ;;
            429) grep -qE '^Retry-After: [1-9][0-9]*$' "$tmp/p$i/out" || fail "$what ($i): 429 without Retry-After" ;;
            *) fail "$what ($i): status $answered, expected $want, 429 or 503" ;;
        esac
        [ "$answered" != 503 ] || grep -qE '^Retry-After: [1-9][0-9]*$' "$tmp/p$i/out" || fail "$what ($i): 503 without Retry-After"
    done
    local summary="" k checked
    for k in "${!got[@]}"; do summary+=" $k:${got[$k]}"; done
    if [ "$want" = 403 ]; then
        # Each check ends in a refusal's line or a login.
        if [ "$mode" = direct ]; then
            checked=0
            [ ! -e "$tmp/crypts" ] || checked=$(wc -c <"$tmp/crypts")
        else
            checked=$(tail -n +$((loglines + 1)) "$serverlog" | grep -c 'login refused for account')
        fi
        [ "$checked" -ge 1 ] && [ "$checked" -le 5 ] || fail "$what: $checked passwords checked (answers$summary)"
    fi
    if [ -n "$sampler" ] && ! ldd "$ZQCGI" | grep -q libasan; then
        local sum one
        read -r sum one <"$tmp/memory"
        # Loose bounds: 8 MiB for one login, 64 MiB for all of them.
        [ "$one" -le 8192 ] || fail "$what: one login took $one KiB at its peak"
        [ "$sum" -le 65536 ] || fail "$what: the logins took $sum KiB in all"
        echo "$what: answers$summary; at most $sum KiB in all, $one KiB for one"
    fi
    sqlite3 "$db" "DELETE FROM zq_login_failure; $saved"
}

while IFS='|' read -r want method path query body extra bad what; do
    [ -n "$want" ] || continue
    read -r -a extraenv <<<"${extra/#-/}"
    case "$mode:$extra" in direct:*) ;; *ONLY=direct*) continue ;; esac
    # N*FIELD: the field N times.
    case "$query" in
        [0-9]*\**)
            n=${query%%\**} field=${query#*\*} query=""
            for _ in $(seq "$n"); do query+="$field&"; done
            query=${query%&}
            ;;
    esac
    case "$extra" in
        *PARALLEL=*)
            n=${extra#*PARALLEL=} n=${n%% *}
            parallel "$what" "$n" "$want" "$method" "$path" "$query" "$body" "${extraenv[@]}"
            continue
            ;;
    esac
    if [ "$mode" = direct ]; then
        request "$what" "$method" "$path" "$query" "$body" "${extraenv[@]}"
        [ "$status" = "$want" ] || fail "$what: status $status, expected $want"
    else
        # A body shorter than its length keeps the server waiting for the rest.
        dropok=""
        case "$extra" in CONTENT_LENGTH=[0-9]*) [ "${extra#CONTENT_LENGTH=}" -le "${#body}" ] 2>/dev/null || dropok=1 ;; esac
        request_http "$what" "$method" "$path" "$query" "$body" "${extraenv[@]}"
        case "$mode:$what" in lighttpd:"a broken escape" | fastcgi:"a broken escape") want=200 ;; esac
        # busybox httpd tells no SERVER_ADDR: without Host the device's name is unknown.
        case "$mode:$what" in "busybox:no Host (HTTP/1.0): the address it reached") want=421 ;; esac
        # lighttpd refuses a malformed IPv6 Host itself, before the host sees it.
        case "$mode:$what:$status" in lighttpd:"an IPv6 literal"*:400 | fastcgi:"an IPv6 literal"*:400) want=400 ;; esac
        # The host's own refusals are its own, whatever the server.
        case "$want:$status:$extra" in
            4??:4??:*SESSION=* | 4??:4??:*CSRF=* | 42[19]:*) [ "$status" = "$want" ] || fail "$what: status $status, expected $want" ;;
            4??:4??:* | 4??:000:*) ;;
            *) [ "$status" = "$want" ] || fail "$what: status $status, expected $want" ;;
        esac
    fi
    [ "$status" != 429 ] || grep -qE '^Retry-After: [1-9][0-9]*$' "$tmp/out" || fail "$what: 429 without Retry-After"
    # While every unknown client waits, the answer names the whole hold, not its end.
    case "$what" in "failures of all: a new address waits") grep -qx 'Retry-After: 60' "$tmp/out" || fail "$what: $(grep Retry-After "$tmp/out")" ;; esac
    grep -v -e '^Date: ' -e '^Content-Length: ' -e '^Transfer-Encoding: ' "$tmp/out" >"$tmp/answer"
    case "$what" in "same answer as before: "*) cmp -s "$tmp/answer" "$tmp/previous" || fail "$what: answered otherwise: $(diff "$tmp/previous" "$tmp/answer" | head -5)" ;; esac
    mv "$tmp/answer" "$tmp/previous"
    if [ "$bad" != - ] && grep -qF -- "$bad" "$tmp/out"; then fail "$what: the answer holds '$bad'"; fi
    location=$(sed -n 's/^Location: //p' "$tmp/out")
    if [ "$status" = 303 ] && [ "$path" = /login.html ]; then
        # A login or logout: to the page asked for, else the start page.
        case "$location" in ./ | /settings.html\?lang=de | login.html) ;; *) fail "$what: Location '$location'" ;; esac
    elif [ "$status" = 303 ] && [ "$method" = GET ]; then
        case "$location" in login.html\?next=/*status.html | login.html\?next=/*settings.html) ;; *) fail "$what: Location '$location'" ;; esac
    elif [ "$status" = 303 ]; then
        case "$location" in settings.html | settings.html\?lang=[a-z][a-z]) ;; *) fail "$what: Location '$location'" ;; esac
        if [ "$mode" = direct ]; then
            request "$what (the page after saving)" GET /settings.html "${location#*\?}" -
        else
            want=200
            request_http "$what (the page after saving)" GET /settings.html "${location#*\?}" -
        fi
        [ "$status" = 200 ] || fail "$what: the page after saving answered $status"
        if [ "$bad" != - ] && grep -qF -- "$bad" "$tmp/out"; then fail "$what: the next page holds '$bad'"; fi
        cp "$tmp/pristine.db" "$db"
    elif [ "$(site_state "$db")" != "$(site_state "$tmp/pristine.db")" ]; then
        fail "$what: the configuration was changed"
        cp "$tmp/pristine.db" "$db"
    fi
done <<<"$rows"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "attacks ($mode): $(grep -c . <<<"$rows") requests, all refused or harmless"
