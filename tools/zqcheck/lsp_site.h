// SPDX-License-Identifier: MIT
// The sites and documents of zqcheck --lsp. A site is checked as zqcheck
// --site checks it, with the editor's texts for its open documents; pages
// whose files did not change keep their findings.
#ifndef ZQCHECK_LSP_SITE_H
#define ZQCHECK_LSP_SITE_H

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyzer.h"
#include "checks.h"
#include "findings.h"
#include "lsp_protocol.h"

namespace zqcheck {
namespace lsp {

struct Document {
    std::string uri;
    std::string path; // "" for a document that is no file
    std::string root; // its site
    std::string text;
    long long version = 0;
};

struct PageResult {
    std::vector<Finding> findings;
    Facts facts;
    std::set<std::string> files; // every file it read, as normal paths
};

struct Site {
    std::string root;
    bool loaded = false;
    bool listed = false;
    bool dirty = true;
    std::vector<TextDb> languages;
    TextDb fallback;
    bool hasFallback = false;
    SiteConfig config;                 // its file "" without a configuration
    std::vector<std::string> problems; // of the last loading, for the author
    std::vector<std::string> pageList;
    std::map<std::string, PageResult> pages; // by the path the page is analysed by
    Facts facts;                              // of every page
    std::map<std::string, std::vector<Finding>> byFile;
};

struct Server {
    Transport io;
    bool initialized = false;
    bool shutdown = false;
    bool watchFiles = false; // the client watches files for us when asked to
    std::vector<std::string> folders; // workspace folders
    std::map<std::string, Document> documents;
    std::map<std::string, Site> sites;
    std::deque<json> queue;
};

// The site of a file: the nearest folder above it that holds www/ or texts/,
// else the workspace folder that holds it, else the file's own folder.
std::string siteOf(const Server &s, const std::string &file);

std::string inSite(const Site &site, const std::string &file);
// A finding's file as a normal path.
std::string fileOf(const Site &site, const std::string &shown);

// Checks the site; its findings are then in byFile.
void analyzeSite(Server &s, Site &site);
// A template changed: the pages that read it are checked again.
void changed(Site &site, const std::string &file);
// A file appeared, went or was saved: everything is checked again, with the
// texts and the configuration read again when texts is set.
void reset(Site &site, bool texts);
Site &siteFor(Server &s, const std::string &root);

// Sends the document's diagnostics.
void publish(Server &s, const Document &doc);
// Checks the sites that changed and publishes their documents.
void checkDirty(Server &s);

} // namespace lsp
} // namespace zqcheck

#endif
