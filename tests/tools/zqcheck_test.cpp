// SPDX-License-Identifier: MIT
// The template checker, run as the built program on small sites in the
// scratch root.
#include <sqlite3.h>
#include <sys/wait.h>

#include <random>
#include <regex>
#include <sstream>

#include "zqtest.h"

using namespace zqtest;

namespace {

// One finished run: the exit status already unpacked by WEXITSTATUS, and the whole of both output
// streams, so that a test can compare them exactly, down to the last newline.
struct Result {
    int status;
    std::string out, err;
};

// The arguments go through the shell as they are, so one string may hold several of them, and a
// path with blanks needs its own quotes. Both output files land in the current folder and are
// overwritten by the next run. Relative paths in the arguments count from that folder too, which
// matters to a test that changes it.
Result runCheck(const std::string &args) {
    std::string command = "'" ZQCHECK_BIN "' " + args + " >check.out 2>check.err";
    int status = system(command.c_str());
    // WEXITSTATUS means something only for a process that exited. A shell may also turn a signal
    // that killed the program into an exit status above 128; the callers' status comparisons catch
    // that case.
    EXPECT_TRUE(WIFEXITED(status)) << command;
    return {WEXITSTATUS(status), readFile("check.out"), readFile("check.err")};
}

// Creates the database where there is none and runs all the statements of one string in turn. It
// returns void because the ASSERT in it needs that; a failed open therefore leaves only this
// helper, and the calling test goes on.
void sql(const std::string &path, const std::string &statements) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    // SQLite sets the message only when a statement fails, and the text after << is used only
    // then, so the null pointer of a good run is never printed.
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    // The connection is closed before zqcheck, a process of its own, opens the file.
    sqlite3_close(db);
}

// A site with English texts, a fallback that lacks one of them, three
// declared request fields, two queries and two public templates besides the
// login page.
class Check : public ZqTest {
protected:
    // The base class goes first, because the databases are written to paths relative to the
    // scratch root. Most expected outputs below rest on these rows: a key, field or query added
    // here can change a "did you mean" or silence a finding.
    void SetUp() override {
        ZqTest::SetUp();
        // The last key is exactly 128 bytes long, the most the run looks up. A page that asks for
        // 130 times 'k' is cut to this key, so it gets the warning about its length and no error
        // about a missing text.
        writeTextDb("etc/htmltext_en.db",
                    {{"nav.title", "Title"}, {"nav.help", "Help"}, {"old.key", "Gone"},
                     {std::string(128, 'k'), "Long"}});
        // 'nav.help' is left out here and present in English, which makes it the key that only the
        // fallback lacks.
        writeTextDb("etc/htmltext.db", {{"nav.title", "Title"}, {"old.key", "Gone"}, {std::string(128, 'k'), "Long"}});
        // A field's columns are name, longest value, and lowest and highest index; the two NULLs
        // mark a field without an index, and 'dns[' takes 1 to 3. Public templates are named
        // relative to www, so 'open.html' stands for www/open.html. The login page is not listed,
        // yet the checks treat it as public.
        sql("etc/config.db", "CREATE TABLE zq_field (name TEXT PRIMARY KEY, max_length INTEGER NOT NULL,"
                             " min_index INTEGER, max_index INTEGER);"
                             "INSERT INTO zq_field VALUES ('ssid', 32, NULL, NULL), ('count', 3, NULL, NULL),"
                             " ('dns[', 15, 1, 3);"
                             "CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);"
                             "INSERT INTO zq_query VALUES ('system.hostname', 'SELECT 1'), ('interfaces', 'SELECT 2');"
                             "CREATE TABLE zq_public (name TEXT PRIMARY KEY);"
                             "INSERT INTO zq_public VALUES ('open.html'), ('inc/open.html');");
    }
};

// One row of the table: a small set of templates and what the checker must print for them. The
// expected exit status is not stored, as the test derives it from the finding.
struct Mistake {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    // Paths are relative to the site's root. The files after the first are written but not named
    // on the command line, so the checker reaches them only through includes.
    std::vector<std::pair<std::string, std::string>> files; // the first is the page checked
    // An empty text means that the checker must stay silent: such rows guard against false
    // findings.
    const char *finding;                                    // zqcheck's whole output
};

// "x" and n prints, each in the argument of the one before.
std::string nested(int n) {
    // With n = 2 the result is "x<?print <?print y?>?>". Each opener is 8 characters long and the
    // first stands in column 2, so command 257, the first beyond the 256 allowed, begins in column
    // 2 + 256 * 8 = 2050. That is the column the table expects for nested(300).
    std::string text = "x";
    for (int i = 0; i < n; ++i) text += "<?print ";
    text += "y";
    for (int i = 0; i < n; ++i) text += "?>";
    return text;
}

