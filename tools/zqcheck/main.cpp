// SPDX-License-Identifier: MIT
// zqcheck: finds the mistakes in a site's templates before they go into a
// firmware image, with the library's own scanner and grammar. Nothing is
// rendered and no query is asked.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Printed on request and with usage errors, so it has to agree by hand with the table in
// parseArgs, the defaults in Options and the two status constants below.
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

// kFindings means the check ran and found mistakes; kTrouble means it could not be completed, so a
// script can tell a bad template from an unreadable file.
constexpr int kFindings = 1;
constexpr int kTrouble = 2;

// What the command line asked for. An empty site means just the named templates are checked, from
// the current folder; an empty config lets main look for one in the site.
struct Options {
    std::string site;
    std::string config;
    // Language and file, in the order given; main builds a second list in the same order and pairs
    // the two by index.
    std::vector<std::pair<std::string, std::string>> texts;
    std::string format = "gcc";
    bool werror = false;
    bool unused = false;
    std::string fragments = "inc";
    std::vector<std::string> templates;
};

// Set once by main after it has entered the site, to the folder as the user typed it less trailing
// slashes. It stays empty for "." so that shown paths gain no "./".
std::string gSite; // prefix of shown paths, "" for none

// Turns a path relative to the site's root back into one the user can open from where they
// started: with --site demo, "www/a.html" is shown as "demo/www/a.html". Absolute paths stay as
// they are. The analyzer gets this function through its options.
std::string display(const std::string &path) {
    if (gSite.empty() || path.empty() || path[0] == '/') return path;
    return gSite + "/" + path;
}

// Hands back the exit status, so that a failing step in main can report and leave in one return.
int trouble(const std::string &message) {
    std::fprintf(stderr, "zqcheck: %s\n", message.c_str());
    return kTrouble;
}

// Joins text only: the file need not exist, and links and ".." stay unresolved. It must run before
// main's chdir, or the path would be taken from the wrong folder. If getcwd fails the path comes
// back unchanged.
std::string absolute(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return path;
    return std::string(buf) + "/" + path;
}

// The options; -1 where the program goes on, else the exit status (help,
// version, a usage error).
int parseArgs(int argc, char **argv, Options &o) {
    // The last field of each entry is the value the switch below tests; the empty entry ends the
    // table.
    static const struct option longs[] = {
        {"site", required_argument, nullptr, 's'},      {"config", required_argument, nullptr, 'c'},
        {"texts", required_argument, nullptr, 't'},     {"format", required_argument, nullptr, 'f'},
        {"fragments", required_argument, nullptr, 'F'}, {"Werror", no_argument, nullptr, 'W'},
        {"unused", no_argument, nullptr, 'u'},          {"lsp", no_argument, nullptr, 'L'},
        zqcli::kHelpOption,                             zqcli::kVersionOption,
        {}};
    zqcli::CommandLine c{"zqcheck", kUsage, "h", longs};
    // Yields the usage error's exit status, so a case ends the parse with "return bad(...)".
    auto bad = [&](const char *option, const std::string &what) {
        return zqcli::usageError("zqcheck", std::string(option) + " " + what, kUsage);
    };
    for (int opt; (opt = zqcli::next(c, argc, argv)) != zqcli::kEnd;) {
        switch (opt) {
        case zqcli::kAnswered: return c.status;
        case zqcli::kOperand: o.templates.push_back(c.value); break;
        // main answers an exact, lone --lsp before it parses options; the entry is in the table so
        // that a combination gets this message, not one about an unknown option.
        case 'L': return bad("--lsp", "stands alone: it takes no other option or template");
        case 's': o.site = c.value; break;
        case 'c': o.config = c.value; break;
        case 'F':
            o.fragments = c.value;
            if (o.fragments.find('/') != std::string::npos) return bad("--fragments", "takes a folder name without '/'");
            break;
        case 't': {
            const char *eq = std::strchr(c.value, '=');
            // Splits at the first '=': "de=a.po" gives "de" and "a.po", and "de=a=b.po" names the
            // file "a=b.po". "de", "=a.po" and "de=" are refused.
            if (!eq || eq == c.value || !eq[1]) return bad("--texts", "takes XX=FILE");
            o.texts.push_back({std::string(c.value, eq), eq + 1});
            break;
        }
        case 'f':
            o.format = c.value;
            if (o.format != "gcc" && o.format != "json") return bad("--format", "takes gcc or json");
            break;
        case 'W': o.werror = true; break;
        case 'u': o.unused = true; break;
        }
    }
    if (o.site.empty() && o.templates.empty())
        return zqcli::usageError("zqcheck", "nothing to check: give --site DIR or TEMPLATE files", kUsage);
    // No exit status is negative, so main can test for an answer with >= 0.
    return -1;
}

// Follows links and accepts a folder as well as a file; a stat that fails for whatever reason
// counts as absent.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

