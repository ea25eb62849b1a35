// SPDX-License-Identifier: MIT
// Token streams of the template scanner.
#include <string.h>

#include <algorithm>

#include "testhooks.h"
#include "scan_support.h"

using namespace scantest;
using zqtest::logText;
using zqtest::writeTextDb;

namespace {

struct StreamCase {
    const char *name;
    std::string text;
    const char *tokens;
    std::string page;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class Stream : public ScanTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Stream, TokensAndPage) {
    const StreamCase &c = GetParam();
    EXPECT_EQ(scan(c.text), c.tokens) << c.text;
    EXPECT_EQ(page(), c.page) << c.text;
}

const StreamCase streamCases[] = {
    // Openers take the whitespace after their keyword.
    {"EchoTakesBlanks", "<?echo   $var:x?>", "F_ECHO ARG_GETVAR(x) CMD_END", ""},
    {"IfWithBlanks", "<?  if  eq $1 '5'?>", "F_IFEQ ARG_NUMVAR(1) ARG_END ARG_TEXT(5) CMD_END", ""},
    {"IfWordOptional", "<?eq $1 '5'?>", "F_IFEQ ARG_NUMVAR(1) ARG_END ARG_TEXT(5) CMD_END", ""},
    {"CalcQuotedOperator", "<?calc '+' 1 2?>", "F_CALCPLUS ARG_TEXT(1) ARG_END ARG_TEXT(2) CMD_END", ""},
    {"CalcBareOperator", "<?calc\t- 1 2?>", "F_CALCMIN ARG_TEXT(1) ARG_END ARG_TEXT(2) CMD_END", ""},
    {"CalcMixedQuotes", "<?calc `*\" 1 2?>", "F_CALCMULT ARG_TEXT(1) ARG_END ARG_TEXT(2) CMD_END", ""},
    {"ErrorFound", "<?error found ?>", "F_ERRORFOUND CMD_END", ""},
    {"RepeatInclusive", "<?repeat [ 1 3 x?>",
     "F_REPEATINCL ARG_TEXT(1) ARG_END ARG_TEXT(3) ARG_END ARG_TEXT(x) CMD_END", ""},
    {"IncludeOpener", "<?include f.html?>", "F_INCLUDE ARG_TEXT(f.html) CMD_END", ""},

    // Unknown command words are page text, and so is their opener.
    {"CapitalKeyword", "<?Echo x?>", "F_UNDEF HTML_TEXT", "<?Echo x?>"},
    {"KeywordWithoutBlank", "<?echo?>", "F_UNDEF HTML_TEXT", "<?echo?>"},
    {"KeywordBeforeQuote", "<?echo'x'?>", "F_UNDEF HTML_TEXT", "<?echo'x'?>"},
    {"ErrorFoundNeedsBlank", "<?error found?>", "F_UNDEF HTML_TEXT", "<?error found?>"},
    {"UndefWritesItsBlanks", "<?  foo", "F_UNDEF HTML_TEXT", "<?  foo"},
    {"OnlyAnOpener", "<?", "F_UNDEF", "<?"},

    // Page text.
    {"MarkupIsText", "<a href=\"x?>\">$v]</a>", "HTML_TEXT", "<a href=\"x?>\">$v]</a>"},
    {"LessThanBeforeOpener", "a<<?echo x?>", "HTML_TEXT HTML_TEXT F_ECHO ARG_TEXT(x) CMD_END", "a<"},
    {"LessThanAtEnd", "a<", "HTML_TEXT HTML_TEXT", "a<"},
    {"OnlyAFieldOpener", "{?", "HTML_TEXT", "{?"},

    // Comments and processing instructions vanish, nested ones too.
    {"CommentWithNestedOpener", "a<?-- x <? y ?> z ?>b", "HTML_TEXT HTML_TEXT", "ab"},
    {"NestedComments", "<?--a<?--b?>c?>d", "HTML_TEXT", "d"},
    {"ProcessingInstruction", "<?xml version=\"1.0\"?>x", "HTML_TEXT", "x"},
    {"BlankBeforeCommentWord", "<? --x?>", "F_UNDEF HTML_TEXT", "<? --x?>"},
    {"CommentInsideArgument", "<?echo a<?-- c ?>b?>", "F_ECHO ARG_TEXT(a) ARG_TEXT(b) CMD_END", ""},

    // Variables.
    {"NumvarLetterThenText", "<?echo $ab?>", "F_ECHO ARG_NUMVAR(a) ARG_TEXT(b) CMD_END", ""},
    {"NumvarTwoDigits", "<?echo $12x?>", "F_ECHO ARG_NUMVAR(12) ARG_TEXT(x) CMD_END", ""},
    {"NumvarDigitLetter", "<?echo $1a2?>", "F_ECHO ARG_NUMVAR(1a) ARG_TEXT(2) CMD_END", ""},
    {"CapitalAfterDollar", "<?echo $A?>", "F_ECHO ARG_TEXT($) ARG_TEXT(A) CMD_END", ""},
    {"DoubleDollar", "<?echo $$?>", "F_ECHO ARG_TEXT($) CMD_END", ""},
    {"VarWithoutName", "<?echo $var:?>", "F_ECHO ARG_NUMVAR(v) ARG_TEXT(ar:) CMD_END", ""},
    {"ArrayMax", "<?echo $var:a[max]?>", "F_ECHO ARG_MAXARRAY(a[+) CMD_END", ""},
    {"ArrayMinMaxWithBlanks", "<?echo $var:a[ min ] $var:a[\tmax\n]?>",
     "F_ECHO ARG_MINARRAY(a[-) ARG_END ARG_MAXARRAY(a[+) CMD_END", ""},
    {"ArrayIndex", "<?echo $var:a[ 3]?>", "F_ECHO ARG_GETARRAY(a[) ARG_TEXT(3) CMD_END", ""},
    {"CarriageReturnsAreBlanks", "<?echo\r$var:a[\r3\r]\r?>", "F_ECHO ARG_GETARRAY(a[) ARG_TEXT(3) CMD_END", ""},
    {"ArrayIndexNotMin", "<?echo $var:a[minx]?>", "F_ECHO ARG_GETARRAY(a[) ARG_TEXT(minx) CMD_END", ""},
    {"NestedIndex", "<?echo $var:a[$var:b[1]]?>", "F_ECHO ARG_GETARRAY(a[) ARG_GETARRAY(b[) ARG_TEXT(1) CMD_END",
     ""},
    {"ArrayInsideQuotes", "<?echo \"<$var:a[2]>\"?>",
     "F_ECHO ARG_TEXT() ARG_TEXT(<) ARG_GETARRAY(a[) ARG_TEXT(2) ARG_TEXT(>) CMD_END", ""},

    // Setting variables.
    {"SetVariable", "<?setvariable var:x 'v'?>", "F_SETVARIABLE(x) ARG_TEXT(v) CMD_END", ""},
    {"SetVariableOnceNewline", "<?setvariableonce var:x\n1?>", "F_SETVARIABLEONCE(x) ARG_TEXT(1) CMD_END", ""},
    {"SetArray", "<?setvariable var:arr[ 1 ] 'v'?>", "F_SETARRAY(arr[) ARG_TEXT(1) ARG_END ARG_TEXT(v) CMD_END",
     ""},
    {"SetArrayOnce", "<?setvariableonce var:a[2] 3?>",
     "F_SETARRAYONCE(a[) ARG_TEXT(2) ARG_END ARG_TEXT(3) CMD_END", ""},
    {"SetNameEndsAtDot", "<?setvariable var:x.y z?>", "F_SETVARIABLE(x) ARG_TEXT(.y) ARG_END ARG_TEXT(z) CMD_END",
     ""},

    // Arguments and quotes.
    {"QuoteEndsArgument", "<?echo 'a'b?>", "F_ECHO ARG_TEXT(a) ARG_END ARG_TEXT(b) CMD_END", ""},
    {"EmptyQuotes", "<?echo '' x?>", "F_ECHO ARG_TEXT() ARG_END ARG_TEXT(x) CMD_END", ""},
    {"ThreeQuoteModes", "<?echo \"a'b`c\" 'd\"e' `f'g`?>",
     "F_ECHO ARG_TEXT(a'b`c) ARG_END ARG_TEXT(d\"e) ARG_END ARG_TEXT(f'g) CMD_END", ""},
    {"QuestionMarkInQuotes", "<?echo 'a b?c'?>", "F_ECHO ARG_TEXT(a b) ARG_TEXT(?) ARG_TEXT(c) CMD_END", ""},
    {"CommandEndInsideQuotes", "<?echo 'ab?>rest", "F_ECHO ARG_TEXT(ab) CMD_END HTML_TEXT", "rest"},
    {"BlanksBeforeEnd", "<?echo x  ?>", "F_ECHO ARG_TEXT(x) CMD_END", ""},
    {"NewlineSeparates", "<?echo x \n y?>", "F_ECHO ARG_TEXT(x) ARG_END ARG_TEXT(y) CMD_END", ""},
    {"SpecialBytesInCommand", "<?echo a]b<c?d?>",
     "F_ECHO ARG_TEXT(a) ARG_TEXT(]) ARG_TEXT(b) ARG_TEXT(<) ARG_TEXT(c) ARG_TEXT(?) ARG_TEXT(d) CMD_END", ""},
    {"NestedCommandInQuotes", "<?echo \"x<?print 'y'?>z\"?>",
     "F_ECHO ARG_TEXT(x) F_PRINT ARG_TEXT(y) CMD_END ARG_TEXT(z) CMD_END", ""},
    // A "<" before an opener inside quotes does not hide the opener.
    {"LessThanBeforeOpenerInQuotes", "<?echo \"a<<?echo b?>\"?>",
     "F_ECHO ARG_TEXT(a) ARG_TEXT(<) F_ECHO ARG_TEXT(b) CMD_END CMD_END", ""},
    {"UndefInsideArgument", "<?echo a<?b?>", "F_ECHO ARG_TEXT(a) F_UNDEF ARG_TEXT(b) CMD_END", "<?"},
    {"EndClosesInnermostFromIndex", "<?echo '<?echo $var:a[1 ?>x'?>y",
     "F_ECHO ARG_TEXT() F_ECHO ARG_GETARRAY(a[) ARG_TEXT(1) CMD_END ARG_TEXT(x) CMD_END HTML_TEXT", "y"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Stream, ::testing::ValuesIn(streamCases),
                         [](const ::testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

class Scanner : public ScanTest {};

TEST_F(Scanner, EveryKeywordOpensItsCommand) {
    const std::pair<const char *, const char *> keywords[] = {
        {"echo", "F_ECHO"},
        {"print", "F_PRINT"},
        {"printjs", "F_PRINTJS"},
        {"query", "F_QUERY"},
        {"multiquery", "F_MULTIQUERY"},
        {"querytext", "F_QUERYTEXT"},
        {"multiquerytext", "F_MULTIQUERYTEXT"},
        {"queryjs", "F_QUERYJS"},
        {"multiqueryjs", "F_MULTIQUERYJS"},
        {"multiquerycount", "F_MULTIQUERYCOUNT"},
        {"repeat [", "F_REPEATINCL"},
        {"repeat\n]", "F_REPEATEXCL"},
        {"if eq", "F_IFEQ"},
        {"neq", "F_IFNEQ"},
        {"if gt", "F_IFGT"},
        {"gte", "F_IFGTE"},
        {"if\tlt", "F_IFLT"},
        {"lte", "F_IFLTE"},
        {"if and", "F_IFAND"},
        {"or", "F_IFOR"},
        {"calc +", "F_CALCPLUS"},
        {"calc \"-\"", "F_CALCMIN"},
        {"calc *`", "F_CALCMULT"},
        {"calc '/'", "F_CALCDIV"},
        {"error found", "F_ERRORFOUND"},
        {"error  message", "F_ERRORMESSAGE"},
        {"base64", "F_BASE64"},
        {"include", "F_INCLUDE"},
    };
    std::string text, expected;
    for (auto &k : keywords) {
        text += std::string("<?") + k.first + " x?>";
        expected += std::string(expected.empty() ? "" : " ") + k.second + " ARG_TEXT(x) CMD_END";
    }
    EXPECT_EQ(scan(text), expected);
    EXPECT_EQ(page(), "");
}

TEST_F(Scanner, QuoteInsideIndexGoesToOutputStream) {
    EXPECT_EQ(scan("<?echo $var:a[\"1']?>"), "F_ECHO ARG_GETARRAY(a[) ARG_TEXT(1) CMD_END");
    EXPECT_EQ(echoed(), "\"'");
    EXPECT_EQ(page(), "");
}

TEST_F(Scanner, HtmlTextIsOneWritePerToken) {
    // Page text reaches the descriptor as it is scanned, before the token is
    // returned, so it lands exactly between the commands around it.
    ASSERT_EQ(push("main.html", "one<?echo x?>two<<?x"), 1);
    std::vector<std::string> pageAfter;
    lexAll(true, [&](const Token &) { pageAfter.push_back(page()); });
    EXPECT_EQ(pageAfter, (std::vector<std::string>{"one", "one", "one", "one", "onetwo", "onetwo<", "onetwo<<?",
                                                   "onetwo<<?x"}));
}

TEST_F(Scanner, LocationsFollowLineFeeds) {
    // Lines are counted in every rule, also in dropped text; only the
    // openers (not include), array references and command ends record them.
    ASSERT_EQ(push("main.html", "a\n<?echo\n x\n?>\n<?-- \n\n ?><?include\n y?>\n$var:a[\n<?if eq $var:b[\n1]\n 2?>"),
              1);
    std::vector<Token> tokens = lexAll();
    std::string lines;
    for (const Token &t : tokens) lines += nameOf(t) + "@" + std::to_string(t.line) + " ";
    EXPECT_EQ(lines, "HTML_TEXT@1 F_ECHO@3 ARG_TEXT(x)@3 CMD_END@4 HTML_TEXT@4 F_INCLUDE@4 ARG_TEXT(y)@4 "
                     "CMD_END@8 HTML_TEXT@8 F_IFEQ@10 ARG_GETARRAY(b[)@11 ARG_TEXT(1)@11 ARG_END@11 ARG_TEXT(2)@11 "
                     "CMD_END@12 ");
    EXPECT_EQ(vexlo_lineno, 12);
}

TEST_F(Scanner, TokensAreLocatedByLineAndColumn) {
    // Columns count bytes from 1; a page text runs from its first byte to
    // its last; an included file's byte order mark takes its three columns,
    // and the including file's column comes back after it.
    ASSERT_EQ(push("main.html", "ab\n  <?echo 'x' $var:y?>\n" + std::string(100, 'z') + "\n<?include inc.html?>tail"), 1);
    zqtest::writeFile("inc.html", "\xEF\xBB\xBF<?echo 1?>");
    std::string seen;
    int previous = 0;
    lexAll(true, [&](const Token &t) {
        seen += nameOf(t);
        if (t.code != EOF_TAG)
            seen += "@" + std::to_string(vexlo_lloc.first_line) + ":" + std::to_string(vexlo_lloc.first_column) + "-" +
                    std::to_string(vexlo_lloc.last_line) + ":" + std::to_string(vexlo_lloc.last_column);
        seen += " ";
        if (t.code == CMD_END && previous == ARG_TEXT && zqCurrentFileName() == std::string("main.html"))
            doInclude("inc.html");
        previous = t.code;
    });
    EXPECT_EQ(seen, "HTML_TEXT@1:1-2:2 F_ECHO@2:3-2:9 ARG_TEXT(x)@2:10-2:11 ARG_END@2:12-2:13 "
                    "ARG_GETVAR(y)@2:14-2:19 CMD_END@2:20-2:21 HTML_TEXT@2:22-3:101 F_INCLUDE@4:1-4:10 "
                    "ARG_TEXT(inc.html)@4:11-4:18 CMD_END@4:19-4:20 F_ECHO@1:4-1:10 ARG_TEXT(1)@1:11-1:11 "
                    "CMD_END@1:12-1:13 EOF_TAG HTML_TEXT@4:21-4:24 ");
}

// "line:column" of byte at of text, as the scanner counts them.
std::string positionOf(const std::string &text, size_t at) {
    int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    size_t newline = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    size_t column = newline == std::string::npos ? at + 1 : at - newline;
    return std::to_string(line) + ":" + std::to_string(column);
}

TEST_F(Scanner, TextsEndAndCountLinesWhereverTheirBytesLie) {
    // Page and comment texts are scanned many bytes a step: where a text
    // ends and the lines and columns it covers must not depend on where its
    // end, its newlines or its "<" stand among them.
    const char *const fillers[] = {"a", "\n", "ab\n", "<b", "a\n<c", "?x\n", "<\n"};
    for (const char *filler : fillers) {
        for (size_t length = 1; length < 50; ++length) {
            std::string body;
            while (body.size() < length) body += filler;
            body.resize(length);
            const std::string cases[] = {body, "<?--" + body + "?>z"};
            for (const std::string &lead : cases) {
                // A "?" ends no page text; a "<" before "?>" opens a comment.
                bool comment = lead != body;
                if (comment ? body.back() == '<' : body.find('?') != std::string::npos) continue;
                interp->includeDepth = -1;
                zqScannerReset();
                const std::string text = lead + "<?echo x?>";
                ASSERT_EQ(push("main.html", text), 1);
                std::string seen;
                lexAll(true, [&](const Token &t) {
                    seen += nameOf(t) + "@" + std::to_string(vexlo_lloc.first_line) + ":" +
                            std::to_string(vexlo_lloc.first_column) + "-" + std::to_string(vexlo_lloc.last_line) +
                            ":" + std::to_string(vexlo_lloc.last_column) + " ";
                });
                size_t echo = lead.size();
                std::string want;
                if (!comment) {
                    // A "<" before the opener is a text of its own.
                    size_t first = body.back() == '<' ? body.size() - 1 : body.size();
                    if (first > 0) want += "HTML_TEXT@1:1-" + positionOf(text, first - 1) + " ";
                    if (first < body.size()) want += "HTML_TEXT@" + positionOf(text, first) + "-" +
                                                     positionOf(text, first) + " ";
                } else {
                    want += "HTML_TEXT@" + positionOf(text, echo - 1) + "-" + positionOf(text, echo - 1) + " ";
                }
                want += "F_ECHO@" + positionOf(text, echo) + "-" + positionOf(text, echo + 6) + " ";
                want += "ARG_TEXT(x)@" + positionOf(text, echo + 7) + "-" + positionOf(text, echo + 7) + " ";
                want += "CMD_END@" + positionOf(text, echo + 8) + "-" + positionOf(text, echo + 9) + " ";
                EXPECT_EQ(seen, want) << text;
                EXPECT_EQ(page(), comment ? "z" : body) << text;
                lseek(pageFd, 0, SEEK_SET);
                ASSERT_EQ(ftruncate(pageFd, 0), 0);
            }
        }
    }
    // More newlines in one text than a count per byte position holds.
    interp->includeDepth = -1;
    zqScannerReset();
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "ab\n";
    ASSERT_EQ(push("main.html", many + "<?echo x?>"), 1);
    std::vector<Token> tokens = lexAll();
    EXPECT_EQ(renderJoined(tokens), "HTML_TEXT F_ECHO ARG_TEXT(x) CMD_END");
    EXPECT_EQ(tokens.back().line, 5001);
    EXPECT_EQ(vexlo_lloc.first_line, 5001);
    EXPECT_EQ(vexlo_lloc.first_column, 9);
}

TEST_F(Scanner, BlockTailsOfEveryLengthEndBeforeTheByteBehindThem) {
    // A scan takes whole blocks of sixteen and then a tail of 1 to 15 bytes:
    // the byte just behind the tail (a newline, "<", "{" or "?") belongs to
    // what follows, whatever the tail's length, in every kind of text.
    struct Context {
        const char *name;
        std::string (*build)(const std::string &body, char end);
        std::string (*value)(const std::string &body, char end); // first ARG_TEXT, or "" for none
        std::string (*page)(const std::string &body, char end);
    };
    const Context contexts[] = {
        {"unquoted", [](const std::string &b, char e) { return "<?echo " + b + e + "x ?>"; },
         [](const std::string &b, char e) { return e == '{' ? b + "{x" : b; },
         [](const std::string &, char) { return std::string(); }},
        {"quoted", [](const std::string &b, char e) { return "<?echo '" + b + e + "x'?>"; },
         [](const std::string &b, char e) { return e == '?' ? b : b + e + "x"; },
         [](const std::string &, char) { return std::string(); }},
        {"page", [](const std::string &b, char e) { return b + e + "x<?echo y?>"; },
         [](const std::string &, char) { return std::string("y"); },
         [](const std::string &b, char e) { return b + e + "x"; }},
        {"comment", [](const std::string &b, char e) { return "<?--" + b + e + "x?>z<?echo y?>"; },
         [](const std::string &, char) { return std::string("y"); },
         [](const std::string &, char) { return std::string("z"); }},
    };
    for (const Context &c : contexts) {
        for (char end : {'\n', '<', '{', '?'}) {
            for (size_t length = 1; length < 48; ++length) {
                if (length % 16 == 0) continue; // no tail
                interp->includeDepth = -1;
                zqScannerReset();
                lseek(pageFd, 0, SEEK_SET);
                ASSERT_EQ(ftruncate(pageFd, 0), 0);
                // Page text behind, so that the buffer holds a block behind every tail.
                const std::string after(32, 'p');
                const std::string text = c.build(std::string(length, 'a'), end) + after;
                ASSERT_EQ(push("main.html", text), 1);
                std::string value, last;
                bool first = true;
                lexAll(true, [&](const Token &t) {
                    if (t.code == ARG_TEXT && first) value = t.value, first = false;
                    if (t.code == CMD_END)
                        last = std::to_string(vexlo_lloc.last_line) + ":" + std::to_string(vexlo_lloc.last_column);
                });
                // The last command ends before the text behind.
                EXPECT_EQ(last, positionOf(text, text.size() - after.size() - 1)) << c.name << " " << text;
                EXPECT_EQ(value, c.value(std::string(length, 'a'), end)) << c.name << " " << text;
                EXPECT_EQ(page(), c.page(std::string(length, 'a'), end) + after) << c.name << " " << text;
                EXPECT_EQ(vexlo_lineno, 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')))
                    << c.name << " " << text;
            }
        }
    }
}

TEST_F(Scanner, QuotedTextsEndWhereverTheirEndLies) {
    // Quoted texts are scanned many bytes a step: what ends one ends it at
    // every offset, and a "<" before another byte does not.
    struct End {
        const char *bytes;
        const char *tokens; // between the text before and the text after
    };
    const End ends[] = {{"$$", "ARG_TEXT($) "},
                        {"?", "ARG_TEXT(?) "},
                        {"<$$", "ARG_TEXT(<) ARG_TEXT($) "},
                        {"<<$$", "ARG_TEXT(<) ARG_TEXT(<) ARG_TEXT($) "},
                        {"<a", nullptr}};
    for (char quote : {'"', '\'', '`'}) {
        for (const End &e : ends) {
            for (size_t length = 0; length < 40; ++length) {
                interp->includeDepth = -1;
                zqScannerReset();
                std::string before(length, 'a'), after(20, 'b');
                std::string text = "<?echo " + std::string(1, quote) + before + e.bytes + after + quote + "?>";
                std::string want = e.tokens ? "F_ECHO ARG_TEXT(" + before + ") " + e.tokens + "ARG_TEXT(" + after + ") CMD_END"
                                            : "F_ECHO ARG_TEXT(" + before + e.bytes + after + ") CMD_END";
                EXPECT_EQ(scan(text), want) << text;
            }
        }
    }
}

TEST_F(Scanner, FileEndingInsideCommandNamesWhereItWasOpened) {
    // The sink hears where the innermost command or quote began; an index
    // is neither.
    static ZqLocation where;
    static int32_t kind = -1;
    static const ZqParseSeam seam = {
        nullptr, [](int32_t k, int32_t, const ZqLocation *w) { kind = k, where = *w; }, nullptr};
    const ZqParseSeam *saved = interp->scan.seam;
    interp->scan.seam = &seam;
    const std::pair<std::string, std::string> cases[] = {
        {"a\n <?echo x", "2:2"},
        {"<?echo \"<?print 'a", "1:17"},
        {"<?echo \"<?print 'a' $var:b[ 1", "1:9"},
        {"ab<?-- comment", "1:3"},
    };
    for (const auto &c : cases) {
        kind = -1;
        ASSERT_EQ(push("main.html", c.first), 1);
        lexAll();
        EXPECT_EQ(kind, SYNTAX_ENDS_INSIDE) << c.first;
        EXPECT_EQ(std::to_string(where.first_line) + ":" + std::to_string(where.first_column), c.second) << c.first;
        zqScannerReset();
    }
    interp->scan.seam = saved;
}

TEST_F(Scanner, MainTemplateEndingInsideCommand) {
    // The message, then the end of input; the scanner pops the template.
    ASSERT_EQ(push("main.html", "<?echo 'x"), 1);
    EXPECT_EQ(render(lexAll()), "F_ECHO ARG_TEXT(x)");
    EXPECT_EQ(logText(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                         "main.html: Syntax error: File ends inside cmd\n");
    EXPECT_EQ(interp->includeDepth, 0);
    EXPECT_EQ(interp->includes[0].base, nullptr);
    // Page mode again: a new template's "?>" is text.
    interp->includeDepth = -1;
    EXPECT_EQ(scan("x?>"), "HTML_TEXT");
    EXPECT_EQ(page(), "x?>");
}

TEST_F(Scanner, IncludedFileEndingInsideCommand) {
    // EOF_TAG, and the including file goes on in page mode.
    ASSERT_EQ(push("main.html", "a<?echo b?>c"), 1);
    std::vector<Token> tokens = lexAll(true, [&](const Token &t) {
        if (t.code == CMD_END) EXPECT_EQ(push("inc.html", "<?echo \"<?print $var:a[x"), 1);
    });
    EXPECT_EQ(render(tokens), "HTML_TEXT F_ECHO ARG_TEXT(b) CMD_END F_ECHO ARG_TEXT() F_PRINT ARG_GETARRAY(a[) "
                              "ARG_TEXT(x) EOF_TAG HTML_TEXT");
    EXPECT_EQ(page(), "ac");
    EXPECT_EQ(logText(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                         "inc.html: Syntax error: File ends inside cmd\n");
}

TEST_F(Scanner, EndOfIncludedFileIsSentOnce) {
    ASSERT_EQ(push("main.html", "a<?echo b?>c"), 1);
    lexAll(true, [&](const Token &t) {
        if (t.code == CMD_END) EXPECT_EQ(push("inc.html", "i"), 1);
    }, 4);
    // Nobody pops the included file (the parser discarded its EOF_TAG while
    // recovering from an error): the next call leaves it and says so, and
    // the call after it goes on in the including file, instead of saying
    // EOF_TAG forever.
    EXPECT_EQ(vexlo_lex(), HTML_TEXT);
    EXPECT_EQ(vexlo_lex(), EOF_TAG);
    EXPECT_EQ(vexlo_lex(), INCLUDE_ENDED);
    EXPECT_EQ(vexlo_lex(), HTML_TEXT);
    EXPECT_EQ(vexlo_lex(), 0);
    EXPECT_EQ(vexlo_lex(), 0);
    EXPECT_EQ(page(), "aic");
}

TEST_F(Scanner, TokenWithoutMemoryIsDropped) {
    // The value of ARG_TEXT(b) cannot be copied: the token disappears, the
    // quote mode it pushed stays, and scanning goes on.
    ASSERT_EQ(push("main.html", "<?echo a 'b' c?>"), 1);
    EXPECT_EQ(vexlo_lex(), F_ECHO);
    EXPECT_EQ(vexlo_lex(), ARG_TEXT);
    zqFree(vexlo_lval.text);
    EXPECT_EQ(vexlo_lex(), ARG_END);
    zqAllocFailAt = zqAllocCount + 1;
    EXPECT_EQ(vexlo_lex(), ARG_END);
    zqAllocFailAt = 0;
    EXPECT_EQ(vexlo_lval.text, nullptr);
    EXPECT_EQ(render(lexAll()), "ARG_TEXT(c) CMD_END");
    EXPECT_NE(logText().find("vexlo - ERROR in dataToToken: NO MEMORY! (main.html)\n"), std::string::npos);
}

TEST_F(Scanner, LongTokens) {
    // An argument and a comment far longer than a buffer grow it; a long
    // page text is written in pieces of at most one buffer.
    std::string html(100000, 'h'), arg(70000, 'a'), comment(50000, 'c');
    ASSERT_EQ(push("main.html", html + "<?echo '" + arg + "'?><?--" + comment + "?>end"), 1);
    std::vector<std::string> pieces;
    std::string before;
    std::vector<Token> tokens = lexAll(true, [&](const Token &t) {
        if (t.code == HTML_TEXT) {
            std::string now = page();
            pieces.push_back(now.substr(before.size()));
            before = now;
        }
    });
    EXPECT_EQ(page(), html + "end");
    ASSERT_GE(pieces.size(), 8u);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_LE(pieces[i].size(), size_t{SCANNER_BUFFER_SIZE});
    EXPECT_EQ(pieces.back(), "end");
    tokens.erase(std::remove_if(tokens.begin(), tokens.end(), [](const Token &t) { return t.code == HTML_TEXT; }),
                 tokens.end());
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].code, F_ECHO);
    EXPECT_EQ(tokens[1].code, ARG_TEXT);
    EXPECT_TRUE(tokens[1].value == arg) << tokens[1].value.size();
    EXPECT_EQ(tokens[2].code, CMD_END);
}

TEST_F(Scanner, ArgumentTextsAcrossRefills) {
    // Argument texts of every kind, many buffers long and with their special
    // bytes on every position of a refill boundary (a period of 7), and
    // ended by each kind of byte that ends them, right behind a boundary
    // too: the same tokens, values and lines as a short text gives.
    struct Probe {
        const char *before;
        const char *unit;
        const char *after;
        const char *tokens; // L stands for the long text
    };
    const Probe probes[] = {
        {"'", "ab<c]d\n", "<'?>", "F_ECHO ARG_TEXT(L) ARG_TEXT(<) CMD_END"},
        {"'", "ab<c]d\n", "]'?>", "F_ECHO ARG_TEXT(L]) CMD_END"},
        {"\"", "a\"<bc'\n", "<x$1\"?>", "F_ECHO ARG_TEXT(L<x) ARG_NUMVAR(1) CMD_END"},
        {"`", "a<b]\n", "<?echo y?>`?>", "F_ECHO ARG_TEXT(L) F_ECHO ARG_TEXT(y) CMD_END CMD_END"},
        {"\"", "ab<c]d\n", "\" z?>", "F_ECHO ARG_TEXT(L) ARG_END ARG_TEXT(z) CMD_END"},
        {"", "ab>c.d{", " z?>", "F_ECHO ARG_TEXT(L) ARG_END ARG_TEXT(z) CMD_END"},
        {"", "ab>c.d{", "$2?>", "F_ECHO ARG_TEXT(L) ARG_NUMVAR(2) CMD_END"},
    };
    for (const Probe &probe : probes) {
        std::string unit = probe.unit;
        // The quote of the text itself cannot be in it.
        if (probe.before[0]) unit.erase(std::remove(unit.begin(), unit.end(), probe.before[0]), unit.end());
        for (size_t length : {size_t{5}, size_t{3 * SCANNER_BUFFER_SIZE + 11}}) {
            std::string text;
            while (text.size() < length) text += unit;
            for (size_t extra = 0; extra < (length > 100 ? unit.size() : 1); ++extra) {
                std::string value = std::string(extra, 'p') + text;
                interp->includeDepth = -1;
                zqScannerReset();
                lseek(pageFd, 0, SEEK_SET);
                ASSERT_EQ(ftruncate(pageFd, 0), 0);
                const std::string source = "<?echo " + std::string(probe.before) + value + probe.after + "\n#";
                ASSERT_EQ(push("main.html", source), 1);
                int lineAtEnd = 0;
                std::string where, next;
                size_t taken = 0;
                std::vector<Token> tokens = lexAll(true, [&](const Token &t) {
                    lineAtEnd = vexlo_lineno;
                    std::string at = std::to_string(vexlo_lloc.first_line) + ":" +
                                     std::to_string(vexlo_lloc.first_column) + "-" +
                                     std::to_string(vexlo_lloc.last_line) + ":" +
                                     std::to_string(vexlo_lloc.last_column);
                    if (!where.empty() && next.empty()) next = at.substr(0, at.find('-'));
                    if (t.code == ARG_TEXT && where.empty()) where = at, taken = t.value.size();
                });
                // The text's token runs from its quote (or first byte) to its
                // last byte (some probes add bytes to the text), and the next
                // token starts behind it.
                auto position = [&](size_t at) {
                    size_t newline = source.rfind('\n', at == 0 ? 0 : at - 1);
                    bool none = newline == std::string::npos || newline >= at;
                    return std::to_string(1 + std::count(source.begin(), source.begin() + at, '\n')) + ":" +
                           std::to_string(none ? at + 1 : at - newline);
                };
                size_t first = 7, last = 7 + strlen(probe.before) + taken - 1;
                EXPECT_EQ(where, position(first) + "-" + position(last)) << probe.unit << " of " << value.size();
                EXPECT_EQ(next, position(last + 1)) << probe.unit << " of " << value.size();
                std::string expected = probe.tokens;
                expected.replace(expected.find('L'), 1, value);
                std::string got = render(tokens);
                size_t at = 0;
                while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
                EXPECT_TRUE(got == expected + " HTML_TEXT")
                    << probe.unit << probe.after << " of " << value.size() << " differs at " << at << ": "
                    << got.substr(at > 20 ? at - 20 : 0, 60);
                int lines = 2 + static_cast<int>(std::count(value.begin(), value.end(), '\n'));
                EXPECT_EQ(lineAtEnd, lines) << probe.unit << probe.after << " of " << value.size();
            }
        }
    }
}

TEST_F(Scanner, MarkupAcrossRefillBoundaries) {
    // Openers, "<<", tags and comment ends placed over every position around
    // the ends of the first two refills: the pieces a text is cut into must
    // not change what is recognized.
    struct Probe {
        const char *markup;
        const char *tokens;
        const char *page;
    };
    const Probe probes[] = {
        {"<?echo x?>", "HTML_TEXT F_ECHO ARG_TEXT(x) CMD_END HTML_TEXT", "#"},
        {"<<?echo x?>", "HTML_TEXT F_ECHO ARG_TEXT(x) CMD_END HTML_TEXT", "<#"},
        {"<b>\n<", "HTML_TEXT", "<b>\n<#"},
        {"<?-- <?x?> \n?>", "HTML_TEXT", "#"},
        {"<?--a<<b?\?>", "HTML_TEXT", "#"},
    };
    for (const Probe &probe : probes) {
        for (size_t at : {8180u, 16370u, 24560u}) {
            for (size_t offset = at; offset < at + 24; ++offset) {
                interp->includeDepth = -1;
                zqScannerReset();
                lseek(pageFd, 0, SEEK_SET);
                ASSERT_EQ(ftruncate(pageFd, 0), 0);
                std::string lead(offset, 'p');
                lead[100] = '\n';
                ASSERT_EQ(push("main.html", lead + probe.markup + "#"), 1);
                int lineAtEnd = 0;
                std::string got = renderJoined(lexAll(true, [&](const Token &) { lineAtEnd = vexlo_lineno; }));
                EXPECT_EQ(got, probe.tokens) << probe.markup << " at " << offset;
                EXPECT_TRUE(page() == lead + probe.page) << probe.markup << " at " << offset;
                int lines = 2 + static_cast<int>(std::count(probe.markup, probe.markup + strlen(probe.markup), '\n'));
                EXPECT_EQ(lineAtEnd, lines) << probe.markup << " at " << offset;
            }
        }
    }
}

} // namespace

namespace {

std::string repeat(const std::string &piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class ScannerHeap : public ScanTest {
protected:
    // Scans name as the main template; returns the heap the scan needed on
    // top of what was live before it, and the size of the longest text write.
    size_t scanMeasured(const std::string &text, size_t *longestText, int *lastLine) {
        EXPECT_EQ(push("main.html", text), 1);
        size_t before = zqAllocLiveBytes;
        zqAllocResetPeak();
        off_t seen = 0;
        *longestText = 0;
        lexAll(true, [&](const Token &t) {
            zqFlushOut();
            off_t now = lseek(pageFd, 0, SEEK_END);
            if (t.code == HTML_TEXT) *longestText = std::max(*longestText, static_cast<size_t>(now - seen));
            seen = now;
            *lastLine = vexlo_lineno;
        });
        return zqAllocPeakBytes - before;
    }
};

TEST_F(ScannerHeap, LongPageTextIsWrittenPerRefill) {
    // A period prime to the refill size puts every byte of the pattern on
    // every refill boundary: "<" before "<", "<" as the last byte, "?>".
    const std::string text = repeat("a<b<<c\n?>$'z<", 80000) + "x";
    size_t longest = 0;
    int line = 0;
    size_t heap = scanMeasured(text, &longest, &line);
    EXPECT_TRUE(page() == text);
    EXPECT_EQ(line, 80001);
    EXPECT_LE(longest, size_t{SCANNER_READ_SIZE} + 1);
    EXPECT_LT(heap, size_t{2 * SCANNER_BUFFER_SIZE});
}

TEST_F(ScannerHeap, LongCommentsSpanRefills) {
    // Nested comments, "<<?", "??" and "<" on every position of a refill
    // boundary; the comment ends where it should and takes its lines along.
    const std::string text = "a<?--" + repeat("x<?y?>\n<<?z?>?\?<w", 60000) + "?>#\n<?echo b?>";
    size_t longest = 0;
    int line = 0;
    size_t heap = scanMeasured(text, &longest, &line);
    EXPECT_EQ(page(), "a#\n");
    EXPECT_EQ(line, 60002);
    EXPECT_LT(heap, size_t{2 * SCANNER_BUFFER_SIZE});

    // A comment of a megabyte is dropped without holding it.
    interp->includeDepth = -1;
    zqScannerReset();
    heap = scanMeasured("<?xml" + std::string(1000000, 'c') + "\n?>#", &longest, &line);
    EXPECT_EQ(page(), "a#\n#");
    EXPECT_EQ(line, 2);
    EXPECT_LT(heap, size_t{2 * SCANNER_BUFFER_SIZE});
}

TEST_F(ScannerHeap, PageWithFieldsNeedsNoHeapPerByte) {
    writeTextDb("var/htmltext.db", {{"page.title", "Title text"}});
    std::string text, expected;
    while (text.size() < 1000000) {
        std::string html = "<div class=\"row\">" + std::string(160, 'h') + "</div>\n";
        text += html + "{?page.title?}";
        expected += html + "Title text";
    }
    size_t longest = 0;
    int line = 0;
    size_t heap = scanMeasured(text, &longest, &line);
    EXPECT_TRUE(page() == expected);
    EXPECT_LE(longest, size_t{SCANNER_READ_SIZE} + 1);
    EXPECT_LT(heap, size_t{2 * SCANNER_BUFFER_SIZE});
}

} // namespace