// A page and 20 fragments, each including the next: 21 levels.
std::vector<std::pair<std::string, std::string>> deepChain() {
    // The page is level 1, 1.html is level 2 and 19.html is level 20. The include that would open
    // level 21 therefore stands in 19.html, and the finding is expected there and not in the page.
    std::vector<std::pair<std::string, std::string>> files = {{"www/t.html", "<?include 'www/inc/1.html'?>"}};
    for (int i = 1; i <= 20; ++i)
        files.push_back({"www/inc/" + std::to_string(i) + ".html",
                         "<?include 'www/inc/" + std::to_string(i + 1) + ".html'?>"});
    // The loop has given 20.html an include of 21.html, which is not among the files. Plain text
    // ends the chain instead, so that depth is the only thing wrong with it.
    files.back().second = "end";
    return files;
}

// Lines and columns count from 1, and a column points at the part to blame: in "<p><?echo 'x" the
// command opens in column 4 and the quote in column 11. A note follows its finding on a line of
// its own. Findings come ordered by file and position, not in the order of discovery, which is why
// www/inc/menu.html precedes www/login.html in the login case. When a message of the checker is
// reworded, its rows here must follow to the letter.
const std::vector<Mistake> kMistakes = {
    // syntax
    {"unclosed_command", {{"www/t.html", "<p>\n<b>\n</b>\n<?echo x\n</p>\n"}},
     "www/t.html:4:1: error: 'echo' is not closed: the file ends inside the command [syntax]\n"},
    {"unclosed_quote", {{"www/t.html", "<p><?echo 'x</p>\n"}},
     "www/t.html:1:11: error: quote ' is not closed: the file ends inside it [syntax]\n"
     "www/t.html:1:4: note: in the 'echo' command opened here\n"},
    {"unclosed_comment", {{"www/t.html", "a\n  <?-- note\n"}},
     "www/t.html:2:3: error: '<?--' is not closed: the file ends inside it [syntax]\n"
     "www/t.html:2:3: note: every '<?' inside it needs a '?>' of its own\n"},
    {"comment_with_opener", {{"www/t.html", "a\n<?-- the <?echo command ?>\n<?-- uses <? and ?>\n"}},
     "www/t.html:2:1: error: '<?--' is not closed: the file ends inside it [syntax]\n"
     "www/t.html:2:1: note: every '<?' inside it needs a '?>' of its own\n"},
    {"unknown_command", {{"www/t.html", "<p><?ehco 'hi'?></p>\n"}},
     "www/t.html:1:4: error: unknown command 'ehco'; did you mean 'echo'? [syntax]\n"},
    {"unknown_comparison", {{"www/t.html", "<p><?if eqq 1 1?></p>\n"}},
     "www/t.html:1:4: error: unknown command 'if eqq'; did you mean 'if eq'? [syntax]\n"},
    {"word_without_blank", {{"www/t.html", "<p><?error found?></p>\n"}},
     "www/t.html:1:4: error: 'error found' needs a blank after it [syntax]\n"},
    {"no_command_word", {{"www/t.html", "<p><? ?></p>\n"}},
     "www/t.html:1:4: error: '<?' without a command word [syntax]\n"},
    {"too_many_for_if", {{"www/t.html", "<p>\n<?if eq 1 1 \"yes\" \"no\" \"extra\"?></p>\n"}},
     "www/t.html:2:1: error: 'if eq' takes 2 to 4 arguments, 5 given [syntax]\n"},
    {"commands_skipped_after_error", {{"www/t.html", "<p><?calc + 1 2 3?><?echo 'lost'?><?echo 'too'?></p>"}},
     "www/t.html:1:4: error: 'calc +' takes 2 arguments, 3 given [syntax]\n"
     "www/t.html:1:20: note: this command and any others up to the next page text are skipped by the run\n"},
    {"too_many_nested", {{"www/t.html", "<p><?if eq \"<?echo a b?>\" 1 'x'?></p>\n"}},
     "www/t.html:1:13: error: 'echo' takes 1 argument, 2 given [syntax]\n"},
    {"too_few_for_echo", {{"www/t.html", "<p><?echo ?></p>\n"}},
     "www/t.html:1:4: error: 'echo' takes 1 argument, 0 given [syntax]\n"},
    {"argument_to_error_found", {{"www/t.html", "<p><?error found 1?></p>\n"}},
     "www/t.html:1:4: error: 'error found' takes no arguments, 1 given [syntax]\n"},
    {"repeat_without_body", {{"www/t.html", "<p><?repeat [ 1 3 ]?></p>\n"}},
     "www/t.html:1:4: error: 'repeat' takes 4 arguments, 3 given [syntax]\n"
     "www/t.html:1:4: note: a repeat is written '<?repeat [ FROM TO ] BODY?>', each bracket '[' or ']'\n"},
    {"quote_in_index", {{"www/t.html", "<?setvariable var:a[1] 'x'?><p><?echo $var:a[\"1\"]?></p>"}}, ""},
    {"set_array_without_value", {{"www/t.html", "<p><?setvariable var:a[1] ?></p>\n"}},
     "www/t.html:1:4: error: 'setvariable' takes 1 argument after the array index, 0 given [syntax]\n"},
    {"array_without_index", {{"www/t.html", "<p><?echo v$var:a[?></p>\n"}},
     "www/t.html:1:4: error: '$var:a[' has no index: the reference is dropped [syntax]\n"},
    {"nested_too_deep", {{"www/t.html", nested(300)}},
     "www/t.html:1:2050: error: commands nested more than 256 deep: the run executes none beyond this one "
     "[syntax]\n"},
    {"broken_first_command", {{"www/t.html", "<?echo a b?>\n<p>rest</p>\n"}},
     "www/t.html:1:1: error: a syntax error in the page's first command ends the run's parse: nothing after it "
     "is output or run [syntax]\n"},
    {"quote_closed_by_the_end", {{"www/t.html", "<p><?echo \"abc?></p>\n<p><?echo `$var:lang ?>\n"}},
     "www/t.html:1:15: warning: quote \" is not closed: '?>' ends it with the command [syntax]\n"
     "www/t.html:1:11: note: the quote opens here\n"
     "www/t.html:2:21: warning: quote ` is not closed: '?>' ends it with the command [syntax]\n"
     "www/t.html:2:11: note: the quote opens here\n"},
    {"quotes_closed_around_a_command",
     {{"www/t.html", "<p><?echo \"a<?echo 'b'?>c\"?></p>\n<?echo \"$var:lang\"?>\n"}}, ""},
    {"quote_in_an_index_is_no_quote",
     {{"www/t.html", "<?setvariable var:a[1] \"x\"?><p><?echo $var:a[\"1]?></p>\n"}}, ""},
    // includes
    {"include_missing", {{"www/t.html", "<p>\n<?include \"www/inc/nav.html\"?>\n"}},
     "www/t.html:2:1: error: include file 'www/inc/nav.html' does not exist [include]\n"},
    {"include_cycle",
     {{"www/t.html", "<?include 'www/inc/a.html'?>"}, {"www/inc/a.html", "a\n<?include 'www/inc/b.html'?>"},
      {"www/inc/b.html", "b <?include 'www/inc/a.html'?>"}},
     "www/inc/b.html:1:3: error: include cycle: www/inc/a.html -> www/inc/b.html -> www/inc/a.html [include]\n"},
    {"include_chain_too_deep", deepChain(),
     "www/inc/19.html:1:1: error: include chain deeper than 20 levels: the run refuses to include "
     "'www/inc/20.html' [include]\n"},
    {"include_in_body_missing", {{"www/t.html", "<p><?if eq 1 1 \"<?include 'www/inc/x.html'?>\"?></p>"}},
     "www/t.html:1:17: error: include file 'www/inc/x.html' does not exist [include]\n"},
    {"include_in_body_checked",
     {{"www/t.html", "<p><?repeat [ 1 2 ] \"<?include 'www/inc/row.html'?>\"?></p>"},
      {"www/inc/row.html", "<td>\n<?ehco $0?></td>"}},
     "www/inc/row.html:2:1: error: unknown command 'ehco'; did you mean 'echo'? [syntax]\n"},
    {"include_directory", {{"www/t.html", "<?include 'www'?>"}},
     "www/t.html:1:1: error: include file 'www' is no regular file [include]\n"},
    {"include_from_variable", {{"www/t.html", "<?setvariable var:p 'a'?>\n<?include \"www/inc/$var:p.html\"?>"}},
     "www/t.html:2:1: note: include path built from variables: the file it names is not checked [include]\n"},
    // texts
    {"misspelled_key", {{"www/t.html", "<h1>{?nav.titel?}</h1>\n"}},
     "www/t.html:1:5: error: text key 'nav.titel' is missing from the 'en' texts and has no fallback text; did "
     "you mean 'nav.title'? [texts]\n"},
    {"key_only_in_fallback", {{"www/t.html", "<p>\n <a>{?old.key?}</a>\n"}}, ""},
    {"key_missing_from_fallback_only", {{"www/t.html", "<p>{?nav.help?}</p>\n"}}, ""},
    {"key_too_long", {{"www/t.html", "<p>{?" + std::string(130, 'k') + "?}</p>\n"}},
     "www/t.html:1:4: warning: text key longer than 128 bytes: the run looks up only its first 128 [texts]\n"},
    // variables
    {"misspelled_variable", {{"www/t.html", "<?setvariable var:user 'bob'?>\n<p><?echo $var:usr?></p>\n"}},
     "www/t.html:2:11: warning: '$var:usr' is set by no template and is no declared request field; did you "
     "mean '$var:user'? [variables]\n"},
    {"numbered_beyond_levels", {{"www/t.html", "<p><?repeat [ 1 2 ] `<?echo \"$0 $21\"?>`?></p>\n"}},
     "www/t.html:1:33: warning: '$21' reads level 2, but only levels 0 to 1 are open here [variables]\n"},
    {"numbered_outside_bodies", {{"www/t.html", "<p><?calc + $1 1?></p>\n"}},
     "www/t.html:1:13: warning: '$1' reads level 0, but no level is open here [variables]\n"},
    {"numbered_in_fragment_of_a_body",
     {{"www/t.html", "<p><?repeat [ 1 2 ] \"<?include 'www/inc/row.html'?>\"?></p>"},
      {"www/inc/row.html", "[<?calc + $0 1?>]"}},
     "www/inc/row.html:1:11: warning: '$0' reads level 0, but no level is open here [variables]\n"},
    // safety
    {"print_request_value", {{"www/t.html", "<p><?print $var:ssid?></p>\n"}},
     "www/t.html:1:4: warning: 'print' writes '$var:ssid', which a request can set, into HTML unescaped; "
     "'echo' escapes it [safety]\n"},
    {"print_value_set_from_request",
     {{"www/t.html", "<?setvariable var:name \"ap-<?if neq $var:ssid '' $var:ssid?>\"?>\n<p><?print $var:name?>\n"}},
     "www/t.html:2:4: warning: 'print' writes '$var:name', which a request can set, into HTML unescaped; "
     "'echo' escapes it [safety]\n"},
    {"base64_from_variable", {{"www/t.html", "<img src=\"data:image/png;base64,<?base64 'www/$var:ssid'?>\">\n"}},
     "www/t.html:1:33: warning: 'base64' reads a file whose path is built from '$var:ssid': a path built from "
     "variables can name any file of the device [safety]\n"},
    {"repeat_bound_from_request", {{"www/t.html", "<p><?repeat [ 1 $var:count ] `$0`?></p>\n"}},
     "www/t.html:1:4: warning: repeat bound '$var:count' can be set by a request without a declared index "
     "range [safety]\n"},
    {"login_page_includes_protected",
     {{"www/login.html", "<p>\n<?include 'www/inc/menu.html'?><?include 'www/inc/open.html'?></p>"},
      {"www/inc/menu.html", "<?include 'www/status.html'?>"}, {"www/inc/open.html", "open"},
      {"www/status.html", "<?query 'system.hostname'?>"}},
     "www/inc/menu.html:1:1: warning: public page 'login.html' includes 'www/status.html', which is not public: "
     "anyone sees what it shows without a login; list 'status.html' in zq_public where that is meant [access]\n"
     "www/login.html:2:1: warning: public page 'login.html' includes 'www/inc/menu.html', which is not public: "
     "anyone sees what it shows without a login; list 'inc/menu.html' in zq_public where that is meant "
     "[access]\n"},
    {"public_page_includes_public",
     {{"www/open.html", "<?include 'www/inc/open.html'?>"}, {"www/inc/open.html", "open"}}, ""},
    {"protected_page_includes_anything",
     {{"www/t.html", "<?include 'www/inc/menu.html'?>"}, {"www/inc/menu.html", "menu"}}, ""},
    // numbers
    {"calc_of_a_word", {{"www/t.html", "<p><?calc * 2 three?></p>\n"}},
     "www/t.html:1:15: warning: 'three' is no number: 'calc *' prints nothing for it and logs a warning "
     "[numbers]\n"},
    {"calc_of_nothing", {{"www/t.html", "<p><?calc - \"\" 1?></p>\n"}},
     "www/t.html:1:13: warning: the empty operand is no number: 'calc -' prints nothing for it and logs a "
     "warning [numbers]\n"},
    {"repeat_to_a_word", {{"www/t.html", "<p><?repeat [ 0 n ] '$0'?></p>\n"}},
     "www/t.html:1:17: warning: 'n' is no number: the repeat takes 0 for its bound and logs a warning "
     "[numbers]\n"},
    {"number_greater_than_a_word", {{"www/t.html", "<p><?if gt 10 \"ten $var:lang\"?></p>\n"}},
     "www/t.html:1:15: warning: 'ten ...' is no number: 'if gt' compares it with 10 as texts, byte by byte "
     "[numbers]\n"},
    {"numbers_as_they_may_be",
     {{"www/t.html", "<?setvariable var:n 2?><?calc '*' 2px 3?><?calc + \" $var:n\" 1?><?lt B a?><?eq 10 ten?>"
                     "<?repeat [ 1 2 ] '<?calc + $0 1?>'?><?calc + inf 1?>\n"}},
     ""},
    // the site's queries
    {"query_misspelt", {{"www/t.html", "<p><?query 'system.hostnme'?></p>\n"}},
     "www/t.html:1:12: error: query 'system.hostnme' is not in the site's zq_query: the run gets no rows for it; "
     "did you mean 'system.hostname'? [queries]\n"},
    {"query_unknown_in_a_body",
     {{"www/t.html", "<p><?if eq 1 1 \"<?multiquerycount 'ifaces'?>\"?><?multiquery interfaces '$1'?></p>\n"}},
     "www/t.html:1:35: error: query 'ifaces' is not in the site's zq_query: the run gets no rows for it "
     "[queries]\n"},
    {"query_from_variable", {{"www/t.html", "<?setvariable var:q 'x'?><p><?query \"$var:q\"?></p>\n"}}, ""},
    // a kind left out
    {"kind_left_out", {{"www/t.html", "<?setvariable var:level 1?><p><?echo $level?></p>\n"}},
     "www/t.html:1:38: warning: '$level' reads the numbered variable '$l' and the text 'evel'; did you mean "
     "'$var:level'? [variables]\n"},
    {"numbered_variables_and_text", {{"www/t.html", "<p><?repeat [ 1 2 ] `$0px $01st <?echo $1a?>`?></p>\n"}},
     ""},
};

