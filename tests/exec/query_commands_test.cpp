// SPDX-License-Identifier: MIT
// The query, base64 and error commands run by the executor over command
// trees built here, with the test host answering.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "exec/shaped.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

// Builds command trees in memory, runs them against a host whose answers are set beforehand, and
// checks the page, the query calls the host received and the log. Argument pieces become element
// lists, a command wraps them, and the fixture executes the command, destroys it and returns only
// the newly written output. A tree is therefore used up by its run, and each run needs a new one.
// The log grows through a test, so expectations either start with this head line or compare from a
// length remembered earlier.
const char kHead[] = "vexlo - $HTML_TOOLTIPS is set to 0\n";

// One piece of an argument: literal text with numbered variables written as
// in a template ("$1", "$2a"), or a nested command.
struct Piece {
    // The constructors are implicit so that a braced list can mix strings and commands, as in
    // {"<", inner, ">"}.
    Piece(const char *t) : text(t) {}
    Piece(Cmd *c) : cmd(c) {}
    const char *text = nullptr;
    // A non-null command decides the kind of piece; otherwise the text is read and must not be
    // null.
    Cmd *cmd = nullptr;
};

// Splits the text into literal and variable elements: "x$12b" gives text "x", variable "12" and
// text "b". The strings are heap copies, so the tree points neither into the literals nor into
// temporaries. With no elements the result is null.
Arg *arg(std::initializer_list<Piece> pieces) {
    std::vector<std::pair<uint32_t, void *>> elems;
    for (const Piece &p : pieces) {
        if (p.cmd) {
            elems.push_back({ELEM_CMD, p.cmd});
            continue;
        }
        std::string lit;
        for (const char *s = p.text; *s;) {
            // Reading s[1] stays within the string: after a '$' it is at worst the terminator. A
            // '$' followed by anything but a digit or a lower-case letter stays literal text.
            bool digit = s[0] == '$' && s[1] >= '0' && s[1] <= '9';
            bool letter = s[0] == '$' && s[1] >= 'a' && s[1] <= 'z';
            if (!digit && !letter) {
                lit += *s++;
                continue;
            }
            if (!lit.empty()) elems.push_back({ELEM_TEXT, zqStrdup(lit.c_str())});
            lit.clear();
            // A digit takes a following digit or lower-case letter into the name, so "$2a" gives
            // "2a" and "$10$20" gives "10" and "20". A leading letter stands alone. Literal text
            // starting with such a character cannot directly follow a one-digit variable.
            size_t n = digit && ((s[2] >= '0' && s[2] <= '9') || (s[2] >= 'a' && s[2] <= 'z')) ? 2 : 1;
            elems.push_back({ELEM_NUMVAR, zqStrdup(std::string(s + 1, n).c_str())});
            s += 1 + n;
        }
        if (!lit.empty()) elems.push_back({ELEM_TEXT, zqStrdup(lit.c_str())});
    }
    Arg *a = nullptr;
    // Goes from the last element to the first because each call puts its element in front of the
    // list so far. The test comes before the decrement, so the unsigned index never wraps into an
    // access.
    for (size_t i = elems.size(); i-- > 0;) a = addArgElem(a, elems[i].first, elems[i].second);
    return a;
}

// The last two places, which hold the branches of an if, stay null; the test of ifs calls
// createCmd itself.
Cmd *cmd(uint32_t id, Arg *a1 = nullptr, Arg *a2 = nullptr) { return createCmd(id, nullptr, a1, a2, nullptr, nullptr); }

