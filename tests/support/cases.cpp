// SPDX-License-Identifier: MIT
#include "cases.h"

#include <ctype.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "dbformat.h"
#include "zqtest.h"

namespace zqtest {

// A directory that cannot be opened gives an empty list, the same as one without cases. The paths
// keep the directory in front, so they can go straight to runCase.
std::vector<std::string> listCases(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // The length test leaves out a file called just ".case", whose test name would be
            // empty.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".case") == 0) out.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir gives names in no fixed order; sorting keeps the order of the tests the same from
    // run to run.
    std::sort(out.begin(), out.end());
    return out;
}

// Expects a path as listCases gives it, because the last five bytes are cut off unchecked as the
// ".case" ending. "dir/a-b.case" becomes "a_b", and so would "dir/a_b.case", so two such files in
// one directory would share a name.
std::string caseName(const std::string &path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.size() - 5);
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::vector<CaseSection> parseCase(const std::string &text) {
    std::vector<CaseSection> sections;
    // Belongs to the section last pushed, not to the header being read; it has to live across loop
    // rounds until that section's body is complete.
    bool dropNewline = false;
    size_t pos = 0;
    // Closes the last section by applying its -n. Safe to call before the first header, when there
    // is no section yet.
    auto finish = [&]() {
        if (!sections.empty() && dropNewline && !sections.back().body.empty() && sections.back().body.back() == '\n')
            sections.back().body.pop_back();
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        // The line keeps its newline, so a body is the exact bytes of the file. Only the last line
        // of the text can lack one.
        std::string line = text.substr(pos, next - pos);
        if (line.compare(0, 4, "--- ") == 0) {
            // Must come before dropNewline is reset below, since the flag still describes the
            // previous section here.
            finish();
            std::istringstream words(line.substr(4));
            CaseSection s;
            words >> s.kind;
            std::string w;
            dropNewline = false;
            while (words >> w) {
                if (w == "-n")
                    dropNewline = true;
                else
                    s.words.push_back(w);
            }
            // Text before the first header has no section to go to and is dropped.
            sections.push_back(s);
        } else if (!sections.empty()) {
            sections.back().body += line;
        }
        pos = next;
    }
    // The last section has no header after it to close it.
    finish();
    return sections;
}

// Turns \xHH, \n, \t and \r into their bytes; a backslash before another character gives that
// character, so two backslashes give one. A single backslash at the very end stays as it is.
static std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Both hex digits must be there: \x41 gives "A", while \x4 followed by a non-digit falls
        // to the next branch and gives "x4".
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Gives the lines without their newlines. Empty lines are kept, a last line without a newline
// counts too, and an empty body gives no lines.
static std::vector<std::string> lines(const std::string &body) {
    std::vector<std::string> out;
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Keeps empty fields, so n separators give n + 1 fields: "a||b" gives "a", "" and "b", and an
// empty string gives one empty field.
static std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        // At the last field at is npos; the count is then larger than the rest of the string and
        // substr stops at its end.
        out.push_back(s.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

// Needs a live TestHost and the scratch root as current directory, as the paths are used as they
// stand. Sections of the kinds that playCase and runCase handle pass through here without a
// message. A malformed section is noted and skipped, so one call reports the problems of the whole
// file.
std::string layoutCase(const std::string &path, const std::vector<CaseSection> &sections) {
    TestHost &host = *TestHost::current;
    std::ostringstream problems;
    bool haveCmdline = false;
    for (const CaseSection &s : sections) {
        if (s.kind == "cmdline") {
            // Set for "none" as well, or the default written at the end would bring the file back.
            haveCmdline = true;
            if (s.words.empty() || s.words[0] != "none") writeFile("proc/cmdline", s.body);
            else unlink("proc/cmdline");
        } else if (s.kind == "file") {
            if (s.words.size() != 1) { problems << path << ": file needs a path\n"; continue; }
            writeFile(s.words[0], s.body);
        } else if (s.kind == "texts") {
            if (s.words.size() != 1) { problems << path << ": texts needs a path\n"; continue; }
            std::vector<zqtextdb::Entry> entries;
            for (const std::string &l : lines(s.body)) {
                if (l.empty() || l[0] == '#') continue;
                // The first "=" ends the key, so the text may hold more of them. Escapes are
                // decoded in the text but not in the key.
                size_t eq = l.find('=');
                if (eq == std::string::npos) { problems << path << ": bad text line " << l << "\n"; continue; }
                entries.push_back({l.substr(0, eq), unescape(l.substr(eq + 1))});
            }
            std::string image, error;
            if (zqtextdb::buildImage(entries, image, error)) writeFile(s.words[0], image);
            else problems << path << ": " << error << "\n";
        } else if (s.kind == "link") {
            if (s.words.size() != 2) { problems << path << ": link needs a target and a name\n"; continue; }
            // symlink fails when the name is already taken, so an earlier file or link of that
            // name goes first.
            unlink(s.words[1].c_str());
            if (symlink(s.words[0].c_str(), s.words[1].c_str()) != 0) problems << path << ": link failed\n";
        } else if (s.kind == "query") {
            if (s.words.empty()) { problems << path << ": query needs a name\n"; continue; }
            QueryAnswer a;
            for (size_t i = 1; i < s.words.size(); ++i) {
                const std::string &w = s.words[i];
                // "fail" returns -1 without rows; "storefail" returns -1 but still stores the rows
                // in the list.
                if (w == "keep") a.handover = false;
                else if (w == "last") a.returnRow = -1;
                else if (w == "fail") a.result = -1;
                else if (w == "storefail") { a.result = -1; a.storeOnFailure = true; }
                else problems << path << ": unknown query word " << w << "\n";
            }
            for (const std::string &l : lines(s.body)) {
                // "#0" is a row with no fields at all; an empty line is a row with one empty
                // field.
                if (l == "#0") a.rows.push_back({});
                else {
                    Row r;
                    // The null mark is compared before unescaping, which would turn it into a
                    // plain "0". Splitting also comes first, so a "|" inside a field has to be
                    // written \x7c.
                    for (const std::string &f : split(l, '|')) r.push_back(f == "\\0" ? kNullField : unescape(f));
                    a.rows.push_back(r);
                }
            }
            // A later section for the same query name replaces the earlier answer.
            host.queries[s.words[0]] = a;
        } else if (s.kind == "error") {
            // The message is the body with its last newline, unless the header has -n.
            host.errorPending = true;
            if (!s.words.empty() && s.words[0] == "null") host.errorNull = true;
            else host.errorMessage = s.body;
        }
    }
    if (!haveCmdline) writeFile("proc/cmdline", "tooltip=0\n");
    return problems.str();
}

// An expected result on a header line; 0 when there is none.
static int32_t expectedResult(const std::vector<std::string> &words, size_t at) {
    return words.size() > at ? static_cast<int32_t>(strtol(words[at].c_str(), nullptr, 10)) : 0;
}

// Sections are played in file order, so variables and languages affect the runs that follow them.
// Problems do not stop the play; the bad line or section is left out and the rest goes on.
CasePlay playCase(const std::string &path, const std::vector<CaseSection> &sections) {
    CasePlay play;
    ZQ_Callbacks cb = TestHost::current->callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    play.created = interp != nullptr;
    if (!interp) return play;
    for (const CaseSection &s : sections) {
        if (s.kind == "vars") {
            for (const std::string &l : lines(s.body)) {
                size_t eq = l.find('=');
                if (eq == std::string::npos) {
                    play.problems += path + ": bad var line " + l + "\n";
                    continue;
                }
                // Variables have no place for an expected result, so 0 is what runCase demands.
                // The value goes as a C string and ends at a zero byte written as \x00.
                int32_t r = ZQ_Interpreter_SetVariable(interp, l.substr(0, eq).c_str(), unescape(l.substr(eq + 1)).c_str());
                play.calls.push_back({"SetVariable " + l.substr(0, eq), r, 0});
            }
        } else if (s.kind == "clearvars") {
            ZQ_Interpreter_ClearVariables(interp);
        } else if (s.kind == "lang") {
            // No word passes a null pointer and a word of two quotes passes an empty string, so a
            // case can try both.
            const char *code = s.words.empty() ? nullptr : s.words[0] == "\"\"" ? "" : s.words[0].c_str();
            play.calls.push_back({"SetLanguage", ZQ_Interpreter_SetLanguage(code), expectedResult(s.words, 1)});
        } else if (s.kind == "run") {
            if (s.words.empty()) {
                play.problems += path + ": run needs a template\n";
                continue;
            }
            int32_t expect = expectedResult(s.words, 1);
            std::string out;
            play.calls.push_back({"Run " + s.words[0], render(interp, s.words[0].c_str(), &out), expect});
            // Pages of several runs are joined, so a page section has to hold the output of all of
            // them.
            play.page += out;
            play.ran = true;
        }
    }
    // Destroyed before runCase reads the log, so the log is compared as it stands after the
    // interpreter is gone.
    ZQ_Interpreter_Destroy(interp);
    return play;
}

// The ASSERT lines leave the function, so a badly formed case is not played. The EXPECT lines go
// on, so one run shows wrong results, page and log together.
void runCase(const std::string &path) {
    std::vector<CaseSection> sections = parseCase(readFile(path));
    // readFile gives an empty string for a file it cannot open, so a wrong path also ends here.
    ASSERT_FALSE(sections.empty()) << path << ": no sections";
    ASSERT_EQ(layoutCase(path, sections), "");
    CasePlay play = playCase(path, sections);
    ASSERT_TRUE(play.created) << path;
    EXPECT_EQ(play.problems, "");
    for (const CaseCall &c : play.calls) EXPECT_EQ(c.result, c.expected) << path << ": result of " << c.what;
    EXPECT_TRUE(play.ran) << path << ": no run section";
    // Each page or log section is compared with the whole output of the case, not with the run
    // just before it.
    for (const CaseSection &s : sections) {
        if (s.kind == "page") EXPECT_EQ(play.page, s.body) << path << ": page";
        if (s.kind == "log") EXPECT_EQ(normalizedLog(), s.body) << path << ": log";
    }
}

} // namespace zqtest
