// SPDX-License-Identifier: MIT
// Reading key=text and .po sources.
#include "sources.h"

#if ZQTEXTDB_PO
#include <gettext-po.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#if ZQTEXTDB_PO
// libgettextpo 0.21 loses a few bytes when it reads a message context or
// meets a syntax error; po_file_free does not return them. Not ours to fix,
// so the leak checker of a sanitizer build is told to pass over them.
extern "C" const char *__lsan_default_suppressions() { return "leak:libgettextpo\n"; }
// Leak checking stays on for everything else; this option only stops LeakSanitizer from listing
// the suppressions it matched when the program exits.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace zqtextdb {

void Diagnostics::print(size_t line, const char *kind, const std::string &message) {
    if (line) std::fprintf(stderr, "%s:%zu: %s: %s\n", file_.c_str(), line, kind, message.c_str());
    else std::fprintf(stderr, "%s: %s: %s\n", file_.c_str(), kind, message.c_str());
}

// Counts as well as prints, and does not stop the reading: the readers go on to the next entry, so
// one run can report several bad lines and errors() tells afterwards whether there were any.
void Diagnostics::error(size_t line, const std::string &message) {
    ++errors_;
    print(line, "error", message);
}

void Diagnostics::warning(size_t line, const std::string &message) { print(line, "warning", message); }

// Used for libgettextpo's messages, whose position poPosition has already built. The text is
// printed as it stands, so the caller supplies the newline.
void Diagnostics::raw(bool isError, const std::string &text) {
    if (isError) ++errors_;
    std::fputs(text.c_str(), stderr);
}

namespace {

std::string shownByte(unsigned char c) {
    // The longest form, '\x1f' with its quotes, takes 6 characters and the terminating NUL, so 8
    // bytes are enough.
    char buf[8];
    if (c >= 0x20 && c < 0x7F) std::snprintf(buf, sizeof buf, "'%c'", c);
    else std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
    return buf;
}

bool isKeyByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
           c == '_';
}

// Texts are looked up by their first 128 key bytes only.
constexpr size_t kLookupKeyMax = 128;

// Only warns: the entry is still added. A key of 128 bytes passes without a word, one of 129 is
// reported.
void checkKeyLength(const std::string &key, size_t line, Diagnostics &diag) {
    if (key.size() > kLookupKeyMax)
        diag.warning(line, "key of " + std::to_string(key.size()) + " bytes: a text field looks up only the first " +
                               std::to_string(kLookupKeyMax));
}

} // namespace

// Stops at the first bad byte. The bytes are taken as unsigned char so that those from 0x80 up
// print as two hex digits: a key holding a UTF-8 "é" is reported with '\xc3'. The loop does not
// run for an empty key, which is therefore valid.
std::string keyProblem(const std::string &key) {
    for (unsigned char c : key)
        if (!isKeyByte(c))
            return "invalid byte " + shownByte(c) + " in key '" + escapeText(key) +
                   "' (keys hold letters, digits, ':', '.' and '_')";
    return std::string();
}

std::string escapeText(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Goes through data once, line by line. A line with an error is reported and adds no entry, while
// the lines after it are still read. Entries are appended in file order, and a repeated key is not
// looked for here.
void readKeyTextSource(const std::string &data, std::vector<SourceEntry> &entries, Diagnostics &diag) {
    size_t pos = 0;
    // On data shorter than three bytes compare looks at what there is and finds no match, so empty
    // input needs no check of its own.
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3; // a UTF-8 byte-order mark
    for (size_t lineNo = 1; pos < data.size(); ++lineNo) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(pos, end - pos);
        // When the last line has no newline, this puts pos one past data.size() and the loop ends.
        // A newline at the very end starts no further line.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Leading blanks matter only for finding blank and comment lines. They are not removed
        // from the key, so " a=b" is refused for the space in its key.
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;

        // Only the first "=" separates: "a=b=c" gives the key "a" and the text "b=c".
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            diag.error(lineNo, "missing '=' between key and text");
            continue;
        }
        std::string key = line.substr(0, eq);
        std::string problem = keyProblem(key);
        if (!problem.empty()) {
            diag.error(lineNo, problem);
            continue;
        }
        checkKeyLength(key, lineNo, diag);
        std::string text;
        bool ok = true;
        for (size_t i = eq + 1; i < line.size() && ok; ++i) {
            char c = line[i];
            if (c == '\0') {
                diag.error(lineNo, "the text of key '" + key + "' holds a NUL byte");
                ok = false;
            } else if (c != '\\') {
                text += c;
            } else if (i + 1 == line.size()) {
                diag.error(lineNo, "backslash at the end of the line (write \\\\ for a backslash)");
                ok = false;
            } else {
                // Moving i here consumes the escaped byte, so it is not looked at again: the three
                // bytes \\n become a backslash and an "n", not a newline.
                char e = line[++i];
                if (e == 'n') text += '\n';
                else if (e == 't') text += '\t';
                else if (e == 'r') text += '\r';
                else if (e == '\\') text += '\\';
                else {
                    diag.error(lineNo, "unknown escape '\\" + std::string(1, e) + "' (known: \\n \\t \\r \\\\)");
                    ok = false;
                }
            }
        }
        if (ok) entries.push_back({key, text, lineNo});
    }
}