class Commands : public RunningTest {
protected:
    // Runs a top-level command as the grammar does and returns the page
    // written since the last call.
    std::string run(Cmd *c, int32_t expect = 0) {
        EXPECT_EQ(executeCmd(c, 1), expect);
        // This clears only the local pointer. The caller's own pointer, and those to commands
        // nested in the tree, must not be used after the run.
        destroyCmd(&c);
        // Every query body entered must have been left again; a level left open would shift the
        // variables of the next run.
        EXPECT_EQ(inpr->bodyDepth, -1);
        // Text still in the output buffer is not in the file yet, so the size is only right after
        // the flush.
        zqFlushOut();
        off_t size = lseek(inpr->outputFd, 0, SEEK_END);
        // With 6 bytes already taken and a file of 9, the page is the 3 bytes from offset 6.
        // Reading with pread leaves the file position at the end, where the next run goes on
        // writing.
        std::string page(static_cast<size_t>(size) - taken, '\0');
        if (!page.empty()) EXPECT_EQ(pread(inpr->outputFd, &page[0], page.size(), static_cast<off_t>(taken)),
                                     static_cast<ssize_t>(page.size()));
        taken = static_cast<size_t>(size);
        return page;
    }

    size_t taken = 0;
};

// Field values with every character the escapes touch; the host returns
// its last row.
const std::vector<Row> kRows = {{"a<1", "x"}, {"b'2", "y"}, {"c\"3&", "z"}};

// Where the page goes through the buffer, the rows of a body take its plan
// whole; the fast paths without the plans, and the general path, none.
TEST_F(Commands, RowsTakeTheirBodysPlan) {
    host->queries["cfg.list"].rows = kRows;
    for (uint32_t mode : fastPathModes()) {
        FastPathMode fast(mode);
        // The counters add up over runs, so each mode starts from zero; three rows then give
        // exactly 3.
        memset(zqFastTaken, 0, sizeof zqFastTaken);
        EXPECT_EQ(run(cmd(CommandId::MULTIQUERYTEXT, arg({"cfg.list"}), arg({"[$1:$2]"}))), "[a<1:x][b'2:y][c\"3&:z]");
        EXPECT_EQ(zqFastTaken[TAKEN_PLAN_ROW], mode == FAST_ALL && ZQ_OUTPUT_BUFFER > 0 ? 3u : 0u) << mode;
    }
}

// The single-row commands show only the first of the three rows, and without a body a row
// contributes just its first field. The count command gives "3" either way, as its body is not
// expanded.
TEST_F(Commands, EachQueryCommandPassesItsModeAndExpandsItsBody) {
    const struct {
        uint32_t id;
        int32_t mode;
        const char *page;
        const char *bodyless;
    } cases[] = {
        {CommandId::QUERY, 0, "[0:a&lt;1:x]", "a&lt;1"},
        {CommandId::QUERYTEXT, 0, "[0:a<1:x]", "a<1"},
        {CommandId::QUERYJS, 0, "[0:a<1:x]", "a<1"},
        {CommandId::MULTIQUERY, 1, "[0:a&lt;1:x][1:b&#39;2:y][2:c&quot;3&amp;:z]", "a&lt;1b&#39;2c&quot;3&amp;"},
        {CommandId::MULTIQUERYTEXT, 1, "[0:a<1:x][1:b'2:y][2:c\"3&:z]", "a<1b'2c\"3&"},
        {CommandId::MULTIQUERYJS, 1, "[0:a<1:x][1:b\\'2:y][2:c\\\"3&:z]", "a<1b\\'2c\\\"3&"},
        {CommandId::MULTIQUERYCOUNT, 2, "3", "3"},
    };
    for (bool handover : {true, false}) {
        host->queries["cfg.list"].rows = kRows;
        host->queries["cfg.list"].handover = handover;
        // The page still begins with row 0, so the list has to be followed back from the returned
        // row to its start.
        host->queries["cfg.list"].returnRow = -1;
        for (const auto &c : cases) {
            host->queryCalls.clear();
            EXPECT_EQ(run(cmd(c.id, arg({"cfg.list"}), arg({"[$0:$1:$2]"}))), c.page) << std::hex << c.id;
            // The name comes in two elements here and must reach the host joined as one.
            EXPECT_EQ(run(cmd(c.id, arg({"cfg.", "list"}))), c.bodyless) << std::hex << c.id;
            ASSERT_EQ(host->queryCalls.size(), 2u);
            for (const QueryCall &call : host->queryCalls) {
                EXPECT_EQ(call.mode, c.mode) << std::hex << c.id;
                EXPECT_EQ(call.name, "cfg.list");
            }
        }
    }
    // Host-owned rows are as the host made them after all those copies.
    ASSERT_EQ(host->keptLists.size(), 14u);
    for (const auto &rows : host->keptLists) {
        std::vector<Row> seen;
        for (QueryRow *r : rows) seen.push_back(Row(r->fields, r->fields + r->fieldCount));
        EXPECT_EQ(seen, kRows);
    }
    EXPECT_EQ(logText(), kHead);
}

