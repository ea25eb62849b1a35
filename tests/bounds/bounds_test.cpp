// SPDX-License-Identifier: MIT
// Hostile templates stay inside the memory bounds that the README states:
// the peak of the library's live heap during a run, measured by the test
// allocator, against a bound made of the library's own limits and records.
#include <algorithm>
#include <string>
#include <vector>

#include "zqtest.h"

extern "C" {
#include "exec/exec.h"
#include "grammar/parse.h"
#include "base/interp.h"
#include "testhooks.h"
#include "source/source.h"
#include "vars/vars.h"
}

using namespace zqtest;

namespace {

std::string times(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The parser's three stacks at their limit of 10000 entries, in one block.
constexpr size_t kParserEntry = sizeof(int16_t) + sizeof(ZqValue) + sizeof(ZqLocation);
constexpr size_t kParserStacks = 10000 * kParserEntry + 64;
// One include level's scanner buffer: the buffer, its two end marks and the
// scanner's record of it.
constexpr size_t kScannerLevel = SCANNER_BUFFER_SIZE + 2 + 128;
// A full argument buffer.
constexpr size_t kArgBuffer = ARG_BUFFER_GROW_LIMIT + ARG_BUFFER_STEP;
// Everything else a small run holds: the log line, the scanner's mode stack,
// a few command records.
constexpr size_t kSmall = 4096;

struct Hostile {
    const char *what;
    std::string templ;
    std::vector<std::pair<std::string, std::string>> files;
    size_t bound;
    const char *logs; // a message the run must log
};

class Bounds : public ZqTest {
protected:
    // Renders templ with a fresh interpreter; returns the peak heap of the
    // run above what the process held before it.
    size_t peakOfRun(const std::string &templ, std::string *page) {
        writeFile("main.html", templ);
        ZQ_Interpreter *interp = create();
        size_t before = zqAllocLiveBytes;
        zqAllocResetPeak();
        render(interp, "main.html", page);
        return zqAllocPeakBytes - before;
    }
};

TEST_F(Bounds, HostileTemplatesStayInsideTheLimits) {
    const std::string selfInclude = "<?include 'self.html'?>" + std::string(1000, 'y');
    const std::vector<Hostile> cases = {
        {"a value doubled past the argument buffer limit",
         "<?setvariable var:a '0123456789abcdef'?>" + times("<?setvariable var:a '$var:a$var:a'?>", 16),
         {},
         // the buffer, the value stored and the one replacing it
         kArgBuffer + 2 * (ARG_MAXLEN + 1) + kSmall,
         "ARG_MAXLEN exceeded!"},
        {"commands nested in values past the nesting limit",
         times("<?echo '", 300) + "x" + times("'?>", 300),
         {},
         // the records of 300 commands with one argument and element each
         300 * (sizeof(Cmd) + sizeof(Arg) + sizeof(ArgElem) + 16) + kParserStacks + kScannerLevel + kSmall,
         "MAX_CMD_DEPTH exceeded!"},
        {"bodies nested past the body level limit",
         times("<?repeat [ 1 1 ] '", 70) + "x" + times("'?>", 70),
         {},
         70 * (sizeof(Cmd) + 4 * (sizeof(Arg) + sizeof(ArgElem) + 16)) + kParserStacks + kScannerLevel + kSmall,
         "MAX_CMD_DEPTH exceeded!"},
        {"one argument with more elements than the parser stack holds",
         "<?echo '" + times("$var:a", 20000) + "'?>",
         {},
         // the stacks full of tokens, or growing to their limit from 6400
         // entries (both blocks live while copied) with the tokens they held
         // then; each token a text of one byte with room for its element
         std::max(kParserStacks + 10000 * tokenBlockSize(1), kParserStacks + 6400 * (kParserEntry + tokenBlockSize(1))) +
             kScannerLevel + kSmall,
         "NO MEMORY"},
        {"a file that includes itself",
         "<?include 'self.html'?>",
         {{"self.html", selfInclude}},
         (MAX_INCLUDE_DEPTH + 2) * (kScannerLevel + 16) + kSmall,
         "MAX_INCLUDE_DEPTH for including self.html exceeded!"},
    };
    for (const Hostile &c : cases) {
        for (const auto &f : c.files) writeFile(f.first, f.second);
        unlink("var/log/vexlo_interpreter.log");
        std::string page;
        size_t peak = peakOfRun(c.templ, &page);
        EXPECT_LE(peak, c.bound) << c.what;
        EXPECT_NE(logText().find(c.logs), std::string::npos) << c.what << "\n" << logText().substr(0, 2000);
        for (ZQ_Interpreter *i : interps) ZQ_Interpreter_Destroy(i);
        interps.clear();
        resetProcess();
        EXPECT_EQ(zqAllocLive, 0) << c.what;
    }
}

// The variable tree is the one store that grows with the work a template
// does: by at most two nodes and the texts for each new name or array entry,
// over all runs of an interpreter, and it is released whole by Destroy.
TEST_F(Bounds, VariableTreeGrowsByEntryAndIsReleased) {
    const int n = 10000;
    std::string page;
    size_t before = zqAllocLiveBytes;
    size_t peak = peakOfRun("<?repeat [ 1 10000 ] '<?setvariable var:v[$0] \"value\"?>'?>", &page);
    size_t held = zqAllocLiveBytes - before;
    const size_t perEntry = 2 * sizeof(VarNode) + sizeof("v[10000") + sizeof("value");
    EXPECT_LE(held, n * perEntry + kScannerLevel + kArgBuffer);
    EXPECT_LE(peak, n * perEntry + kParserStacks + kScannerLevel + kArgBuffer);
    EXPECT_GE(held, n * sizeof(VarNode)); // the entries are really there
    for (ZQ_Interpreter *i : interps) ZQ_Interpreter_Destroy(i);
    interps.clear();
    resetProcess();
    EXPECT_EQ(zqAllocLive, 0);
}

// A long token (here HTML text: tags are text too) is held whole in the
// scanner's buffer, which doubles until it fits: the bound grows with the
// longest token, not with the length of the file.
TEST_F(Bounds, ScannerBufferFollowsTheLongestToken) {
    const size_t token = 1 << 20;
    std::string page;
    size_t one = peakOfRun(times("<p>text</p>", token / 11), &page);
    EXPECT_EQ(page.size(), token / 11 * 11);
    EXPECT_LE(one, 2 * token + kScannerLevel + kSmall);
    resetProcess();
    size_t many = peakOfRun(times(std::string(token / 16, 'x') + "<?echo '1'?>", 16), &page);
    EXPECT_LE(many, token / 16 * 2 + 2 * kScannerLevel + kSmall);
}

} // namespace
