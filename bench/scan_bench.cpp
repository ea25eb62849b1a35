// SPDX-License-Identifier: MIT
// Scanning a 1 MB HTML page through a whole run: template megabytes per
// second and allocations per run. One page carries a text field
// every 200 bytes, one has none, one is a single comment. Two more are one
// quoted argument of 1 MB and of 4 MB, whose time must grow with the
// length, not with its square.
//
// A run needs a handful of allocations whatever the page's size: template
// bytes go from the mapping into one scanner buffer and from there to the
// page, and a long text is written once per refill.
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "testhooks.h"
#include "zqinterpreter.h"
#include "zqtest.h"

namespace {

const size_t kPageBytes = 1 << 20;

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Table rows of a settings page; with fields, each 200 bytes end in one.
std::string makePage(bool fields) {
    std::string page = "<html><head><title>Settings</title></head>\n<body>\n";
    for (int row = 0; page.size() < kPageBytes; ++row) {
        std::string line = "<tr class=\"r" + std::to_string(row % 7) + "\"><td>item " + std::to_string(row) +
                           "</td><td><input type=\"text\" name=\"v" + std::to_string(row) + "\"></td>";
        std::string field = "{?page.row." + std::to_string(row % 50) + "?}";
        size_t fill = 200 - (fields ? field.size() : 0) - 1;
        if (line.size() < fill) line += std::string(fill - line.size(), ' ');
        page += line.substr(0, fill) + (fields ? field : "") + "\n";
    }
    return page + "</body></html>\n";
}

struct Result {
    double seconds;
    long allocs;
    off_t pageBytes;
};

Result best(ZQ_Interpreter *interp, const char *path, int rounds) {
    Result r{1e30, 0, 0};
    for (int i = 0; i < rounds; ++i) {
        int fd = open("page.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        long allocs = zqAllocCount;
        double start = now();
        int32_t result = ZQ_Interpreter_Run(interp, path, fd);
        double seconds = now() - start;
        off_t size = lseek(fd, 0, SEEK_END);
        close(fd);
        if (result != 0) fprintf(stderr, "run of %s failed: %d\n", path, result);
        if (seconds < r.seconds) r = {seconds, zqAllocCount - allocs, size};
    }
    return r;
}

} // namespace

int main() {
    zqtest::ScratchRoot root;
    zqtest::TestHost host;
    zqtest::writeFile("proc/cmdline", "tooltip=0\n");
    std::vector<std::pair<std::string, std::string>> texts;
    for (int i = 0; i < 50; ++i) texts.push_back({"page.row." + std::to_string(i), "Label " + std::to_string(i)});
    zqtest::writeTextDb("var/htmltext.db", texts);

    const struct {
        const char *name;
        std::string text;
    } pages[] = {
        {"fields.html", makePage(true)},
        {"plain.html", makePage(false)},
        {"comment.html", "<?-- " + std::string(kPageBytes, 'c') + " ?>"},
        {"argument1.html", "<?setvariable var:v '" + std::string(kPageBytes, 'a') + "'?>"},
        {"argument4.html", "<?setvariable var:v '" + std::string(4 * kPageBytes, 'a') + "'?>"},
    };
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    printf("%-14s %10s %10s %10s %12s\n", "page", "MB/s", "ms/run", "allocs", "page bytes");
    for (const auto &p : pages) {
        zqtest::writeFile(p.name, p.text);
        Result r = best(interp, p.name, 20);
        printf("%-14s %10.1f %10.2f %10ld %12lld\n", p.name, static_cast<double>(p.text.size()) / 1e6 / r.seconds,
               r.seconds * 1e3, r.allocs, static_cast<long long>(r.pageBytes));
    }
    ZQ_Interpreter_Destroy(interp);
    return 0;
}
