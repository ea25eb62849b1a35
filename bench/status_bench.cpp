// SPDX-License-Identifier: MIT
// The status page of bench/page/ (header and footer includes, 40 text
// fields, eight single-value queries and a 300-row interface table through
// a multiquery with HTML escaping, an if per row for the state class and a
// calc for the row number) rendered as a CGI renders it per request:
// Create, SetVariable, SetLanguage, Run, Destroy, output to /dev/null.
//
// Reports renders per second, write calls and page bytes per render, and two
// limits measured on the same page bytes: one write per piece as the
// library wrote them, and one write for the whole page. Where the
// comparison renderer is built in, it renders the same page and data into
// a string in the same run. Built as status_bench_counted with the test
// allocator, it reports the library's heap allocations and peak heap bytes
// per render instead.
//
//   status_bench [--renders N]   timing run (default 2000 renders)
//   status_bench --page FILE     writes the rendered page to FILE
//   status_bench --count N       N renders only, for callgrind: they
//                                happen inside countedRenders, so
//                                --toggle-collect=*countedRenders* counts
//                                them and not the warm-up
//   status_bench --text-fields N the page with N text fields instead of its
//                                40 (a list of further ones before the
//                                footer), without the comparison renderer
#include <fcntl.h>
#include <stddef.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "compare/comparison.h"
#include "dbformat.h"
#include "base/interp.h"
#include "status_page.h"
#ifdef ZQ_BENCH_COUNTED
#include "testhooks.h"
#endif

namespace {

using statuspage::Data;

const Data *data = nullptr;
std::vector<QueryRow *> countList; // kept by the host, answers the count query

// A handed-over row need only hold its fieldCount slots: a short block from
// malloc's cache of small blocks, where a full row would be a dearer one.
QueryRow *makeRow(const std::string *fields, int count) {
    QueryRow *row = static_cast<QueryRow *>(malloc(offsetof(QueryRow, fields) + sizeof(char *) * count));
    row->next = nullptr;
    row->prev = nullptr;
    row->fieldCount = count;
    for (int i = 0; i < count; ++i) {
        size_t n = fields[i].size() + 1;
        row->fields[i] = static_cast<char *>(malloc(n));
        memcpy(row->fields[i], fields[i].c_str(), n);
    }
    return row;
}

int32_t hostOpen(ZQ_Interpreter *, const char *path) { return open(path, O_RDONLY | O_CLOEXEC); }

// Rows of the table are built fresh for each call and handed over, as a
// CGI reading its configuration store does; the count query is answered
// from a list the host keeps, which the library only counts.
int32_t hostQuery(ZQ_Interpreter *, int32_t mode, const char *name, QueryRow **list, int32_t *handover) {
    *handover = 1;
    if (strcmp(name, "interfaces") == 0) {
        if (mode == 2) {
            *list = countList[0];
            *handover = 0;
            return 0;
        }
        QueryRow *prev = nullptr;
        for (const statuspage::Interface &in : data->interfaces) {
            QueryRow *row = makeRow(in.data(), statuspage::kFields);
            row->prev = prev;
            if (prev) prev->next = row;
            else *list = row;
            prev = row;
        }
        return 0;
    }
    for (const auto &fact : data->facts)
        if (fact.first == name) {
            *list = makeRow(&fact.second, 1);
            return 0;
        }
    return -1;
}

int32_t hostError(ZQ_Interpreter *, const char **) { return 0; }

const ZQ_Callbacks callbacks = {hostOpen, hostQuery, hostError};

// One request.
__attribute__((noinline)) int32_t renderPage(int fd) {
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&callbacks);
    if (!interp) return -100;
    ZQ_Interpreter_SetVariable(interp, "sid", data->sid.c_str());
    ZQ_Interpreter_SetLanguage("en");
    int32_t result = ZQ_Interpreter_Run(interp, "status.html", fd);
    ZQ_Interpreter_Destroy(interp);
    return result;
}

