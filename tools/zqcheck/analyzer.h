// SPDX-License-Identifier: MIT
// The analysis of templates through the library's parse seam: every page is
// parsed by the library's scanner and grammar, nothing is executed, and what
// the seam, the tokens and the command trees show is turned into findings
// and into facts for the checks over the whole site.
#ifndef ZQCHECK_ANALYZER_H
#define ZQCHECK_ANALYZER_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "findings.h"

namespace zqcheck {

// How a variable is read.
enum class ReadKind { Value, Entry, Bound }; // $var:x, $var:x[i], $var:x[min] or [max]

struct VarRead {
    std::string name; // "x", or "x[" for an array
    ReadKind kind;
    Place at;
};

struct VarSet {
    std::string name;                // as above
    std::vector<std::string> carried; // variables whose values the set value may hold unescaped
    Place at;                         // the setting command's "<?"
};

// A command whose safety depends on which variables a request can set.
struct Guarded {
    Place at; // its opening "<?"
    std::vector<VarRead> reads;
};

// A literal include a page reaches, directly or through its fragments.
struct Included {
    std::string page; // the page analysed, as the site names it
    std::string file;
    Place at; // the include's "<?"
};

// A query asked by a literal name.
struct QueryUse {
    std::string name;
    Place at;
};

struct Facts {
    std::vector<VarRead> reads;
    std::vector<VarSet> sets;
    std::vector<Guarded> prints;  // print into an HTML page
    std::vector<Guarded> repeats; // the variables of repeat bounds
    std::set<std::string> files;  // every template read, as the site names it
    std::vector<Included> includes;
    std::vector<QueryUse> queries;
};

struct AnalyzerOptions {
    // Shows a site path as the user should see it (prefixed with the site).
    std::string (*display)(const std::string &path) = nullptr;
    // An editor's texts that stand for the files, by normalPath.
    const std::map<std::string, std::string> *unsaved = nullptr;
};

// path as an absolute path without "." and ".." steps; a relative path is
// taken from the current directory.
std::string normalPath(const std::string &path);

// The bytes of a template as the analysis reads them: the unsaved text
// where there is one, else the file's.
bool readSource(const AnalyzerOptions &options, const std::string &path, std::string &bytes);

// Parses the page at path (relative to the current directory, which is the
// site's root) and every literal include it reaches. Findings of the syntax
// and include checks are appended; facts are collected for the rest.
void analyzePage(const std::string &path, const AnalyzerOptions &options, std::vector<Finding> &findings,
                 Facts &facts);

// The closest of candidates to word, or "" when none is close enough.
std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates);

} // namespace zqcheck

#endif
