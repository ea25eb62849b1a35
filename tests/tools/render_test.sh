#!/bin/bash
# SPDX-License-Identifier: MIT
# zqrender on the command line: pages, the library's log on standard error,
# exit statuses, and a site that stays untouched.
set -u
export LC_ALL=C
: "${ZQRENDER:?}" "${ZQCONFIGDB:?}" "${ZQ_SITE:?}" "${ZQ_SOURCE_DIR:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -a "$ZQ_SITE" "$tmp/site"
site=$tmp/site
find "$site" -exec touch -h -d '2000-01-01' {} +
touch "$tmp/stamp"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# render EXPECTED_STATUS ARGS...: sets out and err.
render() {
    local want=$1
    shift
    (cd "$tmp" && "$ZQRENDER" "$@") >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
    [ "$rc" = "$want" ] || fail "zqrender $*: exit status $rc, expected $want; stderr: $err"
}
expect_out() { case "$out" in *"$2"*) ;; *) fail "$1: page lacks '$2'" ;; esac; }
expect_err() { case "$err" in *"$2"*) ;; *) fail "$1: standard error lacks '$2'" ;; esac; }

render 0 --site "$site" --lang de www/status.html
expect_out "German" '<html lang="de">'
expect_out "German" '<tr><th>Standort</th><td>Lab &quot;North&quot; &lt;2nd floor&gt;</td></tr>'
expect_out "German" '<td class="state">inaktiv</td>'
expect_err "log" 'vexlo - $HTML_TOOLTIPS is set to 0'
expect_err "log" 'vexlo - www/status.html: Real Time'
render 0 --site "$site" www/status.html
expect_out "default language" '<h1>Device status</h1>'

# Template paths as zqcheck takes them: from the current directory (one in
# the site runs under its site path), or from the site when written www/...
# and not found here; a bare name is not looked for in the site.
render 0 --site "$site" site/www/status.html
expect_err "path in the site" 'vexlo - www/status.html: Real Time'
render 1 --site "$site" status.html
expect_err "bare name" "template 'status.html' not found (looked in the current directory)"
# A source site is refused with the way to build it.
render 2 --site "$ZQ_SOURCE_DIR/examples/site" www/status.html
expect_err "source site" "is a source site"
expect_err "source site" "zqinterpreter_add_site"
[ -z "$out" ] || fail "a source site rendered a page"

# Request variables, arrays, the pending error and the tooltip modes, on a
# template of the author's own outside the site.
cat >"$tmp/own.html" <<'EOF'
<?echo $var:who?>|<?print $var:lst[2]?>|<?error found ?>|<?error message ?>|{?nav.status?}
EOF
render 0 --site "$site" --var 'who=<Tom>' --var 'lst[2]=two' --error 'Disk & full' own.html
[ "$out" = '&lt;Tom&gt;|two|1|Disk & full|Status' ] || fail "own template: '$out'"
render 0 --site "$site" --tooltips 1 own.html
expect_out "tooltips" '<span title="{?nav.status?}'
render 0 --site "$site" --tooltips 2 --lang de own.html
expect_out "tooltips" 'title="{?nav.status?}'

# A configuration database of the author's own; unknown queries fail in the log.
cat >"$tmp/own.sql" <<'EOF'
CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);
INSERT INTO zq_query VALUES ('greeting', 'SELECT ''hello '' || :who, NULL');
EOF
"$ZQCONFIGDB" build "$tmp/own.sql" -o "$tmp/own.db" || fail "zqconfigdb build"
printf '%s' "<?query 'greeting' '\$1[\$2]'?>|<?multiquerycount 'nope'?>" >"$tmp/q.html"
render 0 --site "$site" --config own.db --var who=you q.html
[ "$out" = 'hello you[]|-1' ] || fail "own config: '$out'"
expect_err "unknown query" "query 'nope' failed: no such query"
expect_err "unknown query" 'vexlo - ERROR in doQuery: fQuery() returned -1!'

# The builder checks the update statements and the field table too.
for row in "zq_update|1, 'DROP TABLE zq_query'|update statement 1: statement does not compile: not authorized" \
    "zq_update|1, 'UPDATE zq_query SET name = ?'|update statement 1: statement has a parameter without a name" \
    "zq_field|'dns[', 15, NULL, 2|field 'dns[': an array needs whole numbers min_index <= max_index"; do
    IFS='|' read -r table values want <<<"$row"
    { cat "$tmp/own.sql"
      echo "CREATE TABLE zq_update (position INTEGER PRIMARY KEY, statement TEXT);"
      echo "CREATE TABLE zq_field (name TEXT PRIMARY KEY, max_length INTEGER NOT NULL, min_index INTEGER, max_index INTEGER);"
      echo "INSERT INTO $table VALUES ($values);"; } >"$tmp/bad.sql"
    "$ZQCONFIGDB" build "$tmp/bad.sql" -o "$tmp/bad.db" 2>"$tmp/bad.err" && fail "zqconfigdb built a database with $table ($values)"
    grep -qF "$want" "$tmp/bad.err" || fail "zqconfigdb on $table: '$(cat "$tmp/bad.err")' lacks '$want'"
    [ ! -e "$tmp/bad.db" ] || fail "zqconfigdb left a database behind"
done
# One run reports every problem, each at the line of the statement that
# made it, and never names the scratch database.
cat >"$tmp/three.sql" <<'EOF'
CREATE TABLE zq_query (name TEXT PRIMARY KEY, statement TEXT);
-- the query below names a table that is not there
INSERT INTO zq_query VALUES ('a',
    'SELECT * FROM nothere');
