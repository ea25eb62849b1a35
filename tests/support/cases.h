// Golden end-to-end cases: one text file holds the site, the host's answers,
// the runs and the page and log they must produce.
#ifndef ZQTEST_CASES_H
#define ZQTEST_CASES_H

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
// Splits a case file into its sections; "--- KIND WORDS... [-n]" starts one,
// -n drops the body's last newline.
std::vector<CaseSection> parseCase(const std::string &text);
// Lays out the case in the current scratch root, runs it, and reports every
// difference from the expected page, log and results through gtest.
void runCase(const std::string &path);

} // namespace zqtest

#endif
