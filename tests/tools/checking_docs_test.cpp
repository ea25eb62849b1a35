// SPDX-License-Identifier: MIT
// Runs every example of docs/checking-templates.md: the ```file and ```sql
// blocks before a ```zqcheck ARGS block are laid out in a fresh directory,
// zqcheck runs there with ARGS, and its output must be the block's text. A
// ```pot block is the template that zqtextdb extract --site . writes there.
#include <sqlite3.h>
#include <sys/wait.h>

#include <sstream>

#include "zqtest.h"

using namespace zqtest;

namespace {

// The path is relative to ZQ_SOURCE_DIR. Failure messages print it with a block's line, so they
// point at the example in the document.
const char *const kDocument = "docs/checking-templates.md";

struct Block {
    // Counted from 1, the line of the opening fence.
    int line;
    std::string kind;
    std::string argument; // the rest of the fence's words
    std::string text;
};

std::vector<Block> readBlocks(const std::string &text) {
    std::vector<Block> blocks;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Points into the vector, which may move its elements when it grows. That is harmless because
    // a block is added only while this is null, and it is set again right after.
    Block *open = nullptr;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.compare(0, 3, "```") != 0) {
            if (open) open->text += line + "\n";
            continue;
        }
        if (open) {
            open = nullptr;
            continue;
        }
        std::string info = line.substr(3);
        size_t blank = info.find(' ');
        blocks.push_back({lineNo, info.substr(0, blank), blank == std::string::npos ? "" : info.substr(blank + 1), ""});
        open = &blocks.back();
    }
    return blocks;
}

// The redirections belong to the command after the cd, so both output files land in the example's
// directory. Exit status 2 or death by a signal fails the test with the stderr text. Status 1
// passes, so examples may show findings.
std::string run(const std::string &dir, const std::string &command) {
    int status = system(("cd '" + dir + "' && " + command + " >out.txt 2>err.txt").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << command << "\n" << readFile(dir + "/err.txt");
    return readFile(dir + "/out.txt");
}

class CheckingDocs : public ZqTest {};

TEST_F(CheckingDocs, EveryExampleGivesWhatItShows) {
    std::vector<Block> blocks = readBlocks(readFile(std::string(ZQ_SOURCE_DIR) + "/" + kDocument));
    int examples = 0;
    // Holds the file and sql blocks seen since the last example. The pointers stay valid because
    // blocks no longer changes.
    std::vector<const Block *> setup;
    for (const Block &b : blocks) {
        if (b.kind == "file" || b.kind == "sql") {
            setup.push_back(&b);
            continue;
        }
        if (b.kind != "zqcheck" && b.kind != "pot") continue;
        std::string dir = "example" + std::to_string(++examples);
        for (const Block *s : setup) {
            if (s->kind == "file") {
                writeFile(dir + "/" + s->argument, s->text);
            } else {
                // SQLite takes an empty file for a new database, and sqlite3_open creates no
                // directories itself.
                writeFile(dir + "/" + s->argument, "");
                sqlite3 *db = nullptr;
                ASSERT_EQ(sqlite3_open((dir + "/" + s->argument).c_str(), &db), SQLITE_OK);
                EXPECT_EQ(sqlite3_exec(db, s->text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                    << kDocument << ":" << s->line;
                sqlite3_close(db);
            }
        }
        // The next example starts with no files of this one, so it must bring its own blocks.
        setup.clear();
        if (b.kind == "zqcheck") {
            EXPECT_EQ(run(dir, "'" ZQCHECK_BIN "' " + b.argument), b.text) << kDocument << ":" << b.line;
        } else {
            run(dir, "'" ZQTEXTDB_BIN "' extract --site . -o site.pot");
            EXPECT_EQ(readFile(dir + "/site.pot"), b.text) << kDocument << ":" << b.line;
        }
    }
    // If the fences were renamed or the document read as empty, the loop would run nothing and
    // pass, which this lower bound prevents.
    EXPECT_GE(examples, 8);
}

} // namespace
