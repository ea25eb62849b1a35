#!/bin/bash
# SPDX-License-Identifier: MIT
# One zqfcgi worker behind lighttpd, on the example site's status page as
# the logged-in administrator sees it, in one run:
#   - user instructions per request (valgrind --tool=callgrind on the
#     worker) and system calls per request (strace on the worker), each the
#     difference of a run of 5 + --requests requests and one of 5, divided
#     by --requests, so the worker's start and first requests count nothing;
#   - then, side by side under wrk at one connection: requests per second
#     of lighttpd serving the page's bytes as a file, and of the page through
#     the worker, with the worker's CPU time per request (from /proc).
#
#   bench/http/worker.sh [--build DIR] [--fastcgi PROGRAM] [--requests N] [--seconds N]
#
# --fastcgi defaults to the build's zqfcgi-site; another build's one gives a
# before and after.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/release fcgi="" requests=100 seconds=5
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --fastcgi) fcgi=$2; shift 2 ;;
        --requests) requests=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "worker.sh: unknown argument '$1'" >&2; exit 64 ;;
    esac
done
case "$requests" in [1-9]|[1-9][0-9]|[1-9][0-9][0-9]) ;; *) echo "worker.sh: --requests takes 1 to 999" >&2; exit 64 ;; esac
case "$seconds" in [1-9]|[1-9][0-9]) ;; *) echo "worker.sh: --seconds takes 1 to 99" >&2; exit 64 ;; esac
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
for tool in "$lighttpd" wrk valgrind strace curl; do
    command -v "$tool" >/dev/null || { echo "worker.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 69; }
done
fcgi=$(realpath "${fcgi:-$build/tools/zqfcgi/zqfcgi-site}")
cgi=$build/tools/zqcgi/zqcgi-site
if [ ! -x "$fcgi" ] || [ ! -x "$cgi" ] || [ ! -d "$build/examples/site/www" ]; then
    echo "worker.sh: build first (cmake --build --preset release)" >&2
    exit 66
fi

tmp=$(mktemp -d)
pids=""
stop() {
    local p
    # A tracer ends when what it traces does.
    for p in $pids; do
        if [ "$(ps -o comm= -p "$p")" = strace ]; then
            pkill -P "$p" 2>/dev/null || true
        else
            kill "$p" 2>/dev/null || true
        fi
    done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
    pids=""
}
trap 'stop; rm -rf "$tmp"' EXIT
cp -a "$build/examples/site" "$tmp/site"
site=$tmp/site
mkdir -p "$tmp/static"
printf 'bench-password\n' | "$build/tools/zqconfigdb/zqconfigdb" passwd "$site/etc/config.db" admin
# A fresh session before each run: its last use is written once a minute,
# which no run then meets.
login() {
    local body='name=admin&password=bench-password'
    cookie=$(printf '%s' "$body" | env -i ZQCGI_SITE="$site" REQUEST_METHOD=POST PATH_INFO=/login.html \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} HTTP_HOST=localhost \
        HTTP_ORIGIN=http://localhost "$cgi" | sed -n 's/^Set-Cookie: \(zqsession=[0-9a-f]*\);.*/\1/p')
    # The page as zqcgi makes it, without its header lines (its form token
    # is the session's).
    env -i ZQCGI_SITE="$site" REQUEST_METHOD=GET PATH_INFO=/status.html HTTP_HOST=localhost HTTP_COOKIE="$cookie" \
        "$cgi" | sed '1,/^$/d' >"$tmp/static/status.html"
}
login

port=$((20000 + RANDOM % 40000))
# lighttpd on the next free port, passing /zqcgi/ to the worker's socket.
start_lighttpd() {
    # shellcheck disable=SC2016 # lighttpd's own $1
    cat >"$tmp/lighttpd.conf" <<CONF
server.modules = ("mod_rewrite", "mod_fastcgi")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$tmp/static"
server.errorlog = "$tmp/error.log"
url.rewrite-once = ("^/page/(.*)$" => "/zqcgi/\$1")
fastcgi.server = ("/zqcgi" => (("socket" => "$tmp/fcgi.socket", "check-local" => "disable")))
CONF
    "$lighttpd" -D -f "$tmp/lighttpd.conf" 2>>"$tmp/error.log" &
    pids="$pids $!"
}

# worker TOOL...: zqfcgi with one worker on its own socket, under TOOL.
worker() {
    rm -f "$tmp/fcgi.socket"
    env -i PATH="$PATH" ZQCGI_SITE="$site" ZQFCGI_WORKERS=1 ZQFCGI_SOCKET="$tmp/fcgi.socket" "$@" "$fcgi" \
        2>>"$tmp/worker.log" &
    pids="$pids $!"
    for _ in $(seq 400); do
        [ -S "$tmp/fcgi.socket" ] && return 0
        sleep 0.05
    done
    echo "worker.sh: zqfcgi did not start" >&2
    tail -n 5 "$tmp/worker.log" >&2
    exit 70
}

# fetch N: N logged-in requests of the status page, one after another.
fetch() {
    local ok=0
    for _ in $(seq "$1"); do
        curl -s -b "$cookie" -o "$tmp/got" "http://127.0.0.1:$port/page/status.html"
        cmp -s "$tmp/got" "$tmp/static/status.html" && ok=$((ok + 1))
    done
    [ "$ok" = "$1" ] || { echo "worker.sh: $(($1 - ok)) of $1 answers were not the page" >&2; exit 1; }
}

for _ in $(seq 10); do
    port=$((port + 1))
    start_lighttpd
    sleep 0.2
    if curl -s -o /dev/null "http://127.0.0.1:$port/status.html"; then
        stop
        break
    fi
    stop
done

# measure N TOOL: one run of N requests; the worker's figure is
# counted by the functions below from $tmp/out.N.*
measure() {
    local n=$1
    shift
    login
    start_lighttpd
    worker "$@"
    fetch "$n"
    stop
}

# The worker is the process that is not the parent: the one with the most.
instructions() { # N
    local f best=0 v
    for f in "$tmp"/cg."$1".*; do
        v=$(awk '/^summary:/ {print $2}' "$f")
        [ "${v:-0}" -le "$best" ] || best=$v
    done
    echo "$best"
}
syscalls() { # N
    local f best=0 v
    for f in "$tmp"/st."$1".*; do
        v=$(grep -cv -e '^+++' -e '^---' -e 'resumed>' "$f" || true)
        [ "$v" -le "$best" ] || best=$v
    done
    echo "$best"
}
for n in 5 $((requests + 5)); do
    measure "$n" valgrind -q --tool=callgrind --callgrind-out-file="$tmp/cg.$n.%p"
    measure "$n" strace -f -qq -ff -o "$tmp/st.$n"
done
long=$((requests + 5))
ir=$(( ($(instructions $long) - $(instructions 5)) / requests ))
sc=$(( ($(syscalls $long) - $(syscalls 5) + requests / 2) / requests ))
stop

# Side by side: the file and the worker, each for the same time.
login
start_lighttpd
worker
sleep 0.2
wpid=$(pgrep -P "$(echo "$pids" | awk '{print $NF}')" | head -n 1)
fetch 1
ticks() { awk '{print $14 + $15}' "/proc/$wpid/stat"; }
wrk -t1 -c1 -d"${seconds}s" "http://127.0.0.1:$port/status.html" >"$tmp/wrk.static"
before=$(ticks)
wrk -t1 -c1 -d"${seconds}s" -H "Cookie: $cookie" "http://127.0.0.1:$port/page/status.html" >"$tmp/wrk.page"
after=$(ticks)
bad=$(awk '/Non-2xx/ {print $NF}' "$tmp/wrk.page")
[ -z "$bad" ] || echo "worker.sh: answers that were no 200: $bad" >&2
rps() { awk '/^Requests\/sec/ {printf "%.0f", $2}' "$1"; }
count=$(awk '/requests in/ {print $1}' "$tmp/wrk.page")
cpu=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$count" 'BEGIN {printf "%.3f", t * 1000 / hz / n}')
static=$(rps "$tmp/wrk.static") page=$(rps "$tmp/wrk.page")

echo "| | status page through one zqfcgi worker | lighttpd serving its bytes as a file |"
echo "|---|---:|---:|"
echo "| user instructions per request (worker) | $ir | – |"
echo "| system calls per request (worker) | $sc | – |"
echo "| worker CPU ms per request | $cpu | – |"
echo "| requests/s, 1 connection | $page | $static |"
awk -v p="$page" -v s="$static" 'BEGIN {printf "| page rate of the file rate | 1/%.1f | |\n", s / p}'
