// SPDX-License-Identifier: MIT
// Request variables: the list, ZQ_Interpreter_SetVariable and
// ZQ_Interpreter_ClearVariables with their messages.
#include <string>
#include <vector>

#include "base/interp.h"
#include "testhooks.h"
#include "treecheck.h"
#include "vars/vars.h"
#include "zqtest.h"

using namespace zqtest;
using treecheck::variables;

namespace {

using Vars = std::map<std::string, std::string>;
// messages() expects the log to begin with this line and cuts it off. The closing newline belongs
// to the text, so what remains starts at the next message.
const std::string kLogStart = "vexlo - $HTML_TOOLTIPS is set to 0\n";

// A repeated name adds an entry instead of replacing the old one, and the lookup returns the later
// value: after the stores x=1 and x=4, x reads as 4. Names match as a whole and by case, so xy and
// X keep their own values.
TEST(RequestList, NewestEntryHidesOlderOnes) {
    RequestVar *list = nullptr;
    EXPECT_EQ(findLocalVar(list, "x"), nullptr);
    EXPECT_EQ(insertLocalVar(&list, "x", "1"), 0);
    EXPECT_EQ(insertLocalVar(&list, "xy", "2"), 0);
    EXPECT_EQ(insertLocalVar(&list, "X", "3"), 0);
    EXPECT_EQ(insertLocalVar(&list, "x", "4"), 0);
    EXPECT_STREQ(findLocalVar(list, "x"), "4");
    EXPECT_STREQ(findLocalVar(list, "xy"), "2");
    EXPECT_STREQ(findLocalVar(list, "X"), "3");
    EXPECT_EQ(findLocalVar(list, "y"), nullptr);
    EXPECT_EQ(findLocalVar(list, ""), nullptr);
    EXPECT_EQ(findLocalVar(list, nullptr), nullptr);
    int entries = 0;
    // Four stores must give four entries; three would mean that the second x had overwritten the
    // first.
    for (RequestVar *v = list; v; v = v->next) ++entries;
    EXPECT_EQ(entries, 4);
    destroyLocalVarList(&list);
    EXPECT_EQ(list, nullptr);
    // A second call must accept the null head that the first one left.
    destroyLocalVarList(&list);
}

TEST(RequestList, RefusesNullAndEmptyTexts) {
    RequestVar *list = nullptr;
    // Refused arguments give -1 and leave the head null, while a failed allocation gives -2 in the
    // next test.
    EXPECT_EQ(insertLocalVar(&list, nullptr, "v"), -1);
    EXPECT_EQ(insertLocalVar(&list, "n", nullptr), -1);
    EXPECT_EQ(insertLocalVar(&list, "", "v"), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(insertLocalVar(&list, "n", ""), 0) << "an empty value is a value";
    EXPECT_STREQ(findLocalVar(list, "n"), "");
    destroyLocalVarList(&list);
}

TEST(RequestList, NoMemoryStoresNothing) {
    RequestVar *list = nullptr;
    ASSERT_EQ(insertLocalVar(&list, "old", "1"), 0);
    RequestVar *front = list;
    // zqAllocFailAt takes an absolute allocation number, so n is added to the current count: each
    // pass makes a different one of the store's first three allocations fail.
    for (long n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        zqAllocFailAt = zqAllocCount + n;
        EXPECT_EQ(insertLocalVar(&list, "new", "2"), -2);
        zqAllocFailAt = 0;
        // The same front entry with no successor shows both that no half-built entry was linked in
        // and that the old one was not lost.
        EXPECT_EQ(list, front);
        EXPECT_EQ(list->next, nullptr);
    }
    destroyLocalVarList(&list);
}

// Fixture for the tests at interpreter level. Stored data is read directly from the interpreter,
// the log through messages(), and duringRun() covers calls whose logging depends on a template
// being rendered.
class SetVariable : public ZqTest {
protected:
    // Runs body while a run of a one-byte template is in progress.
    void duringRun(ZQ_Interpreter *interp, const std::function<void()> &body) {
        writeFile("main.html", "x");
        // The hook fires when the template is opened, so body executes inside render() and thus
        // with a run in progress.
        host->onOpen = [&](ZQ_Interpreter *, const char *) { body(); };
        render(interp, "main.html", nullptr);
        // The hook refers to body, which belongs to this call, so it must not stay installed
        // afterwards.
        host->onOpen = nullptr;
    }
    // The log without the first line and without the statistics line of a run.
    static std::string messages() {
        std::string log = normalizedLog();
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void; a wrong first
        // line is reported and the cut below still happens.
        EXPECT_EQ(log.compare(0, kLogStart.size(), kLogStart), 0) << log;
        log.erase(0, kLogStart.size());
        const std::string stats =
            "vexlo - main.html: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n";
        size_t at = log.find(stats);
        // Tests without a run have no statistics line, so finding none is normal.
        if (at != std::string::npos) log.erase(at, stats.size());
        return log;
    }
};

// Names without a bracket go to requestVars and leave varTree null. Each call logs the name with
// *** in place of the value, so the repeated x appears twice.
TEST_F(SetVariable, PlainNamesGoToTheListAndValuesStayOutOfTheLog) {
    ZQ_Interpreter *interp = create();
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "user", "s3cret"), 0);
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "x", "1"), 0);
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "x", "2"), 0);
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "empty", ""), 0);
    EXPECT_STREQ(findLocalVar(interp->requestVars, "user"), "s3cret");
    EXPECT_STREQ(findLocalVar(interp->requestVars, "x"), "2");
    EXPECT_STREQ(findLocalVar(interp->requestVars, "empty"), "");
    EXPECT_EQ(interp->varTree, nullptr);
    EXPECT_EQ(messages(), "vexlo - CGI-Variable set: user=***!\n"
                          "vexlo - CGI-Variable set: x=***!\n"
                          "vexlo - CGI-Variable set: x=***!\n"
                          "vexlo - CGI-Variable set: empty=***!\n");
    // The full log text is searched as well, so the value would also be noticed in the parts that
    // messages() cuts off.
    EXPECT_EQ(logText().find("s3cret"), std::string::npos);
}