// The renders of --count. Not inlined, so that callgrind can collect exactly
// them (--toggle-collect=*countedRenders*), without the warm-up.
__attribute__((noinline)) void countedRenders(long renders, int fd) {
    for (long i = 0; i < renders; ++i) renderPage(fd);
}

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One render onto a packet socket: each write of the library arrives as one
// message.
std::vector<std::string> renderPieces() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) abort();
    std::vector<std::string> pieces;
    std::thread reader([&] {
        std::vector<char> buf(1 << 20);
        for (;;) {
            ssize_t n = recv(sv[1], buf.data(), buf.size(), 0);
            if (n <= 0) break;
            pieces.emplace_back(buf.data(), static_cast<size_t>(n));
        }
    });
    if (renderPage(sv[0]) != 0) abort();
    close(sv[0]);
    reader.join();
    close(sv[1]);
    return pieces;
}

void writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) abort();
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The site lives in a scratch directory that is the current directory: the
// library variants of the benchmark take every fixed path relative to it.
struct Scratch {
    std::string dir;
    Scratch() {
        char templ[] = "/tmp/zqbench.XXXXXX";
        if (!mkdtemp(templ) || chdir(templ) != 0) abort();
        dir = templ;
    }
    ~Scratch() {
        if (chdir("/") != 0) abort();
        nftw(dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
};

void writeFile(const std::string &path, const std::string &text) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) abort();
}

void writeTextDb(const std::string &path, const std::vector<std::pair<std::string, std::string>> &texts) {
    std::vector<zqtextdb::Entry> entries;
    for (const auto &t : texts) entries.push_back({t.first, t.second});
    std::string image, error;
    if (!zqtextdb::buildImage(entries, image, error)) {
        fprintf(stderr, "text database: %s\n", error.c_str());
        exit(1);
    }
    writeFile(path, image);
}

std::string pageFile(const char *name) {
    std::string text = statuspage::readFile(std::string(ZQ_BENCH_PAGE_DIR) + "/" + name);
    if (text.empty()) {
        fprintf(stderr, "cannot read %s/%s\n", ZQ_BENCH_PAGE_DIR, name);
        exit(1);
    }
    return text;
}

const int kPageTextFields = 40;

// The page with extra text fields of their own, in a list before the footer.
std::string statusPage(int extraFields) {
    std::string page = pageFile("status.html");
    if (extraFields <= 0) return page;
    std::string list = "<ul class=\"notes\">\n";
    for (int i = 0; i < extraFields; ++i) list += "<li>{?status.note." + std::to_string(i) + "?}</li>\n";
    list += "</ul>\n";
    const std::string footer = "<?include \"inc/footer.html\"?>";
    size_t at = page.find(footer);
    if (at == std::string::npos) abort();
    return page.insert(at, list);
}

void setUpSite(Data &d, int extraFields) {
    for (int i = 0; i < extraFields; ++i)
        d.texts.push_back({"status.note." + std::to_string(i), "Note number " + std::to_string(i) + " on this page"});
    writeFile("status.html", statusPage(extraFields));
    writeFile("inc/header.html", pageFile("inc/header.html"));
    writeFile("inc/footer.html", pageFile("inc/footer.html"));
    // A device without a tooltip setting: the log stays closed.
    writeFile("proc/cmdline", "console=ttyS0 quiet\n");
    mkdir("var", 0755);
    writeTextDb("etc/htmltext_en.db", d.texts);
    writeTextDb("etc/htmltext.db", d.texts);
    std::vector<std::string> empty(statuspage::kFields);
    countList.push_back(makeRow(empty.data(), 0));
    for (int i = 1; i < statuspage::kInterfaces; ++i) {
        countList.push_back(makeRow(empty.data(), 0));
        countList[i - 1]->next = countList[i];
        countList[i]->prev = countList[i - 1];
    }
}

} // namespace

