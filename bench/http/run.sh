#!/bin/bash
# SPDX-License-Identifier: MIT
# The example site's status page over HTTP on 127.0.0.1, four ways:
#   static   lighttpd serving a file of the same bytes (the limit)
#   cgi      lighttpd running zqcgi per request (mod_cgi)
#   fastcgi  lighttpd with as many zqfcgi processes as connections
#   busybox  busybox httpd running zqcgi per request
# Load comes from wrk for a fixed time at each number of connections. Each
# server runs under `perf stat -e task-clock`, which counts the CPU time of
# the server and of every process it starts (also those it never waits
# for), so CPU per request covers server and page program together. The
# page program's own share comes from /proc: for zqcgi the times of the
# children lighttpd waited for, for zqfcgi its processes' times (busybox
# httpd does not wait for its children, so it has none).
#
#   bench/http/run.sh [--build DIR] [--seconds N] [--connections "1 4 16"]
#                     [--cgi PROGRAM] [--fastcgi PROGRAM] [--ways "static cgi fastcgi busybox"]
#
# --cgi and --fastcgi default to the site builds of zqcgi and zqfcgi in the
# build directory; --cgi names another build's zqcgi-site to compare with.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/release seconds=5 connections="1 4 16" cgi="" fcgi="" ways="static cgi fastcgi busybox"
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --connections) connections=$2; shift 2 ;;
        --cgi) cgi=$2; shift 2 ;;
        --fastcgi) fcgi=$2; shift 2 ;;
        --ways) ways=$2; shift 2 ;;
        -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown argument '$1'" >&2; exit 64 ;;
    esac
done
case "$seconds" in [1-9]|[1-9][0-9]) ;; *) echo "run.sh: --seconds takes 1 to 99" >&2; exit 64 ;; esac
for c in $connections; do
    case "$c" in [1-9]|[1-9][0-9]) ;; *) echo "run.sh: connections from 1 to 99" >&2; exit 64 ;; esac
done
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
for tool in "$lighttpd" wrk perf busybox curl; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 69; }
done
cgi=$(realpath "${cgi:-$build/tools/zqcgi/zqcgi-site}")
fcgi=$(realpath "${fcgi:-$build/tools/zqfcgi/zqfcgi-site}")
if [ ! -x "$cgi" ] || [ ! -x "$fcgi" ] || [ ! -d "$build/examples/site/www" ]; then
    echo "run.sh: build first (cmake --build --preset release)" >&2
    exit 66
fi

tmp=$(mktemp -d)
server=""
# Ends the server (perf's child); perf then writes its count and exits.
stop() {
    if [ -n "$server" ]; then
        local child
        child=$(ps -o pid= --ppid "$server" || true)
        # shellcheck disable=SC2086 # one or more process ids
        [ -z "$child" ] || kill $child 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        server=""
    fi
}
trap 'stop; rm -rf "$tmp"' EXIT
cp -a "$build/examples/site" "$tmp/site"
site=$tmp/site
mkdir -p "$tmp/static" "$tmp/docroot/cgi-bin"
ln -s "$cgi" "$tmp/docroot/cgi-bin/zqcgi"
ln -s "$cgi" "$tmp/static/zqcgi"
# Every request in one session, as the administrator's browser asks.
printf 'bench-password\n' | "$build/tools/zqconfigdb/zqconfigdb" passwd "$site/etc/config.db" admin
body='name=admin&password=bench-password'
cookie=$(printf '%s' "$body" | env -i ZQCGI_SITE="$site" REQUEST_METHOD=POST PATH_INFO=/login.html \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} HTTP_HOST=localhost \
    HTTP_ORIGIN=http://localhost "$cgi" | sed -n 's/^Set-Cookie: \(zqsession=[0-9a-f]*\);.*/\1/p')
# The page as zqcgi makes it, without its header lines.
env -i ZQCGI_SITE="$site" REQUEST_METHOD=GET PATH_INFO=/status.html HTTP_HOST=localhost HTTP_COOKIE="$cookie" "$cgi" |
    sed '1,/^$/d' >"$tmp/static/status.html"

port=$((20000 + RANDOM % 40000))
config() { # WAY CONNECTIONS
    local handler="" rewrite=""
    # shellcheck disable=SC2016 # lighttpd's own $1
    [ "$1" = static ] || rewrite='url.rewrite-once = ("^/(.*)$" => "/zqcgi/$1")'

    case "$1" in
        cgi) handler='server.modules += ("mod_cgi")
