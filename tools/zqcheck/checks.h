// SPDX-License-Identifier: MIT
// The checks over a whole site, after every page has been analysed: text keys
// against each language's texts, variables against what is set and declared,
// and the safety of what a request can set. The command line and the
// language server share them.
#ifndef ZQCHECK_CHECKS_H
#define ZQCHECK_CHECKS_H

#include <map>
#include <set>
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

// What a site's configuration declares: the request fields (zq_field), the
// queries (zq_query) and the templates served without a login (zq_public).
struct SiteConfig {
    std::string file; // as given; "" without a configuration
    std::map<std::string, Field> fields;
    bool hasQueries = false; // a zq_query table, whose names are all there are
    std::set<std::string> queries;
    std::set<std::string> publics; // the login page's name and zq_public's
};

// A configuration database, or (a name ending in ".sql") the script one is
// built from, run in memory. A table that is not there declares nothing.
bool loadConfig(const std::string &path, SiteConfig &config, std::string &error);

// The configuration of the site in folder root: etc/config.db, else (a
// source site) config.sql; "" for none.
std::string siteConfigFile(const std::string &root);

// The texts of each language in a folder of the site in root: the files
// prefix + XX + suffix, XX two lower-case letters (etc/htmltext_XX.db,
// texts/XX.po), in name order.
struct LanguageFile {
    std::string language;
    std::string path; // as siteConfigFile gives it
};
std::vector<LanguageFile> languageFiles(const std::string &root, const std::string &dir, const std::string &prefix,
                                        const std::string &suffix);
// What a site without any of them is told, after its name.
extern const char kNoTexts[];

void checkVariables(const Facts &facts, const std::map<std::string, Field> &fields, std::vector<Finding> &out);

// Query names against zq_query, and what public pages include.
void checkConfig(const Facts &facts, const SiteConfig &config, std::vector<Finding> &out);

// Reads the templates through options (the editor's unsaved text included).
void checkTexts(const Facts &facts, const std::vector<TextDb> &languages, const TextDb *fallback, bool unused,
                const AnalyzerOptions &options, std::vector<Finding> &out);

// "$var:x", or "$var:x[...]" and "$var:x[min]" for an array.
std::string shownName(const std::string &name, ReadKind kind);

} // namespace zqcheck

#endif