INSERT INTO nope VALUES (1);
SELEC 1; INSERT INTO zq_query VALUES ('b', 'SELECT ''x;'' || ?');
INSERT INTO zq_query VALUES ('c', 'SELECT 1');
EOF
"$ZQCONFIGDB" build "$tmp/three.sql" -o "$tmp/three.db" 2>"$tmp/three.err" && fail "zqconfigdb built a database from three.sql"
printf '%s\n' "$tmp/three.sql:3: error: query 'a': statement does not compile: no such table: nothere" \
    "$tmp/three.sql:5: error: no such table: nope" \
    "$tmp/three.sql:6: error: near \"SELEC\": syntax error" \
    "$tmp/three.sql:6: error: query 'b': statement has a parameter without a name (use :name)" \
    "zqconfigdb: 4 problems in $tmp/three.sql; $tmp/three.db not written" >"$tmp/three.want"
diff "$tmp/three.want" "$tmp/three.err" >"$tmp/three.diff" || fail "zqconfigdb's report of three.sql: $(cat "$tmp/three.diff")"
[ ! -e "$tmp/three.db" ] && [ ! -e "$tmp/three.db.tmp" ] || fail "zqconfigdb left a database behind"
# "-o -" writes the database to standard output.
(cd "$tmp" && "$ZQCONFIGDB" build own.sql -o - >stdout.db) || fail "zqconfigdb build -o -"
"$ZQCONFIGDB" check "$tmp/stdout.db" || fail "the database written to standard output fails its check"
[ ! -e "$tmp/-" ] || fail "zqconfigdb -o - wrote a file named '-'"
"$ZQCONFIGDB" check "$ZQ_SITE/etc/config.db" || fail "the example site's database fails its check"

# passwd: the password from standard input, kept only as a crypt(3) hash;
# too short ones are refused, a second call replaces the first.
cp "$ZQ_SITE/etc/config.db" "$tmp/pw.db"
for pw in "" "seven77"; do
    printf '%s\n' "$pw" | "$ZQCONFIGDB" passwd "$tmp/pw.db" admin 2>"$tmp/pw.err" && fail "passwd took '$pw'"
    grep -q "the password is" "$tmp/pw.err" || fail "passwd on '$pw': $(cat "$tmp/pw.err")"
done
"$ZQCONFIGDB" passwd "$tmp/pw.db" admin secret </dev/null 2>/dev/null && fail "passwd took no password"
printf 'first-secret\n' | "$ZQCONFIGDB" passwd "$tmp/pw.db" admin || fail "passwd admin"
h1=$(sqlite3 "$tmp/pw.db" "SELECT hash FROM zq_account WHERE name = 'admin'")
printf 'second-secret\n' | "$ZQCONFIGDB" passwd "$tmp/pw.db" admin || fail "passwd admin again"
h2=$(sqlite3 "$tmp/pw.db" "SELECT group_concat(hash) FROM zq_account")
# SHA-512-crypt by default, which every device's crypt verifies; yescrypt
# when asked for.
case "$h1" in '$6$rounds=50000$'*) ;; *) fail "hash '$h1' is no SHA-512-crypt hash of 50000 rounds" ;; esac
[ -n "$h2" ] && [ "$h1" != "$h2" ] || fail "the second password did not replace the first"
printf 'third-secret\n' | "$ZQCONFIGDB" passwd --method yescrypt "$tmp/pw.db" admin || fail "passwd --method yescrypt"
h3=$(sqlite3 "$tmp/pw.db" "SELECT hash FROM zq_account WHERE name = 'admin'")
case "$h3" in '$y$'*) ;; *) fail "--method yescrypt: hash '$h3'" ;; esac
printf 'third-secret\n' | "$ZQCONFIGDB" passwd --method md5 "$tmp/pw.db" admin 2>"$tmp/pw.err"
[ $? -eq 64 ] && grep -q "sha512 or yescrypt" "$tmp/pw.err" || fail "--method md5: $(cat "$tmp/pw.err")"
grep -aq 'secret' "$tmp/pw.db" && fail "a password is in the database"

# An include leading out of the site is refused.
printf '%s' "a<?include '$tmp/own.sql'?>b" >"$tmp/inc.html"
render 0 --site "$site" inc.html
[ "$out" = "ab" ] || fail "include out of the site: '$out'"
expect_err "include out of the site" "template refused"

# Exit statuses: 1 template missing, 2 other errors, 4 unrecoverable parse
# error, 64 usage.
render 1 --site "$site" www/nope.html
expect_err "missing template" "template 'www/nope.html' not found"
printf '%s' "<?echo x y?>" >"$tmp/broken.html"
render 4 --site "$site" broken.html
expect_err "broken template" "result -4"
for args in "" "--tooltips 3 x.html" "--var novalue x.html" "--frobnicate x.html" "a.html b.html"; do
    # shellcheck disable=SC2086
    render 64 $args
done
render 2 --site "$tmp/none" x.html
expect_err "missing site" "site directory '$tmp/none' does not exist"
render 2 --site "$site" --config "$tmp/own.sql" www/status.html
expect_err "not a database" "own.sql"

[ -z "$(find "$site" -newer "$tmp/stamp")" ] || fail "the site was written to: $(find "$site" -newer "$tmp/stamp")"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "zqrender: all checks passed"
