// SPDX-License-Identifier: MIT
// The checks over a whole site.
#include "checks.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "dbformat.h"
#include "sources.h"
#include "templates.h"

namespace zqcheck {

namespace {

// Loads what a site declares, its texts and its configuration, and compares it with the facts
// collected from its templates. The loaders return false and put a message in error when they
// fail; the checks return nothing and append findings to out. The facts have to be complete before
// a check runs, since a variable set in one template counts as known for reads in every other, and
// a key used in one file counts as used for the whole site. Names cross between the parts in the
// analyzer's spelling, where an array keeps its opening bracket, as in "x[".
constexpr size_t kTextKeyMax = 128;
// The hosts serve their login page without a session (ZQCGI_LOGIN_PAGE).
constexpr const char *kLoginPage = "login.html";
// The folder of a site that the hosts serve templates from.
const std::string kTemplateRoot = "www/";

// The rows of a query on an open database; a table that is not there has none.
bool readRows(sqlite3 *db, const std::string &path, const char *sql, bool &table,
              const std::function<void(sqlite3_stmt *)> &row, std::string &error) {
    // Stays null when the prepare fails; sqlite3_finalize accepts null, so both branches can share
    // the one call at the end.
    sqlite3_stmt *st = nullptr;
    table = true;
    bool ok = true;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        table = false;
        // The 14 characters compared are exactly the length of "no such table:". Any other prepare
        // error, such as a missing column, is a real failure, so a table with the wrong layout is
        // not taken for an absent one.
        if (why.compare(0, 14, "no such table:") != 0) {
            error = path + ": " + why;
            ok = false;
        }
    } else {
        int rc;
        // Rows whose first column is NULL are passed over, because column() builds a std::string
        // from the pointer and that must not be null.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            if (sqlite3_column_text(st, 0)) row(st);
        // The loop also ends on errors such as a corrupt file, so only SQLITE_DONE proves that all
        // rows were seen.
        if (rc != SQLITE_DONE) {
            error = path + ": " + sqlite3_errmsg(db);
            ok = false;
        }
    }
    sqlite3_finalize(st);
    return ok;
}

// Must not be called for a NULL column; readRows makes sure of that for column 0 only, the one
// column it is used on here.
std::string column(sqlite3_stmt *st, int i) { return reinterpret_cast<const char *>(sqlite3_column_text(st, i)); }

// The three reads are joined by &&, so the first failure stops the rest and its message stays in
// error. Whether the table exists is kept for zq_query alone; for the other two an absent table
// simply counts as empty.
bool readConfig(sqlite3 *db, const std::string &path, SiteConfig &config, std::string &error) {
    bool table;
    return readRows(db, path, "SELECT name, min_index, max_index FROM zq_field", table,
                    [&](sqlite3_stmt *st) {
                        Field f;
                        // Both limits have to be stored as integers. A row with min_index 1 and a
                        // NULL max_index leaves range false, and checkVariables then still warns
                        // about repeats bounded by that field.
                        f.range = sqlite3_column_type(st, 1) == SQLITE_INTEGER &&
                                  sqlite3_column_type(st, 2) == SQLITE_INTEGER;
                        config.fields[column(st, 0)] = f;
                    },
                    error) &&
           readRows(db, path, "SELECT name FROM zq_query", config.hasQueries,
                    [&](sqlite3_stmt *st) { config.queries.insert(column(st, 0)); }, error) &&
           readRows(db, path, "SELECT name FROM zq_public", table,
                    [&](sqlite3_stmt *st) { config.publics.insert(column(st, 0)); }, error);
}

} // namespace