// A single query without a result still expands its body once, with $1 absent and logged. A
// multiquery expands it for no row at all, and a count reports 0 without a log line.
TEST_F(Commands, NoResult) {
    EXPECT_EQ(run(cmd(CommandId::QUERY, arg({"none"}), arg({"<$1>"}))), "<>");
    EXPECT_EQ(run(cmd(CommandId::MULTIQUERY, arg({"none"}), arg({"<$1>"}))), "");
    EXPECT_EQ(run(cmd(CommandId::MULTIQUERYCOUNT, arg({"none"}))), "0");
    EXPECT_EQ(logText(), std::string(kHead) + ": No query result received for none.\n"
                                              ": Invalid numVar Index $1\n"
                                              ": No query result received for none.\n");
}

// The single queries expand their bodies once without a row, so $0 is 0 and $1 is absent, even
// when the host has stored rows. The count passes the -1 on to the page.
TEST_F(Commands, FailedQuery) {
    for (bool stored : {false, true}) {
        host->queries["bad"].result = -1;
        host->queries["bad"].storeOnFailure = stored;
        host->queries["bad"].rows = kRows;
        EXPECT_EQ(run(cmd(CommandId::QUERY, arg({"bad"}), arg({"<$0>"}))), "<0>");
        EXPECT_EQ(run(cmd(CommandId::QUERYTEXT, arg({"bad"}), arg({"<$1>"}))), "<>");
        EXPECT_EQ(run(cmd(CommandId::MULTIQUERY, arg({"bad"}), arg({"<$0>"}))), "");
        EXPECT_EQ(run(cmd(CommandId::MULTIQUERYCOUNT, arg({"bad"}))), "-1");
    }
    // One line for each of the four calls, plus the absent $1 of the second.
    std::string once = "vexlo - ERROR in doQuery: fQuery() returned -1! ()\n"
                       "vexlo - ERROR in doQuery: fQuery() returned -1! ()\n"
                       ": Invalid numVar Index $1\n"
                       "vexlo - ERROR in doQuery: fQuery() returned -1! ()\n"
                       "vexlo - ERROR in doQuery: fQuery() returned -1! ()\n";
    EXPECT_EQ(logText(), kHead + once + once);
}

// Three nested queries: each body reaches its own row and those around it.
TEST_F(Commands, NestedQueriesReachEnclosingRows) {
    host->queries["outer"].rows = {{"A"}, {"B"}};
    host->queries["middle"].rows = {{"m1", "m2"}};
    host->queries["inner"].rows = {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, {"", "", "", "", "", "", "", "", "", "TEN"}};
    host->queries["inner"].handover = false;
    // Levels count from the outermost query, which needs no level digit: $0 and $1 belong to
    // outer, $10 to $12 to middle, $20 and $2a to inner, where a is the tenth field. In "(101
    // Bm1m2TEN)" outer is at row 1, middle at row 0 and inner at row 1.
    Cmd *inner = cmd(CommandId::MULTIQUERYTEXT, arg({"inner"}), arg({"($0$10$20 $1$11$12$2a)"}));
    Cmd *middle = cmd(CommandId::QUERY, arg({"middle"}), arg({"{", inner, "}"}));
    Cmd *outer = cmd(CommandId::MULTIQUERY, arg({"outer"}), arg({"$1", middle, ";"}));
    EXPECT_EQ(run(outer), "A{(000 Am1m2ten)(001 Am1m2TEN)};B{(100 Bm1m2ten)(101 Bm1m2TEN)};");
    EXPECT_EQ(logText(), kHead);
}

