// SPDX-License-Identifier: MIT
// The executor on command trees built by hand: dispatch, bodies, nesting
// limits, the argument buffer and output pieces.
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "exec/exec.h"
#include "exec/shaped.h"
#include "testhooks.h"
#include "source/source.h"
#include "vars/vars.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

// Builds command trees, runs them on an interpreter prepared by the fixture and compares the page,
// the log, the result codes and the interpreter's counters. T, V, N and C describe elements, A()
// chains them into an argument and K() wraps arguments in a command, so a nested call reads like
// the tree it makes. The fixture makes its interpreter the running one through inpr and sends
// output to a memory file. run() executes and frees a tree; page() and logAfterModeLine() return
// everything since the test began, so later expectations repeat earlier output.
struct Elem {
    uint32_t kind;
    const char *text;
    Cmd *cmd;
};
Elem T(const char *s) { return {ELEM_TEXT, s, nullptr}; }
Elem V(const char *s) { return {ELEM_GETVAR, s, nullptr}; }
Elem N(const char *s) { return {ELEM_NUMVAR, s, nullptr}; }
// An element holds either a text or a command; kind tells A() which of the two pointers to use.
Elem C(Cmd *c) { return {ELEM_CMD, nullptr, c}; }

// Walks the elements backwards because addArgElem puts the new one in front: for "a", "b" it adds
// "b" first and "a" ends up as the head. Texts are copied, so the caller's strings need not
// outlive the call. Commands are linked in as they are, so one command must not go into two trees.
Arg *A(std::vector<Elem> elems) {
    Arg *a = nullptr;
    for (auto it = elems.rbegin(); it != elems.rend(); ++it)
        a = addArgElem(a, it->kind, it->kind == ELEM_CMD ? static_cast<void *>(it->cmd) : strdup(it->text));
    return a;
}

Cmd *K(uint32_t id, Arg *a1 = nullptr, Arg *a2 = nullptr, Arg *a3 = nullptr, Arg *a4 = nullptr,
       void *param = nullptr) {
    Cmd *cmd = createCmd(id, param, a1, a2, a3, a4);
    if (cmd) shapeCmd(cmd);
    return cmd;
}

class Exec : public ZqTest {
protected:
    void SetUp() override {
        ZqTest::SetUp();
        interp = create();
        inpr = interp;
        out = memfd_create("out", 0);
        interp->outputFd = out;
        interp->bodyDepth = -1;
        interp->suspendTop = -1;
        interp->includeDepth = -1;
    }
    void TearDown() override {
        inpr = nullptr;
        close(out);
        ZqTest::TearDown();
    }
    // Runs a top-level command as the grammar does and releases it.
    int32_t run(Cmd *cmd) {
        int32_t r = executeCmd(cmd, 1);
        if (r != EXEC_SUSPENDED) destroyCmd(&cmd);
        return r;
    }
    std::string page() {
        zqFlushOut();
        off_t size = lseek(out, 0, SEEK_END);
        std::string s(static_cast<size_t>(size), '\0');
        if (size > 0 && pread(out, &s[0], s.size(), 0) != size) abort();
        return s;
    }
    std::string logAfterModeLine() { return logText().substr(strlen("vexlo - $HTML_TOOLTIPS is set to 0\n")); }

    ZQ_Interpreter *interp = nullptr;
    int out = -1;
};

TEST_F(Exec, PrintsTextsAndNestedCommandsInOrder) {
    EXPECT_EQ(run(K(CommandId::PRINT, A({T("a"), C(K(CommandId::PRINT, A({T("b")}))), T("c")}))), 0);
    EXPECT_EQ(page(), "abc");
    EXPECT_EQ(interp->argBuffer.length, 0);
    EXPECT_EQ(interp->bodyDepth, -1);
}

