// SPDX-License-Identifier: MIT
// zqcheck: finds the mistakes in a site's templates before they go into a
// firmware image, with the library's own scanner and grammar. Nothing is
// rendered and no query is asked.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyzer.h"
#include "checks.h"
#include "cli.h"
#include "findings.h"
#include "lsp.h"
#include "templates.h"

namespace {

using namespace zqcheck;
using namespace zqsite;

const char kUsage[] =
    "usage: zqcheck [--site DIR] [--config FILE] [--texts XX=FILE]... [--format gcc|json]\n"
    "               [--Werror] [--unused] [--fragments NAME] [TEMPLATE...]\n"
    "       zqcheck --lsp\n"
    "\n"
    "Checks templates without rendering them: syntax, includes, text keys,\n"
    "variables, numbers, queries, what public pages include and the safety\n"
    "of request values. With --site and no TEMPLATE, every page below DIR/www\n"
    "is checked (the fragment folder, \"inc\" unless --fragments names\n"
    "another, only through the pages that include it).\n"
    "--texts gives a language's texts as a .db or a .po file; with --site the\n"
    "site's etc/htmltext_XX.db files and the fallback etc/htmltext.db are read\n"
    "(in a source site without them, its texts/XX.po files).\n"
    "--config names the configuration database (or the config.sql it is built\n"
    "from) whose zq_field, zq_query and zq_public tables declare the request\n"
    "fields, the queries and the public templates (default with --site:\n"
    "DIR/etc/config.db, else DIR/config.sql).\n"
    "--lsp serves the same checks to an editor as a language server on\n"
    "standard input and output.\n"
    "-h, --help prints this help, --version the version.\n"
    "Exit status: 0 no errors (and no warnings with --Werror), 1 errors, 2 I/O\n"
    "problems, 64 usage error.\n";

constexpr int kFindings = 1;
constexpr int kTrouble = 2;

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
        } else if (a == "--lsp") {
            return bad("stands alone: it takes no other option or template");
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

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The XX.po files of a folder, in name order.
std::vector<std::string> sourceTexts(const std::string &dir) {
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() == 5 && n.compare(2, 3, ".po") == 0 && islower(static_cast<unsigned char>(n[0])) &&
                islower(static_cast<unsigned char>(n[1])))
                files.push_back(n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--lsp") == 0) return runLanguageServer();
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
            // From the current folder, else, written as the site's own
            // path ("www/..."), from the site, as zqrender takes it.
            char real[PATH_MAX];
            bool found = realpath(t.c_str(), real) != nullptr;
            int why = errno;
            if (!found && t.compare(0, 4, "www/") == 0) found = realpath((root + "/" + t).c_str(), real) != nullptr;
            if (!found) return trouble("cannot read " + t + ": " + std::strerror(why));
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
        // A built site's database, else a source site's script.
        if (o.config.empty()) configPath = siteConfigFile(".");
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
        // A source site: its texts are the .po files the build compiles.
        if (textPaths.empty() && languages.empty()) {
            for (const std::string &n : sourceTexts("texts")) {
                TextDb db;
                db.language = n.substr(0, 2);
                if (!loadTexts("texts/" + n, display("texts/" + n), db, error)) return trouble(error);
                languages.push_back(std::move(db));
            }
        }
        if (languages.empty() && !fallback)
            std::fprintf(stderr,
                         "zqcheck: %s has no texts (etc/htmltext_XX.db, etc/htmltext.db or texts/XX.po): "
                         "the text keys are not checked\n",
                         o.site.c_str());
    }
    SiteConfig config;
    if (!configPath.empty() && !loadConfig(configPath, config, error)) return trouble(error);

    std::vector<Finding> findings;
    Facts facts;
    AnalyzerOptions options;
    options.display = display;
    for (const std::string &p : pages) analyzePage(p, options, findings, facts);
    checkVariables(facts, config.fields, findings);
    checkConfig(facts, config, findings);
    checkTexts(facts, languages, fallback, o.unused, options, findings);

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