cgi.assign = ("/zqcgi" => "")' ;;
        fastcgi) handler="server.modules += (\"mod_fastcgi\")
fastcgi.server = (\"/zqcgi\" => ((\"socket\" => \"$tmp/fcgi.socket\", \"bin-path\" => \"$fcgi\",
    \"bin-environment\" => (\"ZQCGI_SITE\" => \"$site\"), \"max-procs\" => $2, \"check-local\" => \"disable\")))" ;;
    esac
    cat >"$tmp/lighttpd.conf" <<CONF
server.modules = ("mod_setenv", "mod_rewrite")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$tmp/static"
server.errorlog = "$tmp/error.log"
server.max-connections = 256
setenv.add-environment = ("ZQCGI_SITE" => "$site")
$rewrite
$handler
CONF
}

# start WAY CONNECTIONS: the server in the foreground under perf stat, on
# the next port that is free.
start() {
    for _ in $(seq 10); do
        port=$((port + 1))
        if [ "$1" = busybox ]; then
            ZQCGI_SITE=$site perf stat -x, -e task-clock -o "$tmp/perf" -- \
                busybox httpd -f -p "127.0.0.1:$port" -h "$tmp/docroot" 2>>"$tmp/error.log" &
            url=http://127.0.0.1:$port/cgi-bin/zqcgi/status.html
        else
            config "$1" "$2"
            perf stat -x, -e task-clock -o "$tmp/perf" -- "$lighttpd" -D -f "$tmp/lighttpd.conf" 2>>"$tmp/error.log" &
            url=http://127.0.0.1:$port/status.html
        fi
        server=$!
        for _ in $(seq 100); do
            curl -s -o /dev/null "$url" && return 0
            kill -0 "$server" 2>/dev/null || break
            sleep 0.05
        done
        stop
    done
    echo "run.sh: the $1 server did not start" >&2
    tail -n 5 "$tmp/error.log" >&2
    exit 70
}

# wrk's latency figures in ms.
ms() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'; }

# program_ticks WAY: clock ticks of the page program so far ("" for none).
program_ticks() {
    local lighttpd
    lighttpd=$(ps -o pid= --ppid "$server" | tr -d ' ')
    case "$1" in
        cgi) awk '{print $16 + $17}' "/proc/$lighttpd/stat" ;;
        fastcgi)
            local p t=0
            for p in $(ps -o pid= --ppid "$lighttpd"); do
                t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat")))
            done
            echo "$t"
            ;;
    esac
}

echo "| way | connections | requests/s | median ms | p99 ms | CPU ms per request | of it the page program |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for c in $connections; do
    for way in $ways; do
        start "$way" "$c"
        # Every way answers with the same page.
        curl -s -b "$cookie" "$url" >"$tmp/got"
        cmp -s "$tmp/got" "$tmp/static/status.html" || { echo "run.sh: $way returns another page" >&2; diff "$tmp/got" "$tmp/static/status.html" | head >&2; exit 1; }
        # Warm-up: every zqfcgi process started and past its first request.
        wrk -t1 -c"$c" -d1s -H "Cookie: $cookie" "$url" >"$tmp/warm"
        threads=$c
        [ "$threads" -le 4 ] || threads=4
        wrk -t"$threads" -c"$c" -d"${seconds}s" --latency -H "Cookie: $cookie" "$url" >"$tmp/wrk"
        ticks=$(program_ticks "$way")
        stop
        bad=$(awk '/Non-2xx/ {print $NF}' "$tmp/warm" "$tmp/wrk")
        [ -z "$bad" ] || echo "run.sh: $way, $c connections: answers that were no 200: $bad" >&2
        rps=$(awk '/^Requests\/sec/ {printf "%.0f", $2}' "$tmp/wrk")
        p50=$(ms "$(awk '$1 == "50%" {print $2}' "$tmp/wrk")")
        p99=$(ms "$(awk '$1 == "99%" {print $2}' "$tmp/wrk")")
        # The task clock covers the check, the warm-up and the run.
        requests=$(awk '/requests in/ {n += $1} END {print n + 1}' "$tmp/warm" "$tmp/wrk")
        cpu=$(awk -F, -v n="$requests" '$3 ~ /^task-clock/ {printf "%.3f", $1 / n; exit}' "$tmp/perf")
        own="–"
        [ -z "$ticks" ] || own=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v n="$requests" 'BEGIN {printf "%.3f", t * 1000 / hz / n}')
        echo "| $way | $c | $rps | $p50 | $p99 | $cpu | $own |"
    done
done
