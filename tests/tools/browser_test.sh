#!/bin/bash
# SPDX-License-Identifier: MIT
# The served example site in a headless browser, as its user would use it:
# log in, save the settings form and find the saved values on the next
# page, read the status page, whose script (fed by the printjs values of
# status.js) fills in the summary line in the page's language, and log out.
# Between the save and the logout a page of another site, in the same
# browser, tries to read the status page and to save the settings. The site
# is a scratch copy; a script of its own, loaded by every page as the
# pages' policy allows, plays the user. Skipped (status 77) only where no
# Chromium is installed; scripts/install-deps.sh installs it wherever the
# distribution has it.
set -u
export LC_ALL=C
: "${ZQCGI:?}" "${ZQ_SITE:?}" "${ZQ_SOURCE_DIR:?}"
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "SKIPPED: no chromium on this machine (scripts/install-deps.sh installs it where the distribution has it)"
    exit 77
fi
tmp=$(mktemp -d)
state=$tmp/server
other_pid="" browser_pid=""
cleanup() {
    "$ZQ_SOURCE_DIR/tools/preview" --stop "$state"
    [ -z "$other_pid" ] || kill "$other_pid" 2>/dev/null
    [ -z "$browser_pid" ] || kill "$browser_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
cp -a "$ZQ_SITE" "$tmp/site"
site=$tmp/site
# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"
printf '%s\n' "$test_password" >"$tmp/password"
url=$("$ZQ_SOURCE_DIR/tools/preview" --cgi "$ZQCGI" --in-place --site "$site" --state "$state" --background \
    --password-file "$tmp/password" 2>"$tmp/preview.err")
if [ $? -ne 0 ] || [ -z "$url" ]; then
    echo "FAIL: the preview did not start:"
    cat "$tmp/preview.err"
    exit 1
fi

# until COMMAND...: polls COMMAND until it succeeds or the deadline passes;
# a loaded machine makes everything slower, so the test waits for what it
# checks instead of for a fixed time.
deadline=$((SECONDS + 150))
until_done() {
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# The other site: a static page on another port of another name. Its
# request log also receives the user's report at the end.
mkdir "$tmp/other"
other_port=""
for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$tmp/other" >/dev/null 2>"$tmp/other.log" &
    other_pid=$!
    answers() { curl -s -o /dev/null "http://127.0.0.1:$port/" || ! kill -0 "$other_pid" 2>/dev/null; }
    until_done answers
    if kill -0 "$other_pid" 2>/dev/null && curl -s -o /dev/null "http://127.0.0.1:$port/"; then other_port=$port; break; fi
    kill "$other_pid" 2>/dev/null
    other_pid=""
done
[ -n "$other_port" ] || { echo "FAIL: no server for the other site"; exit 1; }
cat >"$tmp/other/evil.html" <<EOF
<!DOCTYPE html>
<html><body>
<script>
// Read the status page, then post the settings as a form would.
function back(result) { location.href = '${url}status.html#' + result; }
fetch('${url}status.html', { credentials: 'include' })
  .then(function (r) { return r.text(); })
  .then(function (t) { return 'read ' + t.length; }, function () { return 'blocked'; })
  .then(function (result) {
    var form = new URLSearchParams({ ssid: 'Evil', 'dns[1]': '6.6.6.6' });
    fetch('${url}settings.html', { method: 'POST', mode: 'no-cors', credentials: 'include', body: form })
      .then(function () { back(result); }, function () { back(result); });
  });
</script>
</body></html>
EOF

# The user, step by step; what it saw goes into the log, which the last
# page shows.
cat >"$site/www/user.js" <<EOF
(function () {
  var step = sessionStorage.getItem('step') || 'login';
  var page = location.pathname;
  function next(s) { sessionStorage.setItem('step', s); }
  function log(t) { sessionStorage.setItem('log', (sessionStorage.getItem('log') || '') + t + '\n'); }
  function summary() { return document.getElementById('summary').textContent; }
  if (step === 'login' && page === '/login.html') {
    next('save');
    var login = document.forms[0];
    login.elements['name'].value = 'admin';
    login.elements['password'].value = '$test_password';
    login.elements['next'].value = '/settings.html?lang=de';
    login.submit();
  } else if (step === 'save' && page === '/settings.html') {
    next('saved');
    var form = document.querySelector('form[action="settings.html"]');
    form.elements['ssid'].value = 'Lab "North" <2>';
    form.elements['channel'].value = '11';
    form.elements['dns[2]'].value = '10.9.8.7';
    form.submit();
  } else if (step === 'saved' && page === '/settings.html') {
    var shown = document.querySelector('form[action="settings.html"]').elements;
    log('saved ' + document.documentElement.lang + ' ' + shown['ssid'].value + ' ' + shown['channel'].value +
        ' ' + shown['dns[1]'].value + ' ' + shown['dns[2]'].value);
    next('other');
    location.href = 'http://localhost:$other_port/evil.html';
  } else if (step === 'other') {
    // Back from the other site, whose navigation came without the cookie.
    log('other site: ' + decodeURIComponent(location.hash.slice(1)));
    next('status');
    location.href = '/status.html';
  } else if (step === 'status' && page === '/status.html') {
    log(summary());
    next('status.de');
    location.href = '/status.html?lang=de';
  } else if (step === 'status.de' && page === '/status.html') {
    log(summary());
    next('out');
    document.querySelector('nav form').submit();
  } else if (step === 'out' && page === '/login.html') {
    log('logged out');
    next('done');
    location.href = 'http://localhost:$other_port/report?' + encodeURIComponent(sessionStorage.getItem('log'));
  } else if (step !== 'done') {
    log('lost at ' + step + ' on ' + page);
    next('out');
    document.querySelector('nav form') ? document.querySelector('nav form').submit() : location.href = '/login.html';
  }
})();
EOF
sqlite3 "$site/etc/config.db" "INSERT INTO zq_public VALUES ('user.js')"
sed -i 's|</body>|<script src="user.js"></script>\n</body>|' "$site/www/inc/footer.html" "$site/www/login.html"

want='saved de Lab "North" <2> 11 192.0.2.53 10.9.8.7
other site: blocked
ap-lab-1 (Lab "North" <2nd floor>): 3 of 4 interfaces up
ap-lab-1 (Lab "North" <2nd floor>): 3 von 4 Schnittstellen aktiv
logged out'
# The browser runs until the user's report reaches the other site's log
# (or the deadline passes), then it is ended.
rm -rf "$tmp/profile"
"$browser" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage \
    --user-data-dir="$tmp/profile" --no-first-run --no-default-browser-check \
    --disable-background-networking --disable-component-update --disable-sync \
    --disable-default-apps --disable-extensions --metrics-recording-only \
    --enable-logging=stderr "${url}login.html" >/dev/null 2>"$tmp/browser.err" &
browser_pid=$!
reported() { grep -q '"GET /report?' "$tmp/other.log" || ! kill -0 "$browser_pid" 2>/dev/null; }
until_done reported
kill "$browser_pid" 2>/dev/null
wait "$browser_pid" 2>/dev/null
log=$(sed -n 's/.*"GET \/report?\([^ ]*\) HTTP.*/\1/p' "$tmp/other.log" | head -n 1 |
    python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.stdin.read().strip()), end="")' | sed '/^$/d')
failures=0
if [ "$log" != "$want" ]; then
    echo "FAIL: the browser's way through the site:"
    printf '%s\n' "$log"
    [ -n "$log" ] || { echo "(no report within the deadline)"; tail -n 20 "$tmp/browser.err"; }
    failures=$((failures + 1))
fi
# The site's pages keep to their policy: nothing of them was blocked.
grep -i "Content Security Policy" "$tmp/browser.err" | grep -v "frame-ancestors" | grep -q . &&
    { echo "FAIL: a page broke its policy: $(grep -i "Content Security Policy" "$tmp/browser.err" | head -n 3)"; failures=$((failures + 1)); }
ssid=$(sqlite3 "$site/etc/config.db" "SELECT value FROM wifi WHERE key = 'ssid'")
[ "$ssid" = 'Lab "North" <2>' ] || { echo "FAIL: the network name is '$ssid'"; failures=$((failures + 1)); }
left=$(sqlite3 "$site/etc/config.db" "SELECT count(*) FROM zq_session")
[ "$left" = 0 ] || { echo "FAIL: $left session(s) left after the logout"; failures=$((failures + 1)); }
grep -q "^zqcgi: 403 Forbidden: POST without its session" "$state/cgi.log" ||
    grep -q "^zqcgi: 403 Forbidden: POST from another site" "$state/cgi.log" ||
    { echo "FAIL: the other site's POST did not reach the host"; failures=$((failures + 1)); }

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "browser: logged in, saved, read the status page, logged out; the other site read and saved nothing"
