// SPDX-License-Identifier: MIT
// The sites and documents of zqcheck --lsp: a site is checked as zqcheck
// --site checks it, with the editor's unsaved texts, and the findings are
// published per document.
#include "lsp_site.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "templates.h"

namespace zqcheck {
namespace lsp {

// The site of a file: the nearest folder above it that holds www/ or texts/,
// else the workspace folder that holds it, else the file's own folder.
std::string siteOf(const Server &s, const std::string &file) {
    for (std::string dir = parentOf(file);; dir = parentOf(dir)) {
        if (isDir(dir + "/www") || isDir(dir + "/texts")) return dir;
        if (dir == "/") break;
    }
    for (const std::string &f : s.folders)
        if (file.compare(0, f.size() + 1, f + "/") == 0) return f;
    return parentOf(file);
}

namespace {

// The texts of a site as zqcheck --site reads them: its compiled
// etc/htmltext_XX.db, else (a source site) its texts/XX.po; the fallback
// etc/htmltext.db.
void loadSite(Site &site) {
    site.languages.clear();
    site.hasFallback = false;
    site.problems.clear();
    std::string error;
    auto scan = [&](const std::string &dir, const std::string &prefix, const std::string &suffix) {
        for (const LanguageFile &f : languageFiles(site.root, dir, prefix, suffix)) {
            TextDb db;
            db.language = f.language;
            if (loadTexts(f.path, f.path, db, error)) site.languages.push_back(std::move(db));
            else site.problems.push_back(error);
        }
    };
    scan("etc", "htmltext_", ".db");
    if (site.languages.empty()) scan("texts", "", ".po");
    std::string fallback = site.root + "/etc/htmltext.db";
    if (isFile(fallback)) {
        site.hasFallback = loadTexts(fallback, fallback, site.fallback, error);
        if (!site.hasFallback) site.problems.push_back(error);
    }
    if (site.languages.empty() && !site.hasFallback && isDir(site.root + "/www"))
        site.problems.push_back(site.root + " " + kNoTexts);
    site.config = SiteConfig();
    std::string config = siteConfigFile(site.root);
    if (!config.empty() && !loadConfig(config, site.config, error)) site.problems.push_back(error);
    site.loaded = true;
}

// Texts, scripts and databases of a site are no templates, even when open.
bool isTemplate(const std::string &file) {
    for (const char *end : {".po", ".pot", ".sql", ".db"}) {
        size_t n = std::strlen(end);
        if (file.size() >= n && file.compare(file.size() - n, n, end) == 0) return false;
    }
    return true;
}

} // namespace

std::string inSite(const Site &site, const std::string &file) {
    if (file.compare(0, site.root.size() + 1, site.root + "/") == 0) return file.substr(site.root.size() + 1);
    return file;
}

std::string fileOf(const Site &site, const std::string &shown) {
    return normalPath(shown.empty() || shown[0] == '/' ? shown : site.root + "/" + shown);
}

namespace {

void analyzePageInto(Site &site, const std::string &page, const AnalyzerOptions &options) {
    PageResult &r = site.pages[page];
    r = PageResult();
    analyzePage(page, options, r.findings, r.facts);
    for (const std::string &f : r.facts.files) r.files.insert(fileOf(site, f));
}

void append(Facts &to, const Facts &from) {
    to.reads.insert(to.reads.end(), from.reads.begin(), from.reads.end());
    to.sets.insert(to.sets.end(), from.sets.begin(), from.sets.end());
    to.prints.insert(to.prints.end(), from.prints.begin(), from.prints.end());
    to.repeats.insert(to.repeats.end(), from.repeats.begin(), from.repeats.end());
    to.files.insert(from.files.begin(), from.files.end());
    to.includes.insert(to.includes.end(), from.includes.begin(), from.includes.end());
    to.queries.insert(to.queries.end(), from.queries.begin(), from.queries.end());
}

} // namespace

// Checks the site as zqcheck --site does, with the editor's texts for the
// open documents; pages whose files did not change keep their findings.
void analyzeSite(Server &s, Site &site) {
    if (chdir(site.root.c_str()) != 0) {
        site.byFile.clear();
        site.dirty = false;
        return;
    }
    if (!site.loaded) {
        loadSite(site);
        for (const std::string &p : site.problems)
            send(s.io, {{"jsonrpc", "2.0"},
                        {"method", "window/showMessage"},
                        {"params", {{"type", 2}, {"message", "zqcheck: " + p}}}});
    }
    if (!site.listed) {
        std::string error;
        site.pageList.clear();
        zqsite::siteTemplates(".", "inc", true, site.pageList, error);
        site.listed = true;
    }
    std::map<std::string, std::string> unsaved;
    for (const auto &d : s.documents)
        if (d.second.root == site.root && !d.second.path.empty()) unsaved[d.second.path] = d.second.text;
    AnalyzerOptions options;
    options.unsaved = &unsaved;

    std::set<std::string> wanted(site.pageList.begin(), site.pageList.end());
    std::set<std::string> reached;
    for (const std::string &page : site.pageList) {
        if (!site.pages.count(page)) analyzePageInto(site, page, options);
        const PageResult &r = site.pages[page];
        reached.insert(r.files.begin(), r.files.end());
    }
    // An open template that no page reaches is checked as a page of its own.
    for (const auto &d : s.documents) {
        if (d.second.root != site.root || d.second.path.empty() || reached.count(d.second.path) ||
            !isTemplate(d.second.path))
            continue;
        std::string page = inSite(site, d.second.path);
        wanted.insert(page);
        if (!site.pages.count(page)) analyzePageInto(site, page, options);
    }
    for (auto it = site.pages.begin(); it != site.pages.end();)
        it = wanted.count(it->first) ? std::next(it) : site.pages.erase(it);

    std::vector<Finding> findings;
    site.facts = Facts();
    for (const auto &p : site.pages) {
        findings.insert(findings.end(), p.second.findings.begin(), p.second.findings.end());
        append(site.facts, p.second.facts);
    }
    checkVariables(site.facts, site.config.fields, findings);
    checkConfig(site.facts, site.config, findings);
    checkTexts(site.facts, site.languages, site.hasFallback ? &site.fallback : nullptr, false, options, findings);
    sortFindings(findings);
    site.byFile.clear();
    for (Finding &f : findings) site.byFile[fileOf(site, f.at.file)].push_back(std::move(f));
    site.dirty = false;
}

// A change of file: the pages that read it are checked again.
void changed(Site &site, const std::string &file) {
    site.dirty = true;
    for (auto it = site.pages.begin(); it != site.pages.end();)
        it = it->second.files.count(file) ? site.pages.erase(it) : std::next(it);
}

// A file appeared, went or was saved: everything is checked again.
void reset(Site &site, bool texts) {
    site.dirty = true;
    site.listed = false;
    site.pages.clear();
    if (texts) site.loaded = false;
}

Site &siteFor(Server &s, const std::string &root) {
    Site &site = s.sites[root];
    site.root = root;
    return site;
}

namespace {

const int kSeverity[] = {1, 2, 3}; // Error, Warning, Note as the protocol's Error, Warning, Information

// The place of a finding in a document's text (or the file's, when it is not open).
size_t placeOffset(const std::string &text, const Place &at) {
    // The checker counts lines as the scanner does, by "\n" alone.
    if (at.line <= 0) return 0;
    size_t start = 0;
    for (int l = 1; l < at.line; ++l) {
        start = text.find('\n', start);
        if (start == std::string::npos) return text.size();
        ++start;
    }
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    return std::min(start + static_cast<size_t>(std::max(at.column, 1) - 1), end);
}

json diagnostic(const Site &site, const Server &s, const std::string &text, const Finding &f) {
    size_t at = placeOffset(text, f.at);
    json d = {{"range", range(text, at, f.at.line > 0 ? extent(text, at) : at)},
              {"severity", kSeverity[static_cast<int>(f.severity)]},
              {"code", f.check},
              {"source", "zqcheck"},
              {"message", f.message}};
    if (!f.notes.empty()) {
        json related = json::array();
        for (const Note &n : f.notes) {
            std::string file = fileOf(site, n.at.file);
            std::string other;
            const std::string *noteText = &text;
            if (file != fileOf(site, f.at.file)) {
                noteText = &other;
                for (const auto &d : s.documents)
                    if (d.second.path == file) noteText = &d.second.text;
                if (noteText == &other) zqsite::readFile(file, other);
            }
            size_t from = placeOffset(*noteText, n.at);
            related.push_back({{"location", {{"uri", pathToUri(file)}, {"range", range(*noteText, from, from)}}},
                               {"message", n.message}});
        }
        d["relatedInformation"] = related;
    }
    return d;
}

} // namespace

void publish(Server &s, const Document &doc) {
    json list = json::array();
    auto site = s.sites.find(doc.root);
    if (site != s.sites.end()) {
        auto f = site->second.byFile.find(doc.path);
        if (f != site->second.byFile.end())
            for (const Finding &finding : f->second) list.push_back(diagnostic(site->second, s, doc.text, finding));
    }
    send(s.io, {{"jsonrpc", "2.0"},
                {"method", "textDocument/publishDiagnostics"},
                {"params", {{"uri", doc.uri}, {"version", doc.version}, {"diagnostics", list}}}});
}

void checkDirty(Server &s) {
    for (auto &entry : s.sites) {
        Site &site = entry.second;
        if (!site.dirty) continue;
        analyzeSite(s, site);
        for (const auto &d : s.documents)
            if (d.second.root == site.root) publish(s, d.second);
    }
}

} // namespace lsp
} // namespace zqcheck