// The first row lacks $3 and $z, the empty second row lacks $2 as well, which makes five log
// lines. A row without fields still expands the body.
TEST_F(Commands, FieldsBeyondTheRowAreAbsent) {
    host->queries["q"].rows = {{"one", "two"}, {}};
    EXPECT_EQ(run(cmd(CommandId::MULTIQUERYTEXT, arg({"q"}), arg({"<$2|$3|$z>"}))), "<two||><||>");
    EXPECT_EQ(logText(), std::string(kHead) + ": Invalid numVar Index $3\n"
                                              ": Invalid numVar Index $z\n"
                                              ": Invalid numVar Index $2\n"
                                              ": Invalid numVar Index $3\n"
                                              ": Invalid numVar Index $z\n");
}

// A multiquery inside a value contributes the texts of all its rows.
TEST_F(Commands, NestedMultiqueryInAValue) {
    host->queries["names"].rows = {{"x"}, {"y"}, {"z"}};
    host->queries["x,y,z,end"].rows = {{"joined"}};
    Cmd *names = cmd(CommandId::MULTIQUERYTEXT, arg({"names"}), arg({"$1,"}));
    EXPECT_EQ(run(cmd(CommandId::QUERYTEXT, arg({names, "end"}))), "joined");
    ASSERT_EQ(host->queryCalls.size(), 2u);
    // The nested query runs while the name is being put together, so the query it names is the
    // second call.
    EXPECT_EQ(host->queryCalls[1].name, "x,y,z,end");
}

// Inside a value the encoding still goes to the page and adds nothing to
// the value.
TEST_F(Commands, Base64WritesIntoThePageFromAValue) {
    writeFile("data.bin", "ab");
    host->queries["<>"].rows = {{"ok"}};
    Cmd *base64 = cmd(CommandId::BASE64, arg({"data.bin"}));
    // The name is worked out before its query runs, so the encoding of the two bytes, padded with
    // one '=', stands ahead of "ok".
    EXPECT_EQ(run(cmd(CommandId::QUERYTEXT, arg({"<", base64, ">"}))), "YWI=ok");
    ASSERT_EQ(host->queryCalls.size(), 1u);
    EXPECT_EQ(host->queryCalls[0].name, "<>");
    EXPECT_EQ(run(cmd(CommandId::BASE64, arg({"missing.bin"}))), "");
    EXPECT_EQ(logText(), kHead);
}

// An error can be pending with a null message: it is then found, yet its text is absent like a
// missing field. A message that exists reaches the page unescaped.
TEST_F(Commands, ErrorCommands) {
    const struct {
        bool pending;
        bool null;
        const char *found;
        const char *message;     // with the body "[$1]"
        const char *bodyless;    // without body
        const char *log;
    } cases[] = {
        {false, false, "0", "[]", "", ": Invalid numVar Index $1\n: Invalid numVar Index $1\n"},
        {true, false, "1", "[Bad <value> & \"x\"]", "Bad <value> & \"x\"", ""},
        {true, true, "1", "[]", "", ": Invalid numVar Index $1\n: Invalid numVar Index $1\n"},
    };
    host->errorMessage = "Bad <value> & \"x\"";
    for (const auto &c : cases) {
        host->errorPending = c.pending;
        host->errorNull = c.null;
        // Taken before the runs so that only the lines of this case are compared.
        size_t logged = logText().size();
        EXPECT_EQ(run(cmd(CommandId::ERRORFOUND)), c.found);
        EXPECT_EQ(run(cmd(CommandId::ERRORMESSAGE, arg({"[$1]"}))), c.message);
        EXPECT_EQ(run(cmd(CommandId::ERRORMESSAGE)), c.bodyless);
        EXPECT_EQ(logText().substr(logged), c.log);
    }
    EXPECT_EQ(host->errorMessage, "Bad <value> & \"x\"");
}

