// SPDX-License-Identifier: MIT
// Hostile templates against the parser: stack exhaustion, deep nesting,
// byte soup and long runs of errors all end with a result.
#include <random>

#include "zqtest.h"

using namespace zqtest;

namespace {

class Parse : public ZqTest {};

TEST_F(Parse, OpenArgumentBeyondTheStackLimitIsMemoryExhausted) {
    // "a$$" is two tokens; 5001 of them stay on the stack in one argument.
    std::string templ = "x<?print ";
    // No comma or closer comes between the repeats, so nothing can be reduced early: 5001 repeats
    // leave 10002 tokens waiting at once.
    for (int i = 0; i < 5001; ++i) templ += "a$$";
    templ += "?>after";
    std::string page;
    EXPECT_EQ(renderText(templ, &page), -4);
    // Text ahead of the command is already on the page when the parse is given up; "after" is
    // never reached.
    EXPECT_EQ(page, "x");
    EXPECT_NE(normalizedLog().find("vexlo - ERROR in pushStr: NO MEMORY while parsing main.html with Bison!\n"),
              std::string::npos);
}

TEST_F(Parse, ArgumentJustBelowTheLimitRuns) {
    std::string templ = "<?print ";
    // 2000 repeats make 4000 tokens, and each "$$" prints as a single "$", hence the "a$" in the
    // expected page.
    for (int i = 0; i < 2000; ++i) templ += "a$$";
    templ += "?>";
    std::string page;
    EXPECT_EQ(renderText(templ, &page), 0);
    std::string want;
    for (int i = 0; i < 2000; ++i) want += "a$";
    EXPECT_EQ(page, want);
}

TEST_F(Parse, TenThousandNestedCommandsEndWithAResult) {
    std::string templ = "x";
    // All openers precede the first closer, so every level is still open when the stack runs out.
    for (int i = 0; i < 10000; ++i) templ += "<?print ";
    templ += "y";
    for (int i = 0; i < 10000; ++i) templ += "?>";
    templ += "z";
    std::string page;
    EXPECT_EQ(renderText(templ, &page), -4);
    EXPECT_EQ(page.substr(0, 1), "x");
}

TEST_F(Parse, NestingWithinTheStackButPastTheExecutorLimit) {
    std::string templ;
    // Parsing succeeds at this depth, so the result is 0 and the refusal shows only in the log;
    // the text after the commands still prints.
    for (int i = 0; i < 1000; ++i) templ += "<?setvariable var:v ";
    templ += "y";
    for (int i = 0; i < 1000; ++i) templ += "?>";
    templ += "z";
    std::string page;
    EXPECT_EQ(renderText(templ, &page), 0);
    EXPECT_EQ(page, "z");
    EXPECT_NE(normalizedLog().find("MAX_CMD_DEPTH exceeded"), std::string::npos);
}

TEST_F(Parse, ErrorRunsAndByteSoupTerminate) {
    std::string errors = "a";
    // Each round has one command with too many arguments and one with too few; reaching "end"
    // shows that parsing resumed after 40000 errors.
    for (int i = 0; i < 20000; ++i) errors += "<?echo x y?><?if eq?>";
    errors += "end";
    std::string page;
    EXPECT_EQ(renderText(errors, &page, "errors.html"), 0);
    EXPECT_EQ(page.substr(page.size() - 3), "end");

    // The fixed seed gives the same soups on each run, so a failing name can be replayed.
    std::mt19937 rng(7);
    const char *pieces[] = {"<?", "?>", "{?", "?}", "'", "\"", "`", "$", "$$", "$1", "$var:", "[", "]", " ", "\n",
                            "echo ", "if eq ", "repeat [ ", "calc + ", "setvariable var:a[", "<?--", "x", "\0"};
    for (int round = 0; round < 50; ++round) {
        std::string soup = "s";
        for (int i = 0; i < 400; ++i) {
            const char *p = pieces[rng() % (sizeof pieces / sizeof *pieces)];
            // The "\0" piece reads as an empty C string, so its NUL byte must be added explicitly.
            soup += *p ? std::string(p) : std::string(1, '\0');
            if (rng() % 7 == 0) soup += static_cast<char>(rng() % 256);
        }
        std::string name = "soup" + std::to_string(round) + ".html";
        int32_t r = renderText(soup, &page, name);
        EXPECT_TRUE(r == 0 || r == -4) << name;
    }
}

} // namespace
