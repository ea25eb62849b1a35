#!/bin/bash
# The served status page in a headless browser: its script, fed by the
# printjs values of status.js, must have filled in the summary line in the
# page's language. Skipped (status 77) only where no Chromium is installed;
# scripts/install-deps.sh installs it wherever the distribution has it.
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

url=$("$ZQ_SOURCE_DIR/tools/preview" --cgi "$ZQCGI" --site "$ZQ_SITE" --state "$state" --background 2>"$tmp/preview.err")
if [ $? -ne 0 ] || [ -z "$url" ]; then
    echo "FAIL: the preview did not start:"
    cat "$tmp/preview.err"
    exit 1
fi

failures=0
# dom PAGE-URL: the page's document after its scripts ran, in a fresh
# profile, with nothing fetched but the page itself.
dom() {
    rm -rf "$tmp/profile"
    timeout 90 "$browser" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage \
        --user-data-dir="$tmp/profile" --no-first-run --no-default-browser-check \
        --disable-background-networking --disable-component-update --disable-sync \
        --disable-default-apps --disable-extensions --metrics-recording-only \
        --dump-dom "$1" 2>"$tmp/browser.err"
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

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "browser: the status page's script ran"
