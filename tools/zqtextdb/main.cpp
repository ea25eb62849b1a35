// SPDX-License-Identifier: MIT
// zqtextdb: compiles texts into the database file that the interpreter maps,
// and reads such files back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "dbformat.h"
#include "io.h"
#include "sources.h"
#include "templates.h"

namespace {

// Command line front end: main picks a command by the first argument, commandWords parses what
// follows, and the command's function returns the exit status. build reads a source into entries,
// reports duplicates with their lines and hands the rest to buildImage. dump and get load a whole
// image into memory before printing from it. extract collects the text keys that templates use and
// composes a gettext template. The results of build and extract both go out through writeImage.
const char kUsage[] =
    "usage: zqtextdb build SOURCE -o FILE.db   compile a .po or key=text file\n"
    "       zqtextdb dump FILE.db              print every entry as key=text, in key order\n"
    "       zqtextdb get FILE.db KEY           print the text of KEY\n"
    "       zqtextdb extract [--site DIR [--source-lang XX] | TEMPLATE...] -o FILE.pot\n"
    "                                          write every text key the templates use\n"
    "                                          as a gettext template (with --site: all\n"
    "                                          files below DIR/www, each key with its\n"
    "                                          text from DIR/texts/XX.po, default en,\n"
    "                                          as an extracted comment)\n"
    "       zqtextdb --help                    print this help (also -h)\n"
    "       zqtextdb --version                 print the version\n"
    "\n"
    "SOURCE is read as a gettext .po file when its name ends in .po, otherwise as\n"
    "key=text lines (\"#\" comment lines; escapes \\n \\t \\r \\\\ in texts).\n"
    "Keys hold letters, digits, ':', '.' and '_'. \"-o -\" writes to standard output.\n"
    "Exit status: 0 success, 1 KEY not found (get), 2 any other error, 64 usage error.\n";

// Separate from kError, so that a script can tell a missing key from a database that could not be
// read.
constexpr int kNotFound = 1;
constexpr int kError = 2;

int usage(const std::string &problem) { return zqcli::usageError("zqtextdb", problem, kUsage); }

bool readBytes(const std::string &path, std::string &data) {
    if (zqsite::readFile(path, data)) return true;
    // The reason comes from errno, so no call that might change it may be put between the failed
    // read and this message.
    std::fprintf(stderr, "zqtextdb: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool endsWith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    // The size test comes first because s.size() - n would wrap around for a string shorter than
    // the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Writes the image next to its destination and renames it into place: a
// database that is mapped by a running program must be replaced, never
// rewritten, and a failed build leaves the old file as it was.
bool writeImage(const std::string &path, const std::string &image) {
    if (path == "-") {
        bool ok = std::fwrite(image.data(), 1, image.size(), stdout) == image.size();
        // Output is buffered, so a full disk may show only at the flush; the flush therefore
        // counts as part of the write.
        if (std::fflush(stdout) != 0 || !ok) {
            std::fprintf(stderr, "zqtextdb: cannot write to standard output: %s\n", std::strerror(errno));
            return false;
        }
        return true;
    }
    // The temporary file sits in the destination's directory because rename cannot move a file to
    // another file system.
    std::string temp = path + ".tmpXXXXXX";
    // mkstemp replaces the six X in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        std::fprintf(stderr, "zqtextdb: cannot create %s: %s\n", name.data(), std::strerror(errno));
        return false;
    }
    // The steps run in order and stop at the first failure. mkstemp creates the file for its owner
    // alone, hence the fchmod; fsync comes before the rename so that after a crash the final name
    // does not stand for data that never reached the disk.
    bool ok = zqio::writeAll(fd, image.data(), image.size()) == image.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // Kept now, because close may overwrite errno before the message is printed.
    int savedErrno = errno;
    // The descriptor is closed in every case, but a close error counts only when nothing failed
    // earlier, so the message names the first cause.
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
        // Reached only when the rename did not happen, so the name still belongs to the temporary
        // file and the old destination is untouched.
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
    // buildImage would refuse duplicates as well, but it stops at the first one and knows no line
    // numbers; here each one is reported.
    std::map<std::string, size_t> firstLine;
    for (const zqtextdb::SourceEntry &e : entries) {
        // emplace leaves an existing element as it is, so a third copy of a key also refers to the
        // line of the first.
        auto inserted = firstLine.emplace(e.key, e.line);
        if (!inserted.second) {
            size_t firstAt = inserted.first->second;
            // A line of 0 drops the hint from the message.
            std::string first = firstAt ? " (first on line " + std::to_string(firstAt) + ")" : std::string();
            diag.error(e.line, "duplicate key '" + e.key + "'" + first);
        }
    }
    // Counts what the source reader reported together with the duplicates found above, so one run
    // shows them all and nothing is written.
    if (diag.errors() > 0) {
        std::fprintf(stderr, "zqtextdb: %d error%s in %s; %s not written\n", diag.errors(),
                     diag.errors() == 1 ? "" : "s", source.c_str(), output.c_str());
        return kError;
    }
    std::vector<zqtextdb::Entry> list;
    list.reserve(entries.size());
    // This empties the strings in entries, which must not be used afterwards; firstLine holds its
    // own copies of the keys.
    for (zqtextdb::SourceEntry &e : entries) list.push_back({std::move(e.key), std::move(e.text)});
    std::string image, error;
    if (!zqtextdb::buildImage(list, image, error)) {
        std::fprintf(stderr, "%s: error: %s\n", source.c_str(), error.c_str());
        return kError;
    }
    return writeImage(output, image) ? 0 : kError;
}

// Prints the reason itself on failure, so callers only have to return kError.
bool load(const std::string &path, std::vector<zqtextdb::Entry> &entries) {
    std::string image, error;
    if (!readBytes(path, image)) return false;
    if (!zqtextdb::readImage(image, entries, error)) {
        std::fprintf(stderr, "zqtextdb: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// No sorting is needed here: readImage delivers the entries in key order.
int dump(const std::string &path) {
    std::vector<zqtextdb::Entry> entries;
    if (!load(path, entries)) return kError;
    std::string out;
    for (const zqtextdb::Entry &e : entries)
        out += zqtextdb::escapeText(e.key) + "=" + zqtextdb::escapeText(e.text) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kError;
}

// The image is read in full before the search, so damage in any node reached from the root makes
// get fail, even when KEY lies elsewhere. A missing key gives status 1 and no message.
int get(const std::string &path, const std::string &key) {
    std::vector<zqtextdb::Entry> entries;
    if (!load(path, entries)) return kError;
    for (const zqtextdb::Entry &e : entries) {
        if (e.key == key) {
            std::fwrite(e.text.data(), 1, e.text.size(), stdout);
            std::fputc('\n', stdout);
            return std::fflush(stdout) == 0 ? 0 : kError;
        }
    }
    return kNotFound;
}

// The texts of the site's source language, for the translators: empty when
// the site has no such .po and none was asked for; false after a message.
bool sourceTexts(const std::string &site, const std::string &lang, bool asked,
                 std::map<std::string, std::string> &texts) {
    std::string path = site + "/texts/" + lang + ".po";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // The default language is optional, so a failed stat then just leaves texts empty; a
        // language named by the user must be there.
        if (!asked) return true;
        std::fprintf(stderr, "zqtextdb: the site has no %s texts: %s: %s\n", lang.c_str(), path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // Where ZQTEXTDB_PO is zero, the default language's file is passed over and the template gets
    // no text comments; a language that was asked for still goes to readPoSource.
    if (!ZQTEXTDB_PO && !asked) return true;
    zqtextdb::Diagnostics diag(path);
    std::vector<zqtextdb::SourceEntry> entries;
    zqtextdb::readPoSource(entries, diag);
    if (diag.errors() > 0) {
        std::fprintf(stderr, "zqtextdb: %s has errors; no template written\n", path.c_str());
        return false;
    }
    // A key that occurs twice keeps its first text; unlike in build, that is not an error here.
    for (zqtextdb::SourceEntry &e : entries) texts.emplace(std::move(e.key), std::move(e.text));
    return true;
}

// A gettext template: every key in order of first use, with the text of the
// source language (which msginit and msgmerge carry into every catalogue)
// and the places that use it.
int extract(const std::string &site, const std::vector<std::string> &templates, const std::string &output,
            const std::string &sourceLang) {
    std::map<std::string, std::string> texts;
    // An empty sourceLang means "en" and, through the third argument, that nobody asked for it.
    if (!site.empty() && !sourceTexts(site, sourceLang.empty() ? "en" : sourceLang, !sourceLang.empty(), texts))
        return kError;
    std::vector<std::string> files = templates;
    std::string root = site.empty() ? "." : site;
    if (!site.empty()) {
        std::string error;
        if (!zqsite::siteTemplates(site, "", false, files, error)) {
            std::fprintf(stderr, "zqtextdb: %s\n", error.c_str());
            return kError;
        }
    }
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> places;
    for (const std::string &file : files) {
        std::string bytes;
        // With a site, the names in files are relative to it. Only the path for reading gets the
        // prefix; the places recorded below keep the short name, so they do not depend on where
        // the site lies.
        std::string path = site.empty() ? file : root + "/" + file;
        if (!zqsite::readFile(path, bytes)) {
            std::fprintf(stderr, "zqtextdb: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
            return kError;
        }
        for (const zqsite::TextUse &use : zqsite::textFields(bytes)) {
            // The lookup creates an empty list for a new key, and the emptiness test on the next
            // line must come before the push, or no key would enter order.
            std::vector<std::string> &where = places[use.key];
            if (where.empty()) order.push_back(use.key);
            where.push_back(file + ":" + std::to_string(use.line));
        }
    }
    // Every field that msgfmt -c asks for, none at its placeholder value;
    // the keys are of no language ("zxx"), and the output stays the same
    // for the same templates (no dates from the clock).
    std::string project = site.empty() ? "templates" : site;
    while (project.size() > 1 && project.back() == '/') project.pop_back();
    // Keeps the last path component: "/srv/www/shop//" has become "/srv/www/shop" and gives
    // "shop". For "/" the rest is empty, and the next line puts "site" in its place.
    project = project.substr(project.find_last_of('/') == std::string::npos ? 0 : project.find_last_of('/') + 1);
    if (project.empty() || project == "." || project == "..") project = "site";
    // The name goes inside a quoted PO string, which a quote, a backslash or a line break would
    // spoil.
    for (char &c : project)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    std::string pot = "# Text keys of the templates, for translation. Written by zqtextdb extract.\n"
                      "msgid \"\"\n"
                      "msgstr \"\"\n"
                      "\"Project-Id-Version: " + project + "\\n\"\n"
                      "\"Report-Msgid-Bugs-To: \\n\"\n"
                      "\"PO-Revision-Date: 1970-01-01 00:00+0000\\n\"\n"
                      "\"Last-Translator: \\n\"\n"
                      "\"Language-Team: \\n\"\n"
                      "\"Language: zxx\\n\"\n"
                      "\"MIME-Version: 1.0\\n\"\n"
                      "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                      "\"Content-Transfer-Encoding: 8bit\\n\"\n";
    // Walks order and not places, because the map is sorted by key and would lose the order of
    // first use.
    for (const std::string &key : order) {
        pot += "\n";
        auto text = texts.find(key);
        if (text != texts.end()) {
            // One comment line per line of the text, the first led by its language.
            std::string lead = "#. " + (sourceLang.empty() ? std::string("en") : sourceLang) + ": ";
            size_t from = 0;
            for (;;) {
                size_t nl = text->second.find('\n', from);
                std::string line = text->second.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
                pot += lead + line + "\n";
                lead = "#.     ";
                // A newline at the very end adds no blank comment line: "Hi\nthere\n" gives "#.
                // en: Hi" and "#.     there". An empty text still gives one line, holding just the
                // language.
                if (nl == std::string::npos || nl + 1 == text->second.size()) break;
                from = nl + 1;
            }
        }
        for (const std::string &p : places[key]) pot += "#: " + p + "\n";
        // Keys hold letters, digits, ':', '.' and '_' only: nothing to escape.
        pot += "msgid \"" + key + "\"\nmsgstr \"\"\n";
    }
    return writeImage(output, pot) ? 0 : kError;
}

// The words after the command: "-o FILE" (and "--site DIR", "--source-lang
// XX" where allowed) and the rest; -1 where the command goes on, else the
// usage error's status.
int commandWords(int argc, char **argv, bool siteAllowed, std::string &output, std::string &site,
                 std::string &sourceLang, std::vector<std::string> &words) {
    // An all-zero element ends a list of long options; this list consists of that element alone.
    static const struct option none[] = {{}};
    static const struct option extract[] = {
        {"site", required_argument, nullptr, 's'}, {"source-lang", required_argument, nullptr, 'l'}, {}};
    // The command is the scan's first word, where a program's name would be.
    zqcli::CommandLine c{"zqtextdb", kUsage, "o:", siteAllowed ? extract : none};
    for (int opt; (opt = zqcli::next(c, argc - 1, argv + 1)) != zqcli::kEnd;) {
        switch (opt) {
        // The scan is over and c.status is the exit status; main tells it from -1 by testing for
        // zero or more.
        case zqcli::kAnswered: return c.status;
        case zqcli::kOperand: words.push_back(c.value); break;
        // A repeated option replaces the earlier value, so the last one counts.
        case 'o': output = c.value; break;
        case 's': site = c.value; break;
        case 'l': sourceLang = c.value; break;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage("no command given");
    const std::string command = argv[1];
    // Help and version are looked for in the command's place before any command runs, so they need
    // no other arguments.
    if (zqcli::isHelp(command.c_str())) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (zqcli::isVersion(command.c_str())) return zqcli::version("zqtextdb");
    std::string output, site, sourceLang;
    std::vector<std::string> words;
    if (command == "build") {
        // With siteAllowed false, site and sourceLang stay empty; they are passed only because
        // commandWords takes them.
        if (int status = commandWords(argc, argv, false, output, site, sourceLang, words); status >= 0) return status;
        if (words.size() != 1) return usage("build takes one SOURCE");
        // An empty FILE given to -o is treated like a missing one.
        if (output.empty()) return usage("build needs -o FILE.db");
        return build(words[0], output);
    }
    if (command == "extract") {
        if (int status = commandWords(argc, argv, true, output, site, sourceLang, words); status >= 0) return status;
        if (output.empty()) return usage("extract needs -o FILE.pot");
        // Equal answers mean that both were given or neither was. With --site and no templates the
        // sides are false and true, and the command goes on.
        if (site.empty() == words.empty()) return usage("extract takes --site DIR or TEMPLATE files, one of them");
        if (!sourceLang.empty() && site.empty()) return usage("--source-lang reads the site's texts: give --site DIR");
        // The code becomes part of the path texts/XX.po, so only two lowercase letters pass. The
        // casts are needed because islower is undefined for negative char values.
        if (!sourceLang.empty() &&
            (sourceLang.size() != 2 || !std::islower(static_cast<unsigned char>(sourceLang[0])) ||
             !std::islower(static_cast<unsigned char>(sourceLang[1]))))
            return usage("--source-lang takes a two-letter language code, not '" + sourceLang + "'");
        return extract(site, words, output, sourceLang);
    }
    if (command == "dump" || command == "get") {
        if (int status = commandWords(argc, argv, false, output, site, sourceLang, words); status >= 0) return status;
        // Tested before the word count, so a stray -o gets its own message even when the words are
        // wrong too.
        if (!output.empty()) return usage(command + " writes to standard output; it takes no -o");
        if (command == "dump" && words.size() == 1) return dump(words[0]);
        if (command == "get" && words.size() == 2) return get(words[0], words[1]);
        // Reached only with the wrong number of words, as both valid forms have returned by now.
        return usage(command == "dump" ? "dump takes one FILE.db" : "get takes FILE.db and KEY");
    }
    // A lone "-" is reported as a command; only a longer word that starts with a dash counts as an
    // option.
    return usage((command.size() > 1 && command[0] == '-' ? "unknown option '" : "unknown command '") + command + "'");
}
