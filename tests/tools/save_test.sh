#!/bin/bash
# SPDX-License-Identifier: MIT
# A save killed at any moment: zqcgi saves the settings form of a scratch
# copy of the example site and is killed with SIGKILL after a random delay,
# 200 times. After each kill the database must pass the integrity check
# and hold either all the old values or all the new ones.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQ_SITE:?}"
if ! command -v sqlite3 >/dev/null; then
    echo "FAIL: no sqlite3 shell (scripts/install-deps.sh installs it)"
    exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -a "$ZQ_SITE" "$tmp/site"
site=$tmp/site
db=$site/etc/config.db
# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"
add_account "$db" && cgi_login "$site" || { echo "FAIL: no login"; exit 1; }

values() {
    sqlite3 "$db" "SELECT group_concat(value, ' ') FROM
        (SELECT value FROM wifi WHERE key IN ('ssid', 'channel', 'dns1', 'dns2') ORDER BY key)"
}
# The two states, as values() shows them (channel, dns1, dns2, ssid).
state_a=$(values)
body_a="ssid=Example-Guest&channel=6&dns%5B1%5D=192.0.2.53&dns%5B2%5D=198.51.100.53"
state_b="11 10.0.0.1 10.0.0.2 Saved-Net"
body_b="ssid=Saved-Net&channel=11&dns%5B1%5D=10.0.0.1&dns%5B2%5D=10.0.0.2"

# start BODY: runs the save in the background; its process id in pid.
start() {
    printf 'csrf=%s&%s' "$csrf" "$1" >"$tmp/body"
    env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost REQUEST_METHOD=POST PATH_INFO=/settings.html \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=$(wc -c <"$tmp/body") HTTP_COOKIE="zqsession=$session" \
        HTTP_HOST=device.example HTTP_ORIGIN=http://device.example \
        "$ZQCGI" <"$tmp/body" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# How long a whole save takes; the kills fall anywhere in 1.5 times that.
t0=$(date +%s%N)
start "$body_b"
wait "$pid"
t1=$(date +%s%N)
grep -q '^Status: 303' "$tmp/out" || fail "the save was not answered with 303: $(head -n 1 "$tmp/out") $(cat "$tmp/err")"
[ "$(values)" = "$state_b" ] || fail "the save did not store the new values: $(values)"
span=$(((t1 - t0) / 1000 * 3 / 2))
[ "$span" -gt 0 ] || span=1000

# A pipe nobody writes to: read -t on it waits without starting a process.
mkfifo "$tmp/idle"
exec 9<>"$tmp/idle"
old=0 new=0 journals=0
for try in $(seq 200); do
    if [ "$(values)" = "$state_a" ]; then body=$body_b before=$state_a after=$state_b
    else body=$body_a before=$state_b after=$state_a; fi
    us=$(((RANDOM * 32768 + RANDOM) % span))
    start "$body"
    read -r -t "$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))" -u 9
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ -e "$db-journal" ] && journals=$((journals + 1))
    check=$(sqlite3 "$db" "PRAGMA integrity_check" 2>&1)
    [ "$check" = ok ] || fail "try $try (killed after $us us): integrity check says '$check'"
    now=$(values)
    if [ "$now" = "$before" ]; then old=$((old + 1))
    elif [ "$now" = "$after" ]; then new=$((new + 1))
    else fail "try $try (killed after $us us): a mix of old and new values: '$now'"; fi
done
exec 9>&-
# Kills before and after the commit both happened, or the test proved little.
[ $old -gt 0 ] && [ $new -gt 0 ] || fail "every kill fell on the same side of the commit ($old old, $new new)"
# The site still works after the last kill.
env -i PATH="$PATH" ZQCGI_SITE="$site" ZQCGI_HOSTNAMES=device.example,localhost SERVER_NAME=localhost REQUEST_METHOD=GET PATH_INFO=/settings.html \
    HTTP_COOKIE="zqsession=$session" "$ZQCGI" >"$tmp/out" 2>"$tmp/err"
grep -q "name=\"ssid\" value=\"${now##* }\"" "$tmp/out" || fail "the page after the kills does not show the network name: $(cat "$tmp/err")"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "save: 200 kills within $span us: $old left the old values, $new the new ones, $journals left a journal to roll back"