// Picks the reader by the file's ending: a .po source gives each key its line, anything else is
// read as a database image. db.language is not set here, so the caller has to fill it in for the
// messages of checkTexts.
bool loadTexts(const std::string &path, const std::string &shownPath, TextDb &db, std::string &error) {
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".po") == 0) {
        zqtextdb::Diagnostics diag(path);
        std::vector<zqtextdb::SourceEntry> entries;
        zqtextdb::readPoSource(entries, diag);
        if (diag.errors() > 0) {
            error = "cannot read the texts " + path;
            return false;
        }
        // emplace keeps the entry already there, so of a key given twice the first text and line
        // remain.
        for (const zqtextdb::SourceEntry &e : entries) db.keys.emplace(e.key, TextEntry{e.line, e.text});
    } else {
        std::string image;
        if (!zqsite::readFile(path, image)) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        std::vector<zqtextdb::Entry> entries;
        std::string why;
        if (!zqtextdb::readImage(image, entries, why)) {
            error = path + ": " + why;
            return false;
        }
        for (const zqtextdb::Entry &e : entries)
            if (!e.key.empty()) db.keys.emplace(e.key, TextEntry{0, e.text});
    }
    db.file = shownPath;
    return true;
}

// A .sql script is run into a fresh in-memory database, so the same queries serve both forms of
// configuration; a database file is opened read-only and is not changed by the check.
bool loadConfig(const std::string &path, SiteConfig &config, std::string &error) {
    bool script = path.size() > 4 && path.compare(path.size() - 4, 4, ".sql") == 0;
    std::string text;
    if (script && !zqsite::readFile(path, text)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    sqlite3 *db = nullptr;
    int rc = script ? sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr)
                    : sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        error = "cannot open " + (script ? "a database in memory" : path) + ": " + (db ? sqlite3_errmsg(db) : "no memory");
        // SQLite usually hands out a handle even when opening fails, and it must be closed. The
        // message is copied into error first because sqlite3_errmsg points into that handle;
        // closing null does nothing.
        sqlite3_close(db);
        return false;
    }
    bool ok = true;
    if (script) {
        char *why = nullptr;
        ok = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &why) == SQLITE_OK;
        if (!ok) error = path + ": " + (why ? why : "the script fails");
        sqlite3_free(why);
    }
    config.file = path;
    // Added before the tables are read, so the login page counts as public even when zq_public is
    // absent or does not list it.
    config.publics.insert(kLoginPage);
    // When the script has failed, readConfig is skipped and the script's own message is what the
    // caller sees.
    ok = ok && readConfig(db, path, config, error);
    sqlite3_close(db);
    return ok;
}

// The first regular file in the order listed wins, so etc/config.db is preferred to config.sql. An
// empty result means that neither exists.
std::string siteConfigFile(const std::string &root) {
    for (const char *name : {"etc/config.db", "config.sql"}) {
        // For the current directory the name stays bare, without a leading "./".
        std::string file = root == "." ? name : root + "/" + name;
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return file;
    }
    return "";
}

