#!/bin/bash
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
cp "$db" "$tmp/pristine.db"
echo "zqsecret" >"$tmp/secret.html"
ln -s "$tmp/secret.html" "$site/www/abs.html"
ln -s ../etc/config.db "$site/www/config.html"
liblog=$site/var/log/vexlo_interpreter.log
: >"$liblog"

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

# request WHAT METHOD PATH QUERY BODY EXTRA...: runs zqcgi from the host's
# own page (Origin) unless EXTRA says otherwise; BODY "-" is none. Sets
# status, and leaves the answer in $tmp/out and the log in $tmp/err.
request() {
    local what=$1 method=$2 path=$3 query=$4 body=$5
    shift 5
    local -a env=(PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example REQUEST_METHOD="$method" PATH_INFO="$path"
        QUERY_STRING="$query" HTTP_HOST=device.example SERVER_NAME=device.example SERVER_PORT=80)
    [ "$method" != POST ] || env+=(HTTP_ORIGIN=http://device.example)
    if [ "$body" != - ]; then
        env+=(CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body})
    else
        body=""
    fi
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
    printf '%s\n' "$head" | grep -v '^$' | grep -vqE '^(Status|Location|Allow|Retry-After|Set-Cookie|X-Content-Type-Options|X-Frame-Options|Content-Security-Policy|Cross-Origin-Resource-Policy|Cache-Control|Referrer-Policy|Content-Type): [ -~]*$' &&
        fail "$what: a header line was added or broken: $(printf '%s' "$head" | od -c | head -n 5)"
    case "$head" in *"$common"*) ;; *) fail "$what: the common headers are missing" ;; esac
    # The operator's log: our own lines only, never the request's values.
    grep -qv '^zqcgi: ' "$tmp/err" && fail "$what: a log line not written by zqcgi: $(od -c "$tmp/err" | head -n 5)"
    grep -q 'zqmark' "$tmp/err" && fail "$what: the log quotes a request value"
    # The library's log: no line made by a request.
    tail -n +$((lines + 1)) "$liblog" | grep -q '^FORGED' && fail "$what: a forged line in the library's log"
    count_lines "$what" "$lines" "$query" "$body" "$tmp/err"
    grep -q 'zqsecret' "$tmp/out" && fail "$what: a file outside the template root was served"
    grep -q '<script>zqmark' "$tmp/out" && fail "$what: a script payload was written unescaped"
}

# count_lines WHAT LIBLINES QUERY BODY ERR: whatever a request carries, it
# adds one line at most to the operator's log, and to the library's two of
# the run plus one for each field name, however often it is repeated.
count_lines() {
    local names added
    names=$(printf '%s&%s' "$3" "${4#-}" | tr '&' '\n' | sed 's/=.*//' | grep . | sort -u | wc -l)
    added=$(($(wc -l <"$liblog") - $2))
    [ "$added" -le $((2 + names)) ] || fail "$1: $added lines in the library's log for $names field name(s)"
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

# request_http WHAT METHOD PATH QUERY BODY EXTRA...: the same over HTTP; the
# CGI variables of EXTRA become the request's header lines.
request_http() {
    local what=$1 method=$2 path=$3 query=$4 body=$5
    shift 5
    local -a curl=(curl -s -i --path-as-is --max-time 5 -o "$tmp/out" -w '%{http_code}')
    local originset="" v
    for v in "$@"; do
        case "$v" in
            HTTP_ORIGIN=*) originset=1; [ -z "${v#*=}" ] || curl+=(-H "Origin: ${v#*=}") ;;
            HTTP_REFERER=*) curl+=(-H "Referer: ${v#*=}") ;;
            HTTP_HOST=*) curl+=(-H "Host: ${v#*=}") ;;
            CONTENT_TYPE=*) curl+=(-H "Content-Type: ${v#*=}") ;;
            CONTENT_LENGTH=*) curl+=(-H "Content-Length: ${v#*=}") ;;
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
    case "$status" in
        [23]??) case "$head" in *"$common"*) ;; *) fail "$what: the common headers are missing" ;; esac ;;
    esac
    tail -n +$((loglines + 1)) "$serverlog" >"$tmp/err"
    grep -q '^FORGED' "$tmp/err" && fail "$what: a forged line in the server's log"
    grep -q 'zqmark' "$tmp/err" && fail "$what: the log quotes a request value"
    tail -n +$((lines + 1)) "$liblog" | grep -q '^FORGED' && fail "$what: a forged line in the library's log"
    count_lines "$what" "$lines" "$query" "$body" "$tmp/err"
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
200|GET|/status.html||-|HTTP_HOST=192.0.2.10:8080|-|an IPv4 address as the Host
200|GET|/status.html||-|HTTP_HOST=[fe80::1]:8080|-|an IPv6 address as the Host
200|GET|/status.html|lang=zz|-|-|-|lang without texts: the default language
200|POST|/settings.html|lang=zz|ssid=%20&channel=999&dns%5B1%5D=999.1.1.1|-|-|lang=zz checked like any language
EOF
)

while IFS='|' read -r want method path query body extra bad what; do
    [ -n "$want" ] || continue
    read -r -a extraenv <<<"${extra/#-/}"
    # N*FIELD: the field N times.
    case "$query" in [0-9]*\**) query=$(printf "${query#*\*}&%.0s" $(seq "${query%%\**}")) query=${query%&} ;; esac
    if [ "$mode" = direct ]; then
        request "$what" "$method" "$path" "$query" "$body" "${extraenv[@]}"
        [ "$status" = "$want" ] || fail "$what: status $status, expected $want"
    else
        # A body shorter than its length keeps the server waiting for the rest.
        dropok=""
        case "$extra" in CONTENT_LENGTH=[0-9]*) [ "${extra#CONTENT_LENGTH=}" -le "${#body}" ] 2>/dev/null || dropok=1 ;; esac
        request_http "$what" "$method" "$path" "$query" "$body" "${extraenv[@]}"
        case "$mode:$what" in lighttpd:"a broken escape" | fastcgi:"a broken escape") want=200 ;; esac
        case "$want:$status" in
            4??:4?? | 4??:000) ;;
            *) [ "$status" = "$want" ] || fail "$what: status $status, expected $want" ;;
        esac
    fi
    if [ "$bad" != - ] && grep -qF -- "$bad" "$tmp/out"; then fail "$what: the answer holds '$bad'"; fi
    if [ "$status" = 303 ]; then
        location=$(sed -n 's/^Location: //p' "$tmp/out")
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
    elif ! cmp -s "$db" "$tmp/pristine.db"; then
        fail "$what: the configuration was changed"
        cp "$tmp/pristine.db" "$db"
    fi
done <<<"$rows"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "attacks ($mode): $(grep -c . <<<"$rows") requests, all refused or harmless"
