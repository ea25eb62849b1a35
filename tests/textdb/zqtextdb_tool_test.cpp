// SPDX-License-Identifier: MIT
// The database compiler, run as the built program.
#include <sys/wait.h>
#include <unistd.h>

#include "dbformat.h"
#include "worked_example.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

// Filled in by position from the braced return in run, so the order of the members matters. The
// status is the exit code already taken out of the wait status.
struct Result {
    int status;
    std::string out, err;
};

// Base of all tests here. Each run is a new process, so the tests pass state from one command to
// the next only through files in the scratch root, named by relative paths.
class Tool : public ZqTest {
protected:
    // Runs the compiler with args (each quoted for the shell) in the scratch root.
    Result run(const std::vector<std::string> &args) {
        // The single quotes let blanks, backslashes and an empty argument reach the program
        // unchanged; an argument must therefore hold no single quote itself.
        std::string command = ZQTEXTDB_EMULATOR " '" ZQTEXTDB_BIN "'";
        for (const std::string &a : args) command += " '" + a + "'";
        // Each run overwrites these two files, so the Result has to take their contents before the
        // next run starts.
        command += " >tool.out 2>tool.err";
        int status = system(command.c_str());
        // system returns a wait status, and WEXITSTATUS means something only after a normal exit.
        // The check is not fatal, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WIFEXITED(status)) << command;
        return {WEXITSTATUS(status), readFile("tool.out"), readFile("tool.err")};
    }
    // Writes the source first, then compiles it. Tests pass PO text under a .po name and key=text
    // lines under .txt. An output of "-" puts the database into the Result's out instead of a
    // file.
    Result build(const std::string &source, const std::string &text, const std::string &output = "out.db") {
        writeFile(source, text);
        return run({"build", source, "-o", output});
    }
};

// A compiler built without libgettextpo (a cross build) refuses .po sources.
#define REQUIRE_PO() \
    if (!ZQTEXTDB_PO) GTEST_SKIP() << "zqtextdb was built without libgettextpo"