// Five commands fail but only three log: the null command and the unknown id are reported by their
// result code alone. The ids in the messages are hexadecimal.
TEST_F(Exec, ResultCodes) {
    EXPECT_EQ(executeCmd(nullptr, 1), -1);
    EXPECT_EQ(run(K(0x999, A({T("x")}))), -3);
    EXPECT_EQ(run(K(CommandId::INCLUDE)), -3);
    EXPECT_EQ(run(K(CommandId::CALCPLUS, A({T("1")}))), -3);
    EXPECT_EQ(run(K(CommandId::IFEQ)), -3);
    EXPECT_EQ(page(), "");
    EXPECT_EQ(logAfterModeLine(), "vexlo - ERROR in executeCmd: Missing 1st argument in cmd ID108! ()\n"
                                  "vexlo - ERROR in executeCmd: Missing 2nd argument in cmd ID831A! ()\n"
                                  "vexlo - ERROR in executeCmd: Missing 1st argument in cmd ID4702! ()\n");
    EXPECT_EQ(interp->argBuffer.length, 0);
}

// print(print(...print("x")...)) with the given number of bodies.
Cmd *nestedPrints(int depth) {
    // The innermost print is the first body, so the loop adds depth - 1 more around it.
    Cmd *cmd = K(CommandId::PRINT, A({T("x")}));
    for (int i = 1; i < depth; ++i) cmd = K(CommandId::PRINT, A({C(cmd)}));
    return cmd;
}

TEST_F(Exec, SixtyFourBodiesRunAndTheNextIsRefused) {
    EXPECT_EQ(run(nestedPrints(64)), 0);
    EXPECT_EQ(page(), "x");
    EXPECT_EQ(logAfterModeLine(), "");
    // The refused print is the innermost one. The 64 around it run on with nothing to print, so
    // the result is still 0 and the "x" on the page is that of the first run.
    EXPECT_EQ(run(nestedPrints(65)), 0);
    EXPECT_EQ(page(), "x");
    EXPECT_EQ(logAfterModeLine(), "vexlo - ERROR in executeCmd: MAX_CMD_DEPTH exceeded! ()\n");
    EXPECT_EQ(interp->bodyDepth, -1);
}

TEST_F(Exec, DeepNestingInValuesIsBounded) {
    // Commands nested in value arguments open no bodies; the nesting limit
    // keeps their recursion off the end of the C stack.
    Cmd *cmd = K(CommandId::PRINT, A({T("v")}));
    // 1000 assignments around one print make 1001 levels. Each command needs its own copy of the
    // name.
    for (int i = 0; i < 1000; ++i) cmd = K(CommandId::SETVARIABLE, A({C(cmd)}), nullptr, nullptr, nullptr, strdup("x"));
    EXPECT_EQ(run(cmd), 0);
    EXPECT_NE(logAfterModeLine().find("MAX_CMD_DEPTH exceeded"), std::string::npos);
    EXPECT_EQ(interp->execDepth, 0);
}

// setvariable x (... setvariable x (setvariable in (print "v"))): depth
// commands in all.
Cmd *nestedValues(int depth) {
    Cmd *cmd = K(CommandId::PRINT, A({T("v")}));
    // The assignment directly around the print gets a name of its own, so its value can be checked
    // apart from the outer ones, which all write to "x".
    for (int i = 1; i < depth; ++i)
        cmd = K(CommandId::SETVARIABLE, A({C(cmd)}), nullptr, nullptr, nullptr, strdup(i == 1 ? "in" : "x"));
    return cmd;
}

TEST_F(Exec, TwoHundredFiftySixNestedValuesRunAndTheNextIsRefused) {
    EXPECT_EQ(run(nestedValues(256)), 0);
    EXPECT_STREQ(findVar(interp->varTree, "in"), "v");
    EXPECT_EQ(logAfterModeLine(), "");
    // Now the print is level 257 and is refused. The assignment to "in" at level 256 still runs
    // and replaces "v" with the empty text.
    EXPECT_EQ(run(nestedValues(257)), 0);
    EXPECT_STREQ(findVar(interp->varTree, "in"), "");
    EXPECT_EQ(logAfterModeLine(), "vexlo - ERROR in executeCmd: MAX_CMD_DEPTH exceeded! ()\n");
    EXPECT_EQ(interp->execDepth, 0);
}

