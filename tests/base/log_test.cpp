// SPDX-License-Identifier: MIT
// The log's bound: many processes writing past it at once, and no bound.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/common.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

const char kLog[] = "var/log/vexlo_interpreter.log";
const char kOld[] = "var/log/vexlo_interpreter.log.1";

class Log : public ZqTest {
protected:
    void TearDown() override {
        zqLogMaxBytes = ZQ_LOG_MAX_BYTES;
        ZqTest::TearDown();
    }
};

off_t sizeOf(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_size : -1;
}

// The padding's length varies with writer and line, so that a split or
// merged message cannot look whole.
std::string padding(int writer, int line) { return std::string(static_cast<size_t>((writer * 7 + line * 13) % 90), 'x'); }

// Renders nothing: each writer is a process that only logs.
void runWriters(int writers, int lines) {
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Half of them share the descriptor they inherited, the others
            // open the log themselves, as separate programs would.
            if (w % 2) {
                zqCloseLog();
                zqOpenLog(0);
            }
            for (int i = 0; i < lines; ++i) zqLog("writer %d line %d %s\n", w, i, padding(w, i).c_str());
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(Log, ManyProcessesPastTheBoundLoseAndSplitNothing) {
    const int writers = 12, lines = 400; // about 310 KB of messages
    const struct {
        uint64_t bound;
        bool keepsAll; // one switch only: both generations hold every line
    } cases[] = {{8192, false}, {200000, true}};
    for (const auto &c : cases) {
        unlink(kLog);
        unlink(kOld);
        zqLogMaxBytes = c.bound;
        ZQ_Interpreter_Destroy(nullptr);
        ASSERT_NE(create(), nullptr);
        runWriters(writers, lines);
        const off_t bound = static_cast<off_t>(c.bound);
        EXPECT_LE(sizeOf(kLog), bound);
        // A switch comes only when the next message would not fit.
        EXPECT_GT(sizeOf(kOld), bound - ZQ_LOG_BUF_SIZE);
        EXPECT_LE(sizeOf(kOld), bound);

        // Each writer's lines that are kept are a run up to its last line,
        // the older generation's before the newer's.
        std::map<int, std::vector<int>> seen;
        const std::regex message("writer ([0-9]+) line ([0-9]+) (x*)");
        for (const char *path : {kOld, kLog}) {
            std::istringstream in(readFile(path));
            std::string text;
            while (std::getline(in, text)) {
                if (text.rfind("vexlo - $HTML_TOOLTIPS", 0) == 0) continue;
                std::smatch m;
                ASSERT_TRUE(std::regex_match(text, m, message)) << path << ": " << text;
                int w = std::stoi(m[1]), i = std::stoi(m[2]);
                EXPECT_EQ(m[3].str(), padding(w, i)) << text;
                seen[w].push_back(i);
            }
        }
        for (int w = 0; w < writers; ++w) {
            const std::vector<int> &got = seen[w];
            if (c.keepsAll) EXPECT_EQ(got.size(), static_cast<size_t>(lines)) << "writer " << w;
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(got[k], lines - static_cast<int>(got.size()) + static_cast<int>(k)) << "writer " << w;
        }
    }
}

TEST_F(Log, WithoutABoundTheLogGrows) {
    zqLogMaxBytes = 0;
    ASSERT_NE(create(), nullptr);
    off_t before = sizeOf(kLog);
    const std::string line(100, 'y');
    for (int i = 0; i < 200; ++i) zqLog("%s\n", line.c_str());
    EXPECT_EQ(sizeOf(kLog), before + 200 * 101);
    EXPECT_EQ(sizeOf(kOld), -1);
}

} // namespace
