// SPDX-License-Identifier: MIT
// Reading the sources of a text database: gettext .po files and key=text
// files, with every problem reported as FILE:LINE: error|warning: MESSAGE.
#ifndef ZQTEXTDB_SOURCES_H
#define ZQTEXTDB_SOURCES_H

#include <cstddef>
#include <string>
#include <vector>

namespace zqtextdb {

struct SourceEntry {
    std::string key;
    std::string text;
    size_t line; // where the entry starts; 0 when not known
};

// Collects the diagnostics of one source file and prints them to stderr.
class Diagnostics {
public:
    explicit Diagnostics(std::string file) : file_(std::move(file)) {}
    void error(size_t line, const std::string &message);
    void warning(size_t line, const std::string &message);
    // Prints a message that already carries its own position.
    void raw(bool isError, const std::string &text);
    const std::string &file() const { return file_; }
    int errors() const { return errors_; }

private:
    void print(size_t line, const char *kind, const std::string &message);
    std::string file_;
    int errors_ = 0;
};

// Keys may hold ASCII letters and digits, ":", "." and "_" (the empty key is
// the database root's). Returns an empty text for a valid key, else what is
// wrong with it.
std::string keyProblem(const std::string &key);

// Escapes backslash, newline, tab and carriage return as \\ \n \t \r: the
// form in which key=text files write texts.
std::string escapeText(const std::string &text);

// Reads a key=text source (its bytes in data): one entry a line, "#" starts a
// comment line, blank lines are skipped, a trailing CR is dropped; the text
// after the first "=" may use the escapes \n \t \r and \\.
void readKeyTextSource(const std::string &data, std::vector<SourceEntry> &entries, Diagnostics &diag);

// Reads a .po source with libgettextpo: msgid is the key, msgstr the text.
// The header, obsolete entries, fuzzy entries and untranslated entries are
// left out (the last two with a warning); plural forms and message contexts
// are errors.
void readPoSource(std::vector<SourceEntry> &entries, Diagnostics &diag);

} // namespace zqtextdb

#endif