TEST_F(Exec, SixtyFourSuspensionsAndNoMore) {
    // print "<?include 'inc.html'?>" with 63 suspensions open: the 64th
    // suspends the print, the 65th is refused and the print goes on.
    writeFile("inc.html", "i");
    auto suspending = [] {
        return K(CommandId::PRINT, A({T("a"), C(K(CommandId::INCLUDE, A({T("inc.html")}))), T("b")}));
    };
    // Counted as numbers, so that a limit changed by its name is caught.
    interp->suspendTop = 62;
    Cmd *held = suspending();
    EXPECT_EQ(executeCmd(held, 1), EXEC_SUSPENDED);
    EXPECT_EQ(interp->suspendTop, 63);
    EXPECT_EQ(interp->suspensions[63].resumeCmd, held);
    EXPECT_EQ(interp->includeDepth, 0);
    EXPECT_EQ(logAfterModeLine(), "");
    EXPECT_EQ(run(suspending()), 0);
    EXPECT_EQ(interp->suspendTop, 63);
    EXPECT_EQ(interp->includeDepth, 0);
    EXPECT_EQ(page(), "aab");
    EXPECT_EQ(logAfterModeLine(), "vexlo - ERROR in executeCmd: MAX_CMD_DEPTH exceeded! (inc.html)\n");
    destroyCmd(&held);
    interp->suspendTop = -1;
    zqCloseAllIncludes();
}

TEST_F(Exec, ARunThatEndsWhileACommandIsSuspendedFreesIt) {
    // What Run does after a parse that ended before the file a command
    // waits for: the command is released, and nothing of it stays.
    writeFile("inc.html", "i");
    long live = -1;
    for (int round = 0; round < 2; ++round) {
        // The first round leaves the buffers an include keeps for the next.
        if (round == 1) live = zqAllocLive;
        Cmd *held = K(CommandId::PRINT, A({T("a"), C(K(CommandId::INCLUDE, A({T("inc.html")}))), T("b")}));
        EXPECT_EQ(executeCmd(held, 1), EXEC_SUSPENDED);
        EXPECT_EQ(interp->suspendTop, 0);
        zqReleaseSuspensions();
        zqCloseAllIncludes();
        EXPECT_EQ(interp->suspendTop, -1);
    }
    EXPECT_EQ(zqAllocLive, live);
    EXPECT_EQ(page(), "aa");
}

// $0 gives "0" even without a row, while the other two add nothing to the page and leave the
// result at 0.
TEST_F(Exec, NumberedVariableOutsideRowsIsInvalid) {
    EXPECT_EQ(run(K(CommandId::ECHO, A({T("<"), N("1"), N("0"), N("11")}))), 0);
    EXPECT_EQ(page(), "<0");
    EXPECT_EQ(logAfterModeLine(), ": Invalid numVar Index $1\n"
                                  ", near line 1: Invalid numVar Index $1\n");
}

TEST_F(Exec, PageOnTheLogsOwnDescriptorKeepsItsOrder) {
    // A host may hand Run the log's descriptor: a log line must not
    // overtake the page text before it, which a buffer may still hold.
    interp->outputFd = logfileFd;
    run(K(CommandId::ECHO, A({T("a"), N("1"), T("b")})));
    zqFlushOut();
    EXPECT_EQ(logAfterModeLine(), "a: Invalid numVar Index $1\nb");
}

TEST_F(Exec, CollectedArgumentsStayApart) {
    // A nested command that appends nothing must not swallow the terminator
    // of the argument before it.
    Arg *first = A({T("a")});
    Arg *second = A({C(K(CommandId::SETVARIABLE, A({T("q")}), nullptr, nullptr, nullptr, strdup("z"))), T("v")});
    // expandArg returns an offset into the argument buffer, so the text pointer is read only after
    // both calls, when the buffer no longer grows.
    int32_t off1 = expandArg(first, 0, 0);
    int32_t off2 = expandArg(second, 0, 0);
    EXPECT_STREQ(interp->argBuffer.text + off1, "a");
    EXPECT_STREQ(interp->argBuffer.text + off2, "v");
    destroyArg(&first);
    destroyArg(&second);
}

TEST_F(Exec, CollectedBodyIsOneText) {
    // print nested in a value: its body text joins the surrounding pieces.
    Arg *value = A({T("<"), C(K(CommandId::PRINT, A({T("b"), T("c")}))), T(">")});
    int32_t off = expandArg(value, 0, 0);
    EXPECT_STREQ(interp->argBuffer.text + off, "<bc>");
    // Four characters and the terminator: after expandArg the length counts the terminator too, so
    // the next argument starts behind it.
    EXPECT_EQ(interp->argBuffer.length, off + 5);
    destroyArg(&value);
}

