// SPDX-License-Identifier: MIT
// The exported interpreter functions, the log and the tooltip mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/interp.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

// Drives the exported interpreter functions in a scratch directory with relative paths and judges
// them by return values, library globals such as inpr and logfileFd, and the text of the log. A
// typical test gets an interpreter from create(), writes a template, renders it and compares the
// whole log, so each extra or missing call that logs changes the expected text. The kernel command
// line is read during Create, so a test that needs another tooltip mode sets it beforehand. The
// log is one object shared by the interpreters, which is why Destroy with null can close it while
// an interpreter is still in use.
class Interface : public ZqTest {};

// These stubs only have to be non-null: each Create they are passed to is refused because of the
// one callback that is null.
int32_t noOpen(ZQ_Interpreter *, const char *) { return -1; }
int32_t noQuery(ZQ_Interpreter *, int32_t, const char *, QueryRow **, int32_t *) { return 0; }
int32_t noError(ZQ_Interpreter *, const char **) { return 0; }

TEST_F(Interface, CreateRefusesMissingCallbacks) {
    EXPECT_EQ(ZQ_Interpreter_Create(nullptr), nullptr);
    ZQ_Callbacks cases[] = {
        {nullptr, noQuery, noError}, {noOpen, nullptr, noError}, {noOpen, noQuery, nullptr}};
    for (const ZQ_Callbacks &cb : cases) EXPECT_EQ(ZQ_Interpreter_Create(&cb), nullptr);
    // The log is closed during the first Create, so nothing can be written.
    EXPECT_FALSE(fileExists("var/log/vexlo_interpreter.log"));

    ASSERT_NE(create(), nullptr); // opens the log
    // The same refusal left no file above; now it adds a line, because the successful create has
    // opened the log.
    EXPECT_EQ(ZQ_Interpreter_Create(&cases[2]), nullptr);
    EXPECT_EQ(logText(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                         "vexlo - ERROR in ZQ_Interpreter_Create: no valid callbacks!\n");
}

TEST_F(Interface, RunChecksItsArguments) {
    ZQ_Interpreter *interp = create();
    EXPECT_EQ(ZQ_Interpreter_Run(nullptr, "main.html", 1), ZQ_RUN_INVALID);
    EXPECT_EQ(ZQ_Interpreter_Run(interp, nullptr, 1), ZQ_RUN_INVALID);
    EXPECT_EQ(logText(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                         "vexlo - ERROR in ZQ_Interpreter_Run: no valid interpreter-struct or input-path!\n"
                         "vexlo - ERROR in ZQ_Interpreter_Run: no valid interpreter-struct or input-path!\n");
    // A refused call must leave inpr null, its state between runs.
    EXPECT_EQ(inpr, nullptr);
}

TEST_F(Interface, MissingTemplateGivesMinusOneAndNextRunWorks) {
    ZQ_Interpreter *interp = create();
    // The failed run still writes its statistics line, so the log below holds one line for each of
    // the two renders.
    EXPECT_EQ(render(interp, "missing.html", nullptr), -1);
    EXPECT_EQ(inpr, nullptr);
    writeFile("main.html", "hello");
    std::string page;
    EXPECT_EQ(render(interp, "main.html", &page), 0);
    EXPECT_EQ(normalizedLog(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                               "vexlo - missing.html: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n"
                               "vexlo - main.html: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n");
}

TEST_F(Interface, StatisticsLineHasItsForm) {
    ZQ_Interpreter *interp = create();
    writeFile("main.html", "x");
    render(interp, "main.html", nullptr);
    // The doubled backslash reaches the regex as one, making the dollar sign and the dot literal.
    // regex_match must cover the whole log, so a stray line fails too.
    std::regex form("vexlo - \\$HTML_TOOLTIPS is set to 0\nvexlo - main\\.html: Real Time [0-9]+ms, User Time "
                    "[0-9]+ms, System Time [0-9]+ms - 0 HTML-Text-Fields parsed\n");
    EXPECT_TRUE(std::regex_match(logText(), form)) << logText();
}

TEST_F(Interface, RunInsideACallbackIsRefused) {
    ZQ_Interpreter *outer = create();
    ZQ_Interpreter *other = create();
    // Starts at 0, a successful result, so the -3 expected below also proves that the callback
    // ran.
    int32_t inner = 0;
    host->onOpen = [&](ZQ_Interpreter *, const char *path) {
        if (std::string(path) == "main.html") {
            inner = ZQ_Interpreter_Run(other, "main.html", 1);
            // The refused inner run must not replace or clear the running interpreter, since the
            // outer run goes on after this callback.
            EXPECT_EQ(inpr, outer);
        }
    };
    writeFile("main.html", "page");
    std::string page;
    EXPECT_EQ(render(outer, "main.html", &page), 0);
    EXPECT_EQ(inner, -3);
    EXPECT_NE(logText().find("vexlo - ERROR in ZQ_Interpreter_Run: illegal multiple instances!\n"), std::string::npos);
    // The renders below open main.html too; with the hook left in place they would nest again, and
    // its check for outer would fail while other runs.
    host->onOpen = nullptr;
    // One after the other both work.
    EXPECT_EQ(render(other, "main.html", nullptr), 0);
    EXPECT_EQ(render(outer, "main.html", nullptr), 0);
}

TEST_F(Interface, DestroyNullClosesTheLog) {
    ZQ_Interpreter *interp = create();
    EXPECT_EQ(ZQ_Interpreter_Destroy(nullptr), 0);
    EXPECT_EQ(logfileBuf, nullptr);
    EXPECT_EQ(logfileFd, -1);
    EXPECT_EQ(ZQ_Interpreter_Run(nullptr, "x", 1), ZQ_RUN_INVALID); // not logged any more
    // The interpreter outlives the log: it can still run, but its statistics line goes nowhere and
    // the file keeps just the line from create.
    render(interp, "missing.html", nullptr);
    EXPECT_EQ(logText(), "vexlo - $HTML_TOOLTIPS is set to 0\n");
}

TEST_F(Interface, LogThatCouldNotBeOpenedIsOpenedByALaterCreate) {
    // rmdir needs an empty directory, so this comes before the first create, which would put the
    // log file there.
    ASSERT_EQ(rmdir("var/log"), 0);
    create();
    EXPECT_EQ(logfileFd, -1);
    ASSERT_EQ(mkdir("var/log", 0755), 0);
    // This create opens the log and writes its tooltip line. The first create's line was lost, so
    // the expected text has only one.
    ZQ_Interpreter *second = create();
    EXPECT_GE(logfileFd, 0);
    writeFile("main.html", "x");
    render(second, "main.html", nullptr);
    EXPECT_EQ(normalizedLog(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                               "vexlo - main.html: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n");
}

TEST_F(Interface, LogOnDescriptorZero) {
    // With standard input closed the log gets descriptor 0: it is written
    // and closed like any other.
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    // open returns the lowest free descriptor, so 0 must be freed after it is saved and before
    // create opens the log.
    close(0);
    ZQ_Interpreter *interp = create();
    EXPECT_EQ(logfileFd, 0);
    writeFile("main.html", "x");
    render(interp, "main.html", nullptr);
    EXPECT_EQ(ZQ_Interpreter_Destroy(nullptr), 0);
    EXPECT_EQ(logfileFd, -1);
    // Asks the system whether descriptor 0 is really closed; logfileFd alone would only show that
    // the variable was reset.
    EXPECT_EQ(fcntl(0, F_GETFD), -1);
    // Standard input goes back before the log is read, as the next file opened would otherwise be
    // given descriptor 0.
    ASSERT_EQ(dup2(saved, 0), 0);
    close(saved);
    EXPECT_EQ(normalizedLog(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                               "vexlo - main.html: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n");
}

TEST_F(Interface, LongMessageIsCutTo499Characters) {
    ZQ_Interpreter *interp = create();
    std::string path(600, 'p');
    render(interp, path.c_str(), nullptr);
    std::string log = logText();
    std::string first = "vexlo - $HTML_TOOLTIPS is set to 0\n";
    // The prefix "vexlo - " takes 8 characters, leaving 491 of the 600 for the path. The timings
    // and the closing newline fall to the cut as well.
    ASSERT_EQ(log.size(), first.size() + 499);
    EXPECT_EQ(log.substr(first.size()), "vexlo - " + path.substr(0, 491));
}

// A value cannot end the message's line: its control bytes are escaped, the
// message's own text is not.
TEST_F(Interface, LogValuesStayOnTheirLine) {
    create();
    struct Case {
        std::string value;
        const char *logged;
        const char *firstTwo; // through %.2s: a precision counts the value's bytes
    } cases[] = {
        {"plain", "plain", "pl"},
        {"a\nmain.html, line 9: forged", "a\\nmain.html, line 9: forged", "a\\n"},
        {"\r\t\x01\x1b\x1f\x7f", "\\r\\t\\x01\\x1b\\x1f\\x7f", "\\r\\t"},
        // Bytes from 0x20 on, but for 0x7F, pass unchanged; so does a backslash.
        {" ~\\\x80\xE2\x80\xA8\xFF", " ~\\\x80\xE2\x80\xA8\xFF", " ~"},
    };
    // Starts from what create logged and grows with each case, so the single comparison at the end
    // also catches text written between messages.
    std::string expected = logText();
    for (const Case &c : cases) {
        // The precision is applied before escaping: %.2s of "a\nmain.html..." takes the two bytes
        // a and newline, which are logged as three characters. The number conversions and the
        // doubled percent sign must come out as printf gives them.
        zqLog("v=%s|%d|%lu|%X|%.2s|100%%\n", c.value.c_str(), -7, 8UL, 0x1041Fu, c.value.c_str());
        expected += std::string("v=") + c.logged + "|-7|8|1041F|" + c.firstTwo + "|100%\n";
    }
    EXPECT_EQ(logText(), expected);
}

TEST_F(Interface, EscapedLogValuesAreCutTo499Characters) {
    create();
    std::string before = logText();
    std::string value(200, '\x01');
    zqLog("vexlo - %s\n", value.c_str());
    std::string written = logText().substr(before.size());
    // The limit counts characters after escaping: 200 bytes become 800 characters, of which 491
    // fit behind the prefix. That is 122 whole escapes and the first three characters of the next.
    ASSERT_EQ(written.size(), 499u);
    std::string escapes;
    for (int i = 0; i < 200; ++i) escapes += "\\x01";
    EXPECT_EQ(written, "vexlo - " + escapes.substr(0, 491));
}

TEST_F(Interface, ExportedCountersStayZero) {
    ZQ_Interpreter *interp = create();
    writeFile("main.html", "x");
    ZQ_Interpreter_SetVariable(interp, "a", "b");
    render(interp, "main.html", nullptr);
    ZQ_Interpreter_ClearVariables(interp);
    // Checked after a variable was set, a template rendered and the variables cleared, so zero is
    // shown to last and not just to be the initial value.
    EXPECT_EQ(varValue, 0);
    EXPECT_EQ(bufStartIndex, 0);
}

struct TooltipCase {
    const char *cmdline; // null: no /proc/cmdline at all
    int32_t mode;
};

// GoogleTest finds this by argument-dependent lookup, so it must share the type's namespace. The
// null check is needed because streaming a null char pointer is undefined.
void PrintTo(const TooltipCase &c, std::ostream *os) { *os << (c.cmdline ? c.cmdline : "(no file)"); }

// ZqTest already brings in GoogleTest's Test base, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class Tooltip : public ZqTest, public ::testing::WithParamInterface<TooltipCase> {};

TEST_P(Tooltip, ModeFromKernelCommandLine) {
    const TooltipCase &c = GetParam();
    if (c.cmdline) setCmdline(c.cmdline);
    else unlink("proc/cmdline");
    ZQ_Interpreter *interp = create();
    ASSERT_NE(interp, nullptr);
    EXPECT_EQ(interp->tooltipMode, c.mode);
    // Mode -1 on a first create leaves the log unopened, so there is not even an empty file.
    if (c.mode == -1) {
        EXPECT_FALSE(fileExists("var/log/vexlo_interpreter.log"));
    } else {
        EXPECT_EQ(logText(), "vexlo - $HTML_TOOLTIPS is set to " + std::to_string(c.mode) + "\n");
    }
}

// Only the first character after "tooltip=" counts, so 12 reads as 1. The text is found anywhere,
// even inside "xtooltip=2". Characters other than 1 and 2, or none at all, give 0; without the
// text or the file the mode is -1.
INSTANTIATE_TEST_SUITE_P(Readings, Tooltip,
                         ::testing::Values(TooltipCase{"quiet tooltip=1 root=/dev/sda", 1},
                                           TooltipCase{"tooltip=12", 1}, TooltipCase{"tooltip=2\n", 2},
                                           TooltipCase{"tooltip=3", 0}, TooltipCase{"tooltip=7", 0}, TooltipCase{"tooltip=a", 0},
                                           TooltipCase{"console=ttyS0 tooltip=", 0},
                                           TooltipCase{"xtooltip=2", 2}, TooltipCase{"console=ttyS0\n", -1},
                                           TooltipCase{"", -1}, TooltipCase{nullptr, -1}));

TEST_F(Interface, SecondCreateWithOpenLogReportsIllegalValue) {
    setCmdline("tooltip=1");
    create();
    setCmdline("tooltip=9");
    // With the log already open, the illegal 9 is reported before the line for mode 0; on a first
    // create, as with 7 above, only the latter appears. Likewise the third create can log that the
    // option is not set.
    ZQ_Interpreter *second = create();
    EXPECT_EQ(second->tooltipMode, 0);
    setCmdline("nothing");
    ZQ_Interpreter *third = create();
    EXPECT_EQ(third->tooltipMode, -1);
    EXPECT_EQ(logText(), "vexlo - $HTML_TOOLTIPS is set to 1\n"
                         "vexlo - $HTML_TOOLTIPS is set to illegal value 9, resetting to 0 (no tooltips)\n"
                         "vexlo - $HTML_TOOLTIPS is set to 0\n"
                         "vexlo - $HTML_TOOLTIPS is not set!\n");
}

} // namespace