// Joins the example site of Check with a row of the table. Each row is a test of its own with the
// site set up anew, so files written for one row do not count in another.
class Mistakes : public Check, public ::testing::WithParamInterface<Mistake> {};

TEST_P(Mistakes, FoundWhereTheyAre) {
    const Mistake &m = GetParam();
    for (const auto &f : m.files) writeFile(f.first, f.second);
    // Only the first file is named. The site is the scratch root itself, given as a dot, so paths
    // in the findings appear without a prefix.
    Result r = runCheck("--site . " + m.files[0].first);
    // The whole output is compared, so a second, unexpected finding fails the row as surely as a
    // missing one.
    EXPECT_EQ(r.out, m.finding);
    EXPECT_EQ(r.err, "");
    // An error anywhere makes the status 1; warnings and notes alone leave it 0. The colons and
    // blanks belong to the search text: they match the severity and not a command such as 'error
    // found' quoted in a message.
    bool error = std::string(m.finding).find(": error: ") != std::string::npos;
    EXPECT_EQ(r.status, error ? 1 : 0);
    // Nothing is rendered: no log is written either.
    EXPECT_FALSE(fileExists("var/log/vexlo_interpreter.log"));
}

// The lambda puts the row's name where the test framework would put an index, so that one row can
// be run alone, as Table/Mistakes.FoundWhereTheyAre/unclosed_quote.
INSTANTIATE_TEST_SUITE_P(Table, Mistakes, ::testing::ValuesIn(kMistakes),
                         [](const ::testing::TestParamInfo<Mistake> &i) { return std::string(i.param.name); });

} // namespace