TEST_F(Tool, WorkedExampleByteForByte) {
    // The keys are given in reverse order, while the expected image has b before c: the bytes
    // depend on the sorted keys and not on the order of the source lines.
    Result r = build("texts.txt", "ac=Y\nab=X\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile("out.db"), kWorkedExample);
}

TEST_F(Tool, CommittedSourceGivesTheCommittedImageOnEveryTarget) {
    Result r = run({"build", ZQ_SOURCE_DIR "/tests/textdb/data/texts.txt", "-o", "out.db"});
    // Fatal, because without a successful build there is no out.db worth comparing.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile("out.db"), readFile(ZQ_SOURCE_DIR "/tests/textdb/data/texts.db"));
}

TEST_F(Tool, DashWritesToStandardOutput) {
    Result r = build("texts.txt", "ac=Y\nab=X\n", "-");
    EXPECT_EQ(r.status, 0) << r.err;
    // The image holds NUL bytes, so this compares whole strings by length. Nothing else may be
    // mixed into standard output, not even a message.
    EXPECT_EQ(r.out, kWorkedExample);
    EXPECT_FALSE(fileExists("-"));
}

// Takes one source through build, dump and build again. Equal databases at the end show that dump
// loses nothing, although comments, blank lines and the order of the source are gone from its
// output.
TEST_F(Tool, KeyTextRoundTrip) {
    // Each line is a case of its own: the byte order mark is skipped, only the first '=' splits
    // (page.eq has the text a=b), a CR before the newline is dropped while a written \r stays, and
    // an empty key names the root. The literal before "e" is split because the hex escape would
    // otherwise take the e as a further digit.
    const std::string source = "\xEF\xBB\xBF# Site texts\n"
                               "\n"
                               "page.net.ip=IP address\n"
                               "   # an indented comment\n"
                               "page.main.title=Main page \n" // the trailing blank is kept
                               "page.main.text=Line one\\nLine two\\tTabbed \\\\ backslash\n"
                               "page.crlf=Windows line\r\n"
                               "page.cr=ends in CR\\r\n"
                               "page.eq=a=b\n"
                               "page.empty=\n"
                               "=the root's text\n"
                               "Z:9_x.y=Upper\n"
                               "page.utf8=Gr\xC3\xBC\xC3\x9F" "e\n"
                               "page.last=no newline at the end";
    Result r = build("texts.txt", source);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Result d = run({"dump", "out.db"});
    EXPECT_EQ(d.status, 0) << d.err;
    // Sorted by byte value: the empty key first, then Z (0x5A) before p (0x70), and page.cr before
    // page.crlf, which it begins. Control characters and backslashes are escaped again, so every
    // entry stays on one line.
    const std::string dumped = "=the root's text\n"
                               "Z:9_x.y=Upper\n"
                               "page.cr=ends in CR\\r\n"
                               "page.crlf=Windows line\n"
                               "page.empty=\n"
                               "page.eq=a=b\n"
                               "page.last=no newline at the end\n"
                               "page.main.text=Line one\\nLine two\\tTabbed \\\\ backslash\n"
                               "page.main.title=Main page \n"
                               "page.net.ip=IP address\n"
                               "page.utf8=Gr\xC3\xBC\xC3\x9F" "e\n";
    EXPECT_EQ(d.out, dumped);
    // The dump is a source again, and gives the same database.
    Result again = build("dumped.txt", d.out, "again.db");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readFile("again.db"), readFile("out.db"));

    Result g = run({"get", "out.db", "page.main.text"});
    EXPECT_EQ(g.status, 0);
    // Unlike dump, get prints the text itself with its escapes resolved, and adds one newline at
    // the end.
    EXPECT_EQ(g.out, "Line one\nLine two\tTabbed \\ backslash\n");
    // The empty argument survives as '' on the command line and looks up the root's own text.
    g = run({"get", "out.db", ""});
    EXPECT_EQ(g.out, "the root's text\n");
}

TEST_F(Tool, PoRoundTrip) {
    REQUIRE_PO();
    const std::string po = R"(# German texts.
msgid ""
msgstr ""
"Project-Id-Version: site 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"

#: pages/main.html:3
msgid "page.main.title"
msgstr "Hauptseite"

#. A text over several lines.
msgid "page.main.text"
msgstr ""
"Willkommen\n"
"auf der \"Seite\"\t\\"

#, fuzzy
msgid "page.guess"
msgstr "Geraten"

msgid "page.todo"
msgstr ""

#~ msgid "page.old"
#~ msgstr "Alt"

msgid "page.net.ip"
msgstr "IP-Adresse"
)";
    Result r = build("de.po", po);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both warnings give the line of the msgid, so the fuzzy entry is reported at 18 and not at
    // its flag on 17. Skipping entries leaves the status at 0, and the obsolete #~ entry is passed
    // over without a warning.
    EXPECT_EQ(r.err, "de.po:18: warning: fuzzy entry 'page.guess' skipped\n"
                     "de.po:21: warning: untranslated entry 'page.todo' skipped\n");
    Result d = run({"dump", "out.db"});
    EXPECT_EQ(d.status, 0) << d.err;
    // There is no line with an empty key: the PO header, whose msgid is empty, does not become the
    // root's text. The quotes lose their PO escapes, while newline, tab and backslash get those of
    // the key=text form.
    EXPECT_EQ(d.out, "page.main.text=Willkommen\\nauf der \"Seite\"\\t\\\\\n"
                     "page.main.title=Hauptseite\n"
                     "page.net.ip=IP-Adresse\n");
    // Reads the image in this process too, which checks the stored text without dump's escaping in
    // between.
    std::vector<zqtextdb::Entry> entries;
    std::string error;
    ASSERT_TRUE(zqtextdb::readImage(readFile("out.db"), entries, error)) << error;
    // Fatal, since entries[0] is used next. That entry is page.main.text, because "text" sorts
    // before "title".
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "Willkommen\nauf der \"Seite\"\t\\");
    // The same entries as a key=text file give the same bytes.
    Result same = build("de.txt", d.out, "same.db");
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(readFile("same.db"), readFile("out.db"));
}

