// SPDX-License-Identifier: MIT
// Template files of a site and the text fields they use.
#include "templates.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "source/source.h"

namespace zqsite {

// Scans the bytes once, keeping the line number and the start of the line as it goes.
// zqTextFieldEnd decides whether a "{" opens a field; a null result means it does not, and the
// scan goes on with the next byte.
std::vector<TextUse> textFields(const std::string &bytes) {
    std::vector<TextUse> uses;
    if (bytes.size() < 2) return uses;
    const char *base = bytes.data();
    // Points at the last byte, not past it, so the loop runs while p <= last.
    const char *last = base + bytes.size() - 1;
    int line = 1;
    const char *lineStart = base;
    for (const char *p = base; p <= last; ++p) {
        if (*p == '\n') {
            ++line;
            lineStart = p + 1;
            continue;
        }
        if (*p != '{') continue;
        const char *end = zqTextFieldEnd(p, last);
        if (!end) continue;
        // end is taken as one past the closing "}". For "{?title?}" it is p + 9, and cutting two
        // bytes at each side leaves "title".
        uses.push_back({std::string(p + 2, end - 2), line, static_cast<int>(p - lineStart) + 1});
        // The loop's ++p then goes on at end, right after the field.
        p = end - 1;
    }
    return uses;
}

bool readFile(const std::string &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
    // An empty file is no failure: it leaves bytes empty and returns true. A read error sets
    // errno, as walk puts strerror(errno) into its message.
    if (in.bad()) {
        errno = EIO;
        return false;
    }
    return true;
}

bool looksBinary(const std::string &bytes) {
    return std::memchr(bytes.data(), '\0', std::min<size_t>(bytes.size(), 8192)) != nullptr;
}

namespace {

// Goes down depth first and adds paths relative to root. The first directory or file that cannot
// be read ends the whole walk, and paths then keeps what was found before.
bool walk(const std::string &root, const std::string &rel, const std::string &skip,
          std::vector<std::string> &paths, std::string &error) {
    std::string dir = root + "/" + rel;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        error = "cannot read " + dir + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives names in no fixed order. Sorting each directory makes the result the same from
    // run to run.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string child = rel + "/" + name;
        struct stat st;
        // stat follows symbolic links, so a link to a file counts as that file, and a link whose
        // target is gone is passed over.
        if (stat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Compares the whole relative path: with skip "www/parts", the folder "www/a/parts" is
            // still read.
            if (child == skip) continue;
            if (!walk(root, child, skip, paths, error)) return false;
        } else if (S_ISREG(st.st_mode)) {
            std::string bytes;
            if (!readFile(root + "/" + child, bytes)) {
                error = "cannot read " + root + "/" + child + ": " + std::strerror(errno);
                return false;
            }
            if (!looksBinary(bytes)) paths.push_back(child);
        }
    }
    return true;
}

} // namespace

bool siteTemplates(const std::string &root, const std::string &fragments, bool skipFragments,
                   std::vector<std::string> &paths, std::string &error) {
    std::string skip = skipFragments ? "www/" + fragments : std::string();
    return walk(root, "www", skip, paths, error);
}

} // namespace zqsite
