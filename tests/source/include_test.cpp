// SPDX-License-Identifier: MIT
// The include stack: pushing and popping template files under the scanner.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "exec/exec.h"
#include "tree/cmdtree.h"
#include "scan_support.h"

using namespace scantest;
using zqtest::logText;
using zqtest::writeFile;

namespace {

const char *const logStart = "vexlo - $HTML_TOOLTIPS is set to 0\n";

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class Include : public ScanTest {
protected:
    // Starts a new main template, as a run does.
    void restart() {
        interp->includeDepth = -1;
        zqScannerReset();
    }

    // Pushes inc at the first CMD_END of a new main template and scans both.
    std::string includeAtFirstCommand(const std::string &main, const std::string &inc,
                                      const char *incName = "inc.html") {
        restart();
        EXPECT_EQ(push("main.html", main), 1);
        bool pushed = false;
        std::vector<Token> tokens = lexAll(true, [&](const Token &t) {
            if (t.code == CMD_END && !pushed) {
                pushed = true;
                EXPECT_EQ(push(incName, inc), 1);
            }
        });
        return renderJoined(tokens);
    }
};

TEST_F(Include, RefusedPushesChangeNothing) {
    EXPECT_EQ(doInclude(nullptr), -1);
    ASSERT_EQ(push("main.html", "a<?echo x?>b"), 1);
    EXPECT_EQ(doInclude(nullptr), -1);
    EXPECT_EQ(doInclude("missing.html"), -1);
    writeFile("empty.html", "");
    EXPECT_EQ(doInclude("empty.html"), -1);
    EXPECT_EQ(interp->includeDepth, 0);
    EXPECT_EQ(render(lexAll()), "HTML_TEXT F_ECHO ARG_TEXT(x) CMD_END HTML_TEXT");
    EXPECT_EQ(page(), "ab");
    EXPECT_EQ(logText(), std::string(logStart) +
                             "vexlo - ERROR in pushStr: Empty include path ()!\n"
                             "vexlo - ERROR in pushStr: Empty include path (main.html)!\n"
                             "ERROR: mmap() on file empty.html failed with error 'Invalid argument' => No parsing...\n");
    EXPECT_EQ(host->opened, (std::vector<std::string>{"main.html", "missing.html", "empty.html"}));
}

// A host that maps every name onto a file of its own.
std::string openInstead;
int lastFd = -1;
int32_t openOther(ZQ_Interpreter *, const char *) { return lastFd = open(openInstead.c_str(), O_RDONLY); }

TEST_F(Include, SizeIsTheOpenedFilesOwn) {
    interp->callbacks->openTemplate = openOther;
    writeFile("real.html", "0123456789");
    writeFile("short.html", "abc");
    writeFile("long.html", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    openInstead = "real.html";
    // No file under the name, or one of another length: the opened file is
    // read, whole and no further.
    std::string expected;
    for (const char *name : {"ghost.html", "short.html", "long.html"}) {
        restart();
        EXPECT_EQ(doInclude(name), 1) << name;
        lexAll();
        expected += "0123456789";
        EXPECT_EQ(page(), expected) << name;
        EXPECT_FALSE(isOpen(lastFd)) << name;
    }

    // Anything but a regular file is refused and closed again.
    ASSERT_EQ(mkdir("adir", 0755), 0);
    openInstead = "adir";
    restart();
    EXPECT_EQ(doInclude("dir.html"), -1);
    EXPECT_FALSE(isOpen(lastFd));
    EXPECT_EQ(interp->includeDepth, -1);
    EXPECT_EQ(logText(), std::string(logStart) +
                             "ERROR: mmap() on file dir.html failed with error 'No such device' => No parsing...\n");
}

TEST_F(Include, NineteenIncludesDeepAndNoFurther) {
    // Every level is pushed before anything is scanned, so each level's
    // buffer is saved untouched and the deepest file comes out first.
    for (int level = 0; level < 20; ++level) {
        std::string name = "f" + std::to_string(level) + ".html";
        ASSERT_EQ(push(name, "<" + std::to_string(level) + ">"), 1) << name;
        EXPECT_EQ(interp->includeDepth, level);
    }
    EXPECT_EQ(push("f20.html", "x"), -2);
    EXPECT_EQ(interp->includeDepth, 19);
    EXPECT_EQ(logText(), std::string(logStart) +
                             "vexlo - ERROR in pushStr: MAX_INCLUDE_DEPTH for including f20.html exceeded! (f19.html)\n");
    std::string expected;
    for (int level = 19; level >= 0; --level) expected += "<" + std::to_string(level) + ">";
    std::vector<Token> tokens = lexAll();
    EXPECT_EQ(page(), expected);
    EXPECT_EQ(std::count_if(tokens.begin(), tokens.end(), [](const Token &t) { return t.code == EOF_TAG; }), 19);
    EXPECT_EQ(interp->includeDepth, 0);
}

TEST_F(Include, IncludingFileGoesOnExactlyAfterTheCommand) {
    // The including file is far longer than one refill, so the push happens
    // with most of it still unread and part of it in the saved buffer.
    std::string rest;
    for (int i = 0; rest.size() < 40000; ++i) rest += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(includeAtFirstCommand("head<?echo x?>" + rest, "INCLUDED"),
              "HTML_TEXT F_ECHO ARG_TEXT(x) CMD_END HTML_TEXT EOF_TAG HTML_TEXT");
    EXPECT_EQ(page(), "head" "INCLUDED" + rest);
}

TEST_F(Include, ByteOrderMarkOfIncludedFilesOnly) {
    const std::string bom = "\xEF\xBB\xBF";
    includeAtFirstCommand(bom + "m<?echo x?>n", bom + "i");
    EXPECT_EQ(page(), bom + "m" + "i" + "n");
    includeAtFirstCommand("<?echo x?>", bom);
    includeAtFirstCommand("<?echo x?>", "\xEF\xBB");
    EXPECT_EQ(page(), bom + "min" + "\xEF\xBB");
}

TEST_F(Include, LinesCountPerFile) {
    ASSERT_EQ(push("main.html", "1\n2\n<?echo a?>\n<?echo\nb?>"), 1);
    std::string seen;
    bool pushed = false;
    lexAll(true, [&](const Token &t) {
        if (t.code == F_ECHO || t.code == CMD_END)
            seen += std::string(zqCurrentFileName()) + ":" + std::to_string(t.line) + " ";
        if (t.code == CMD_END && !pushed) {
            pushed = true;
            EXPECT_EQ(push("inc.html", "x\n<?echo c?>\n\n"), 1);
        }
    });
    EXPECT_EQ(seen, "main.html:3 main.html:3 inc.html:2 inc.html:2 main.html:5 main.html:5 ");
    EXPECT_EQ(vexlo_lineno, 5);
}

struct ModeCase {
    const char *path;
    uint32_t flags;
};

TEST_F(Include, TextModeFollowsTheNameOfTheFilePushedLast) {
    const ModeCase cases[] = {{"part.js", 1},   {"part.html", 0}, {"page.htm", 0}, {"form.frm", 0},
                              {"a.frm.txt", 0}, {"x.htmlx", 0},   {"PART.HTM", 1}, {"plain", 1}};
    for (const ModeCase &c : cases) {
        restart();
        interp->textMode = 0xE;
        ASSERT_EQ(push(c.path, "x"), 1) << c.path;
        EXPECT_EQ(interp->textMode, c.flags) << c.path;
        lexAll();
    }
    // Popping does not restore the including file's kind.
    includeAtFirstCommand("<?echo x?>", "y", "part.js");
    EXPECT_EQ(interp->textMode, uint32_t{TEXTMODE_NOT_HTML});
}

TEST_F(Include, PopReplaysTheCommandSuspendedInTheIncludingFile) {
    ASSERT_EQ(push("main.html", "m"), 1);
    Cmd *suspended = createCmd(CommandId::ECHO, nullptr, nullptr, nullptr, nullptr, nullptr);
    interp->suspendTop = 0;
    interp->suspensions[0] = Suspension{suspended, nullptr, 0};
    zqtest::writeFile("inc.html", "i");
    ASSERT_EQ(doInclude("inc.html"), 1);
    EXPECT_EQ(doExclude(), 1);
    zqResumeWaiting();
    // Replayed: it never reached an include again, so the replay ended with
    // it, output back on; destroyed, and the slot keeps no dangling pointer.
    EXPECT_EQ(interp->suspendTop, -1);
    EXPECT_EQ(interp->skipOutput, 0);
    EXPECT_EQ(interp->suspensions[0].resumeCmd, nullptr);
}

TEST_F(Include, PopOfAnotherLevelReplaysNothing) {
    ASSERT_EQ(push("main.html", "m"), 1);
    Cmd *suspended = createCmd(CommandId::ECHO, nullptr, nullptr, nullptr, nullptr, nullptr);
    interp->suspendTop = 0;
    interp->suspensions[0] = Suspension{suspended, nullptr, 1};
    ASSERT_EQ(push("a.html", "a"), 1);
    ASSERT_EQ(push("b.html", "b"), 1);
    EXPECT_EQ(doExclude(), 1); // back in a.html, level 1: the replay is due
    zqResumeWaiting();
    EXPECT_EQ(interp->suspendTop, -1);
    EXPECT_EQ(interp->suspensions[0].resumeCmd, nullptr);

    suspended = createCmd(CommandId::ECHO, nullptr, nullptr, nullptr, nullptr, nullptr);
    interp->suspendTop = 0;
    interp->suspensions[0] = Suspension{suspended, nullptr, 1};
    EXPECT_EQ(doExclude(), 1); // back in main.html, level 0: not this one
    zqResumeWaiting();
    EXPECT_EQ(interp->suspendTop, 0);
    EXPECT_EQ(interp->skipOutput, 0);
    EXPECT_EQ(interp->suspensions[0].resumeCmd, suspended);
    destroyCmd(&suspended);
    interp->suspendTop = -1;
}

TEST_F(Include, CloseAllAfterAnEarlyEnd) {
    struct yy_buffer_state *mainBuffer = nullptr;
    std::vector<int> fds;
    ASSERT_EQ(push("main.html", "a<?echo x?>never"), 1);
    lexAll(true, [&](const Token &t) {
        if (t.code == CMD_END) {
            mainBuffer = zqScannerCurrentBuffer();
            EXPECT_EQ(push("inc1.html", "b<?echo y?>never"), 1);
            EXPECT_EQ(push("inc2.html", "c<?echo z?>never"), 1);
        }
    }, 6);
    for (int level = 0; level <= 2; ++level) fds.push_back(interp->includes[level].fd);
    EXPECT_EQ(page(), "ac");

    zqCloseAllIncludes();
    EXPECT_EQ(interp->includeDepth, -1);
    EXPECT_EQ(zqScannerCurrentBuffer(), mainBuffer);
    for (int level = 0; level <= 2; ++level) {
        EXPECT_FALSE(isOpen(fds[level])) << level;
        EXPECT_EQ(interp->includes[level].base, nullptr);
        EXPECT_EQ(interp->includes[level].fileName, nullptr);
    }
    zqCloseAllIncludes(); // nothing left to close twice

    // The next run reads its template into the same buffer, from line 1,
    // and nothing of the old one.
    ZQ_Interpreter *same = interp;
    finish();
    writeFile("next.html", "\n<?Echo x?>");
    std::string next;
    EXPECT_EQ(zqtest::render(same, "next.html", &next), 0);
    EXPECT_EQ(next, "\n<?Echo x?>");
    EXPECT_NE(logText().find("next.html, line 2: Syntax error: Unknown Cmd\n"), std::string::npos);
    EXPECT_EQ(zqScannerCurrentBuffer(), mainBuffer);
}

} // namespace
