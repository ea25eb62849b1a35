// zqcheck: finds the mistakes in a site's templates before they go into a
// firmware image, with the library's own scanner and grammar. Nothing is
// rendered and no query is asked.
#include <dirent.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyzer.h"
#include "cli.h"
#include "dbformat.h"
#include "findings.h"
#include "sources.h"
#include "templates.h"

namespace {

using namespace zqcheck;
using namespace zqsite;

const char kUsage[] =
    "usage: zqcheck [--site DIR] [--config FILE.db] [--texts XX=FILE]... [--format gcc|json]\n"
    "               [--Werror] [--unused] [--fragments NAME] [TEMPLATE...]\n"
    "\n"
    "Checks templates without rendering them: syntax, includes, text keys,\n"
    "variables and the safety of request values. With --site and no TEMPLATE,\n"
    "every page below DIR/www is checked (the fragment folder, \"inc\" unless\n"
    "--fragments names another, only through the pages that include it).\n"
    "--texts gives a language's texts as a .db or a .po file; with --site the\n"
    "site's etc/htmltext_XX.db files and the fallback etc/htmltext.db are read.\n"
    "--config names the configuration database whose zq_field table declares\n"
    "the request fields (default with --site: DIR/etc/config.db).\n"
    "-h, --help prints this help, --version the version.\n"
    "Exit status: 0 no errors (and no warnings with --Werror), 1 errors, 2 I/O\n"
    "problems, 64 usage error.\n";

constexpr int kFindings = 1;
constexpr int kTrouble = 2;
constexpr size_t kTextKeyMax = 128;

struct Options {
    std::string site;
    std::string config;
    std::vector<std::pair<std::string, std::string>> texts;
    std::string format = "gcc";
    bool werror = false;
    bool unused = false;
    std::string fragments = "inc";
    std::vector<std::string> templates;
};

struct TextDb {
    std::string language; // "" for the fallback
    std::string file;     // as shown
    std::map<std::string, size_t> keys; // key and its line in a .po (0 in a .db)
};

struct Field {
    bool range = false; // an array with an index range
};

std::string gSite; // prefix of shown paths, "" for none

std::string display(const std::string &path) {
    if (gSite.empty() || path.empty() || path[0] == '/') return path;
    return gSite + "/" + path;
}

int trouble(const std::string &message) {
    std::fprintf(stderr, "zqcheck: %s\n", message.c_str());
    return kTrouble;
}

std::string absolute(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return path;
    return std::string(buf) + "/" + path;
}

// false with the problem in problem.
bool parseArgs(int argc, char **argv, Options &o, bool &help, bool &version, std::string &problem) {
    help = version = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                problem = zqcli::missingArgument(a);
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto bad = [&](const std::string &what) {
            problem = a + " " + what;
            return false;
        };
        if (zqcli::isHelp(a.c_str())) {
            help = true;
            return true;
        } else if (zqcli::isVersion(a.c_str())) {
            version = true;
            return true;
        } else if (a == "--site") {
            if (!value(o.site)) return false;
        } else if (a == "--config") {
            if (!value(o.config)) return false;
        } else if (a == "--fragments") {
            if (!value(o.fragments)) return false;
            if (o.fragments.find('/') != std::string::npos) return bad("takes a folder name without '/'");
        } else if (a == "--texts") {
            std::string t;
            if (!value(t)) return false;
            size_t eq = t.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == t.size()) return bad("takes XX=FILE");
            o.texts.push_back({t.substr(0, eq), t.substr(eq + 1)});
        } else if (a == "--format") {
            if (!value(o.format)) return false;
            if (o.format != "gcc" && o.format != "json") return bad("takes gcc or json");
        } else if (a == "--Werror") {
            o.werror = true;
        } else if (a == "--unused") {
            o.unused = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i) o.templates.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            problem = zqcli::unknownOption(a);
            return false;
        } else {
            o.templates.push_back(a);
        }
    }
    if (o.site.empty() && o.templates.empty()) {
        problem = "nothing to check: give --site DIR or TEMPLATE files";
        return false;
    }
    return true;
}