TEST_F(Exec, ArgumentBufferLimit) {
    // 1000-byte pieces: 66 fit below the limit, the other four are refused,
    // with one line for the argument.
    std::string piece(1000, 'p');
    std::vector<Elem> elems;
    for (int i = 0; i < 70; ++i) elems.push_back(T(piece.c_str()));
    Arg *value = A(elems);
    int32_t off = expandArg(value, 0, 0);
    EXPECT_EQ(strlen(interp->argBuffer.text + off), 66000u);
    EXPECT_EQ(interp->argBuffer.capacity, 66560);
    EXPECT_EQ(logAfterModeLine(), "vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! ()\n");
    destroyArg(&value);
}

TEST_F(Exec, ArgumentOfExactlyTheLongestLength) {
    // 66559 bytes and the terminator fill the buffer at its last capacity;
    // a piece one byte longer is refused whole, and a byte more after them
    // is refused on its own.
    std::string longest(ARG_MAXLEN, 'a'), tooLong(ARG_MAXLEN + 1, 'b');
    Arg *fits = A({T(longest.c_str())});
    int32_t off = expandArg(fits, 0, 0);
    EXPECT_EQ(interp->argBuffer.text + off, longest);
    EXPECT_EQ(interp->argBuffer.capacity, 66560);
    EXPECT_EQ(logAfterModeLine(), "");
    // Setting the length back reuses the buffer from its start, so each case has the full room.
    interp->argBuffer.length = 0;
    Arg *refused = A({T(tooLong.c_str())});
    off = expandArg(refused, 0, 0);
    EXPECT_STREQ(interp->argBuffer.text + off, "");
    std::string msg = "vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! ()\n";
    EXPECT_EQ(logAfterModeLine(), msg);
    interp->argBuffer.length = 0;
    Arg *oneMore = A({T(longest.c_str()), T("c")});
    off = expandArg(oneMore, 0, 0);
    EXPECT_EQ(interp->argBuffer.text + off, longest);
    EXPECT_EQ(interp->argBuffer.capacity, 66560);
    EXPECT_EQ(logAfterModeLine(), msg + msg);
    destroyArg(&fits);
    destroyArg(&refused);
    destroyArg(&oneMore);
}

TEST_F(Exec, ShapedCommandsAtTheEndOfAFullArgumentBuffer) {
    // The buffer at its largest, so that an operand that does not fit fails
    // to grow it and the general path logs the limit. With every room from
    // none to a little more than the operands need, a fast path gives what
    // the general path gives, and decides from the room where the operands'
    // copies just fit on (a loop index is given ARG_ROOM_INDEX, more than
    // its text takes).
    QueryRow row{};
    row.fieldCount = 1;
    char up[] = "up";
    row.fields[0] = up;
    std::string fill(ARG_MAXLEN, 'f');
    pushStr(&interp->argBuffer, fill.c_str());
    ASSERT_EQ(interp->argBuffer.capacity, 66560);
    using Make = Cmd *(*)();
    struct Full {
        Make make;
        bool exact; // the fast path's room is the copies' room
    } cases[] = {
        {[] { return K(CommandId::CALCPLUS, A({T("12")}), A({N("0")})); }, false},
        {[] { return K(CommandId::CALCPLUS, A({T("12")}), A({T("3")})); }, true},
        {[] { return K(CommandId::IFEQ, A({N("1")}), A({T("up")}), A({T("U")}), A({T("D")})); }, true},
        {[] { return K(CommandId::IFNEQ, A({T("dn")}), A({N("1")})); }, true},
        {[] { return K(CommandId::IFLT, A({T("1.5")}), A({N("1")})); }, true},
        {[] { return K(CommandId::CALCMULT, A({T("1.5")}), A({T("4")})); }, true},
    };
    for (size_t m = 0; m < sizeof cases / sizeof *cases; ++m) {
        for (int32_t room = 0; room < 40; ++room) {
            std::string got[2];
            uint32_t taken = 0;
            for (int fast = 0; fast < 2; ++fast) {
                FastPathMode mode(fast ? FAST_ALL : 0);
                memset(zqFastTaken, 0, sizeof zqFastTaken);
                interp->bodyDepth = 0;
                interp->bodyLevels[0].row = &row;
                interp->bodyLevels[0].index = 7;
                interp->argBuffer.length = interp->argBuffer.capacity - room;
                if (ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0) FAIL();
                std::string before = logAfterModeLine();
                run(cases[m].make());
                interp->bodyDepth = -1;
                got[fast] = page() + "|" + logAfterModeLine().substr(before.size());
                EXPECT_EQ(interp->argBuffer.length, interp->argBuffer.capacity - room);
                for (FastTaken k : {TAKEN_WORD, TAKEN_WHOLE, TAKEN_QUICK_IF, TAKEN_QUICK_CALC}) taken += zqFastTaken[k];
            }
            EXPECT_EQ(got[1], got[0]) << "command " << m << " room " << room;
            bool fits = got[0].back() == '|';
            if (taken) EXPECT_TRUE(fits) << "command " << m << " room " << room;
            if (cases[m].exact) EXPECT_EQ(taken > 0, fits) << "command " << m << " room " << room;
        }
    }
    interp->argBuffer.length = 0;
}