TEST_F(Tool, PoSourcesWithoutGettextAreRefused) {
    if (ZQTEXTDB_PO) GTEST_SKIP() << "zqtextdb reads .po sources";
    // The old content is a marker: if it is still there after the failed build, the output was
    // neither truncated nor replaced.
    writeFile("out.db", "old");
    Result r = build("de.po", "msgid \"a\"\nmsgstr \"b\"\n");
    EXPECT_EQ(r.status, 2);
    // A result of 0 from rfind with position 0 means "starts with"; whatever follows this prefix
    // is left open.
    EXPECT_EQ(r.err.rfind("de.po: error: this zqtextdb reads no .po files", 0), 0u) << r.err;
    EXPECT_EQ(readFile("out.db"), "old");
}

TEST_F(Tool, KeyTextErrorsNameFileAndLine) {
    writeFile("out.db", "old");
    // The adjacent literals are joined before the + applies. Only the k3 line needs a std::string
    // with an explicit length of 7, as its NUL byte would end a plain literal early.
    Result r = build("bad.txt", "good=fine\n"
                                "bad key=x\n"
                                "nokey\n"
                                "k1=a\\qb\n"
                                "k2=ends in \\\n" +
                                    std::string("k3=a\0b\n", 7) +
                                    "good=again\n"
                                    "\xC3\xA4=umlaut\n"
                                    " lead=blank\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "bad.txt:2: error: invalid byte ' ' in key 'bad key' (keys hold letters, digits, ':', '.' and "
                     "'_')\n"
                     "bad.txt:3: error: missing '=' between key and text\n"
                     "bad.txt:4: error: unknown escape '\\q' (known: \\n \\t \\r \\\\)\n"
                     "bad.txt:5: error: backslash at the end of the line (write \\\\ for a backslash)\n"
                     "bad.txt:6: error: the text of key 'k3' holds a NUL byte\n"
                     "bad.txt:8: error: invalid byte '\\xc3' in key '\xC3\xA4' (keys hold letters, digits, ':', '.' "
                     "and '_')\n"
                     "bad.txt:9: error: invalid byte ' ' in key ' lead' (keys hold letters, digits, ':', '.' and "
                     "'_')\n"
                     "bad.txt:7: error: duplicate key 'good' (first on line 1)\n"
                     "zqtextdb: 8 errors in bad.txt; out.db not written\n");
    EXPECT_EQ(readFile("out.db"), "old"); // left as it was
}

TEST_F(Tool, PoErrorsNameFileAndLine) {
    REQUIRE_PO();
    const std::string po = R"(msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "one.file"
msgid_plural "many.files"
msgstr[0] "eine Datei"
msgstr[1] "Dateien"

msgctxt "menu"
msgid "open"
msgstr "Offen"

msgid "bad key"
msgstr "x"

msgid "fine"
msgstr "gut"
)";
    Result r = build("de.po", po);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "de.po:4: error: plural forms (msgid_plural) are not supported: 'one.file'\n"
                     "de.po:9: error: message contexts (msgctxt) are not supported: 'open'\n"
                     "de.po:13: error: invalid byte ' ' in key 'bad key' (keys hold letters, digits, ':', '.' and "
                     "'_')\n"
                     "zqtextdb: 3 errors in de.po; out.db not written\n");
    // No earlier out.db is written in this test, so a failed build must not leave a new one
    // behind.
    EXPECT_FALSE(fileExists("out.db"));
}

