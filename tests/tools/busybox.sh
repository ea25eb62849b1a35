# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tests: busybox httpd serving a site through a CGI on a free
# loopback port. busybox httpd runs what lies in cgi-bin/ as a CGI, with the
# rest of the path as its PATH_INFO.
#
# start_busybox SITE CGI DIR: starts it with its files in DIR (created);
# sets busybox_pid, busybox_url (the CGI's address, ending in "/") and
# busybox_log (the server's and the CGI's standard error). Returns 1 when
# busybox is missing or does not start.
start_busybox() {
    local site=$1 cgi=$2 dir=$3 busybox port
    busybox=$(command -v busybox || true)
    if [ -z "$busybox" ]; then
        echo "busybox is not installed (scripts/install-deps.sh installs it)" >&2
        return 1
    fi
    mkdir -p "$dir/docroot/cgi-bin"
    ln -sfn "$(realpath "$cgi")" "$dir/docroot/cgi-bin/zqcgi"
    busybox_log=$dir/busybox.log
    busybox_pid=""
    # A taken port makes it exit at once; try others.
    for _ in $(seq 20); do
        port=$((20000 + RANDOM % 40000))
        ZQCGI_SITE=$site "$busybox" httpd -f -p "127.0.0.1:$port" -h "$dir/docroot" 2>>"$busybox_log" &
        busybox_pid=$!
        for _ in $(seq 40); do
            curl -s -o /dev/null "http://127.0.0.1:$port/" && break
            kill -0 "$busybox_pid" 2>/dev/null || break
            sleep 0.05
        done
        if kill -0 "$busybox_pid" 2>/dev/null; then
            # shellcheck disable=SC2034 # read by the test that sourced this
            busybox_url=http://127.0.0.1:$port/cgi-bin/zqcgi/
            return 0
        fi
        busybox_pid=""
    done
    echo "busybox httpd did not start: $(tail -n 3 "$busybox_log")" >&2
    return 1
}

# stop_busybox: ends the server started last.
stop_busybox() {
    [ -z "${busybox_pid:-}" ] || kill "$busybox_pid" 2>/dev/null
    busybox_pid=""
}