namespace {

TEST_F(Check, JsonHoldsTheSameFindings) {
    // The quote is open to the end of the file, so the text key on the second line is swallowed by
    // it, and the error is the only finding of this page.
    writeFile("www/t.html", "<p><?echo 'x</p>\n{?nav.help?}");
    // The setvariable command takes 25 characters, "<p>" and the quote 4 more and "<?print "
    // another 8, which puts $var:b in column 38. No request can set this variable, so 'print' adds
    // no safety warning.
    writeFile("www/u.html", "<?setvariable var:a \"1\"?><p>\"<?print $var:b?>\"</p>");
    // The pages are named in reverse order on purpose: the output must be sorted by file all the
    // same.
    Result r = runCheck("--site . --format json www/u.html www/t.html");
    EXPECT_EQ(r.status, 1);
    // Each finding is an object on its own line. Notes are nested in the finding they explain, and
    // a finding without notes has no "notes" member at all.
    EXPECT_EQ(r.out, "[\n"
                     "  {\"file\": \"www/t.html\", \"line\": 1, \"column\": 11, \"severity\": \"error\", \"check\": "
                     "\"syntax\", \"message\": \"quote ' is not closed: the file ends inside it\", \"notes\": "
                     "[{\"file\": \"www/t.html\", \"line\": 1, \"column\": 4, \"message\": \"in the 'echo' command "
                     "opened here\"}]},\n"
                     "  {\"file\": \"www/u.html\", \"line\": 1, \"column\": 38, \"severity\": \"warning\", \"check\": "
                     "\"variables\", \"message\": \"'$var:b' is set by no template and is no declared request "
                     "field; did you mean '$var:a'?\"}\n"
                     "]\n");
    // Without the page that holds the error only a warning is left, and the status drops to 0 in
    // this format too.
    r = runCheck("--site . --format json www/u.html");
    EXPECT_EQ(r.status, 0);
    writeFile("www/u.html", "<p></p>");
    r = runCheck("--site . --format json www/u.html");
    // A run without findings still prints a valid, empty array, so a reader can parse the output
    // without a special case.
    EXPECT_EQ(r.out, "[]\n");
}

// The statuses fall into four groups: 0 for no findings or warnings only, 1 for an error or for a
// warning under --Werror, 2 for a file or folder that cannot be used, and 64 for a wrong command
// line.
TEST_F(Check, ExitStatuses) {
    writeFile("www/clean.html", "<p>{?nav.title?}</p>\n");
    writeFile("www/warning.html", "<p><?echo $var:nobody?></p>\n");
    writeFile("www/error.html", "<p><?ehco 1?></p>\n");
    // The file exists but is no SQLite database, which tells a failed read apart from the missing
    // file of the none.db case.
    writeFile("etc/broken.db", "no database");
    // Each row holds the arguments and the expected status. The rows share the four files above
    // and write nothing to the site's folders, so their order does not matter.
    const std::vector<std::pair<std::string, int>> cases = {
        {"--site . www/clean.html", 0},
        {"--site . www/warning.html", 0},
        {"--site . --Werror www/warning.html", 1},
        {"--site . www/error.html", 1},
        {"--site . www/clean.html www/error.html www/warning.html", 1},
        {"www/clean.html", 0}, // no site: no texts to check against
        {"www/warning.html --site . --Werror", 1}, // options after the templates count
        {"--site=. --format=json www/clean.html", 0},
        {"--site . -- www/clean.html", 0},
        {"", 64},
        {"--format xml www/clean.html", 64},
        {"--texts en www/clean.html", 64},
        {"--frobnicate www/clean.html", 64},
        {"--site", 64},
        {"--lsp www/clean.html", 64},
        {"--fragments a/b www/clean.html", 64},
        {"www/none.html", 2},
        {"--site nowhere", 2},
        {"--texts en=etc/none.db www/clean.html", 2},
        {"--texts en=etc/broken.db www/clean.html", 2},
        {"--config etc/broken.db www/clean.html", 2},
    };
    for (const auto &c : cases) {
        Result r = runCheck(c.first);
        EXPECT_EQ(r.status, c.second) << c.first << "\n" << r.out << r.err;
        // Status 2 alone would not tell which input failed, so a reason on the error stream is
        // required as well.
        if (c.second == 2) EXPECT_NE(r.err, "") << c.first;
        // A usage error names the option it is about.
        if (c.second == 64) EXPECT_NE(r.err.find(c.first.substr(0, c.first.find(' '))), std::string::npos) << r.err;
    }
}

TEST_F(Check, TemplatePathsFromHereOrTheSite) {
    writeFile("www/t.html", "<?ehco?>");
    // The file matters only for its folder, which the test enters next.
    writeFile("other/readme", "");
    // An ASSERT, because every relative path after it counts from the new folder; going on in the
    // old one would overwrite the site's own page.
    ASSERT_EQ(chdir("other"), 0);
    // "www/..." is the site's own path where the current folder lacks it.
    Result fromSite = runCheck("--site .. www/t.html");
    // From here on the same relative path exists twice: this clean page in the current folder and
    // the broken one in the site. The next run prints nothing only if the current folder is tried
    // first.
    writeFile("www/t.html", "<p></p>");
    Result fromHere = runCheck("--site .. www/t.html");
    Result neither = runCheck("--site .. www/none.html");
    // The runs are over and their output is kept in the results, so the test can return to the
    // root before it compares them.
    ASSERT_EQ(chdir(".."), 0);
    // The path is shown as it was opened, with the site's ".." in front, so that it also leads to
    // the file from the folder the user stands in.
    EXPECT_EQ(fromSite.out, "../www/t.html:1:1: error: unknown command 'ehco'; did you mean 'echo'? [syntax]\n");
    EXPECT_EQ(fromHere.out, "");
    EXPECT_EQ(fromHere.status, 0);
    EXPECT_EQ(neither.status, 2);
}

// With no template on the command line the checker looks for the site's pages itself. The two runs
// differ only in the folder they take for fragments: 'inc' by default, then 'part'.
TEST_F(Check, SitePagesWithoutTheFragmentFolder) {
    // Fragments are checked through the pages that include them, in their
    // context: here the page sets what the fragment reads.
    writeFile("www/index.html", "<?setvariable var:title 'x'?><?include 'www/inc/head.html'?>\n<?echo $var:x?>");
    writeFile("www/inc/head.html", "<title><?echo $var:title?></title>\n");
    // Nothing includes this fragment, so its error must stay unreported until 'inc' is no longer
    // the fragment folder.
    writeFile("www/inc/unused.html", "<?ehco?>");
    writeFile("www/part/box.html", "<?ehco?>");
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // 4 bytes, 2 zeros and the 6 of "<?ehco" make 12. If the checker read images as templates,
    // this one would show up as an unknown command.
    writeFile("www/img/logo.png", std::string("\x89PNG\0\0<?ehco", 12));
    Result r = runCheck("--site .");
    EXPECT_EQ(r.out, "www/index.html:2:8: warning: '$var:x' is set by no template and is no declared request field "
                     "[variables]\n"
                     "www/part/box.html:1:1: error: unknown command 'ehco'; did you mean 'echo'? [syntax]\n");
    // Now box.html is passed over and the files in 'inc' count as pages. head.html still gets no
    // warning when checked by itself, because index.html sets the variable it reads and the rule
    // asks whether any template does.
    r = runCheck("--site . --fragments part");
    EXPECT_EQ(r.out, "www/inc/unused.html:1:1: error: unknown command 'ehco'; did you mean 'echo'? [syntax]\n"
                     "www/index.html:2:8: warning: '$var:x' is set by no template and is no declared request field "
                     "[variables]\n");
}

TEST_F(Check, UnusedKeysAndTextsFromPoFiles) {
    writeFile("www/t.html", "<p>{?nav.title?} {?nav.help?}</p>\n");
    // All pages of the site are read here, since a key counts as unused only if none of them asks
    // for it.
    Result r = runCheck("--site . --unused");
    const std::string longKey(128, 'k');
    // Each database gets its own findings, sorted by file and then by key. They carry no line or
    // column, unlike those for a .po file further down.
    EXPECT_EQ(r.out, "etc/htmltext.db: warning: text key '" + longKey + "' is used by no template [texts]\n"
                     "etc/htmltext.db: warning: text key 'old.key' is used by no template [texts]\n"
                     "etc/htmltext_en.db: warning: text key '" + longKey + "' is used by no template [texts]\n"
                     "etc/htmltext_en.db: warning: text key 'old.key' is used by no template [texts]\n");
    // A .po file stands for the site's databases of its language; the
    // fallback stays the site's.
    writeFile("texts/de.po", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                             "msgid \"nav.help\"\nmsgstr \"Hilfe\"\n\n"
                             "msgid \"old.key\"\nmsgstr \"Alt\"\n");
    // German replaces English for this run, so etc/htmltext_en.db is not reported any more. The
    // header entry with the empty msgid is not taken for a key. 'nav.title' is missing from the
    // German texts but has a fallback, which makes it a warning; missing from both, it would be an
    // error.
    r = runCheck("--site . --texts de=texts/de.po --unused www/t.html");
    EXPECT_EQ(r.out, "etc/htmltext.db: warning: text key '" + longKey + "' is used by no template [texts]\n"
                     "etc/htmltext.db: warning: text key 'old.key' is used by no template [texts]\n"
                     "texts/de.po:7:1: warning: text key 'old.key' is used by no template [texts]\n"
                     "www/t.html:1:4: warning: text key 'nav.title' is missing from the 'de' texts (the fallback "
                     "text is shown) [texts]\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Check, ByteSoupEndsWithFindings) {
    // Templates of random pieces of the language: every run ends with
    // findings in the format, never with a crash or garbage on the output.
    const std::vector<std::string> pieces = {
        "<?", "?>", "\"", "'", "`", "$var:a", "$var:b[", "[", "]", "$1", "$21", "{?k?}", "echo ", "if eq ",
        "repeat [ ", " ", "\n", "<?include \"www/s1.html\"?>", "<?include \"www/x$var:a\"?>", "x", "<?echo ",
        "<?if eq ", "<?setvariable var:a ", "<?setvariable var:b[1] ", "<?--", "<?base64 ", "<?query ",
        "$var:b[min]", "<?ehco", "<?error found ", "<?calc + ", "<?error message ", "\xff"};
    // The seed is fixed and the C++ standard lays down the numbers this generator yields, so a
    // failure can be repeated on any machine. The plain remainder below keeps that property, which
    // a library distribution would not.
    std::mt19937 random(19);
    // The files are s0.html to s11.html. One of the pieces includes s1.html, so the pages also run
    // into each other and into themselves.
    for (int file = 0; file < 12; ++file) {
        std::string text;
        for (int i = 0; i < 1500; ++i) text += pieces[random() % pieces.size()];
        writeFile("www/s" + std::to_string(file) + ".html", text);
    }
    Result r = runCheck("--site . --format json");
    // Random pages of this size are bound to hold errors, so 1 is the only good status; a crash
    // would end with another one.
    EXPECT_EQ(r.status, 1) << r.err;
    // A list with findings begins with a bracket and a newline, while an empty one would begin
    // with "[]".
    EXPECT_EQ(r.out.compare(0, 2, "[\n"), 0);
    r = runCheck("--site .");
    EXPECT_EQ(r.status, 1) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    // Every line must match as a whole, notes included. Page text that reached the output with a
    // newline in it would leave a line without a path and position and fail here.
    const std::regex format("www/s[0-9]+\\.html:[0-9]+:[0-9]+: (error|warning|note): .*");
    while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, format)) << line;
}

