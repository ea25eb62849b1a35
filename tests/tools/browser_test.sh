#!/bin/bash
# The served example site in a headless browser: the status page's script,
# fed by the printjs values of status.js, must have filled in the summary
# line in the page's language, and the settings form, submitted, must be
# saved and lead to the page that shows the saved values. The site is a
# scratch copy, so the build's database stays as it is. Skipped (status 77)
# only where no Chromium is installed; scripts/install-deps.sh installs it
# wherever the distribution has it.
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
cleanup() {
    "$ZQ_SOURCE_DIR/tools/preview" --stop "$state"
    rm -rf "$tmp"
}
trap cleanup EXIT
cp -a "$ZQ_SITE" "$tmp/site"
# The settings page with a script that fills in the form and submits it,
# as a user would; the site's own script, as the pages' policy allows.
cat >"$tmp/site/www/submit.html" <<'EOF'
<?include "www/settings.html"?>
<script src="submit.js"></script>
EOF
cat >"$tmp/site/www/submit.js" <<'EOF'
window.addEventListener('load', function () {
  var form = document.forms[0];
  form.elements['ssid'].value = 'Lab "North" <2>';
  form.elements['channel'].value = '11';
  form.elements['dns[2]'].value = '10.9.8.7';
  form.submit();
});
EOF

url=$("$ZQ_SOURCE_DIR/tools/preview" --cgi "$ZQCGI" --site "$tmp/site" --state "$state" --background 2>"$tmp/preview.err")
if [ $? -ne 0 ] || [ -z "$url" ]; then
    echo "FAIL: the preview did not start:"
    cat "$tmp/preview.err"
    exit 1
fi

failures=0
# dom PAGE-URL [OPTION]: the page's document after its scripts ran, in a
# fresh profile, with nothing fetched but the page itself.
dom() {
    rm -rf "$tmp/profile"
    timeout 90 "$browser" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage \
        --user-data-dir="$tmp/profile" --no-first-run --no-default-browser-check \
        --disable-background-networking --disable-component-update --disable-sync \
        --disable-default-apps --disable-extensions --metrics-recording-only \
        ${2:+"$2"} --dump-dom "$1" 2>"$tmp/browser.err"
}
while IFS='|' read -r query want; do
    got=$(dom "${url}status.html$query")
    line=$(printf '%s\n' "$got" | grep 'id="summary"')
    case "$line" in
        *'class="filled"'*">$want</p>"*) ;;
        *)
            echo "FAIL: status.html$query: summary line is '$line', expected the text '$want'"
            [ -n "$got" ] || tail -n 20 "$tmp/browser.err"
            failures=$((failures + 1))
            ;;
    esac
done <<'EOF'
|ap-lab-1 (Lab "North" &lt;2nd floor&gt;): 3 of 4 interfaces up
?lang=de|ap-lab-1 (Lab "North" &lt;2nd floor&gt;): 3 von 4 Schnittstellen aktiv
EOF

# Submitting the form: POST, the redirect, then the page from the server
# again, in the language of the form. The virtual time lets the
# navigations finish before the document is taken.
got=$(dom "${url}submit.html?lang=de" --virtual-time-budget=10000)
case "$got" in
    *submit.js*) echo "FAIL: the form was not submitted, or the redirect not followed"; failures=$((failures + 1)) ;;
    *'<html lang="de">'*'Netzwerkname <input name="ssid" value="Lab &quot;North&quot; &lt;2&gt;">'*'<option value="11" selected="">'*'name="dns[1]" value="192.0.2.53"'*'name="dns[2]" value="10.9.8.7"'*) ;;
    *)
        echo "FAIL: the page after saving does not show the saved values:"
        printf '%s\n' "$got" | grep -E '<html|input|selected|error' || tail -n 20 "$tmp/browser.err"
        failures=$((failures + 1))
        ;;
esac
grep -q "^zqcgi: 403" "$state/cgi.log" && { echo "FAIL: the browser's POST was refused"; failures=$((failures + 1)); }

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "browser: the status page's script ran, the settings form was saved"