// A .po source or a compiled database.
bool loadTexts(const std::string &path, const std::string &shownPath, TextDb &db, std::string &error) {
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".po") == 0) {
        zqtextdb::Diagnostics diag(path);
        std::vector<zqtextdb::SourceEntry> entries;
        zqtextdb::readPoSource(entries, diag);
        if (diag.errors() > 0) {
            error = "cannot read the texts " + path;
            return false;
        }
        for (const zqtextdb::SourceEntry &e : entries) db.keys.emplace(e.key, e.line);
    } else {
        std::string image;
        if (!readFile(path, image)) {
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
            if (!e.key.empty()) db.keys.emplace(e.key, 0);
    }
    db.file = shownPath;
    return true;
}

// The request fields declared in the zq_field table; none without it.
bool loadFields(const std::string &path, std::map<std::string, Field> &fields, std::string &error) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "no memory");
        sqlite3_close(db);
        return false;
    }
    bool ok = true;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, min_index, max_index FROM zq_field", -1, &st, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        if (why.compare(0, 14, "no such table:") != 0) {
            error = path + ": " + why;
            ok = false;
        }
    } else {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const unsigned char *name = sqlite3_column_text(st, 0);
            if (!name) continue;
            Field f;
            f.range = sqlite3_column_type(st, 1) == SQLITE_INTEGER && sqlite3_column_type(st, 2) == SQLITE_INTEGER;
            fields[reinterpret_cast<const char *>(name)] = f;
        }
        if (rc != SQLITE_DONE) {
            error = path + ": " + sqlite3_errmsg(db);
            ok = false;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

std::string shownName(const std::string &name, ReadKind kind) {
    if (name.empty() || name.back() != '[') return "$var:" + name;
    return "$var:" + name + (kind == ReadKind::Bound ? "min]" : "...]");
}

void checkVariables(const Facts &facts, const std::map<std::string, Field> &fields, std::vector<Finding> &out) {
    std::set<std::string> set;
    for (const VarSet &s : facts.sets) set.insert(s.name);
    // The host sets lang itself, after checking it.
    std::set<std::string> known = set;
    known.insert("lang");
    for (const auto &f : fields) known.insert(f.first);
    std::vector<std::string> candidates(known.begin(), known.end());
    for (const VarRead &r : facts.reads) {
        if (known.count(r.name)) continue;
        std::string message = "'" + shownName(r.name, r.kind) +
                              "' is set by no template and is no declared request field";
        bool array = r.name.back() == '[';
        std::vector<std::string> alike;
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
            break;
        }
    }
    for (const Guarded &g : facts.repeats) {
        for (const VarRead &r : g.reads) {
            if (!request.count(r.name)) continue;
            auto f = fields.find(r.name);
            if (r.kind == ReadKind::Bound && f != fields.end() && f->second.range) continue;
            out.push_back({g.at, Severity::Warning, "safety",
                           "repeat bound '" + shownName(r.name, r.kind) +
                               "' can be set by a request without a declared index range",
                           {}});
            break;
        }
    }
}

