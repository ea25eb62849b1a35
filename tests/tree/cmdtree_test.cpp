// SPDX-License-Identifier: MIT
// Command records: linking, element order, release, and allocation failures.
#include <string.h>

#include <fstream>
#include <regex>
#include <vector>

#include "tree/cmdtree.h"
#include "base/interp.h"
#include "testhooks.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

class CmdTree : public ZqTest {
protected:
    // The counter is global and outlives the test. A failed ASSERT may leave it set, so it is
    // cleared before the base class cleans up and before the next test allocates.
    void TearDown() override {
        zqAllocFailAt = 0;
        ZqTest::TearDown();
    }
};

// The element takes over its text and releases it later, so the literal is copied first.
Arg *textArg(const char *text) { return addArgElem(nullptr, ELEM_TEXT, strdup(text)); }

TEST_F(CmdTree, ElementsStandInSourceOrder) {
    // The grammar adds the last element first.
    Arg *arg = addArgElem(nullptr, ELEM_TEXT, strdup("c"));
    // Each call puts its element in front of those already there and returns the argument to use
    // from then on.
    arg = addArgElem(arg, ELEM_GETVAR, strdup("b"));
    arg = addArgElem(arg, ELEM_TEXT, strdup("a"));
    const char *want[] = {"a", "b", "c"};
    uint32_t kinds[] = {ELEM_TEXT, ELEM_GETVAR, ELEM_TEXT};
    int i = 0;
    for (ArgElem *e = arg->elems; e; e = e->next, ++i) {
        // Ends the test before a surplus element would read past the end of the two arrays.
        ASSERT_LT(i, 3);
        EXPECT_EQ(e->kind, kinds[i]);
        EXPECT_STREQ(static_cast<char *>(e->value), want[i]);
    }
    EXPECT_EQ(i, 3);
    destroyArg(&arg);
}

// A token's text as the scanner makes it: with room behind it.
char *token(const char *text) {
    // The block must be larger than the text, since addTokenElem builds the element in it. It
    // comes from zqMalloc so that the allocation counters see it.
    size_t n = strlen(text);
    char *block = static_cast<char *>(zqMalloc(tokenBlockSize(n)));
    memcpy(block, text, n + 1);
    return block;
}

TEST_F(CmdTree, TokenElementsAreMadeInTheirTextsBlocks) {
    // Arguments begun by a token and by a nested command, each with tokens
    // and a nested command among their elements.
    for (bool tokenLast : {true, false}) {
        long live = zqAllocLive;
        // Made before the count is taken, so the nested command's own allocations are not part of
        // the 4 expected below.
        Cmd *inner = createCmd(CommandId::ECHO, nullptr, textArg("x"), nullptr, nullptr, nullptr);
        long before = zqAllocCount;
        // The element added first comes last in the source. Both kinds of start are tried, because
        // the argument itself must also fit into that first block without an allocation of its
        // own.
        Arg *arg = tokenLast ? addTokenElem(nullptr, ELEM_TEXT, token("12")) : addArgElem(nullptr, ELEM_CMD, inner);
        arg = addTokenElem(arg, ELEM_NUMVAR, token("3"));
        arg = tokenLast ? addArgElem(arg, ELEM_CMD, inner) : addTokenElem(arg, ELEM_TEXT, token("12"));
        arg = addTokenElem(arg, ELEM_GETARRAY, token("name"));
        // The three texts, and one element for the nested command.
        EXPECT_EQ(zqAllocCount - before, 4);
        std::vector<uint32_t> kinds;
        for (const ArgElem *e = arg->elems; e; e = e->next) {
            kinds.push_back(e->kind);
            // A text of digits carries its value as a number too, so "12" gives 12.
            if (e->kind == ELEM_TEXT) EXPECT_EQ(e->whole, 12);
            if (e->kind == ELEM_GETARRAY) EXPECT_EQ(e->length, 4u);
        }
        std::vector<uint32_t> want = {ELEM_GETARRAY, ELEM_CMD, ELEM_NUMVAR, ELEM_TEXT};
        if (!tokenLast) want = {ELEM_GETARRAY, ELEM_TEXT, ELEM_NUMVAR, ELEM_CMD};
        EXPECT_EQ(kinds, want);
        destroyArg(&arg);
        // The nested command was created after this count was taken, so the balance holds only if
        // it is released along with the argument.
        EXPECT_EQ(zqAllocLive, live);
    }
}

