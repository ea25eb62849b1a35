// SPDX-License-Identifier: MIT
// The checks over a whole site, after every page has been analysed: text keys
// against each language's texts, variables against what is set and declared,
// and the safety of what a request can set. The command line and the
// language server share them.
#ifndef ZQCHECK_CHECKS_H
#define ZQCHECK_CHECKS_H

#include <map>
#include <string>
#include <vector>

#include "analyzer.h"

namespace zqcheck {

struct TextEntry {
    size_t line = 0; // in a .po file; 0 in a .db
    std::string text;
};

struct TextDb {
    std::string language; // "" for the fallback
    std::string file;     // as shown
    std::map<std::string, TextEntry> keys;
};

struct Field {
    bool range = false; // an array with an index range
};

// A .po source or a compiled database.
bool loadTexts(const std::string &path, const std::string &shownPath, TextDb &db, std::string &error);

// The request fields declared in the zq_field table of a configuration
// database; none without the table.
bool loadFields(const std::string &path, std::map<std::string, Field> &fields, std::string &error);

// The same from the SQL script a configuration database is built from.
bool loadFieldsFromScript(const std::string &path, std::map<std::string, Field> &fields, std::string &error);

void checkVariables(const Facts &facts, const std::map<std::string, Field> &fields, std::vector<Finding> &out);

// Reads the templates through options (the editor's unsaved text included).
void checkTexts(const Facts &facts, const std::vector<TextDb> &languages, const TextDb *fallback, bool unused,
                const AnalyzerOptions &options, std::vector<Finding> &out);

// "$var:x", or "$var:x[...]" and "$var:x[min]" for an array.
std::string shownName(const std::string &name, ReadKind kind);

} // namespace zqcheck

#endif