TEST_F(Tool, PoSyntaxErrorsComeFromGettextsParser) {
    REQUIRE_PO();
    Result r = build("de.po", "msgid \"a\"\nmsgstr \"x\"\n\nmsgid \"b\" junk\nmsgstr \"y\"\n");
    EXPECT_EQ(r.status, 2);
    // Only the place and the word "error" are checked, since the rest of the wording belongs to
    // libgettextpo.
    EXPECT_NE(r.err.find("de.po:4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("error"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists("out.db"));
    r = build("dup.po", "msgid \"a\"\nmsgstr \"x\"\n\nmsgid \"a\"\nmsgstr \"y\"\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("dup.po:4: error: duplicate message definition"), std::string::npos) << r.err;
}

TEST_F(Tool, DumpAndGetFailCleanlyOnDamage) {
    writeFile("good.db", kWorkedExample);
    // Drops only the last of the 59 bytes, the NUL after Y. Node 3 starts at 16 + 3 * 8 = 40, and
    // its text offset of 41 counts from the end of the header: 16 + 41 = 57, now the last byte of
    // the file.
    writeFile("cut.db", kWorkedExample.substr(0, 58));
    // 20 bytes hold the 16 of the header but only half of the 8-byte root node.
    writeFile("short.db", kWorkedExample.substr(0, 20));
    std::string loop = kWorkedExample;
    // Node 1 starts at 16 + 8 = 24 with the low byte of its child index. Changing that from 2 to 1
    // makes the node point to itself, and a reader that did not keep track of visited nodes would
    // go round for ever.
    loop[16 + 8] = 1; // node 1 is its own child
    writeFile("loop.db", loop);

    Result g = run({"get", "good.db", "ac"});
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.out, "Y\n");
    g = run({"get", "good.db", "ad"});
    // A key that is not there is no error: status 1 and silence on both streams, as against 2 with
    // a message for a file that cannot be used.
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.out + g.err, "");

    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"cut.db", "zqtextdb: cut.db: damaged database: node 3 (file offset 40): text at offset 41 is not terminated "
                   "inside the file\n"},
        {"short.db", "zqtextdb: short.db: damaged database: 20 bytes, too short for the header and the root node\n"},
        {"loop.db", "zqtextdb: loop.db: damaged database: node 1 (file offset 24): child index 1 is reached twice (a "
                    "loop or a shared node)\n"},
        {"missing.db", "zqtextdb: cannot read missing.db: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        Result d = run({"dump", c.file});
        EXPECT_EQ(d.status, 2) << c.file;
        // Nothing is printed before the damage is found, so a caller cannot take half a dump for a
        // whole one.
        EXPECT_EQ(d.out, "") << c.file;
        EXPECT_EQ(d.err, c.message);
        // In cut.db the damage sits in the entry of ac, yet asking for ab fails with the same
        // message: get checks the whole image before it looks up a key.
        Result k = run({"get", c.file, "ab"});
        EXPECT_EQ(k.status, 2) << c.file;
        EXPECT_EQ(k.err, c.message);
    }
}

