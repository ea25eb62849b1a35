// SPDX-License-Identifier: MIT
// Findings of a check and their two output formats.
#ifndef ZQCHECK_FINDINGS_H
#define ZQCHECK_FINDINGS_H

#include <string>
#include <vector>

namespace zqcheck {

// A place in a file: lines and byte columns from 1; line 0 for the whole file.
struct Place {
    std::string file;
    int line = 0;
    int column = 0;
};

struct Note {
    Place at;
    std::string message;
};

enum class Severity { Error, Warning, Note };

struct Finding {
    Place at;
    Severity severity;
    std::string check; // syntax, include, texts, variables, safety
    std::string message;
    std::vector<Note> notes;
};

// Sorts by file and position and drops repeats (a fragment checked for
// every page that includes it reports once).
void sortFindings(std::vector<Finding> &findings);

// One line per finding, "FILE:LINE:COL: error: TEXT [check]", each followed
// by its notes.
std::string formatGcc(const std::vector<Finding> &findings);

// One JSON array of objects with file, line, column, severity, check,
// message and notes.
std::string formatJson(const std::vector<Finding> &findings);

} // namespace zqcheck

#endif
