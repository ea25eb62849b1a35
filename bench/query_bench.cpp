// SPDX-License-Identifier: MIT
// A table of 1,000 rows of 6 fields rendered through a multiquery with HTML
// escaping: rows per second, and write calls per page.
//
// The command is built as the grammar builds it and run as a top-level
// command, so the figures cover the query, the row handling, the body
// expansion and the escaped output, not the scanner.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "exec/exec.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

const int kRows = 1000;
const int kPages = 200;

Arg *textArg(Arg *a, const char *text) { return addArgElem(a, ELEM_TEXT, zqStrdup(text)); }

// <tr><td>$1</td>...<td>$6</td></tr>, built back to front.
Cmd *tableCommand() {
    Arg *body = textArg(nullptr, "</td></tr>\n");
    for (int f = 6; f >= 1; --f) {
        char name[2] = {static_cast<char>('0' + f), '\0'};
        body = addArgElem(body, ELEM_NUMVAR, zqStrdup(name));
        body = textArg(body, f == 1 ? "<tr><td>" : "</td><td>");
    }
    return createCmd(CommandId::MULTIQUERY, nullptr, textArg(nullptr, "status.interfaces"), body, nullptr, nullptr);
}

std::vector<Row> tableRows() {
    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i) {
        std::string n = std::to_string(i);
        rows.push_back({"eth" + n, "192.168." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                        "LAN & WLAN <bridge " + n + ">", i % 3 ? "up" : "\"down\"", "1500", "Port's " + n});
    }
    return rows;
}

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Counts the writes of one page: on a packet socket each write arrives as
// one message.
long countWrites(Cmd *table, size_t *bytes) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) abort();
    long messages = 0;
    *bytes = 0;
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            ssize_t n = recv(sv[1], buf, sizeof buf, 0);
            if (n <= 0) break;
            ++messages;
            *bytes += static_cast<size_t>(n);
        }
    });
    inpr->outputFd = sv[0];
    executeCmd(table, 1);
    close(sv[0]);
    reader.join();
    close(sv[1]);
    return messages;
}

} // namespace

int main() {
    ScratchRoot root;
    writeFile("proc/cmdline", "tooltip=0\n");
    TestHost host;
    std::vector<Row> rows = tableRows();
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    inpr = interp;
    inpr->bodyDepth = -1;
    inpr->suspendTop = -1;
    inpr->includeDepth = -1;
    Cmd *table = tableCommand();

    for (bool handover : {true, false}) {
        host.queries["status.interfaces"].rows = rows;
        host.queries["status.interfaces"].handover = handover;

        size_t bytes = 0;
        long writes = countWrites(table, &bytes);

        inpr->outputFd = open("/dev/null", O_WRONLY);
        executeCmd(table, 1); // warm-up
        double start = now();
        for (int p = 0; p < kPages; ++p) executeCmd(table, 1);
        double elapsed = now() - start;
        close(inpr->outputFd);

        // What the test host alone spends building (and here releasing) the rows.
        start = now();
        for (int p = 0; p < kPages; ++p) {
            QueryRow *list = nullptr;
            int32_t flag = 0;
            cb.fQuery(interp, 1, "status.interfaces", &list, &flag);
            if (flag) freeRows(list);
        }
        double hostOnly = now() - start;
        // Host-owned lists pile up in the test host; drop them between modes.
        for (auto &list : host.keptLists) freeRows(list.empty() ? nullptr : list[0]);
        host.keptLists.clear();

        printf("multiquery, %d rows x 6 fields, HTML escaping, rows %s:\n", kRows,
               handover ? "handed over" : "kept by the host (copied)");
        printf("  %.0f rows/s (%.3f ms per page over %d pages, the test host's row building included)\n",
               kRows * kPages / elapsed, elapsed / kPages * 1e3, kPages);
        printf("  %.0f rows/s without the test host's share (%.3f ms per page)\n",
               kRows * kPages / (elapsed - hostOnly), (elapsed - hostOnly) / kPages * 1e3);
        printf("  %ld write calls per page (%.1f per row), %zu bytes per page\n", writes,
               static_cast<double>(writes) / kRows, bytes);
    }
    destroyCmd(&table);
    inpr = nullptr;
    ZQ_Interpreter_Destroy(interp);
    return 0;
}
