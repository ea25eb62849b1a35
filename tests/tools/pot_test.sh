#!/bin/bash
# SPDX-License-Identifier: MIT
# The translation workflow with gettext's own programs: the template that
# zqtextdb extract writes for the example site merges into each of the
# site's .po files without a new, fuzzy or obsolete entry, msgfmt -c accepts
# the result, and msginit starts a new language from the template.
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

msginit --no-translator --locale=fr_FR.UTF-8 --input="$work/site.pot" --output-file="$work/fr.po" 2>/dev/null
grep -q '^"Language: fr' "$work/fr.po" || fail "msginit made no French catalogue"
diff <(msgids "$work/site.pot") <(msgids "$work/fr.po") || fail "msginit changed the keys"
echo "PASS"