TEST_F(Exec, OneWritePerPiece) {
    int sv[2];
    // A packet socket keeps the boundaries between writes, so each recv returns exactly one. The
    // empty text must not show up as a write.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    interp->outputFd = sv[0];
    run(K(CommandId::PRINT, A({T("a"), T("bc"), C(K(CommandId::PRINT, A({T("d")}))), T("")})));
    zqFlushOut();
    close(sv[0]);
    char buf[64];
    std::vector<std::string> got;
    ssize_t n;
    while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.emplace_back(buf, static_cast<size_t>(n));
    close(sv[1]);
    EXPECT_EQ(got, coalesced({"a", "bc", "d"}));
}

// The result is the length without the terminator. Powers of ten and their neighbours change the
// digit count: 999, 1000, 1001.
TEST(Numbers, FormattedAsPrintfFormatsThem) {
    std::vector<int64_t> values = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    for (int64_t p = 1;; p *= 10) {
        for (int64_t v : {p - 1, p, p + 1}) values.insert(values.end(), {v, -v});
        // Leaves before p *= 10 could overflow; the last power tested is 10^18.
        if (p > INT64_MAX / 10) break;
    }
    for (int s = 0; s < 63; ++s)
        for (int64_t v : {(int64_t{1} << s) - 1, int64_t{1} << s, (int64_t{1} << s) + 1}) values.insert(values.end(), {v, -v});
    for (int64_t v : values) {
        char want[32], got[32];
        int n = snprintf(want, sizeof want, "%lld", static_cast<long long>(v));
        memset(got, 'x', sizeof got);
        EXPECT_EQ(formatInt64(got, v), static_cast<size_t>(n)) << want;
        EXPECT_STREQ(got, want);
        // The buffer was filled with 'x', so this shows that nothing is written behind the
        // terminator.
        EXPECT_EQ(got[n + 1], 'x') << want;
    }
}

// A number written in place into the output buffer or the argument buffer
// is the same text as one copied there, wherever the text before it ends.
TEST_F(Exec, NumbersFollowTheirPiecesWhereverTheseEnd) {
    const int64_t values[] = {0, 7, 300, -9999999, INT64_MIN};
    const size_t size = ZQ_OUTPUT_BUFFER > 0 ? ZQ_OUTPUT_BUFFER : 4096;
    std::string want;
    // INT64_MIN takes 20 characters, so rooms from 0 to 29 cover numbers that fit, fit exactly or
    // run over the end.
    for (size_t room = 0; room < 30; ++room) {
        for (int64_t v : values) {
            // Starting from an empty buffer makes the piece leave exactly room bytes free.
            zqFlushOut();
            std::string piece(size - room, 'a');
            putoutBytes(piece.data(), piece.size(), 1);
            putoutWhole(v, 1);
#if ZQ_OUTPUT_BUFFER > 0
            EXPECT_LE(zqOutLength, size) << room << " " << v;
#endif
            want += piece + std::to_string(v);
        }
    }
    EXPECT_EQ(page(), want);
    // Puts the number at each offset from 990 to 1039, on both sides of 1024.
    for (int32_t fill = 990; fill < 1040; ++fill) {
        for (int64_t v : values) {
            interp->argBuffer.length = 0;
            std::string piece(static_cast<size_t>(fill), 'b');
            putoutBytes(piece.data(), piece.size(), 0);
            putoutWhole(v, 0);
            std::string text = piece + std::to_string(v);
            // Unlike after expandArg, the length here leaves out the terminator, so further pieces
            // join the same text.
            EXPECT_EQ(interp->argBuffer.length, static_cast<int32_t>(text.size()));
            EXPECT_STREQ(interp->argBuffer.text, text.c_str());
        }
    }
    interp->argBuffer.length = 0;
}