// ------------------------------------------------------------------ .po files

#if ZQTEXTDB_PO

namespace {

// libgettextpo's handler has no user data: the diagnostics of the file being
// read.
Diagnostics *poDiag = nullptr;

// Without a file name from libgettextpo, the name of the source being read stands alone. A line or
// column of size_t -1 means none was given, and a column is added only after a line.
std::string poPosition(const char *file, size_t line, size_t column) {
    std::string where = file ? file : poDiag->file();
    if (file && line != static_cast<size_t>(-1)) {
        where += ":" + std::to_string(line);
        if (column != static_cast<size_t>(-1)) where += ":" + std::to_string(column);
    }
    return where;
}

// Both handlers print through this. Ordinary and fatal errors are labelled "error" and counted in
// poDiag, warnings are not. One trailing newline is dropped from the text because the printed
// message ends with its own.
void poReport(int severity, const char *file, size_t line, size_t column, const char *text) {
    const char *kind = severity == PO_SEVERITY_WARNING ? "warning" : "error";
    std::string message = text ? text : "";
    if (!message.empty() && message.back() == '\n') message.pop_back();
    poDiag->raw(severity != PO_SEVERITY_WARNING, poPosition(file, line, column) + ": " + kind + ": " + message + "\n");
}

void poXerror(int severity, po_message_t, const char *file, size_t line, size_t column, int, const char *text) {
    poReport(severity, file, line, column, text);
    if (severity == PO_SEVERITY_FATAL_ERROR) std::exit(2); // the handler must not return
}

void poXerror2(int severity, po_message_t, const char *file1, size_t line1, size_t column1, int, const char *text1,
               po_message_t, const char *file2, size_t line2, size_t column2, int, const char *text2) {
    poReport(severity, file1, line1, column1, text1);
    // The second place is a note on the first; it does not count again.
    if (file2) poReport(PO_SEVERITY_WARNING, file2, line2, column2, text2);
    if (severity == PO_SEVERITY_FATAL_ERROR) std::exit(2);
}

// libgettextpo does not tell where a message stands in the file. This finds
// the line on which each entry starts (its msgctxt or msgid keyword, also of
// obsolete "#~" entries), per domain and in file order, which is the order in
// which libgettextpo lists the messages. It reads nothing of the entries'
// strings.
std::map<std::string, std::vector<size_t>> entryLines(const std::string &data) {
    std::map<std::string, std::vector<size_t>> lines;
    std::string domain = "messages";
    size_t pendingContext = 0;
    std::istringstream in(data);
    std::string line;
    for (size_t lineNo = 1; std::getline(in, line); ++lineNo) {
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos) continue;
        // An obsolete entry is scanned like a live one, with p moved past the "#~". Other "#"
        // lines are passed over, among them the "#|" lines that keep a previous msgid.
        if (line.compare(p, 2, "#~") == 0) {
            p = line.find_first_not_of(" \t", p + 2);
            if (p == std::string::npos) continue;
        } else if (line[p] == '#') {
            continue;
        }
        // The byte after the word must end it, or "msgid_plural" would count as a second msgid and
        // the number of entries would no longer equal that of the messages.
        auto keyword = [&](const char *word) {
            size_t n = std::strlen(word);
            return line.compare(p, n, word) == 0 && (p + n == line.size() || line[p + n] == ' ' ||
                                                     line[p + n] == '\t' || line[p + n] == '"');
        };
        if (keyword("domain")) {
            size_t open = line.find('"', p), close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close != std::string::npos) domain = line.substr(open + 1, close - open - 1);
            pendingContext = 0;
        } else if (keyword("msgctxt")) {
            pendingContext = lineNo;
        } else if (keyword("msgid")) {
            lines[domain].push_back(pendingContext ? pendingContext : lineNo);
            pendingContext = 0;
        }
    }
    return lines;
}

} // namespace

