// SPDX-License-Identifier: MIT
// Plays a case file taken from the input through the public API: its
// templates, text databases, host answers, request variables, languages and
// runs, in a fresh scratch root. Every run must leave no block and no
// descriptor behind, and the executor's fast paths must give what its
// general path gives. The golden cases are the seeds.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cases.h"
#include "zqtest.h"

extern "C" {
#include "testhooks.h"
}

namespace {

// Only paths inside the scratch root may be written.
bool insideRoot(const std::string &path) {
    if (path.empty() || path[0] == '/' || path.size() > 200) return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::vector<zqtest::CaseSection> confine(std::vector<zqtest::CaseSection> sections) {
    std::vector<zqtest::CaseSection> kept;
    int runs = 0;
    for (auto &s : sections) {
        if (s.kind == "link") continue; // a link could lead a write out of the root
        if ((s.kind == "file" || s.kind == "texts") && (s.words.size() != 1 || !insideRoot(s.words[0]))) continue;
        if (s.kind == "run" && ++runs > 3) continue;
        kept.push_back(std::move(s));
    }
    return kept;
}

// What one play of the input gave, for comparing the executor's ways.
struct Played {
    std::string page, log;
    std::vector<int32_t> results;
};

Played play(const std::vector<zqtest::CaseSection> &sections, uint32_t mode) {
    zqtest::FastPathMode fast(mode);
    zqtest::ScratchRoot root;
    zqtest::TestHost host;
    // Loops and include chains that are long by design are cut short.
    host.openLimit = 200;
    zqIterationLimit = 10000;
    zqIterations = 0;
    zqtest::layoutCase("input", sections);
    zqtest::CasePlay cases = zqtest::playCase("input", sections);
    // A resolved database path names this play's own scratch root.
    std::string log = zqtest::normalizedLog();
    for (size_t at; (at = log.find(root.path())) != std::string::npos;) log.replace(at, root.path().size(), "ROOT");
    // A statistics line cut at the log's line bound ends where its times'
    // digits let it: compare it only up to its times.
    static const std::string times = "System Time Nms";
    for (size_t at = 0; (at = log.find(times, at)) != std::string::npos;) {
        at += times.size();
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(end - std::min<size_t>(end - at, 24), std::min<size_t>(end - at, 24), " HTML-Text-Fields parsed") != 0)
            log.erase(at, end - at);
    }
    Played played{cases.page, log, {}};
    for (const zqtest::CaseCall &c : cases.calls) played.results.push_back(c.result);
    zqtest::resetProcess();
    return played;
}

} // namespace

// Each of the executor's ways must give the same page, log and results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<zqtest::CaseSection> sections =
        confine(zqtest::parseCase(std::string(reinterpret_cast<const char *>(data), size)));
    int fdsBefore = zqtest::openDescriptors();
    std::vector<Played> plays;
    for (uint32_t mode : zqtest::fastPathModes()) {
        plays.push_back(play(sections, mode));
        if (zqAllocLive != 0) {
            fprintf(stderr, "leak: %ld blocks of %zu bytes\n", zqAllocLive, zqAllocLiveBytes);
            abort();
        }
        if (zqtest::openDescriptors() != fdsBefore) {
            fprintf(stderr, "leak: %d descriptors\n", zqtest::openDescriptors() - fdsBefore);
            abort();
        }
        const Played &first = plays.front(), &last = plays.back();
        if (last.page != first.page || last.log != first.log || last.results != first.results) {
            fprintf(stderr, "the ways differ, mode %u:\npage:\n%s\n--- fast:\n%s\nlog:\n%s\n--- fast:\n%s\n", mode,
                    last.page.c_str(), first.page.c_str(), last.log.c_str(), first.log.c_str());
            abort();
        }
    }
    return 0;
}