// Finds the files named prefix, two lowercase letters, suffix: with "htmltext_" and ".db",
// "htmltext_de.db" matches and gives the language "de", while "htmltext.db" and "htmltext_DE.db"
// do not. A folder that cannot be opened gives an empty list, not an error.
std::vector<LanguageFile> languageFiles(const std::string &root, const std::string &dir, const std::string &prefix,
                                        const std::string &suffix) {
    std::vector<LanguageFile> files;
    std::string folder = root == "." ? dir : root + "/" + dir;
    if (DIR *d = opendir(folder.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The length test has to come first: it keeps the subtraction for the suffix from
            // wrapping below zero and the two letter positions inside the name.
            if (n.size() == prefix.size() + 2 + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                std::islower(static_cast<unsigned char>(n[prefix.size()])) &&
                std::islower(static_cast<unsigned char>(n[prefix.size() + 1])))
                files.push_back({n.substr(prefix.size(), 2), folder + "/" + n});
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the findings in the same order from run to run.
    std::sort(files.begin(), files.end(), [](const LanguageFile &a, const LanguageFile &b) { return a.path < b.path; });
    return files;
}

const char kNoTexts[] =
    "has no texts (etc/htmltext_XX.db, etc/htmltext.db or texts/XX.po): the text keys are not checked";

// The stored name "x[" is completed for the reader: a bound becomes "$var:x[min]", even where the
// template reads the max, and an entry "$var:x[...]".
std::string shownName(const std::string &name, ReadKind kind) {
    if (name.empty() || name.back() != '[') return "$var:" + name;
    return "$var:" + name + (kind == ReadKind::Bound ? "min]" : "...]");
}

// Works in two stages: first reads of names that nothing provides, then the spread of request
// values through settings, which decides the prints and repeat bounds to warn about.
void checkVariables(const Facts &facts, const std::map<std::string, Field> &fields, std::vector<Finding> &out) {
    std::set<std::string> set;
    for (const VarSet &s : facts.sets) set.insert(s.name);
    // The host sets lang itself, after checking it, and the variables of
    // its login and password forms and of the session's form token.
    std::set<std::string> known = set;
    // These names only silence the unknown-variable warning; they are not added to the request set
    // below.
    for (const char *v : {"lang", "csrf", "next", "loginerror", "passworderror", "passwordchanged"}) known.insert(v);
    for (const auto &f : fields) known.insert(f.first);
    std::vector<std::string> candidates(known.begin(), known.end());
    for (const VarRead &r : facts.reads) {
        if (known.count(r.name)) continue;
        std::string message = "'" + shownName(r.name, r.kind) +
                              "' is set by no template and is no declared request field";
        bool array = r.name.back() == '[';
        std::vector<std::string> alike;
        // Arrays are compared with arrays and plain variables with plain ones, without the
        // bracket, so that a suggestion always fits the way the variable is read.
        for (const std::string &c : candidates)
            if ((c.back() == '[') == array) alike.push_back(array ? c.substr(0, c.size() - 1) : c);
        std::string best = didYouMean(array ? r.name.substr(0, r.name.size() - 1) : r.name, alike);
        if (!best.empty()) message += "; did you mean '" + shownName(array ? best + "[" : best, r.kind) + "'?";
        out.push_back({r.at, Severity::Warning, "variables", message, {}});
    }

    // What a request can set: its declared fields, and what is set from them.
    std::set<std::string> request;
    for (const auto &f : fields)
        if (f.first != "lang") request.insert(f.first);
    // Repeats until a pass adds nothing, because settings may come in any order. With b set from a
    // listed before a set from field q, the first pass adds only a and the second adds b. It ends
    // because each further pass must add a name from a finite list.
    for (bool grew = true; grew;) {
        grew = false;
        for (const VarSet &s : facts.sets) {
            if (request.count(s.name)) continue;
            for (const std::string &c : s.carried) {
                if (request.count(c)) {
                    request.insert(s.name);
                    grew = true;
                    break;
                }
            }
        }
    }
    for (const Guarded &g : facts.prints) {
        for (const VarRead &r : g.reads) {
            if (!request.count(r.name)) continue;
            out.push_back({g.at, Severity::Warning, "safety",
                           "'print' writes '" + shownName(r.name, r.kind) +
                               "', which a request can set, into HTML unescaped; 'echo' escapes it",
                           {}});
            // One finding for each print is enough, naming the first variable in it that a request
            // can set.
            break;
        }
    }
    for (const Guarded &g : facts.repeats) {
        for (const VarRead &r : g.reads) {
            if (!request.count(r.name)) continue;
            auto f = fields.find(r.name);
            // Only reading min or max of a field with a declared range is accepted. An entry such
            // as "$var:x[i]" still warns, and so does an array that merely takes its values from a
            // request, as it is not in fields.
            if (r.kind == ReadKind::Bound && f != fields.end() && f->second.range) continue;
            out.push_back({g.at, Severity::Warning, "safety",
                           "repeat bound '" + shownName(r.name, r.kind) +
                               "' can be set by a request without a declared index range",
                           {}});
            break;
        }
    }
}

void checkConfig(const Facts &facts, const SiteConfig &config, std::vector<Finding> &out) {
    // An empty file name means that no configuration was loaded, so there is nothing to compare
    // with.
    if (config.file.empty()) return;
    // Without a zq_query table nothing is known about the queries, and reporting every one as
    // missing would be noise.
    if (config.hasQueries) {
        std::vector<std::string> names(config.queries.begin(), config.queries.end());
        for (const QueryUse &q : facts.queries) {
            if (config.queries.count(q.name)) continue;
            std::string message = "query '" + q.name + "' is not in the site's zq_query: the run gets no rows for it";
            std::string best = didYouMean(q.name, names);
            if (!best.empty()) message += "; did you mean '" + best + "'?";
            out.push_back({q.at, Severity::Error, "queries", message, {}});
        }
    }
    // What the hosts serve by a name: the templates below the template root.
    auto servedAs = [](const std::string &file) {
        // "www/login.html" becomes "login.html", the form in which zq_public is compared; a file
        // outside the root gives "", meaning it has no served name.
        return file.compare(0, kTemplateRoot.size(), kTemplateRoot) == 0 ? file.substr(kTemplateRoot.size()) : "";
    };
    std::set<std::pair<std::string, std::string>> told; // an include's place and file, once
    for (const Included &i : facts.includes) {
        std::string page = servedAs(i.page), file = servedAs(i.file);
        // A file with no served name can never be listed as public, so including it from a public
        // page is always reported, only without the advice to list it.
        if (page.empty() || !config.publics.count(page) || (!file.empty() && config.publics.count(file))) continue;
        std::string where = i.at.file + ":" + std::to_string(i.at.line) + ":" + std::to_string(i.at.column);
        // A shared fragment's include can be reached from several public pages; only the first of
        // them is named.
        if (!told.insert({where, i.file}).second) continue;
        out.push_back({i.at, Severity::Warning, "access",
                       "public page '" + page + "' includes '" + i.file +
                           "', which is not public: anyone sees what it shows without a login" +
                           (file.empty() ? "" : "; list '" + file + "' in zq_public where that is meant"),
                       {}});
    }
}

// A missing key is reported once for each language that lacks it, as a warning if the fallback has
// it and as an error otherwise. A key missing only from the fallback is not reported.
void checkTexts(const Facts &facts, const std::vector<TextDb> &languages, const TextDb *fallback, bool unused,
                const AnalyzerOptions &options, std::vector<Finding> &out) {
    std::set<std::string> used;
    for (const std::string &file : facts.files) {
        std::string bytes;
        // A file that cannot be read is skipped without a finding, and its keys then do not count
        // as used.
        if (!readSource(options, file, bytes)) continue;
        for (const zqsite::TextUse &u : zqsite::textFields(bytes)) {
            Place at{options.display ? options.display(file) : file, u.line, u.column};
            // Keys are cut to the length the run looks up before they are compared, so a 130-byte
            // key is searched, and marked as used, by its first 128 bytes.
            std::string key = u.key.substr(0, kTextKeyMax);
            used.insert(key);
            if (u.key.size() > kTextKeyMax)
                out.push_back({at, Severity::Warning, "texts",
                               "text key longer than " + std::to_string(kTextKeyMax) +
                                   " bytes: the run looks up only its first " + std::to_string(kTextKeyMax),
                               {}});
            bool inFallback = fallback && fallback->keys.count(key);
            for (const TextDb &db : languages) {
                if (db.keys.count(key)) continue;
                std::vector<std::string> keys;
                for (const auto &k : db.keys) keys.push_back(k.first);
                std::string best = didYouMean(key, keys);
                std::string hint = best.empty() ? "" : "; did you mean '" + best + "'?";
                if (inFallback) {
                    out.push_back({at, Severity::Warning, "texts",
                                   "text key '" + key + "' is missing from the '" + db.language +
                                       "' texts (the fallback text is shown)" + hint,
                                   {}});
                } else {
                    out.push_back({at, Severity::Error, "texts",
                                   "text key '" + key + "' is missing from the '" + db.language +
                                       "' texts and has no fallback text" + hint,
                                   {}});
                }
            }
        }
    }
    if (!unused) return;
    std::vector<const TextDb *> all;
    for (const TextDb &db : languages) all.push_back(&db);
    if (fallback) all.push_back(fallback);
    for (const TextDb *db : all) {
        for (const auto &k : db->keys) {
            if (used.count(k.first)) continue;
            // Entries from a .po file point to their line at column 1; those from an image have
            // neither and get 0 for both.
            out.push_back({{db->file, static_cast<int>(k.second.line), k.second.line ? 1 : 0}, Severity::Warning, "texts",
                           "text key '" + k.first + "' is used by no template", {}});
        }
    }
}

} // namespace zqcheck
