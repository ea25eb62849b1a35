// SPDX-License-Identifier: MIT
// Reads the input as a source of the database compiler: a .po file when its
// first byte is 'p', else key=text lines. A source read without errors is
// compiled, and the image must read back to the same entries and give every
// text to the library's search.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "dbformat.h"
#include "sources.h"

extern "C" {
#include "textdb/textdb.h"
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string source(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<zqtextdb::SourceEntry> read;
    if (data[0] == 'p') {
        char path[] = "/tmp/zqfuzz.XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) abort();
        if (write(fd, source.data(), source.size()) != static_cast<ssize_t>(source.size())) abort();
        close(fd);
        zqtextdb::Diagnostics diag(path);
        zqtextdb::readPoSource(read, diag);
        unlink(path);
        if (diag.errors() > 0) return 0;
    } else {
        zqtextdb::Diagnostics diag("input");
        zqtextdb::readKeyTextSource(source, read, diag);
        if (diag.errors() > 0) return 0;
    }

    std::map<std::string, std::string> expected;
    std::vector<zqtextdb::Entry> entries;
    for (const auto &e : read) {
        if (!zqtextdb::keyProblem(e.key).empty()) abort(); // accepted a key that is no key
        if (!expected.emplace(e.key, e.text).second) return 0; // the compiler refuses duplicates
        entries.push_back({e.key, e.text});
    }
    std::string image, error;
    if (!zqtextdb::buildImage(entries, image, error)) return 0;

    std::vector<zqtextdb::Entry> back;
    if (!zqtextdb::readImage(image, back, error)) abort();
    if (back.size() != expected.size()) abort();
    for (const auto &e : back) {
        auto it = expected.find(e.key);
        if (it == expected.end() || it->second != e.text) abort();
    }

    // Heap copy of exactly the image's size: a read past its end is seen.
    std::vector<uint8_t> copy(image.begin(), image.end());
    for (const auto &e : expected) {
        if (e.second.find('\0') != std::string::npos) continue;
        const char *text = findMmapVar(copy.data() + TEXTDB_HEADER_SIZE, copy.size(), e.first.c_str(), nullptr);
        if (!text || e.second != text) abort();
    }
    return 0;
}