// Starts from the bare scratch root, without the databases of Check, so that texts and
// declarations can come only from the source files a test writes.
class SourceSite : public ZqTest {};

TEST_F(SourceSite, TextKeysAgainstItsPoFilesOrSaysThereAreNone) {
    writeFile("www/t.html", "<p>{?nav.title?}</p>\n");
    // Without any texts every key would look missing. The checker skips that check instead and
    // says so on the error stream, which keeps the findings empty and the status 0.
    Result r = runCheck("--site .");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zqcheck: . has no texts (etc/htmltext_XX.db, etc/htmltext.db or texts/XX.po): the text keys "
                     "are not checked\n");
    EXPECT_EQ(r.status, 0);
    // The file is found without an option, and its language is taken from its name. It holds a
    // near miss of the page's key, and there is no fallback text, so the result is an error with a
    // suggestion.
    writeFile("texts/de.po", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                             "msgid \"nav.titel\"\nmsgstr \"Titel\"\n");
    r = runCheck("--site .");
    EXPECT_EQ(r.out, "www/t.html:1:4: error: text key 'nav.title' is missing from the 'de' texts and has no "
                     "fallback text; did you mean 'nav.titel'? [texts]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST_F(SourceSite, DeclarationsFromItsConfigScript) {
    // The script the site's database is built from declares what the
    // database would: fields, queries and public templates.
    writeFile("config.sql", "CREATE TABLE zq_field (name TEXT PRIMARY KEY, max_length INTEGER NOT NULL,"
                            " min_index INTEGER, max_index INTEGER);\n"
                            "INSERT INTO zq_field VALUES ('ssid', 32, NULL, NULL);\n"
                            "CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);\n"
                            "INSERT INTO zq_query VALUES ('wifi.ssid', 'SELECT 1');\n");
    // Only the header entry, as the page uses no text key; the file is there so that the site has
    // texts.
    writeFile("texts/en.po", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n");
    // The query's name is one letter short of the declared one. The print command is 19 characters
    // long, so the query opens in column 23 and its argument stands in column 31.
    writeFile("www/t.html", "<p><?print $var:ssid?><?query 'wifi.sid'?></p>\n");
    Result r = runCheck("--site .");
    // Both findings depend on the script: the first needs 'ssid' as a declared field, the second
    // the list of queries to compare with.
    EXPECT_EQ(r.out, "www/t.html:1:4: warning: 'print' writes '$var:ssid', which a request can set, into HTML "
                     "unescaped; 'echo' escapes it [safety]\n"
                     "www/t.html:1:31: error: query 'wifi.sid' is not in the site's zq_query: the run gets no rows "
                     "for it; did you mean 'wifi.ssid'? [queries]\n");
    EXPECT_EQ(r.status, 1);
    // A built database wins over the script.
    sql("etc/config.db", "CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);"
                         "INSERT INTO zq_query VALUES ('wifi.sid', 'SELECT 1');");
    r = runCheck("--site .");
    // The two sources are not merged. The database knows the query 'wifi.sid', so that error is
    // gone, but it declares no fields: '$var:ssid' turns from a request value into a variable
    // nobody sets.
    EXPECT_EQ(r.out, "www/t.html:1:12: warning: '$var:ssid' is set by no template and is no declared request field "
                     "[variables]\n");
    EXPECT_EQ(r.status, 0);
    // With the database gone the script counts again, so the broken one written next is really
    // read.
    unlink("etc/config.db");
    // The table's bracket is never closed. A script that cannot be run must end the check with
    // status 2 and not pass for one without declarations.
    writeFile("config.sql", "CREATE TABLE zq_field (name TEXT;\n");
    r = runCheck("--site .");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("config.sql: "), std::string::npos) << r.err;
}

TEST_F(Check, ExampleSiteChecksClean) {
    // The strictest options are used: --Werror turns a single warning into a failure, and --unused
    // also reports texts that no page needs any more. A change to the example site has to keep its
    // texts and pages in step.
    Result r = runCheck("--site '" ZQ_EXAMPLE_SITE "' --Werror --unused");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Its sources too: the .po files stand for the databases.
    r = runCheck("--site '" ZQ_SOURCE_DIR "/examples/site' --Werror --unused");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