// The command keeps the arguments up to the first null: with the first and third given, only one
// is linked.
TEST_F(CmdTree, ArgumentsAfterAMissingOneAreNotPartOfTheCommand) {
    struct Case {
        bool present[4];
        int expected;
    } cases[] = {{{true, true, true, true}, 4},
                 {{false, true, false, false}, 0},
                 {{true, false, true, false}, 1},
                 {{true, true, false, true}, 2}};
    for (const Case &c : cases) {
        Arg *args[4];
        for (int i = 0; i < 4; ++i) args[i] = c.present[i] ? textArg("x") : nullptr;
        Cmd *cmd = createCmd(CommandId::IFEQ, nullptr, args[0], args[1], args[2], args[3]);
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->id, 0x4702u);
        int n = 0;
        for (Arg *a = cmd->firstArg; a; a = a->next) ++n;
        EXPECT_EQ(n, c.expected);
        destroyCmd(&cmd); // the sanitizer build proves the unlinked ones were released
    }
}

TEST_F(CmdTree, DestroyReleasesNestedTreesAndNullEntries) {
    Cmd *null = nullptr;
    destroyCmd(&null);
    Cmd *inner = createCmd(CommandId::ECHO, nullptr, textArg("yes"), nullptr, nullptr, nullptr);
    Cmd *middle = createCmd(CommandId::PRINT, nullptr, addArgElem(nullptr, ELEM_CMD, inner), nullptr, nullptr, nullptr);
    // An element of the command kind may hold no command, and the release has to step over it.
    Arg *withNull = addArgElem(nullptr, ELEM_CMD, nullptr);
    Cmd *outer = createCmd(CommandId::IFEQ, nullptr, textArg("a"), withNull, addArgElem(nullptr, ELEM_CMD, middle),
                           nullptr);
    // One call has to reach the echo inside the print inside the third argument. Nothing is
    // compared here, so a leak shows only in a build that looks for leaks.
    destroyCmd(&outer);
}

TEST_F(CmdTree, AllocationFailuresReleaseWhatWasHandedOver) {
    ZQ_Interpreter *interp = create();
    // The failure messages go to the log of the current interpreter, which the end of the test
    // reads.
    inpr = interp;
    // addArgElem: a new Arg with its first element, one allocation, then a
    // further element.
    zqAllocCount = 0;
    // The number counts from the last reset of zqAllocCount, so 1 means the very next allocation.
    zqAllocFailAt = 1;
    EXPECT_EQ(addArgElem(nullptr, ELEM_TEXT, strdup("v")), nullptr);
    zqAllocFailAt = 0;
    Arg *arg = textArg("kept");
    zqAllocCount = 0;
    zqAllocFailAt = 1;
    // The existing argument goes with the failed call, so the test must not use or destroy it
    // afterwards.
    EXPECT_EQ(addArgElem(arg, ELEM_TEXT, strdup("w")), nullptr);
    // createCmd: param and all four arguments go with it.
    Arg *a1 = textArg("1"), *a2 = textArg("2"), *a4 = textArg("4");
    zqAllocCount = 0;
    zqAllocFailAt = 1;
    // The third argument is missing, so the fourth would not have been linked even on success; it
    // has to be released all the same.
    EXPECT_EQ(createCmd(CommandId::SETVARIABLE, strdup("name"), a1, a2, nullptr, a4), nullptr);
    zqAllocFailAt = 0;
    inpr = nullptr;
    std::string msg = logText();
    EXPECT_EQ(msg, "vexlo - $HTML_TOOLTIPS is set to 0\n"
                   "vexlo - ERROR in addArgElem: NO MEMORY! ()\n"
                   "vexlo - ERROR in addArgElem: NO MEMORY! ()\n"
                   "vexlo - ERROR in createCmd: NO MEMORY! ()\n");
}

TEST(Grammar, AutomatonHas219StatesAndNoConflicts) {
    std::ifstream report(ZQ_GRAMMAR_REPORT);
    // Without the report the loop would find 0 states and hide the real cause.
    ASSERT_TRUE(report.good()) << ZQ_GRAMMAR_REPORT;
    std::string line;
    int states = 0;
    bool conflicts = false;
    std::regex state("^State [0-9]+$");
    while (std::getline(report, line)) {
        // The whole line must match, so that a summary line such as "State 12 conflicts: 1
        // shift/reduce" is not counted as a state.
        if (std::regex_match(line, state)) ++states;
        if (line.find("conflict") != std::string::npos) conflicts = true;
    }
    // A change to the grammar that adds or removes states has to update this number.
    EXPECT_EQ(states, 219);
    EXPECT_FALSE(conflicts);
}

} // namespace