// Paths are settled first, then the process moves into the site, loads texts and configuration,
// and analyses page by page. The checks that need the facts of all pages follow, and the sorted
// findings decide the exit status.
int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--lsp") == 0) return runLanguageServer();
    Options o;
    int answered = parseArgs(argc, argv, o);
    if (answered >= 0) return answered;
    while (o.site.size() > 1 && o.site.back() == '/') o.site.pop_back();

    // Files named on the command line, before the site becomes the
    // current directory (include paths are relative to the site's root).
    std::string configPath = o.config.empty() ? "" : absolute(o.config);
    // Same order and length as o.texts, which the loading loop relies on: it opens the absolute
    // path but reports the name as typed.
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
            // Kept because the second lookup may overwrite errno; the message then gives the
            // reason the path as typed failed.
            int why = errno;
            if (!found && t.compare(0, 4, "www/") == 0) found = realpath((root + "/" + t).c_str(), real) != nullptr;
            if (!found) return trouble("cannot read " + t + ": " + std::strerror(why));
            std::string r = real;
            // Pages inside the site become relative to its root: with root "/srv/demo",
            // "/srv/demo/www/a.html" becomes "www/a.html". The added "/" keeps "/srv/demo2/a.html"
            // from matching; such a page keeps its absolute path.
            if (r.compare(0, root.size() + 1, root + "/") == 0) pages.push_back(r.substr(root.size() + 1));
            else pages.push_back(r);
        }
        // From here on relative paths start at the site's root, which the "." and "etc/..."
        // lookups below depend on.
        if (chdir(siteReal) != 0) return trouble("cannot enter the site " + o.site + ": " + std::strerror(errno));
        if (o.site != ".") gSite = o.site;
        // Templates named on the command line replace the search for pages.
        if (pages.empty()) {
            std::string error;
            if (!siteTemplates(".", o.fragments, true, pages, error)) return trouble(error);
        }
        // A built site's database, else a source site's script.
        if (o.config.empty()) configPath = siteConfigFile(".");
    } else {
        pages = o.templates;
    }
    // Reads every page once and drops the bytes, so that an unreadable one ends the run with
    // status 2 before any findings are gathered.
    for (const std::string &p : pages) {
        std::string bytes;
        if (!readFile(p, bytes)) return trouble("cannot read " + display(p) + ": " + std::strerror(errno));
    }

    std::vector<TextDb> languages;
    TextDb fallbackDb;
    // Stays null unless the site has a fallback file, which lets checkTexts tell "none" from one
    // that is merely empty.
    const TextDb *fallback = nullptr;
    std::string error;
    for (size_t i = 0; i < textPaths.size(); ++i) {
        TextDb db;
        db.language = textPaths[i].first;
        if (!loadTexts(textPaths[i].second, textNames[i].second, db, error)) return trouble(error);
        languages.push_back(std::move(db));
    }
    if (!o.site.empty()) {
        // Appends a database for each language file found. No file at all is still success; false
        // means one failed to load and error holds the reason.
        auto load = [&](const std::string &dir, const std::string &prefix, const std::string &suffix) {
            for (const LanguageFile &f : languageFiles(".", dir, prefix, suffix)) {
                TextDb db;
                db.language = f.language;
                if (!loadTexts(f.path, display(f.path), db, error)) return false;
                languages.push_back(std::move(db));
            }
            return true;
        };
        // --texts replaces the site's own language files, both these and the .po files further
        // down.
        if (textPaths.empty() && !load("etc", "htmltext_", ".db")) return trouble(error);
        // Read even when --texts is given, since that option names languages and not the fallback.
        if (exists("etc/htmltext.db")) {
            if (!loadTexts("etc/htmltext.db", display("etc/htmltext.db"), fallbackDb, error)) return trouble(error);
            fallback = &fallbackDb;
        }
        // A source site: its texts are the .po files the build compiles.
        if (textPaths.empty() && languages.empty() && !load("texts", "", ".po")) return trouble(error);
        // A notice on standard error; the run goes on and its exit status is not affected.
        if (languages.empty() && !fallback) std::fprintf(stderr, "zqcheck: %s %s\n", o.site.c_str(), kNoTexts);
    }
    SiteConfig config;
    // Without a path, config keeps its default state and the checks below still run with it.
    if (!configPath.empty() && !loadConfig(configPath, config, error)) return trouble(error);

    std::vector<Finding> findings;
    Facts facts;
    AnalyzerOptions options;
    options.display = display;
    // Each call adds to the same findings and facts. The three checks after the loop work on the
    // facts of all pages together, so they cannot move into it.
    for (const std::string &p : pages) analyzePage(p, options, findings, facts);
    checkVariables(facts, config.fields, findings);
    checkConfig(facts, config, findings);
    checkTexts(facts, languages, fallback, o.unused, options, findings);

    // Findings were appended check by check, so they are sorted once the last check is done.
    sortFindings(findings);
    std::string out = o.format == "json" ? formatJson(findings) : formatGcc(findings);
    // Output may sit in stdio's buffer until the flush, so a full disk can show up there first;
    // without both tests a truncated report could end with status 0.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        return trouble(std::string("cannot write the findings: ") + std::strerror(errno));
    bool errors = false, warnings = false;
    for (const Finding &f : findings) {
        errors = errors || f.severity == Severity::Error;
        warnings = warnings || f.severity == Severity::Warning;
    }
    // && binds before ||: a single warning gives 0, or 1 with --Werror, while an error gives 1
    // either way.
    return errors || (o.werror && warnings) ? kFindings : 0;
}