// The name splits behind its first [, which stays with the array name; the index ends at the first
// ] or at the end of the text, and what follows is dropped. So t[a]b gives array t[ and index a,
// m[x[1]] gives index x[1, and t[ has the empty index, stored as 0. Tree names carry no closing
// bracket, and a first entry sets both bounds, as lst[- and lst[+ show for lst[2.
TEST_F(SetVariable, ArrayNamesGoToTheTree) {
    struct Case {
        const char *name;
        const char *value;
        Vars tree;
    } cases[] = {
        {"lst[2]", "v", {{"lst[2", "v"}, {"lst[-", "2"}, {"lst[+", "2"}}},
        {"t[", "v", {{"t[0", "v"}, {"t[-", "0"}, {"t[+", "0"}}},
        {"t[a]b", "v", {{"t[a", "v"}, {"t[-", "a"}, {"t[+", "a"}}},
        {"t[]", "v", {{"t[0", "v"}, {"t[-", "0"}, {"t[+", "0"}}},
        {"m[x[1]]", "v", {{"m[x[1", "v"}, {"m[-", "x[1"}, {"m[+", "x[1"}}},
        {"[007]", "v", {{"[7", "v"}, {"[-", "7"}, {"[+", "7"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new interpreter per case starts with a null tree, so the bounds come from this one
        // store.
        ZQ_Interpreter *interp = create();
        EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, c.name, c.value), 0);
        EXPECT_EQ(variables(interp->varTree), c.tree);
        EXPECT_EQ(interp->requestVars, nullptr);
    }
}

// The indexes - and + would name the bookkeeping entries: refused without a
// word, before and after the array exists. With white space, or more after
// the sign, they are ordinary entries.
TEST_F(SetVariable, BookkeepingIndexesAreRefused) {
    ZQ_Interpreter *interp = create();
    // A missing ] or text behind it makes no difference: a[- and a[+]x give the same indexes as
    // a[-] and a[+].
    for (const char *name : {"a[-]", "a[+]", "a[-", "a[+]x"}) EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, name, "<script>"), -1) << name;
    EXPECT_EQ(interp->varTree, nullptr);
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "a[3]", "v"), 0);
    for (const char *name : {"a[-]", "a[+]"}) EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, name, "<script>"), -1) << name;
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "a[ -]", "w"), 0);
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "a[+x]", "x"), 0);
    // Neither ' -' nor +x converts to a number, so both bounds stay at 3.
    EXPECT_EQ(variables(interp->varTree), (Vars{{"a[3", "v"}, {"a[ -", "w"}, {"a[+x", "x"}, {"a[-", "3"}, {"a[+", "3"}}));
    EXPECT_EQ(interp->requestVars, nullptr);
    EXPECT_EQ(messages(), "vexlo - CGI-Variable set: a[3]=***!\n"
                          "vexlo - CGI-Variable set: a[ -]=***!\n"
                          "vexlo - CGI-Variable set: a[+x]=***!\n");
}

