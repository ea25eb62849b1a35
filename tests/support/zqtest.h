// SPDX-License-Identifier: MIT
// Test host and scratch root shared by the whole test suite.
#ifndef ZQTEST_H
#define ZQTEST_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zqinterpreter.h"

namespace zqtest {

std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// Writes data to path, creating the parent directories.
void writeFile(const std::string &path, const std::string &data);
// Compiles key/text pairs into a text database at path.
void writeTextDb(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries);

// A scratch directory laid out as the device's root (proc/, var/log/, etc/)
// that becomes the current directory; the test library takes every fixed
// path relative to it. Removed again by the destructor.
class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string oldCwd_;
};

using Row = std::vector<std::string>;
// A field of a Row that the test host hands over as a null pointer.
extern const std::string kNullField;

struct QueryAnswer {
    int32_t result = 0;         // what fQuery returns
    std::vector<Row> rows;      // empty: the list stays null
    bool handover = true;       // rows handed over (malloc'ed) or kept by the host
    int returnRow = 0;          // index of the row whose pointer is returned; -1 the last
    bool storeOnFailure = false; // store the rows even when result is nonzero
};

struct QueryCall {
    int32_t mode;
    std::string name;
};

// Callbacks whose answers a test sets. One host is current per process.
class TestHost {
public:
    TestHost();
    ~TestHost();
    ZQ_Callbacks callbacks() const;

    std::map<std::string, QueryAnswer> queries;
    std::vector<QueryCall> queryCalls;
    std::vector<std::string> opened;
    bool errorPending = false;
    bool errorNull = false;
    std::string errorMessage;
    int openLimit = -1; // opens that succeed; later ones fail. -1: no limit
    std::function<void(ZQ_Interpreter *, const char *)> onOpen; // runs inside openTemplate
    std::function<void(ZQ_Interpreter *, const char *)> onQuery; // runs inside fQuery
    std::function<void(ZQ_Interpreter *)> onError;               // runs inside getError

    // Host-owned rows stay alive here until the host is destroyed.
    std::vector<std::vector<QueryRow *>> keptLists;
    static TestHost *current;
};

// The writes the library makes of pieces it hands to its output one by one:
// the pieces themselves without an output buffer; with one (ZQ_OUTPUT_BUFFER
// bytes), the runs of pieces that fit it together, a larger piece on its own.
std::vector<std::string> coalesced(const std::vector<std::string> &pieces);

// Frees every QueryRow of a malloc'ed list.
void freeRows(QueryRow *first);

// The log file of the scratch root.
std::string logText();
// The log with the run statistics' times replaced by N, for exact comparison.
std::string normalizedLog();

// Renders path with interp into a memory file; returns Run's result.
int32_t render(ZQ_Interpreter *interp, const char *path, std::string *page);

// Renders path with the output on a packet socket, so that every write of
// the library arrives as one piece. For small pages only.
int32_t renderPieces(ZQ_Interpreter *interp, const char *path, std::vector<std::string> *pieces);

// Base fixture: a scratch root, a test host and a kernel command line that
// opens the log in mode 0.
class ZqTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void setCmdline(const std::string &text) { writeFile("proc/cmdline", text); }
    ZQ_Interpreter *create();
    // Writes file and renders it with a fresh interpreter.
    int32_t renderText(const std::string &templ, std::string *page, const std::string &name = "main.html");

    ScratchRoot *root = nullptr;
    TestHost *host = nullptr;
    std::vector<ZQ_Interpreter *> interps;
};

// For tests that call the library's functions directly: a fresh interpreter
// is the running one, its page going to a memory file.
class RunningTest : public ZqTest {
protected:
    void SetUp() override;
    void TearDown() override;

    ZQ_Interpreter *interp = nullptr;
};

// The ways of the executor a golden run is played in, each of which must
// give the same page and log: its fast paths (as shipped), the general path
// alone, and where the page goes through the buffer the fast paths without
// the row plans. Values for zqFastPaths.
std::vector<uint32_t> fastPathModes();
// "" for the shipped mode, else a suffix for a test name.
std::string fastPathModeName(uint32_t mode);

// Sets zqFastPaths for its lifetime.
class FastPathMode {
public:
    explicit FastPathMode(uint32_t mode);
    ~FastPathMode();

private:
    uint32_t saved_;
};

// Releases process-wide state (log, databases, scanner) between tests that
// share one process.
void resetProcess();
// The descriptors this process has open (the one used to count them left out).
int openDescriptors();

} // namespace zqtest

#endif
