// SPDX-License-Identifier: MIT
// Golden end-to-end cases: one text file holds the site, the host's answers,
// the runs and the page and log they must produce.
#ifndef ZQTEST_CASES_H
#define ZQTEST_CASES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zqtest {

struct CaseSection {
    std::string kind;               // cmdline, file, texts, query, error, vars, lang, run, page, log
    std::vector<std::string> words; // words after the kind on the header line
    std::string body;
};

// Lists the *.case files of a directory, sorted.
std::vector<std::string> listCases(const std::string &dir);
// A test name for a case file: its base name, other bytes than letters and
// digits made "_".
std::string caseName(const std::string &path);
// Splits a case file into its sections; "--- KIND WORDS... [-n]" starts one,
// -n drops the body's last newline. In a query section's rows a field that
// is "\0" alone is one the host leaves null.
std::vector<CaseSection> parseCase(const std::string &text);
// Lays out the case's files, text databases and host answers in the current
// scratch root and for the current test host. Returns what is wrong with the
// case file, one line a problem; empty for a well-formed case.
std::string layoutCase(const std::string &path, const std::vector<CaseSection> &sections);

struct CaseCall {
    std::string what; // "Run main.html", "SetVariable x", "SetLanguage"
    int32_t result;
    int32_t expected;
};

struct CasePlay {
    bool created = false; // ZQ_Interpreter_Create succeeded
    bool ran = false;     // the case has a run section
    std::vector<CaseCall> calls;
    std::string page;     // the pages of all runs, one after the other
    std::string problems; // malformed sections, one line each
};

// Makes the case's calls (variables, languages, runs) with one interpreter,
// then destroys it.
CasePlay playCase(const std::string &path, const std::vector<CaseSection> &sections);

// Lays out the case in the current scratch root, runs it, and reports every
// difference from the expected page, log and results through gtest.
void runCase(const std::string &path);

} // namespace zqtest

#endif
