// SPDX-License-Identifier: MIT
// The page's writes with and without the output buffer (ZQ_OUTPUT_BUFFER):
// the same bytes in the same order, also relative to what the host writes
// from its callbacks; only the number of writes differs.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/interp.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

class OutputBuffer : public ZqTest {};

void hostWrites(ZQ_Interpreter *interp, const std::string &text) {
    ASSERT_EQ(write(interp->outputFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST_F(OutputBuffer, CallbacksWriteBetweenThePagePiecesBeforeThem) {
    writeFile("inc.html", "(inc)");
    host->queries["q"].rows = {{"row"}};
    host->onOpen = [](ZQ_Interpreter *i, const char *path) { hostWrites(i, std::string("[open ") + path + "]"); };
    host->onQuery = [](ZQ_Interpreter *i, const char *name) { hostWrites(i, std::string("[query ") + name + "]"); };
    host->onError = [](ZQ_Interpreter *i) { hostWrites(i, "[error]"); };
    std::string page;
    ASSERT_EQ(renderText("a<?print 'b'?>c<?query 'q'?>d<?include 'inc.html'?>e<?error found ?>f", &page), 0);
    EXPECT_EQ(page, "[open main.html]abc[query q]rowd[open inc.html](inc)e[error]0f");
}

TEST_F(OutputBuffer, EveryRunEndsWithItsPageWritten) {
    // A file that ends inside a command, a syntax error, an include that
    // cannot be opened: the bytes before reach the page all the same.
    const struct {
        const char *templ;
        int32_t result;
        const char *page;
    } cases[] = {
        {"text <?print 'x'", -4, "text "},
        {"a<?echo x y?>b", 0, "ab"},
        {"text <?include 'missing.html'?> more", 0, "text  more"},
    };
    for (const auto &c : cases) {
        std::string page;
        EXPECT_EQ(renderText(c.templ, &page), c.result) << c.templ;
        EXPECT_EQ(page, c.page) << c.templ;
    }
}

TEST_F(OutputBuffer, PiecesAreJoinedAndALargerPieceIsWrittenWhole) {
    const size_t big = (ZQ_OUTPUT_BUFFER > 0 ? ZQ_OUTPUT_BUFFER : 4096) + 100;
    std::string value(big, 'v');
    std::string fill(ZQ_OUTPUT_BUFFER > 8 ? ZQ_OUTPUT_BUFFER - 8 : 8, 'f');
    const struct {
        std::string templ;
        std::vector<std::string> pieces; // as the unbuffered build writes them
    } cases[] = {
        {"a<?print 'b'?>c", {"a", "b", "c"}},
        {"<p><?print $var:big?></p>\n", {"<p>", value, "</p>\n"}},
        // The second piece no longer fits behind the first.
        {fill + "<?print 'abcdefghij'?>z", {fill, "abcdefghij", "z"}},
    };
    for (const auto &c : cases) {
        writeFile("main.html", c.templ);
        ZQ_Interpreter *interp = create();
        ZQ_Interpreter_SetVariable(interp, "big", value.c_str());
        std::vector<std::string> writes;
        ASSERT_EQ(renderPieces(interp, "main.html", &writes), 0);
        EXPECT_EQ(writes, coalesced(c.pieces)) << c.templ.substr(0, 40);
    }
}

// A page piece larger than the pipe, written while a timer signal without
// SA_RESTART keeps interrupting the blocked write: some writes take part of
// the piece, some none, and the page still arrives whole and in order.
TEST_F(OutputBuffer, WritesCutShortBySignalsAreFinished) {
    std::string value;
    for (int i = 0; value.size() < (64u << 10); ++i) value += std::to_string(i) + ' ';
    ZQ_Interpreter *interp = create();
    ZQ_Interpreter_SetVariable(interp, "big", value.c_str());
    writeFile("main.html", "<p><?print $var:big?></p>");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    struct sigaction action = {}, previous;
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, &previous);
    sigset_t alarm, old;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &old); // the reader inherits the block
    std::string page;
    std::thread reader([&] {
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            page.append(buf, static_cast<size_t>(n));
            usleep(200);
        }
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    struct itimerval every = {{0, 500}, {0, 500}}, off = {};
    setitimer(ITIMER_REAL, &every, nullptr);
    int32_t result = ZQ_Interpreter_Run(interp, "main.html", fds[1]);
    setitimer(ITIMER_REAL, &off, nullptr);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page, "<p>" + value + "</p>");
}

} // namespace
