// SPDX-License-Identifier: MIT
// The parse seam: a check's handler gets each complete top-level command
// with its location, its sink each syntax error with the command concerned,
// and its observer every token; nothing is executed or logged.
#include <sys/mman.h>

#include "api/checkrun.h"
#include "zqtest.h"
#include "source/token.h"
#include "tree/cmdtree.h"

using namespace zqtest;

namespace {

std::string seen; // what the seam heard, in order

std::string at(const ZqLocation *w) { return std::to_string(w->first_line) + ":" + std::to_string(w->first_column); }

void onCommand(Cmd *cmd, const ZqLocation *where) {
    char id[16];
    snprintf(id, sizeof id, "%X", cmd ? cmd->id : 0);
    seen += std::string("cmd ") + id + "@" + at(where) + " ";
    destroyCmd(&cmd);
}

void onError(int32_t kind, int32_t keyword, const ZqLocation *where) {
    if (kind == SYNTAX_DETECTED) return;
    seen += "error" + std::to_string(kind) + "/" + std::to_string(keyword) + "@" + at(where) + " ";
}

std::string texts; // the texts of ARG_TEXT tokens
void onToken(int32_t code, const ZqLocation *, const ZqValue *value) {
    if (code == ARG_TEXT) texts += std::string(value->text) + "|";
}

const ZqParseSeam kSeam = {onCommand, onError, onToken};

class Seam : public ZqTest {
protected:
    int32_t check(const std::string &text) {
        writeFile("t.html", text);
        seen.clear();
        texts.clear();
        ZQ_Callbacks cb = host->callbacks();
        ZQ_Interpreter *interp = zqCreateForCheck(&cb);
        EXPECT_NE(interp, nullptr);
        int page = memfd_create("page", 0);
        int32_t result = zqCheckTemplate(interp, "t.html", page, &kSeam);
        close(page);
        ZQ_Interpreter_Destroy(interp);
        return result;
    }
};

struct SeamCase {
    const char *name;
    const char *text;
    const char *seen;
};

const SeamCase kCases[] = {
    {"Commands", "a<?echo x?>\n <?if eq 1 2 '<?print y?>'?>", "cmd C01@1:2 cmd 4702@2:2 "},
    {"TooFew", "a\n<?echo ?>", "error1/270@2:1 cmd C01@2:1 "},
    {"TooMany", "a<?echo x y?>", "error2/0@1:12 "},
    {"Unknown", "a <?ehco x?>", "error3/269@1:3 cmd 0@1:3 "},
    {"TooFewInIf", "a<?if eq 1?>b", "error4/283@1:2 cmd 0@1:2 "},
    {"MissingIndex", "a<?echo x$var:b[?>", "error5/0@1:10 cmd C01@1:2 "},
    {"EndsInsideQuote", "a<?echo 'x", "error6/0@1:9 "},
};

class SeamCases : public Seam, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(SeamCases, HeardInOrder) {
    check(GetParam().text);
    EXPECT_EQ(seen, GetParam().seen) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, SeamCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SeamCase> &i) { return std::string(i.param.name); });

TEST_F(Seam, NothingRunsAndTheRunsSeamComesBack) {
    writeTextDb("var/htmltext.db", {{"k", "text"}});
    EXPECT_EQ(check("<?setvariable var:v 'x'?><?echo '{?k?}'?><?query 'q'?>"), 0);
    // Text fields reach the scanner as written; no query was asked.
    EXPECT_EQ(texts, "x|{|?|k|?|}|q|");
    EXPECT_TRUE(host->queryCalls.empty());
    // The check's seam was the check's record's: the next interpreter's
    // record, the same block again, runs with the run's.
    ZQ_Callbacks cb = host->callbacks();
    ZQ_Interpreter *next = zqCreateForCheck(&cb);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->scan.seam, &zqRunSeam);
    ZQ_Interpreter_Destroy(next);
    EXPECT_EQ(logText(), "");
    // An abandoned parse is the parser's result.
    EXPECT_EQ(check("<?echo a b?>rest"), 1);
}

// What a check writes of its page stays with the check: the next run's page
// holds its own only, with or without the output buffer.
TEST_F(Seam, ACheckLeavesNothingInTheNextRunsPage) {
    EXPECT_EQ(check("checked text<?echo 'x'?>"), 0);
    std::string page;
    EXPECT_EQ(renderText("run text", &page), 0);
    EXPECT_EQ(page, "run text");
}

} // namespace
