// SPDX-License-Identifier: MIT
// A repeat with a calc in its body, at growing iteration counts: time per
// iteration, allocations, the argument buffer and the heap in use.
//
// The argument buffer must keep the size it had after the first iteration
// however many iterations follow; the heap in use after the run must not
// depend on the count either.
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "exec/exec.h"
#include "base/interp.h"
#include "testhooks.h"
#include "zqtest.h"

namespace {

Arg *text(const char *s) { return addArgElem(nullptr, ELEM_TEXT, zqStrdup(s)); }

// <? repeat [ 1 count ] "<? calc + $0 0.5 ?> " ?>
Cmd *repeatWithCalc(int32_t count) {
    Arg *body = addArgElem(nullptr, ELEM_TEXT, zqStrdup(" "));
    Cmd *calc = createCmd(CommandId::CALCPLUS, nullptr, addArgElem(nullptr, ELEM_NUMVAR, zqStrdup("0")), text("0.5"),
                          nullptr, nullptr);
    body = addArgElem(body, ELEM_CMD, calc);
    return createCmd(CommandId::REPEATINCL, getRepeatUpBound(text("]")), text("1"),
                     text(std::to_string(count).c_str()), body, nullptr);
}

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long maxRssKb() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main() {
    zqtest::ScratchRoot root;
    zqtest::TestHost host;
    zqtest::writeFile("proc/cmdline", "tooltip=0\n");
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    inpr = interp;
    interp->bodyDepth = -1;
    interp->suspendTop = -1;
    interp->outputFd = open("/dev/null", O_WRONLY);

    printf("%10s %12s %14s %12s %14s %12s\n", "iterations", "ns/iter", "allocs/iter", "argbuf cap", "heap after B",
           "max RSS kB");
    const int32_t counts[] = {1, 1000, 10000, 100000, 1000000};
    for (int32_t count : counts) {
        Cmd *cmd = repeatWithCalc(count);
        long allocs = zqAllocCount;
        double start = now();
        int32_t result = executeCmd(cmd, 1);
        double seconds = now() - start;
        allocs = zqAllocCount - allocs;
        destroyCmd(&cmd);
        struct mallinfo2 heap = mallinfo2();
        printf("%10d %12.1f %14.2f %12d %14zu %12ld%s\n", count, seconds * 1e9 / count,
               static_cast<double>(allocs) / count, interp->argBuffer.capacity, heap.uordblks, maxRssKb(),
               result == 0 && interp->argBuffer.length == 0 ? "" : "  (run failed)");
    }

    close(interp->outputFd);
    inpr = nullptr;
    ZQ_Interpreter_Destroy(interp);
    return 0;
}