void checkTexts(const Facts &facts, const std::vector<TextDb> &languages, const TextDb *fallback, bool unused,
                std::vector<Finding> &out) {
    std::set<std::string> used;
    for (const std::string &file : facts.files) {
        std::string bytes;
        if (!readFile(file, bytes)) continue;
        for (const TextUse &u : textFields(bytes)) {
            Place at{display(file), u.line, u.column};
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
            out.push_back({{db->file, static_cast<int>(k.second), k.second ? 1 : 0}, Severity::Warning, "texts",
                           "text key '" + k.first + "' is used by no template", {}});
        }
    }
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    bool help = false, version = false;
    std::string problem;
    if (!parseArgs(argc, argv, o, help, version, problem)) return zqcli::usageError("zqcheck", problem, kUsage);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (version) return zqcli::version("zqcheck");
    while (o.site.size() > 1 && o.site.back() == '/') o.site.pop_back();

    // Files named on the command line, before the site becomes the
    // current directory (include paths are relative to the site's root).
    std::string configPath = o.config.empty() ? "" : absolute(o.config);
    std::vector<std::pair<std::string, std::string>> textPaths;
    for (const auto &t : o.texts) textPaths.push_back({t.first, absolute(t.second)});
    const auto &textNames = o.texts; // as given, for the findings
    std::vector<std::string> pages;
    if (!o.site.empty()) {
        char siteReal[PATH_MAX];
        if (!realpath(o.site.c_str(), siteReal))
            return trouble("cannot open the site " + o.site + ": " + std::strerror(errno));
        std::string root = siteReal;
        for (const std::string &t : o.templates) {
            char real[PATH_MAX];
            if (!realpath(t.c_str(), real)) return trouble("cannot read " + t + ": " + std::strerror(errno));
            std::string r = real;
            if (r.compare(0, root.size() + 1, root + "/") == 0) pages.push_back(r.substr(root.size() + 1));
            else pages.push_back(r);
        }
        if (chdir(siteReal) != 0) return trouble("cannot enter the site " + o.site + ": " + std::strerror(errno));
        if (o.site != ".") gSite = o.site;
        if (pages.empty()) {
            std::string error;
            if (!siteTemplates(".", o.fragments, true, pages, error)) return trouble(error);
        }
        if (o.config.empty() && exists("etc/config.db")) configPath = "etc/config.db";
    } else {
        pages = o.templates;
    }
    for (const std::string &p : pages) {
        std::string bytes;
        if (!readFile(p, bytes)) return trouble("cannot read " + display(p) + ": " + std::strerror(errno));
    }

    std::vector<TextDb> languages;
    TextDb fallbackDb;
    const TextDb *fallback = nullptr;
    std::string error;
    for (size_t i = 0; i < textPaths.size(); ++i) {
        TextDb db;
        db.language = textPaths[i].first;
        if (!loadTexts(textPaths[i].second, textNames[i].second, db, error)) return trouble(error);
        languages.push_back(std::move(db));
    }
    if (!o.site.empty()) {
        if (textPaths.empty()) {
            std::vector<std::string> files;
            if (exists("etc")) {
                DIR *d = opendir("etc");
                while (struct dirent *e = d ? readdir(d) : nullptr) {
                    std::string n = e->d_name;
                    if (n.size() == 14 && n.compare(0, 9, "htmltext_") == 0 && n.compare(11, 3, ".db") == 0)
                        files.push_back(n);
                }
                if (d) closedir(d);
            }
            std::sort(files.begin(), files.end());
            for (const std::string &n : files) {
                TextDb db;
                db.language = n.substr(9, 2);
                if (!loadTexts("etc/" + n, display("etc/" + n), db, error)) return trouble(error);
                languages.push_back(std::move(db));
            }
        }
        if (exists("etc/htmltext.db")) {
            if (!loadTexts("etc/htmltext.db", display("etc/htmltext.db"), fallbackDb, error)) return trouble(error);
            fallback = &fallbackDb;
        }
    }
    std::map<std::string, Field> fields;
    if (!configPath.empty() && !loadFields(configPath, fields, error)) return trouble(error);

    std::vector<Finding> findings;
    Facts facts;
    AnalyzerOptions options;
    options.display = display;
    for (const std::string &p : pages) analyzePage(p, options, findings, facts);
    checkVariables(facts, fields, findings);
    checkTexts(facts, languages, fallback, o.unused, findings);

    sortFindings(findings);
    std::string out = o.format == "json" ? formatJson(findings) : formatGcc(findings);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        return trouble(std::string("cannot write the findings: ") + std::strerror(errno));
    bool errors = false, warnings = false;
    for (const Finding &f : findings) {
        errors = errors || f.severity == Severity::Error;
        warnings = warnings || f.severity == Severity::Warning;
    }
    return errors || (o.werror && warnings) ? kFindings : 0;
}
