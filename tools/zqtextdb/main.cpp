// zqtextdb: compiles texts into the database file that the interpreter maps,
// and reads such files back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbformat.h"
#include "sources.h"
#include "templates.h"

namespace {

// Runs one command per process: main checks the arguments and hands over to a function whose
// return value becomes the exit status. Building goes from a source reader through the duplicate
// check and buildImage to writeImage, and an error counted in Diagnostics stops it before the
// output is touched. Dumping and getting both decode the whole image through load, while
// extracting gathers keys from templates and saves through the same writeImage. Problems go to
// stderr, so stdout carries only what was asked for.
const char kUsage[] =
    "usage: zqtextdb build SOURCE -o FILE.db   compile a .po or key=text file\n"
    "       zqtextdb dump FILE.db              print every entry as key=text, in key order\n"
    "       zqtextdb get FILE.db KEY           print the text of KEY\n"
    "       zqtextdb extract [--site DIR | TEMPLATE...] -o FILE.pot\n"
    "                                          write every text key the templates use\n"
    "                                          as a gettext template (with --site: all\n"
    "                                          files below DIR/www)\n"
    "       zqtextdb --help                    print this help\n"
    "\n"
    "SOURCE is read as a gettext .po file when its name ends in .po, otherwise as\n"
    "key=text lines (\"#\" comment lines; escapes \\n \\t \\r \\\\ in texts).\n"
    "Keys hold letters, digits, ':', '.' and '_'.\n"
    "Exit status: 0 success, 1 KEY not found (get), 2 any other error, 64 usage error.\n";

constexpr int kNotFound = 1;
// The libgettextpo handlers in sources.cpp exit with a literal 2 on a fatal error, so this value,
// that literal and the usage text have to stay equal.
constexpr int kError = 2;
constexpr int kUsageError = 64;

int usage() {
    std::fputs(kUsage, stderr);
    return kUsageError;
}

bool readBytes(const std::string &path, std::string &data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zqtextdb: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    data = out.str();
    return true;
}

bool endsWith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    // The size test comes first because s.size() - n would wrap around for a short name. For
    // "de.po", n is 3 and the comparison starts at 2; "de.PO" does not match and is read as
    // key=text.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Writes the image next to its destination and renames it into place: a
// database that is mapped by a running program must be replaced, never
// rewritten, and a failed build leaves the old file as it was.
bool writeImage(const std::string &path, const std::string &image) {
    // mkstemp needs the six X's at the end. The temporary file shares the destination's folder
    // because rename cannot move a file to another file system.
    std::string temp = path + ".tmpXXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        std::fprintf(stderr, "zqtextdb: cannot create %s: %s\n", name.data(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < image.size()) {
        // A write may take only part of the data: if 4096 of 10000 bytes go through, the next call
        // starts at offset 4096 with 5904 left.
        ssize_t n = write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file for its owner only, hence the fchmod. The fsync comes before the
    // rename so that a crash does not leave the final name on data that never reached the disk.
    bool ok = done == image.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    int savedErrno = errno;
    // The descriptor is closed even after a failure, and a close error is reported only if nothing
    // went wrong earlier; the saved errno keeps the first cause.
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(name.data(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "zqtextdb: cannot write %s: %s\n", path.c_str(), std::strerror(savedErrno));
        unlink(name.data());
    }
    return ok;
}

int build(const std::string &source, const std::string &output) {
    zqtextdb::Diagnostics diag(source);
    std::vector<zqtextdb::SourceEntry> entries;
    if (endsWith(source, ".po")) {
        zqtextdb::readPoSource(entries, diag);
    } else {
        std::string data;
        if (!readBytes(source, data)) return kError;
        zqtextdb::readKeyTextSource(data, entries, diag);
    }
    std::map<std::string, size_t> firstLine;
    for (const zqtextdb::SourceEntry &e : entries) {
        auto inserted = firstLine.emplace(e.key, e.line);
        if (!inserted.second) {
            size_t firstAt = inserted.first->second;
            std::string first = firstAt ? " (first on line " + std::to_string(firstAt) + ")" : std::string();
            diag.error(e.line, "duplicate key '" + e.key + "'" + first);
        }
    }
    if (diag.errors() > 0) {
        std::fprintf(stderr, "zqtextdb: %d error%s in %s; %s not written\n", diag.errors(),
                     diag.errors() == 1 ? "" : "s", source.c_str(), output.c_str());
        return kError;
    }
    std::vector<zqtextdb::Entry> list;
    list.reserve(entries.size());
    // Moves the strings out of entries to avoid copies; entries is not to be read after this loop.
    for (zqtextdb::SourceEntry &e : entries) list.push_back({std::move(e.key), std::move(e.text)});
    std::string image, error;
    if (!zqtextdb::buildImage(list, image, error)) {
        std::fprintf(stderr, "%s: error: %s\n", source.c_str(), error.c_str());
        return kError;
    }
    return writeImage(output, image) ? 0 : kError;
}

bool load(const std::string &path, std::vector<zqtextdb::Entry> &entries) {
    std::string image, error;
    if (!readBytes(path, image)) return false;
    if (!zqtextdb::readImage(image, entries, error)) {
        std::fprintf(stderr, "zqtextdb: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

int dump(const std::string &path) {
    std::vector<zqtextdb::Entry> entries;
    if (!load(path, entries)) return kError;
    std::string out;
    for (const zqtextdb::Entry &e : entries)
        out += zqtextdb::escapeText(e.key) + "=" + zqtextdb::escapeText(e.text) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kError;
}

int get(const std::string &path, const std::string &key) {
    std::vector<zqtextdb::Entry> entries;
    if (!load(path, entries)) return kError;
    for (const zqtextdb::Entry &e : entries) {
        if (e.key == key) {
            // The text goes out raw with one newline added, unlike dump, which escapes it.
            std::fwrite(e.text.data(), 1, e.text.size(), stdout);
            std::fputc('\n', stdout);
            return std::fflush(stdout) == 0 ? 0 : kError;
        }
    }
    return kNotFound;
}

// A gettext template: every key in order of first use, with the places
// that use it.
int extract(const std::string &site, const std::vector<std::string> &templates, const std::string &output) {
    std::vector<std::string> files = templates;
    std::string root = site.empty() ? "." : site;
    if (!site.empty()) {
        std::string error;
        // With these arguments no fragment folder is skipped, so keys used only in fragments are
        // extracted too.
        if (!zqsite::siteTemplates(site, "", false, files, error)) {
            std::fprintf(stderr, "zqtextdb: %s\n", error.c_str());
            return kError;
        }
    }
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> places;
    for (const std::string &file : files) {
        std::string bytes;
        std::string path = site.empty() ? file : root + "/" + file;
        if (!zqsite::readFile(path, bytes)) {
            std::fprintf(stderr, "zqtextdb: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
            return kError;
        }
        for (const zqsite::TextUse &use : zqsite::textFields(bytes)) {
            // The lookup creates an empty list for a new key, and that marks its first use. A key
            // at a.html:3 and b.html:7 enters order once and gets two places.
            std::vector<std::string> &where = places[use.key];
            if (where.empty()) order.push_back(use.key);
            where.push_back(file + ":" + std::to_string(use.line));
        }
    }
    // gettext takes the entry with the empty msgid as the header; readPoSource skips it when a
    // translated copy comes back.
    std::string pot = "# Text keys of the templates, for translation. Written by zqtextdb extract.\n"
                      "msgid \"\"\n"
                      "msgstr \"\"\n"
                      "\"Project-Id-Version: PACKAGE VERSION\\n\"\n"
                      "\"Language: \\n\"\n"
                      "\"MIME-Version: 1.0\\n\"\n"
                      "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                      "\"Content-Transfer-Encoding: 8bit\\n\"\n";
    for (const std::string &key : order) {
        pot += "\n";
        for (const std::string &p : places[key]) pot += "#: " + p + "\n";
        // Keys hold letters, digits, ':', '.' and '_' only: nothing to escape.
        pot += "msgid \"" + key + "\"\nmsgstr \"\"\n";
    }
    return writeImage(output, pot) ? 0 : kError;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string command = args[0];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "build") {
        std::string source, output;
        for (size_t i = 1; i < args.size(); ++i) {
            // A trailing -o without a value fails this test, and its dash then fails the next one,
            // so it ends in usage. A repeated -o overrides the earlier one.
            if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
            else if (source.empty() && !args[i].empty() && args[i][0] != '-') source = args[i];
            else return usage();
        }
        if (source.empty() || output.empty()) return usage();
        return build(source, output);
    }
    if (command == "extract") {
        std::string site, output;
        std::vector<std::string> templates;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
            else if (args[i] == "--site" && i + 1 < args.size() && site.empty()) site = args[++i];
            else if (!args[i].empty() && args[i][0] != '-') templates.push_back(args[i]);
            else return usage();
        }
        // The equality is true when both are empty or both are filled: exactly one of --site and
        // template names has to be given.
        if (output.empty() || site.empty() == templates.empty()) return usage();
        return extract(site, templates, output);
    }
    if (command == "dump" && args.size() == 2) return dump(args[1]);
    if (command == "get" && args.size() == 3) return get(args[1], args[2]);
    return usage();
}