TEST_F(Exec, SkipOutputSilencesDirectWrites) {
    interp->skipOutput = 1;
    interp->execDepth = 1; // inside a replay, not its top level
    executeCmd(nullptr, 1);
    // A text and a number, so that both kinds of direct output are covered.
    Cmd *cmd = K(CommandId::PRINT, A({T("a"), N("0")}));
    executeCmd(cmd, 1);
    destroyCmd(&cmd);
    EXPECT_EQ(page(), "");
    interp->execDepth = 0;
}

// Each fast path counts what it decides: a case names the path it must
// take with the fast paths on, and gives the same page with them off, when
// none is taken. A fault that only switches a path off fails here.
TEST_F(Exec, EachCaseTakesItsFastPath) {
    QueryRow row{};
    row.fieldCount = 2;
    char up[] = "up", two[] = "2";
    row.fields[0] = up;
    row.fields[1] = two;
    using Make = Cmd *(*)();
    struct PathCase {
        const char *name;
        Make make;
        const char *page;
        FastTaken taken;
    } cases[] = {
        {"word", [] { return K(CommandId::IFEQ, A({N("1")}), A({T("up")}), A({T("U")}), A({T("D")})); }, "U",
         TAKEN_WORD},
        {"word, branch of one text", [] { return K(CommandId::IFNEQ, A({T("up")}), A({N("1")}), A({T("U")}), A({T("D")})); },
         "D", TAKEN_BRANCH},
        {"whole", [] { return K(CommandId::CALCMULT, A({N("0")}), A({T("3")})); }, "21", TAKEN_WHOLE},
        {"quick if", [] { return K(CommandId::IFGT, A({N("2")}), A({T("1.5")})); }, "1", TAKEN_QUICK_IF},
        {"quick calc", [] { return K(CommandId::CALCPLUS, A({N("2")}), A({T("0.5")})); }, "2.5", TAKEN_QUICK_CALC},
        {"quick argument", [] { return K(CommandId::PRINT, A({N("1")})); }, "up", TAKEN_QUICK_ARG},
        {"walk", [] { return K(CommandId::PRINT, A({T("<"), N("2"), T(">")})); }, "<2>", TAKEN_WALK},
    };
    // The room a run's argument buffer has once its first argument is in.
    pushStr(&interp->argBuffer, "");
    interp->argBuffer.length = 0;
    for (const PathCase &c : cases) {
        for (uint32_t mode : {uint32_t{FAST_ALL}, uint32_t{0}}) {
            FastPathMode fast(mode);
            memset(zqFastTaken, 0, sizeof zqFastTaken);
            interp->bodyDepth = 0;
            interp->bodyLevels[0].row = &row;
            interp->bodyLevels[0].index = 7;
            if (ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0) FAIL();
            EXPECT_EQ(run(c.make()), 0) << c.name;
            interp->bodyDepth = -1;
            EXPECT_EQ(page(), c.page) << c.name << " mode " << mode;
            if (mode == FAST_ALL) {
                EXPECT_GT(zqFastTaken[c.taken], 0u) << c.name;
            } else {
                for (uint32_t n : zqFastTaken) EXPECT_EQ(n, 0u) << c.name;
            }
        }
    }
    EXPECT_EQ(logAfterModeLine(), "");
}

} // namespace