TEST_F(SetVariable, ArrayEntriesAreReplacedAndBoundsFollow) {
    ZQ_Interpreter *interp = create();
    // Each value is the name it was stored under, which shows who wrote last. The index ' 2'
    // becomes the key 2, so the fourth store replaces the value of lst[2 while the log keeps the
    // name as passed. The bounds go from 5 and 5 to 2 and 5, then to 2 and 9.
    for (const char *name : {"lst[5]", "lst[2]", "lst[9]", "lst[ 2]"}) ZQ_Interpreter_SetVariable(interp, name, name);
    EXPECT_EQ(variables(interp->varTree),
              (Vars{{"lst[5", "lst[5]"}, {"lst[2", "lst[ 2]"}, {"lst[9", "lst[9]"}, {"lst[-", "2"}, {"lst[+", "9"}}));
    EXPECT_EQ(messages(), "vexlo - CGI-Variable set: lst[5]=***!\n"
                          "vexlo - CGI-Variable set: lst[2]=***!\n"
                          "vexlo - CGI-Variable set: lst[9]=***!\n"
                          "vexlo - CGI-Variable set: lst[ 2]=***!\n");
}

TEST_F(SetVariable, LangIsStoredAsWellAsSelected) {
    ZQ_Interpreter *interp = create();
    // Whatever the selection makes of the text, the store under lang must succeed and keep the
    // text unchanged.
    for (const char *code : {"de", "not a code"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "lang", code), 0);
        EXPECT_STREQ(findLocalVar(interp->requestVars, "lang"), code);
    }
    EXPECT_NE(logText().find("vexlo - CGI-Variable set: lang=***!\n"), std::string::npos);
}

TEST_F(SetVariable, RefusedArguments) {
    ZQ_Interpreter *interp = create();
    EXPECT_EQ(ZQ_Interpreter_SetVariable(nullptr, "a", "1"), ZQ_SET_INVALID);
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, nullptr, "1"), ZQ_SET_INVALID);
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "a", nullptr), ZQ_SET_INVALID);
    EXPECT_EQ(messages(), "") << "outside a run these pass silently";

    // Unlike a null name, an empty one gets as far as the log line before it is refused. The
    // message is the one also used for failed allocations; the result ZQ_SET_INVALID tells the two
    // apart for a plain name.
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "", "1"), ZQ_SET_INVALID);
    EXPECT_EQ(messages(), "vexlo - CGI-Variable set: =***!\n"
                          "vexlo - ERROR in ZQ_Interpreter_SetVariable: NO MEMORY!\n");
    EXPECT_EQ(interp->requestVars, nullptr);
}

TEST_F(SetVariable, MissingInterpreterIsReportedDuringARun) {
    ZQ_Interpreter *interp = create();
    // Starts at 0 so that -1 below also proves that the hook ran.
    int32_t result = 0;
    // The same call outside a run is silent, as RefusedArguments checks.
    duringRun(interp, [&] { result = ZQ_Interpreter_SetVariable(nullptr, "a", "1"); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(messages(), "vexlo - ERROR in ZQ_Interpreter_SetVariable: no valid interpreter-struct!\n");
}

TEST_F(SetVariable, NoMemoryForAPlainVariable) {
    ZQ_Interpreter *interp = create();
    ASSERT_EQ(ZQ_Interpreter_SetVariable(interp, "old", "1"), 0);
    RequestVar *front = interp->requestVars;
    zqAllocFailAt = zqAllocCount + 1;
    // The name is logged before the store is tried, so the set line for new appears although
    // nothing was stored.
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "new", "2"), ZQ_SET_NO_MEMORY);
    zqAllocFailAt = 0;
    EXPECT_EQ(interp->requestVars, front);
    EXPECT_EQ(front->next, nullptr);
    EXPECT_EQ(messages(), "vexlo - CGI-Variable set: old=***!\n"
                          "vexlo - CGI-Variable set: new=***!\n"
                          "vexlo - ERROR in ZQ_Interpreter_SetVariable: NO MEMORY!\n");
}

