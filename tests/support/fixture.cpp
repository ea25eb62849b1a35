// SPDX-License-Identifier: MIT
// The fixtures and the reset between tests: the part of the test support
// that reaches into the library's own state. The rest (files, the test host,
// renders) uses the public header only, so that it also drives the shipped
// library.
#include <dirent.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "zqtest.h"

extern "C" {
// Internal library state that the reset touches.
int vexlo_lex_destroy(void);
}
#include "api/api.h"
#include "base/interp.h"
#include "testhooks.h"
#include "source/source.h"
#include "textdb/textdb.h"

namespace zqtest {

void resetProcess() {
    ZQ_Interpreter_Destroy(nullptr);
    if (htmlDB.tree) unloadMmapTree(htmlDB.fd, &htmlDB.tree, htmlDB.size);
    if (htmlFallbackDB.tree)
        unloadMmapTree(htmlFallbackDB.fd, &htmlFallbackDB.tree, htmlFallbackDB.size);
    memset(&htmlDB, 0, sizeof htmlDB);
    memset(&htmlFallbackDB, 0, sizeof htmlFallbackDB);
    inpr = nullptr;
    // The scanner's buffers belong to the process; a test frees them so that
    // its allocations can be counted from nothing.
    vexlo_lex_destroy();
    zqReleaseSpareBuffers();
    zqReleaseSpareRecord();
    zqScannerReset();
}

int openDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n - 1;
}

void ZqTest::SetUp() {
    // Tests may share a process (under valgrind, for one): the test hooks
    // start from nothing for each.
    zqAllocFailAt = 0;
    zqAllocFailures = 0;
    zqIterationLimit = 0;
    root = new ScratchRoot();
    host = new TestHost();
    setCmdline("tooltip=0\n");
}

void ZqTest::TearDown() {
    for (ZQ_Interpreter *i : interps) ZQ_Interpreter_Destroy(i);
    interps.clear();
    resetProcess();
    delete host;
    delete root;
}

void RunningTest::SetUp() {
    ZqTest::SetUp();
    interp = create();
    ASSERT_NE(interp, nullptr);
    inpr = interp;
    inpr->outputFd = memfd_create("page", 0);
}

void RunningTest::TearDown() {
    close(inpr->outputFd);
    inpr = nullptr;
    ZqTest::TearDown();
}

ZQ_Interpreter *ZqTest::create() {
    ZQ_Callbacks cb = host->callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    if (interp) interps.push_back(interp);
    return interp;
}

int32_t ZqTest::renderText(const std::string &templ, std::string *page, const std::string &name) {
    writeFile(name, templ);
    ZQ_Interpreter *interp = create();
    return render(interp, name.c_str(), page);
}

std::vector<uint32_t> fastPathModes() {
    std::vector<uint32_t> modes = {FAST_ALL, 0};
    if (ZQ_OUTPUT_BUFFER > 0) modes.push_back(FAST_PATHS);
    return modes;
}

std::string fastPathModeName(uint32_t mode) {
    if (mode == FAST_ALL) return "";
    return mode == 0 ? "_general" : "_without_row_plans";
}

FastPathMode::FastPathMode(uint32_t mode) : saved_(zqFastPaths) { zqFastPaths = mode; }
FastPathMode::~FastPathMode() { zqFastPaths = saved_; }

} // namespace zqtest
