// SPDX-License-Identifier: MIT
// zqcheck --lsp: the findings of the command line's analysis as the author
// types, and what the site knows (texts, includes, variables, the commands)
// where the editor points.
//
// One thread: messages are read as they come; before a request is answered
// the input already waiting is read too, so that a cancellation behind it is
// seen, and the documents are checked again only when no message waits, so a
// burst of changes costs one analysis.
// The protocol's plumbing is in lsp_protocol, the sites and their findings
// in lsp_site, the requests in lsp_requests; the notifications and the loop
// are here.
#include "lsp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "lsp_requests.h"

namespace zqcheck {
namespace lsp {

namespace {

// --- the notifications ---

void opened(Server &s, const json &params) {
    std::string uri, t;
    if (!text(path(params, {"textDocument", "uri"}), uri) || !text(path(params, {"textDocument", "text"}), t)) return;
    Document doc;
    doc.uri = uri;
    doc.path = uriToPath(uri);
    doc.text = t;
    number(path(params, {"textDocument", "version"}), doc.version);
    doc.root = doc.path.empty() ? "" : siteOf(s, doc.path);
    s.documents[uri] = doc;
    if (doc.path.empty()) {
        publish(s, doc);
        return;
    }
    reset(siteFor(s, doc.root), false);
}

void edited(Server &s, const json &params) {
    std::string uri;
    if (!text(path(params, {"textDocument", "uri"}), uri)) return;
    auto it = s.documents.find(uri);
    const json *changes = member(params, "contentChanges");
    if (it == s.documents.end() || !changes || !changes->is_array()) return;
    Document &doc = it->second;
    for (const json &c : *changes) {
        std::string t;
        if (!text(member(c, "text"), t)) continue;
        const json *r = member(c, "range");
        if (!r) {
            doc.text = t;
            continue;
        }
        long long l1, c1, l2, c2;
        if (!number(path(*r, {"start", "line"}), l1) || !number(path(*r, {"start", "character"}), c1) ||
            !number(path(*r, {"end", "line"}), l2) || !number(path(*r, {"end", "character"}), c2))
            continue;
        size_t from = offsetOf(doc.text, l1, c1), to = offsetOf(doc.text, l2, c2);
        if (from == std::string::npos) from = doc.text.size();
        if (to == std::string::npos) to = doc.text.size();
        if (to < from) std::swap(from, to);
        doc.text.replace(from, to - from, t);
    }
    number(path(params, {"textDocument", "version"}), doc.version);
    if (!doc.path.empty()) changed(siteFor(s, doc.root), doc.path);
}

void saved(Server &s, const json &params) {
    const Document *doc = documentOf(s, params);
    if (doc && !doc->path.empty()) reset(siteFor(s, doc->root), true);
}

// Asks the client to tell of the files of a site that change outside the
// editor: templates, texts and configurations.
void registerWatchers(Server &s) {
    if (!s.watchFiles) return;
    json watchers = json::array();
    for (const char *glob : {"**/www/**", "**/texts/*.po", "**/etc/*.db", "**/config.sql"})
        watchers.push_back({{"globPattern", glob}});
    send(s.io, {{"jsonrpc", "2.0"},
                {"id", "zqcheck-watch"},
                {"method", "client/registerCapability"},
                {"params",
                 {{"registrations",
                   {{{"id", "zqcheck-watch"},
                     {"method", "workspace/didChangeWatchedFiles"},
                     {"registerOptions", {{"watchers", watchers}}}}}}}}});
}

// Files changed outside the editor. An open document's text still stands
// for its file; a template that changed is checked again where it is read,
// one that came or went, and texts and configurations, change the site.
void watched(Server &s, const json &params) {
    const json *changes = member(params, "changes");
    if (!changes || !changes->is_array()) return;
    for (const json &c : *changes) {
        std::string uri;
        long long type = 0;
        if (!text(member(c, "uri"), uri) || !number(member(c, "type"), type)) continue;
        std::string file = uriToPath(uri);
        if (file.empty()) continue;
        bool open = false;
        for (const auto &d : s.documents) open = open || d.second.path == file;
        for (auto &entry : s.sites) {
            Site &site = entry.second;
            if (file.compare(0, site.root.size() + 1, site.root + "/") != 0) continue;
            std::string name = inSite(site, file);
            bool data = name.compare(0, 6, "texts/") == 0 || name.compare(0, 4, "etc/") == 0 || name == "config.sql";
            if (data) reset(site, true);
            else if (type != 2) reset(site, false);
            else if (!open) changed(site, file);
        }
    }
}

void closed(Server &s, const json &params) {
    std::string uri;
    if (!text(path(params, {"textDocument", "uri"}), uri)) return;
    auto it = s.documents.find(uri);
    if (it == s.documents.end()) return;
    std::string root = it->second.root;
    s.documents.erase(it);
    send(s.io, {{"jsonrpc", "2.0"},
                {"method", "textDocument/publishDiagnostics"},
                {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
    if (!root.empty()) reset(siteFor(s, root), false);
}

// --- the loop ---

void respond(Server &s, const json &id, const Reply &r) {
    json m = {{"jsonrpc", "2.0"}, {"id", id}};
    if (r.error) m["error"] = {{"code", r.error}, {"message", r.message}};
    else m["result"] = r.result;
    send(s.io, m);
}

// Reads every message that has arrived into the queue; false at the end of
// input with nothing left.
bool readAvailable(Server &s, bool block) {
    for (;;) {
        std::string body, why;
        Take got = take(s.io, body, why);
        if (got == Take::Message) {
            bool deep = false;
            json m = json::parse(
                body,
                [&deep](int depth, json::parse_event_t, json &) {
                    if (depth > kMaxDepth) deep = true;
                    return !deep;
                },
                false);
            if (deep) {
                respond(s, nullptr, fail(kInvalidRequest, "the message nests deeper than " + std::to_string(kMaxDepth)));
            } else if (m.is_discarded()) {
                respond(s, nullptr, fail(kParseError, "the message is no JSON"));
            } else {
                s.queue.push_back(std::move(m));
                block = false;
            }
            continue;
        }
        if (got == Take::Bad) {
            respond(s, nullptr, fail(kParseError, "cannot read " + why));
            continue;
        }
        if (!block) {
            size_t before = s.io.buffer.size() + s.io.skip;
            if (!fill(s.io, false)) return !s.queue.empty();
            if (s.io.buffer.size() + s.io.skip == before) return true;
            continue;
        }
        if (!fill(s.io, true)) return !s.queue.empty();
    }
}

bool waiting(Server &s) {
    if (!s.queue.empty()) return true;
    readAvailable(s, false);
    return !s.queue.empty();
}

// A cancellation of id waiting in the queue, taken out.
bool cancelled(Server &s, const json &id) {
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        std::string method;
        const json *target = path(*it, {"params", "id"});
        if (text(member(*it, "method"), method) && method == "$/cancelRequest" && target && *target == id) {
            s.queue.erase(it);
            return true;
        }
    }
    return false;
}

// Handles one message; false once the client said exit.
bool handle(Server &s, const json &m, int &status) {
    std::string method;
    const json *id = member(m, "id");
    bool request = id != nullptr;
    if (!m.is_object() || (id && !id->is_string() && !id->is_number_integer() && !id->is_null())) {
        respond(s, nullptr, fail(kInvalidRequest, "a message is an object with a string or integer id"));
        return true;
    }
    if (!text(member(m, "method"), method)) {
        // A response to a request of ours (the registration), or nonsense.
        if (!member(m, "result") && !member(m, "error"))
            respond(s, id ? *id : json(nullptr), fail(kInvalidRequest, "a message without a method"));
        return true;
    }
    static const json none = json::object();
    const json *paramsAt = member(m, "params");
    const json &params = paramsAt ? *paramsAt : none;
    if (method == "exit") {
        status = s.shutdown ? 0 : 1;
        return false;
    }
    if (request && cancelled(s, *id)) {
        respond(s, *id, fail(kRequestCancelled, "cancelled"));
        return true;
    }
    if (!s.initialized && method != "initialize") {
        if (request) respond(s, *id, fail(kServerNotInitialized, "the server is not initialized"));
        return true;
    }
    if (s.shutdown && request) {
        respond(s, *id, fail(kInvalidRequest, "the server is shut down"));
        return true;
    }
    if (!request) {
        if (method == "initialized") registerWatchers(s);
        else if (method == "workspace/didChangeWatchedFiles") watched(s, params);
        else if (method == "textDocument/didOpen") opened(s, params);
        else if (method == "textDocument/didChange") edited(s, params);
        else if (method == "textDocument/didSave") saved(s, params);
        else if (method == "textDocument/didClose") closed(s, params);
        return true;
    }
    Reply r;
    if (method == "initialize") {
        r = s.initialized ? fail(kInvalidRequest, "the server is initialized already") : initialize(s, params);
    } else if (method == "shutdown") {
        s.shutdown = true;
        r = ok(nullptr);
    } else if (method == "textDocument/hover") {
        r = hover(s, params);
    } else if (method == "textDocument/definition") {
        r = definition(s, params);
    } else if (method == "textDocument/completion") {
        r = completion(s, params);
    } else if (method == "textDocument/codeAction") {
        r = codeActions(s, params);
    } else {
        r = fail(kMethodNotFound, "unknown method " + method);
    }
    respond(s, *id, r);
    return true;
}

} // namespace

} // namespace lsp

int runLanguageServer() {
    using namespace lsp;
    Server s;
    // A client that is gone shows as a failed write, not as a signal.
    signal(SIGPIPE, SIG_IGN);
    // The messages go to the descriptor standard output had; anything else
    // that writes to standard output lands on standard error.
    s.io.out = dup(1);
    if (s.io.out < 0 || dup2(2, 1) < 0) return 1;
    fcntl(s.io.out, F_SETFD, FD_CLOEXEC);
    char cwd[4096];
    std::string start = getcwd(cwd, sizeof cwd) ? cwd : "/";
    int status = 1;
    for (;;) {
        if (!waiting(s)) {
            checkDirty(s);
            if (!readAvailable(s, true)) break;
            if (s.queue.empty()) continue;
        }
        json m = std::move(s.queue.front());
        s.queue.pop_front();
        if (!handle(s, m, status)) break;
        if (s.queue.empty() && !waiting(s)) checkDirty(s);
    }
    if (s.io.ended) status = s.shutdown ? 0 : 1;
    if (chdir(start.c_str()) != 0) status = 1;
    return status;
}

} // namespace zqcheck