// An if eq or neq of a row's field and a word gives what doIf gives for
// their texts, in either order, whatever its branches are and wherever its
// result goes; a field too long for the argument buffer is reported as
// its copy there would be.
TEST_F(Commands, FieldAgainstAWordGivesTheResultOfTheTexts) {
    const std::string longField = "up" + std::string(70000, 'x');
    // Near misses of "up": a prefix, an extension, another case, and spaces on either side. The
    // long field begins with "up" too, so a comparison that stopped at the word's length would
    // take it for equal.
    const char *const fields[] = {"up", "down", "u", "upx", "Up", "", " up", "up ", "7", "0", longField.c_str()};
    const std::string tooLong = "vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! ()\n";
    host->queries["T"].rows = {{"named T"}};
    host->queries["F"].rows = {{"named F"}};
    for (const char *field : fields) {
        host->queries["q"].rows = {{field, "r"}};
        for (uint32_t id : {CommandId::IFEQ, CommandId::IFNEQ}) {
            // The reference result is computed before the log length is taken, so nothing doIf
            // might log is counted below.
            bool want = doIf(field, "up", id);
            for (bool wordFirst : {false, true}) {
                // Builds a new if on each call, since run destroys the tree. Without an else
                // branch a false if gives nothing; without either branch the result is "1" or "0".
                auto ifOf = [&](Arg *then, Arg *otherwise) {
                    Arg *l = wordFirst ? arg({"up"}) : arg({"$1"});
                    Arg *r = wordFirst ? arg({"$1"}) : arg({"up"});
                    return createCmd(id, nullptr, l, r, then, otherwise);
                };
                auto rows = [&](Cmd *body) { return run(cmd(CommandId::MULTIQUERYTEXT, arg({"q"}), arg({body}))); };
                size_t logged = logText().size();
                EXPECT_EQ(rows(ifOf(arg({"T"}), arg({"F"}))), want ? "T" : "F") << field << id;
                EXPECT_EQ(rows(ifOf(arg({"<$2>"}), arg({"F"}))), want ? "<r>" : "F") << field << id;
                EXPECT_EQ(rows(ifOf(arg({"T"}), nullptr)), want ? "T" : "") << field << id;
                EXPECT_EQ(rows(ifOf(nullptr, nullptr)), want ? "1" : "0") << field << id;
                // Collected: the result names a query.
                EXPECT_EQ(rows(cmd(CommandId::QUERYTEXT, arg({ifOf(arg({"T"}), arg({"F"}))}))),
                          want ? "named T" : "named F")
                    << field << id;
                std::string log;
                // Comparing pointers is enough, as the loop hands out the very pointer stored in
                // the table. Each of the five runs above reports the long field once.
                if (field == longField.c_str())
                    for (int i = 0; i < 5; ++i) log += tooLong;
                EXPECT_EQ(logText().substr(logged), log) << field << id;
            }
        }
    }
}

TEST_F(Commands, NestedErrorMessageReachesItsRowWithALevelDigit) {
    host->errorPending = true;
    host->errorMessage = "oops";
    host->queries["q"].rows = {{"r"}};
    // The message is one level inside the query's row: $1 is that row's "r" and $11 is the
    // message's own text.
    Cmd *message = cmd(CommandId::ERRORMESSAGE, arg({"$1:$11"}));
    EXPECT_EQ(run(cmd(CommandId::QUERYTEXT, arg({"q"}), arg({"<", message, ">"}))), "<r:oops>");
}

} // namespace