int main(int argc, char **argv) {
    long renders = 2000;
    int textFields = kPageTextFields;
    bool countOnly = false;
    const char *pageOut = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--renders") == 0) renders = atol(argv[i + 1]);
        else if (strcmp(argv[i], "--count") == 0) {
            renders = atol(argv[i + 1]);
            countOnly = true;
        } else if (strcmp(argv[i], "--text-fields") == 0) {
            textFields = atoi(argv[i + 1]);
            if (textFields < kPageTextFields) textFields = kPageTextFields;
        } else if (strcmp(argv[i], "--page") == 0) {
            pageOut = argv[i + 1];
        }
    }
    if (renders < 1) renders = 1;

    Scratch root;
    Data d = statuspage::makeData();
    data = &d;
    setUpSite(d, textFields - kPageTextFields);

    std::vector<std::string> pieces = renderPieces(); // also the warm-up
    int devnull = open("/dev/null", O_WRONLY);
    if (countOnly) {
        countedRenders(renders, devnull);
        printf("%ld renders\n", renders);
        return 0;
    }

    std::string page;
    for (const std::string &p : pieces) page += p;
    if (pageOut) {
        FILE *f = fopen(pageOut, "wb");
        if (!f || fwrite(page.data(), 1, page.size(), f) != page.size() || fclose(f) != 0) abort();
    }

#ifndef ZQ_BENCH_COUNTED
    printf("status page: %zu bytes, %d interfaces, %ld renders, output buffer %d bytes\n", page.size(),
           statuspage::kInterfaces, renders, ZQ_OUTPUT_BUFFER);
    printf("  write calls:          %8zu per render\n", pieces.size());
#else
    // The library's own allocations of one render, the process-wide scanner
    // buffers already made by the first.
    long allocsBefore = zqAllocCount;
    size_t liveBefore = zqAllocLiveBytes;
    zqAllocResetPeak();
    if (renderPage(devnull) != 0) abort();
    printf("  heap allocations:     %8ld per render, peak %zu bytes\n", zqAllocCount - allocsBefore,
           zqAllocPeakBytes - liveBefore);
    return 0;
#endif

    double start = now();
    for (long i = 0; i < renders; ++i) renderPage(devnull);
    double perRender = (now() - start) / static_cast<double>(renders);

    start = now();
    for (long i = 0; i < renders; ++i)
        for (const std::string &p : pieces) writeAll(devnull, p.data(), p.size());
    double perPieces = (now() - start) / static_cast<double>(renders);

    start = now();
    for (long i = 0; i < renders; ++i) writeAll(devnull, page.data(), page.size());
    double perWhole = (now() - start) / static_cast<double>(renders);

    printf("  library:              %8.0f renders/s  %8.1f us/render\n", 1.0 / perRender, perRender * 1e6);
    printf("  limit, same writes:   %8.0f pages/s    %8.1f us/page\n", 1.0 / perPieces, perPieces * 1e6);
    printf("  limit, one write:     %8.0f pages/s    %8.1f us/page\n", 1.0 / perWhole, perWhole * 1e6);

    if (comparison::available() && textFields == kPageTextFields) {
        comparison::load(ZQ_BENCH_PAGE_DIR);
        std::string out;
        comparison::render(d, &out);
        fflush(stdout);
        if (out != page) {
            size_t at = 0;
            while (at < out.size() && at < page.size() && out[at] == page[at]) ++at;
            fprintf(stderr, "comparison page differs at byte %zu:\n  library: %.60s\n  other:   %.60s\n", at,
                    page.c_str() + at, out.c_str() + at);
            return 1;
        }
        start = now();
        for (long i = 0; i < renders; ++i) {
            out.clear();
            comparison::render(d, &out);
        }
        double perOther = (now() - start) / static_cast<double>(renders);
        printf("  %-21s %8.0f renders/s  %8.1f us/render (into a string, same bytes)\n",
               (std::string(comparison::name()) + ":").c_str(), 1.0 / perOther, perOther * 1e6);
    }
    close(devnull);
    return 0;
}