// Reads the file twice: here for its raw bytes, from which entryLines works out line numbers, and
// through libgettextpo for the messages themselves.
void readPoSource(std::vector<SourceEntry> &entries, Diagnostics &diag) {
    std::ifstream in(diag.file(), std::ios::binary);
    if (!in) {
        diag.error(0, std::string("cannot read: ") + std::strerror(errno));
        return;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();

    // Has to be set before po_file_read, because the handlers report through it during that call.
    // It is cleared on each return after this point, so it does not outlive diag.
    poDiag = &diag;
    const po_xerror_handler handler = {poXerror, poXerror2};
    po_file_t file = po_file_read(diag.file().c_str(), &handler);
    if (!file) {
        diag.error(0, std::string("cannot read: ") + std::strerror(errno));
        poDiag = nullptr;
        return;
    }
    std::map<std::string, std::vector<size_t>> lines = entryLines(bytes.str());
    for (const char *const *domain = po_file_domains(file); *domain; ++domain) {
        std::vector<po_message_t> messages;
        po_message_iterator_t it = po_message_iterator(file, *domain);
        while (po_message_t m = po_next_message(it)) messages.push_back(m);
        // The messages belong to file and not to the iterator, so they stay usable until
        // po_file_free. Keys and texts are copied into strings before that.
        po_message_iterator_free(it);
        // Lines are shown only when every message has been matched with its
        // entry; after a syntax error the counts may differ.
        const std::vector<size_t> &where = lines[*domain];
        bool matched = where.size() == messages.size();
        for (size_t i = 0; i < messages.size(); ++i) {
            po_message_t m = messages[i];
            // Indexed before anything is skipped, since the header and obsolete entries have their
            // place in where too.
            size_t line = matched ? where[i] : 0;
            std::string key = po_message_msgid(m);
            const char *context = po_message_msgctxt(m);
            // Comes before the checks for contexts and plural forms, so an obsolete entry that
            // uses them causes no error.
            if (po_message_is_obsolete(m)) continue;
            // An empty msgid is the header only without a context; with one it is an ordinary
            // entry and gets the error below.
            if (key.empty() && !context) continue; // the header
            if (context) {
                diag.error(line, "message contexts (msgctxt) are not supported: '" + escapeText(key) + "'");
                continue;
            }
            if (po_message_msgid_plural(m)) {
                diag.error(line, "plural forms (msgid_plural) are not supported: '" + escapeText(key) + "'");
                continue;
            }
            std::string problem = keyProblem(key);
            if (!problem.empty()) {
                diag.error(line, problem);
                continue;
            }
            checkKeyLength(key, line, diag);
            if (po_message_is_fuzzy(m)) {
                diag.warning(line, "fuzzy entry '" + key + "' skipped");
                continue;
            }
            std::string text = po_message_msgstr(m);
            if (text.empty()) {
                diag.warning(line, "untranslated entry '" + key + "' skipped");
                continue;
            }
            entries.push_back({key, text, line});
        }
    }
    po_file_free(file);
    poDiag = nullptr;
}

#else

// Built without libgettextpo (a cross build whose target has none).
void readPoSource(std::vector<SourceEntry> &, Diagnostics &diag) {
    diag.error(0, "this zqtextdb reads no .po files (built without libgettextpo); use a key=text source");
}

#endif

} // namespace zqtextdb
