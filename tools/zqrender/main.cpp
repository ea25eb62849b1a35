// SPDX-License-Identifier: MIT
// zqrender: renders one template on the command line, for template authors.
//
//   zqrender [--site DIR] [--lang XX] [--var NAME=VALUE]... [--config FILE]
//            [--error TEXT] [--tooltips 0|1|2] TEMPLATE
//
// DIR is a built site; a source site is refused with the way to build it. A
// relative TEMPLATE is taken from the current directory, or from DIR when it
// is not there and starts with www/, as zqcheck takes it.
//
// The page goes to standard output, the interpreter's log lines of the run
// to standard error. The program links the site build of the library, whose
// fixed paths are relative to the working directory, and works in a scratch
// directory that mirrors the site: every entry of DIR appears there as a
// link, except proc/cmdline (written from --tooltips, so the log is always
// open) and var/log (a fresh log for this run). The site itself is never
// written to.
//
// Exit status: 0 rendered, 1 the template is missing or could not be
// opened, 2 any other error (site, configuration database, scratch
// directory), 4 the parse ended with an error, 64 usage error.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "configdb.h"
#include "host.h"
#include "paths.h"
#include "zqinterpreter.h"

namespace {

constexpr int kError = 2;

const char kUsage[] =
    "usage: zqrender [--site DIR] [--lang XX] [--var NAME=VALUE]... [--config FILE]\n"
    "                [--error TEXT] [--tooltips 0|1|2] TEMPLATE\n"
    "\n"
    "Renders TEMPLATE to standard output and shows the interpreter's log on\n"
    "standard error.\n"
    "  --site DIR        a built site: templates, text databases (etc/, var/);\n"
    "                    default the current directory. A relative TEMPLATE is\n"
    "                    taken from the current directory, or from DIR when it\n"
    "                    is not there and starts with www/\n"
    "  --lang XX         language code, also set as the request variable lang\n"
    "  --var NAME=VALUE  request variable (repeatable; NAME[i] for array entries)\n"
    "  --config FILE     SQLite configuration database for the queries\n"
    "                    (default DIR/etc/config.db when it exists)\n"
    "  --error TEXT      error pending for the error commands\n"
    "  --tooltips N      tooltip mode 0, 1 or 2 (default 0)\n"
    "  -h, --help        print this help\n"
    "  --version         print the version\n"
    "Exit status: 0 rendered, 1 TEMPLATE missing or unreadable, 2 any other error,\n"
    "4 the parse ended with an error, 64 usage error.\n";

int fail(const std::string &message, int status = kError) {
    fprintf(stderr, "zqrender: %s\n", message.c_str());
    return status;
}

bool isDir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool writeText(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

// Links every entry of dir into mirror, except those named in skip.
bool linkEntries(const std::string &dir, const std::string &mirror, const std::vector<std::string> &skip) {
    DIR *d = opendir(dir.c_str());
    if (!d) return true; // nothing to mirror
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool skipped = false;
        for (const std::string &s : skip) skipped = skipped || s == name;
        if (skipped) continue;
        if (symlink((dir + "/" + name).c_str(), (mirror + "/" + name).c_str()) != 0) ok = false;
    }
    closedir(d);
    return ok;
}

// Removes the scratch directory: links are unlinked, never followed.
void removeScratch(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
                removeScratch(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string absolute(const std::string &path, const std::string &cwd) {
    return !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
}

void copyToStderr(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stderr);
    fclose(f);
}

} // namespace

int main(int argc, char **argv) {
    std::string site = ".";
    std::optional<std::string> lang, config, error;
    std::vector<std::pair<std::string, std::string>> vars;
    int tooltips = 0;

    static const struct option options[] = {
        {"site", required_argument, nullptr, 's'},  {"lang", required_argument, nullptr, 'l'},
        {"var", required_argument, nullptr, 'v'},   {"config", required_argument, nullptr, 'c'},
        {"error", required_argument, nullptr, 'e'}, {"tooltips", required_argument, nullptr, 't'},
        zqcli::kHelpOption,                         zqcli::kVersionOption,
        {}};
    // An empty --error text is an error pending all the same.
    zqcli::CommandLine c{"zqrender", kUsage, "h", options, true};
    std::vector<std::string> templates;
    for (int opt; (opt = zqcli::next(c, argc, argv)) != zqcli::kEnd;) {
        switch (opt) {
        case zqcli::kAnswered: return c.status;
        case zqcli::kOperand: templates.push_back(c.value); break;
        case 's': site = c.value; break;
        case 'l': lang = c.value; break;
        case 'c': config = c.value; break;
        case 'e': error = c.value; break;
        case 'v': {
            const char *eq = strchr(c.value, '=');
            if (!eq || eq == c.value)
                return zqcli::usageError("zqrender", std::string("--var needs NAME=VALUE, not '") + c.value + "'",
                                         kUsage);
            vars.emplace_back(std::string(c.value, eq), std::string(eq + 1));
            break;
        }
        case 't':
            if (strlen(c.value) != 1 || c.value[0] < '0' || c.value[0] > '2')
                return zqcli::usageError("zqrender", "--tooltips takes 0, 1 or 2", kUsage);
            tooltips = c.value[0] - '0';
            break;
        }
    }
    if (templates.size() != 1)
        return zqcli::usageError(
            "zqrender", templates.empty() ? "no TEMPLATE given" : "only one TEMPLATE is rendered", kUsage);
    std::string templ = templates[0];

    char cwdBuf[4096];
    if (!getcwd(cwdBuf, sizeof cwdBuf)) return fail("cannot read the current directory");
    std::string cwd = cwdBuf;
    std::string siteDir = zqhost::resolvedPath(absolute(site, cwd)).c_str();
    if (siteDir.empty() || !isDir(siteDir)) return fail("site directory '" + site + "' does not exist");

    // A source site has no databases yet: what is rendered would have no
    // texts and no queries, so say how to build it instead.
    bool hasTexts = exists(siteDir + "/etc/htmltext.db") || exists(siteDir + "/var/htmltext.db");
    if (DIR *d = opendir((siteDir + "/etc").c_str())) {
        while (struct dirent *e = readdir(d)) hasTexts = hasTexts || !strncmp(e->d_name, "htmltext_", 9);
        closedir(d);
    }
    if (!hasTexts && !exists(siteDir + "/etc/config.db") &&
        (exists(siteDir + "/config.sql") || isDir(siteDir + "/texts"))) {
        fprintf(stderr,
                "zqrender: %s is a source site (config.sql, texts/XX.po) without its databases; render its built\n"
                "  copy: the one zqinterpreter_add_site makes (the example's is build/release/examples/site),\n"
                "  or one built by hand into a folder OUT:\n"
                "    mkdir -p OUT/etc && cp -r %s/www OUT/\n"
                "    zqtextdb build %s/texts/XX.po -o OUT/etc/htmltext_XX.db    (each language)\n"
                "    zqconfigdb build %s/config.sql -o OUT/etc/config.db\n"
                "  then: zqrender --site OUT TEMPLATE\n",
                site.c_str(), site.c_str(), site.c_str(), site.c_str());
        return kError;
    }

    // The template: from here, or from the site when it is not here and is
    // written as the site's own path (www/...). One inside the site runs
    // under its path there, as the CGI would run it.
    std::string runPath;
    if (exists(absolute(templ, cwd))) {
        runPath = zqhost::resolvedPath(absolute(templ, cwd)).c_str();
        if (runPath.compare(0, siteDir.size() + 1, siteDir + "/") == 0) runPath = runPath.substr(siteDir.size() + 1);
    } else if (templ.compare(0, 4, "www/") == 0 && exists(siteDir + "/" + templ)) {
        runPath = templ;
    } else {
        fprintf(stderr, "zqrender: template '%s' not found (looked in the current directory%s)\n", templ.c_str(),
                templ.compare(0, 4, "www/") == 0 ? (" and in " + siteDir).c_str() : "");
        return 1;
    }

    if (!config && exists(siteDir + "/etc/config.db")) config = siteDir + "/etc/config.db";
    zqhost::ConfigDb db;
    if (config) {
        zqhost::Text why;
        if (!db.open(absolute(*config, cwd), why)) return fail(why.c_str());
    }

    // The scratch directory that the library takes as its root.
    const char *tmp = getenv("TMPDIR");
    std::string scratchTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/zqrender.XXXXXX";
    std::vector<char> buf(scratchTemplate.begin(), scratchTemplate.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return fail("cannot create a scratch directory");
    std::string scratch = buf.data();
    bool ok = linkEntries(siteDir, scratch, {"proc", "var"}) && mkdir((scratch + "/proc").c_str(), 0755) == 0 &&
              writeText(scratch + "/proc/cmdline", "tooltip=" + std::to_string(tooltips) + "\n") &&
              mkdir((scratch + "/var").c_str(), 0755) == 0 &&
              linkEntries(siteDir + "/var", scratch + "/var", {"log"}) &&
              mkdir((scratch + "/var/log").c_str(), 0755) == 0;
    if (!ok || chdir(scratch.c_str()) != 0) {
        removeScratch(scratch);
        return fail("cannot lay out the scratch directory " + scratch);
    }

    // Includes must stay inside the site, as the CGI keeps them in its root.
    zqhost::Host host(siteDir, &db, [](const char *m) { fprintf(stderr, "zqrender: %s\n", m); });
    host.allowFile(runPath);
    if (error) host.setErrorOverride(true, error->c_str());
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    int32_t rc = -2;
    if (interp) {
        for (auto &v : vars)
            if (!host.setVariable(interp, v.first, v.second))
                fprintf(stderr, "zqrender: variable '%s' was not stored\n", v.first.c_str());
        if (lang) host.setVariable(interp, "lang", *lang);
        fflush(stdout);
        rc = ZQ_Interpreter_Run(interp, runPath.c_str(), 1);
        ZQ_Interpreter_Destroy(interp);
    } else {
        fprintf(stderr, "zqrender: no interpreter\n");
    }
    copyToStderr("var/log/vexlo_interpreter.log");
    if (rc == -1) fprintf(stderr, "zqrender: %s could not be opened (result -1)\n", runPath.c_str());
    if (rc == -4) fprintf(stderr, "zqrender: %s: the parse ended with an error it could not recover from (result -4)\n", runPath.c_str());
    if (chdir(cwd.c_str()) != 0) { /* the scratch path is absolute */ }
    removeScratch(scratch);
    if (rc == 0 || rc == -1 || rc == -4) return -rc;
    return kError;
}