TEST_F(Tool, KeysLongerThanATextFieldAreWarnedAbout) {
    // One byte over the limit. The other long key, from substr(1), has exactly 128 bytes and must
    // cause no warning.
    std::string key(129, 'k');
    Result r = build("texts.txt", "short=fine\n" + key + "=long\n" + key.substr(1) + "=just fits\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "texts.txt:2: warning: key of 129 bytes: a text field looks up only the first 128\n");
    // The warning does not shorten the key: the full 129 bytes are stored, and get finds them
    // apart from the 128-byte key, which has another text.
    EXPECT_EQ(run({"get", "out.db", key}).out, "long\n");
}

TEST_F(Tool, UsageErrors) {
    // The first line names what is wrong, the usage follows.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no command given"},
        {{"build", "x.txt"}, "build needs -o FILE.db"},
        {{"build", "-o", "x.db"}, "build takes one SOURCE"},
        {{"build", "x.txt", "-o"}, "option '-o' needs an argument"},
        {{"build", "x.txt", "--out", "x.db"}, "unknown option '--out'"},
        {{"extract", "--site"}, "option '--site' needs an argument"},
        {{"extract", "--site=", "-o", "x.pot"}, "option '--site' needs an argument"},
        {{"build", "x.txt", "-o", ""}, "option '-o' needs an argument"},
        {{"extract", "--s", "site", "-o", "x.pot"}, "option '--s' is ambiguous"},
        {{"extract", "--site=site", "--source-lang=de", "-o", "x.pot", "extra.html"},
         "extract takes --site DIR or TEMPLATE files, one of them"},
        {{"extract", "--source-lang", "de", "a.html", "-o", "x.pot"}, "--source-lang reads the site's texts: give --site DIR"},
        {{"extract", "--site", "site", "--source-lang", "DE", "-o", "x.pot"},
         "--source-lang takes a two-letter language code, not 'DE'"},
        {{"dump"}, "dump takes one FILE.db"},
        {{"get", "x.db"}, "get takes FILE.db and KEY"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
    };
    for (const auto &c : cases) {
        Result r = run(c.first);
        EXPECT_EQ(r.status, 64) << c.second;
        // Compares only the beginning, up to the start of the usage text, so the usage can grow
        // without a change here.
        EXPECT_EQ(r.err.rfind("zqtextdb: " + c.second + "\nusage: zqtextdb", 0), 0u) << r.err;
    }
    // The command line is correct this time, so the failure is one of reading: status 2, and no
    // usage after the message.
    Result missing = run({"build", "none.txt", "-o", "x.db"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "zqtextdb: cannot read none.txt: No such file or directory\n");
}

} // namespace

namespace {

// Covers both ways to name the input, a site folder and single template files. No texts folder is
// written here, so the keys come without source texts and the test needs no PO support.
TEST_F(Tool, ExtractWritesEveryKeyInOrderOfFirstUse) {
    // Fields in comments and in arguments count, as the run looks them up;
    // a "{?" that is no field does not.
    writeFile("site/www/b.html", "<p>{?page.title?}</p>\n<?-- {?page.note?} ?>\n{? not a field ?}\n");
    // Written after b.html but listed before it in the result, so the order of creation does not
    // count.
    writeFile("site/www/a.html", "<?echo `{?page.title?}`?>\n\n  {?a:b_c.D9?}{?page.title?}\n");
    writeFile("site/www/inc/f.html", "{?footer?}");
    // The project is the site folder's name, or "templates".
    auto header = [](const std::string &project) {
        // The fixed date lets whole files be compared byte for byte, since two runs give the same
        // header. The language zxx is the ISO 639 code for "no linguistic content".
        return "# Text keys of the templates, for translation. Written by zqtextdb extract.\n"
               "msgid \"\"\n"
               "msgstr \"\"\n"
               "\"Project-Id-Version: " + project + "\\n\"\n"
               "\"Report-Msgid-Bugs-To: \\n\"\n"
               "\"PO-Revision-Date: 1970-01-01 00:00+0000\\n\"\n"
               "\"Last-Translator: \\n\"\n"
               "\"Language-Team: \\n\"\n"
               "\"Language: zxx\\n\"\n"
               "\"MIME-Version: 1.0\\n\"\n"
               "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
               "\"Content-Transfer-Encoding: 8bit\\n\"\n";
    };
    const std::string pot = header("site");
    Result r = run({"extract", "--site", "site", "-o", "site.pot"});
    EXPECT_EQ(r.status, 0) << r.err;
    // page.title is used three times but gets one entry with three references, placed where it was
    // first seen. With --site the paths are relative to the site folder.
    EXPECT_EQ(readFile("site.pot"), pot +
                                        "\n#: www/a.html:1\n#: www/a.html:3\n#: www/b.html:1\nmsgid \"page.title\"\nmsgstr \"\"\n"
                                        "\n#: www/a.html:3\nmsgid \"a:b_c.D9\"\nmsgstr \"\"\n"
                                        "\n#: www/b.html:2\nmsgid \"page.note\"\nmsgstr \"\"\n"
                                        "\n#: www/inc/f.html:1\nmsgid \"footer\"\nmsgstr \"\"\n");
    r = run({"extract", "site/www/inc/f.html", "-o", "f.pot"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A template named on the command line keeps its path as given, with site/ in front.
    EXPECT_EQ(readFile("f.pot"), header("templates") + "\n#: site/www/inc/f.html:1\nmsgid \"footer\"\nmsgstr \"\"\n");
    // Usage and I/O problems.
    EXPECT_EQ(run({"extract", "--site", "site"}).status, 64);
    // Status 64 covers a wrong combination: folder and files together, or neither of them. A
    // folder or a file that does not exist gives 2 below.
    EXPECT_EQ(run({"extract", "--site", "site", "site/www/a.html", "-o", "x.pot"}).status, 64);
    EXPECT_EQ(run({"extract", "-o", "x.pot"}).status, 64);
    EXPECT_EQ(run({"extract", "--site", "nowhere", "-o", "x.pot"}).status, 2);
    EXPECT_EQ(run({"extract", "none.html", "-o", "x.pot"}).status, 2);
}

TEST_F(Tool, ExtractWritesTheSourceTextsBesideTheKeys) {
    REQUIRE_PO();
    // Each key with its text in the source language, a line of the comment
    // per line of the text; a key the language lacks has none.
    writeFile("site/www/a.html", "{?title?}{?lines?}{?new?}");
    // The title differs between the languages, so the output shows which file was read.
    auto po = [](const std::string &title) {
        return "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
               "msgid \"title\"\nmsgstr \"" + title + "\"\n\nmsgid \"lines\"\nmsgstr \"one\\ntwo\\n\"\n";
    };
    writeFile("site/texts/en.po", po("Status"));
    writeFile("site/texts/de.po", po("Zustand"));
    Result r = run({"extract", "--site", "site", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n#. en: Status\n#: www/a.html:1\nmsgid \"title\"\n"), std::string::npos) << r.out;
    // The second line is indented by four blanks to stand under the text after "en: ". The newline
    // that ends the text adds no third comment line.
    EXPECT_NE(r.out.find("\n#. en: one\n#.     two\n#: www/a.html:1\nmsgid \"lines\"\n"), std::string::npos) << r.out;
    // The blank line directly before the reference shows that no text comment was written for this
    // key.
    EXPECT_NE(r.out.find("\n\n#: www/a.html:1\nmsgid \"new\"\n"), std::string::npos) << r.out;
    r = run({"extract", "--site", "site", "--source-lang", "de", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n#. de: Zustand\n#: www/a.html:1\nmsgid \"title\"\n"), std::string::npos) << r.out;
    // A language named but missing is an error; English missing is not.
    r = run({"extract", "--site", "site", "--source-lang", "fr", "-o", "x.pot"});
    EXPECT_EQ(r.status, 2);
    // The message is checked up to the path; the reason that follows it is left open.
    EXPECT_EQ(r.err.rfind("zqtextdb: the site has no fr texts: site/texts/fr.po: ", 0), 0u) << r.err;
    // Repeats a msgid and leaves out its msgstr. Although English may be absent, a file that is
    // there must be readable, or no template is written.
    writeFile("site/texts/en.po", "msgid \"title\"\nmsgstr \"x\"\nmsgid \"title\"\n");
    r = run({"extract", "--site", "site", "-o", "x.pot"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("site/texts/en.po has errors; no template written"), std::string::npos) << r.err;
    // The broken file has to go first, or the next run would fail on it again.
    unlink("site/texts/en.po");
    r = run({"extract", "--site", "site", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    // de.po is still there, but it does not stand in for the missing English: the template carries
    // no text comments at all.
    EXPECT_EQ(r.out.find("#. "), std::string::npos) << r.out;
}

} // namespace
