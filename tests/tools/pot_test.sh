#!/bin/bash
# SPDX-License-Identifier: MIT
# The translation workflow with gettext's own programs: the template that
# zqtextdb extract writes for the example site merges into each of the
# site's .po files without a new, fuzzy or obsolete entry, msgfmt -c accepts
# the result; then a new language from start to a served page.
set -eu
for program in msgmerge msgfmt msgattrib msginit; do
    command -v "$program" >/dev/null || { echo "FAIL: $program is missing (Debian: gettext)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$ZQTEXTDB" extract --site "$ZQ_SOURCE_DIR/examples/site" -o "$work/site.pot"
grep -q '^"Content-Type: text/plain; charset=UTF-8\\n"$' "$work/site.pot" || fail "the template is not UTF-8"
grep -q '^#: www/inc/header.html:3$' "$work/site.pot" || fail "no reference to the header's lang.code"
msgfmt -c -o /dev/null "$work/site.pot" 2>"$work/pot.err" || fail "msgfmt -c refuses the template"
[ ! -s "$work/pot.err" ] || fail "msgfmt -c warns about the template: $(cat "$work/pot.err")"
# "-o -" is standard output, the same template.
(cd "$work" && "$ZQTEXTDB" extract --site "$ZQ_SOURCE_DIR/examples/site" -o - >stdout.pot) || fail "extract -o -"
cmp -s "$work/site.pot" "$work/stdout.pot" || fail "extract -o - wrote another template"
[ ! -e "$work/-" ] || fail "extract -o - wrote a file named '-'"

msgids() { grep '^msgid ' "$1" | sort; }
for po in "$ZQ_SOURCE_DIR"/examples/site/texts/*.po; do
    name=$(basename "$po")
    msgmerge --quiet --no-fuzzy-matching "$po" "$work/site.pot" -o "$work/$name"
    grep -q '^#~' "$work/$name" && fail "$name: obsolete entries after the merge"
    [ -z "$(msgattrib --untranslated "$work/$name")" ] || fail "$name: new entries after the merge"
    [ -z "$(msgattrib --only-fuzzy "$work/$name")" ] || fail "$name: fuzzy entries after the merge"
    diff <(msgids "$po") <(msgids "$work/$name") || fail "$name: other keys after the merge"
    msgfmt -c -o /dev/null "$work/$name" || fail "$name: msgfmt -c refuses the merged file"
done

# The translator's way, as docs/translating.md walks it, on a copy of the
# source site: a French catalogue from the template, a template change
# merged into it, the form errors and the language link, and the French
# page through the preview, which builds the source site.
cp -a "$ZQ_SOURCE_DIR/examples/site" "$work/site"
grep -qxF '#. en: Device status' "$work/site.pot" || fail "the template lacks the English text of status.title"
# msginit asks nothing with --no-translator (no terminal, no network here).
(cd "$work/site" && msginit --no-translator --locale=fr_FR.UTF-8 --input=../site.pot --output-file=texts/fr.po \
    </dev/null 2>"$work/msginit.err") || fail "msginit: $(cat "$work/msginit.err")"
fr=$work/site/texts/fr.po
grep -q '^"Language: fr' "$fr" || fail "msginit made no French catalogue"
diff <(msgids "$work/site.pot") <(msgids "$fr") || fail "msginit changed the keys"
grep -qxF '#. en: Device status' "$fr" || fail "msginit dropped the English texts"
# translate FILE: fills every empty msgstr from the English comment above
# it, as "[fr] text", lang.code with "fr" and status.title in French.
translate() {
    python3 - "$1" <<'PY'
import sys
path = sys.argv[1]
out, english, key = [], [], None
def quote(t):
    return '"' + t.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n') + '"'
for line in open(path, encoding="utf-8").read().split("\n"):
    if line.startswith("#. en: "):
        english = [line[7:]]
    elif line.startswith("#.     ") and english:
        english.append(line[7:])
    elif line.startswith('msgid "'):
        key = line[7:-1]
    elif line == 'msgstr ""' and key:
        text = {"lang.code": "fr", "status.title": "État de l'appareil"}.get(key, "[fr] " + "\n".join(english))
        line = "msgstr " + quote(text)
        english, key = [], None
    out.append(line)
open(path, "w", encoding="utf-8").write("\n".join(out))
PY
}
translate "$fr" || fail "translating fr.po"
# A new text on a page: extracted again and merged, it comes without a
# guess of another key's text, with its English beside it.
sed -i 's|<h1>{?status.title?}</h1>|<h1>{?status.title?}</h1>\n<p>{?status.note?}</p>|' "$work/site/www/status.html"
printf '\nmsgid "status.note"\nmsgstr "Read-only view"\n' >>"$work/site/texts/en.po"
"$ZQTEXTDB" extract --site "$work/site" -o "$work/site2.pot" || fail "extract after the change"
msgmerge --quiet --no-fuzzy-matching --update --backup=none "$fr" "$work/site2.pot" || fail "msgmerge"
[ -z "$(msgattrib --only-fuzzy "$fr")" ] || fail "fuzzy entries after the merge: $(msgattrib --only-fuzzy "$fr")"
msgattrib --untranslated "$fr" | grep -qxF '#. en: Read-only view' || fail "the new key came without its English text"
translate "$fr"
msgfmt -c -o /dev/null "$fr" 2>"$work/msgfmt.err" || fail "msgfmt -c: $(cat "$work/msgfmt.err")"
"$ZQTEXTDB" build "$fr" -o "$work/fr.db" || fail "zqtextdb build fr.po"
[ "$("$ZQTEXTDB" get "$work/fr.db" status.note)" = "[fr] Read-only view" ] || fail "fr.db: $("$ZQTEXTDB" dump "$work/fr.db")"
# The form errors are rows of config.sql's message table.
sed -i "s|^    ('dns.address', 'de', \(.*\));$|    ('dns.address', 'de', \1),\n    ('ssid.empty', 'fr', 'Le nom du réseau ne doit pas être vide.');|" \
    "$work/site/config.sql"
grep -q "'ssid.empty', 'fr'" "$work/site/config.sql" || fail "the French message row was not added"

: "${ZQCGI:?}"
# shellcheck source=tests/tools/login.sh
. "$(dirname "$0")/login.sh"
printf '%s\n' "$test_password" >"$work/password"
# The page named as the site's own path prints that page's address.
page=$(cd "$work" && "$ZQ_SOURCE_DIR/tools/preview" --cgi "$ZQCGI" --site site --state "$work/server" --background \
    --password-file "$work/password" www/status.html 2>"$work/preview.err") ||
    fail "the preview did not start: $(cat "$work/preview.err")"
trap '"$ZQ_SOURCE_DIR/tools/preview" --stop "$work/server"; rm -rf "$work"' EXIT
url=${page%status.html}
case "$page" in http://127.0.0.1:*/status.html) ;; *) fail "the preview printed '$page' for www/status.html" ;; esac
http_login "$url" "${url%/}" || fail "no login through the preview"
curl -s -b "zqsession=$session" "${url}status.html?lang=fr" >"$work/status.fr.html"
for want in '<html lang="fr">' "<h1>État de l'appareil</h1>" '<p>[fr] Read-only view</p>' \
    '<a href="?lang=en">English</a>' '<a href="?lang=de">Deutsch</a>' '<a href="?lang=fr">Français</a>'; do
    grep -qF "$want" "$work/status.fr.html" || fail "the French page lacks '$want'"
done
curl -s -b "zqsession=$session" -H "Origin: ${url%/}" -d "csrf=$csrf&lang=fr&ssid=+&channel=6" \
    "${url}settings.html?lang=fr" >"$work/settings.fr.html"
grep -qF 'Le nom du réseau ne doit pas être vide.' "$work/settings.fr.html" || fail "the French form error is not shown"
echo "PASS"
