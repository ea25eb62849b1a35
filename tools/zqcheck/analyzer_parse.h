// SPDX-License-Identifier: MIT
// The state of the analysis in progress, shared by its two rooms: the parse
// with its tokens and syntax errors (analyzer.cpp) and the walk of each
// command's tree (analyzer_commands.cpp).
#ifndef ZQCHECK_ANALYZER_PARSE_H
#define ZQCHECK_ANALYZER_PARSE_H

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyzer.h"
#include "source/commands.h"

struct Cmd;
struct ZqLocation;

namespace zqcheck {
namespace analysis {

constexpr size_t kNone = static_cast<size_t>(-1);

struct Token {
    int code;
    int file; // index into Parse::files
    int line, column;
    std::string text;
};

// A command as the tokens show it, from its keyword to its end.
struct Span {
    size_t keyword;    // token index
    size_t end = kNone; // its CMD_END or EOF_TAG
    int args = 0;
    bool inArg = false;
};

struct Deferred {
    std::string path;
    std::vector<std::string> chain; // the files including it, outermost first
};

// The state of the check in progress; the seam's functions reach it here.
struct Parse {
    const AnalyzerOptions *options = nullptr;
    std::string page; // the page analysed
    std::vector<Finding> *findings = nullptr;
    Facts *facts = nullptr;
    std::vector<std::string> files;
    std::map<std::string, std::string> bytes; // of each file read
    std::map<std::string, std::vector<size_t>> lines; // where each line of a file read starts
    std::vector<Token> tokens;
    std::vector<Span> spans;
    std::vector<size_t> tokenSpan; // span of a keyword token
    std::vector<size_t> open;      // spans still open, innermost last
    // Commands ('c') and the quotes open in them, innermost last, with
    // where each opened.
    std::vector<std::pair<char, Place>> quotes;
    size_t syntaxFindings = 0;
    size_t mark = 0;             // syntaxFindings when the last error was detected
    size_t detectedIn = kNone;   // outermost command open at that error
    bool lastCloseBad = false;   // the command just closed had a wrong argument count
    size_t lastClose = kNone;    // the token that closed it
    bool endedInside = false;    // the file ended inside a command (which also ends the parse)
    std::vector<std::string> chainBase; // files including a deferred root
    std::deque<Deferred> deferred;
    std::set<std::pair<std::string, std::vector<std::string>>> deferredSeen;
};

extern Parse *P;

bool isKeyword(int code);
std::string keywordName(int code);
// The token of a command id, 0 for none.
int commandTokenOf(uint32_t id);
bool isWordChar(char c);

Place placeOf(size_t token);
void add(Finding f);
// The last keyword token (code 0) or token of code at where, of the file being read.
size_t tokenAt(const ZqLocation *where, int code);
// The bytes of path from a line and column on.
std::string textAt(const std::string &path, int line, int column);

// A literal include at at: followed now (top: a top-level command) or after the page.
void includeFile(const std::string &path, const Place &at, bool top);

// The seam's handler: walks a complete command's tree and releases it.
void onCommand(Cmd *cmd, const ZqLocation *where);

} // namespace analysis
} // namespace zqcheck

#endif