TEST_F(SetVariable, NoMemoryForAnArrayEntry) {
    ZQ_Interpreter *interp = create();
    // With a[1] alone both bounds are 1, so storing a[0] would also lower a[-. Comparing the whole
    // map thus catches a bound that moved without its entry.
    ASSERT_EQ(ZQ_Interpreter_SetVariable(interp, "a[1]", "x"), 0);
    const Vars before = variables(interp->varTree);
    // Fails the name copy, then each allocation of the tree's stores.
    for (long n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        zqAllocFailAt = zqAllocCount + n;
        // For array names a failed allocation gives ZQ_SET_INVALID, unlike the ZQ_SET_NO_MEMORY of
        // plain names.
        EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "a[0]", "y"), ZQ_SET_INVALID);
        zqAllocFailAt = 0;
        EXPECT_EQ(variables(interp->varTree), before);
    }
    EXPECT_EQ(messages(), "vexlo - CGI-Variable set: a[1]=***!\n"
                          "vexlo - CGI-Variable set: a[0]=***!\n"
                          "vexlo - CGI-Variable set: a[0]=***!\n"
                          "vexlo - CGI-Variable set: a[0]=***!\n")
        << "outside a run the failure is only in the result";

    int32_t result = 0;
    duringRun(interp, [&] {
        // Armed inside the hook, so that allocations made while the run starts cannot use up the
        // number, and switched off before the run goes on.
        zqAllocFailAt = zqAllocCount + 1;
        result = ZQ_Interpreter_SetVariable(interp, "a[0]", "y");
        zqAllocFailAt = 0;
    });
    EXPECT_EQ(result, -1);
    EXPECT_NE(logText().find("vexlo - CGI-Variable set: a[0]=***!\n"
                             "vexlo - ERROR in ZQ_Interpreter_SetVariable: NO MEMORY!\n"),
              std::string::npos)
        << logText();
    EXPECT_EQ(variables(interp->varTree), before);
}

TEST_F(SetVariable, ClearVariablesKeepsArrayEntries) {
    ZQ_Interpreter *interp = create();
    EXPECT_EQ(ZQ_Interpreter_ClearVariables(interp), 0) << "nothing to clear";
    ZQ_Interpreter_SetVariable(interp, "x", "1");
    ZQ_Interpreter_SetVariable(interp, "x", "2");
    ZQ_Interpreter_SetVariable(interp, "t[3]", "three");
    // Stored directly in the tree, this plain name shows that clearing leaves varTree alone as a
    // whole, not just its array entries.
    insertVar(&interp->varTree, "tmpl", "kept", 1);
    EXPECT_EQ(ZQ_Interpreter_ClearVariables(interp), 0);
    EXPECT_EQ(interp->requestVars, nullptr);
    EXPECT_EQ(findLocalVar(interp->requestVars, "x"), nullptr);
    EXPECT_EQ(variables(interp->varTree),
              (Vars{{"t[3", "three"}, {"t[-", "3"}, {"t[+", "3"}, {"tmpl", "kept"}}));
    // The cleared list must take new entries again from a null head.
    EXPECT_EQ(ZQ_Interpreter_SetVariable(interp, "x", "3"), 0);
    EXPECT_STREQ(findLocalVar(interp->requestVars, "x"), "3");
}

TEST_F(SetVariable, ClearVariablesWithoutInterpreter) {
    create();
    // Unlike ZQ_Interpreter_SetVariable, this function reports a null interpreter outside a run
    // too.
    EXPECT_EQ(ZQ_Interpreter_ClearVariables(nullptr), -1);
    EXPECT_EQ(messages(), "vexlo - ERROR in ZQ_Interpreter_ClearVariables: no valid interpreter-struct!\n");
}

} // namespace
