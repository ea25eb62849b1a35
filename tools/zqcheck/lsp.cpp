// SPDX-License-Identifier: MIT
// zqcheck --lsp: the findings of the command line's analysis as the author
// types, and what the site knows (texts, includes, variables, the commands)
// where the editor points.
//
// One thread: messages are read as they come; before a request is answered
// the input already waiting is read too, so that a cancellation behind it is
// seen, and the documents are checked again only when no message waits, so a
// burst of changes costs one analysis.
#include "lsp.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analyzer.h"
#include "checks.h"
#include "findings.h"
#include "templates.h"

namespace zqcheck {

namespace {

using json = nlohmann::json;

// JSON-RPC's and the protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestCancelled = -32800;

constexpr size_t kMaxMessage = 64u << 20; // a larger message is skipped unread
constexpr size_t kMaxHeader = 8192;
constexpr int kMaxDepth = 64; // no message of the protocol nests deeper; copies and output recurse

// --- reading JSON without exceptions ---

const json *member(const json &j, const char *key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

const json *path(const json &j, std::initializer_list<const char *> keys) {
    const json *at = &j;
    for (const char *k : keys)
        if (!(at = member(*at, k))) return nullptr;
    return at;
}

bool text(const json *j, std::string &out) {
    if (!j || !j->is_string()) return false;
    out = j->get_ref<const std::string &>();
    return true;
}

bool number(const json *j, long long &out) {
    if (!j || !j->is_number_integer()) return false;
    out = j->get<long long>();
    return true;
}

std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// --- the transport: Content-Length framing on two descriptors ---

struct Transport {
    int in = 0;
    int out = 1;
    std::string buffer;
    size_t skip = 0; // bytes of an oversized body still to drop
    bool ended = false;
};

// Reads what there is; with block, waits for something. False at the end.
bool fill(Transport &t, bool block) {
    if (t.ended) return false;
    if (!block) {
        pollfd p{t.in, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return true;
    }
    char chunk[65536];
    ssize_t n = read(t.in, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        t.ended = true;
        return false;
    }
    size_t got = static_cast<size_t>(n), dropped = std::min(got, t.skip);
    t.skip -= dropped;
    t.buffer.append(chunk + dropped, got - dropped);
    return true;
}

enum class Take { None, Message, Bad };

// One message's body from the buffer; Bad for a header that is not one (it
// is dropped, so that the next message can still be read).
Take take(Transport &t, std::string &body, std::string &why) {
    if (t.skip) return Take::None;
    size_t end = t.buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (t.buffer.size() <= kMaxHeader) return Take::None;
        t.buffer.clear();
        why = "a header longer than " + std::to_string(kMaxHeader) + " bytes";
        return Take::Bad;
    }
    std::string header = t.buffer.substr(0, end);
    long long length = -1;
    for (size_t at = 0; at <= header.size();) {
        size_t eol = header.find("\r\n", at);
        if (eol == std::string::npos) eol = header.size();
        std::string line = header.substr(at, eol - at);
        at = eol + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "content-length") continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
            length = -2;
        } else {
            length = std::stoll(value);
        }
    }
    if (length < 0) {
        t.buffer.erase(0, end + 4);
        why = length == -1 ? "a message without a Content-Length" : "a Content-Length that is no number";
        return Take::Bad;
    }
    size_t size = static_cast<size_t>(length);
    if (size > kMaxMessage) {
        t.buffer.erase(0, end + 4);
        size_t dropped = std::min(size, t.buffer.size());
        t.buffer.erase(0, dropped);
        t.skip = size - dropped;
        why = "a message longer than " + std::to_string(kMaxMessage) + " bytes";
        return Take::Bad;
    }
    if (t.buffer.size() < end + 4 + size) return Take::None;
    body = t.buffer.substr(end + 4, size);
    t.buffer.erase(0, end + 4 + size);
    return Take::Message;
}

void send(Transport &t, const json &message) {
    std::string body = dump(message);
    std::string all = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t done = 0; done < all.size();) {
        ssize_t n = write(t.out, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the client is gone; its end of input ends the loop
        done += static_cast<size_t>(n);
    }
}

// --- positions: the protocol counts UTF-16 units, the checker bytes ---

size_t lineStart(const std::string &s, long long line) {
    size_t at = 0;
    for (long long l = 0; l < line; ++l) {
        at = s.find('\n', at);
        if (at == std::string::npos) return std::string::npos;
        ++at;
    }
    return at;
}

size_t lineEnd(const std::string &s, size_t start) {
    size_t end = s.find('\n', start);
    return end == std::string::npos ? s.size() : end;
}

// UTF-16 units of the bytes from..to.
long long units(const std::string &s, size_t from, size_t to) {
    long long n = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// The byte offset of a position, its character clamped to the line's end;
// npos for a line past the end.
size_t offsetOf(const std::string &s, long long line, long long character) {
    if (line < 0) return std::string::npos;
    size_t start = lineStart(s, line), end;
    if (start == std::string::npos) return start;
    end = lineEnd(s, start);
    size_t at = start;
    for (long long n = 0; at < end && n < character;) {
        unsigned char c = static_cast<unsigned char>(s[at]);
        n += c >= 0xF0 ? 2 : 1;
        ++at;
        while (at < end && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

// The start of the line that holds offset.
size_t startOfLine(const std::string &s, size_t offset) {
    if (offset == 0) return 0;
    size_t nl = s.rfind('\n', offset - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

json position(const std::string &s, size_t offset) {
    offset = std::min(offset, s.size());
    size_t start = startOfLine(s, offset);
    long long line = std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    return {{"line", line}, {"character", units(s, start, offset)}};
}

json range(const std::string &s, size_t from, size_t to) {
    return {{"start", position(s, from)}, {"end", position(s, to)}};
}

bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isKeyChar(char c) { return isWord(c) || c == ':' || c == '.' || c == '_'; }

// What a finding at offset covers: the command's word, the variable, the
// text field, or one character.
size_t extent(const std::string &s, size_t at) {
    size_t end = lineEnd(s, at), to = at;
    if (s.compare(at, 2, "<?") == 0) {
        to = at + 2;
        while (to < end && (s[to] == ' ' || s[to] == '\t')) ++to;
        while (to < end && isWord(s[to])) ++to;
    } else if (s.compare(at, 2, "{?") == 0) {
        size_t close = s.find("?}", at + 2);
        to = close != std::string::npos && close < end ? close + 2 : at + 2;
    } else if (s.compare(at, 5, "$var:") == 0) {
        to = at + 5;
        while (to < end && isWord(s[to])) ++to;
    } else if (s[at] == '$' || isWord(s[at])) {
        to = at + 1;
        while (to < end && isWord(s[to])) ++to;
    } else {
        to = at + 1;
        while (to < end && (static_cast<unsigned char>(s[to]) & 0xC0) == 0x80) ++to;
    }
    return std::min(std::max(to, at + 1), std::max(end, at));
}

// --- file names ---

std::string uriToPath(const std::string &uri) {
    if (uri.compare(0, 7, "file://") != 0) return "";
    std::string p;
    size_t at = 7;
    if (uri.compare(at, 9, "localhost") == 0) at += 9;
    for (; at < uri.size(); ++at) {
        if (uri[at] == '%' && at + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[at + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[at + 2]))) {
            p += static_cast<char>(std::stoi(uri.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else if (uri[at] == '?' || uri[at] == '#') {
            break;
        } else {
            p += uri[at];
        }
    }
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) return "";
    return normalPath(p);
}

std::string pathToUri(const std::string &p) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : p) {
        if (isWord(static_cast<char>(c)) || std::strchr("/-._~", c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

bool isDir(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string parentOf(const std::string &p) {
    size_t slash = p.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
}

// --- the language reference, for hover and completion ---

struct Command {
    const char *word;    // as typed after "<?"
    const char *form;    // its forms
    const char *snippet; // what completion inserts after "<?"
    const char *about;
};

const Command kCommands[] = {
    {"echo", "<?echo VALUE?>", "echo ${1:VALUE}",
     "Outputs VALUE; the values inserted into it (variables, array entries, numbered variables) are escaped for "
     "HTML. Literal text of the argument is never escaped."},
    {"print", "<?print VALUE?>", "print ${1:VALUE}", "Outputs VALUE without any escaping."},
    {"printjs", "<?printjs VALUE?>", "printjs ${1:VALUE}",
     "Outputs VALUE; the values inserted into it are escaped for a JavaScript string in double or single quotes."},
    {"include", "<?include PATH?>", "include \"${1:www/inc/file.html}\"",
     "Reads the template file PATH (relative to the site) at this point, as if its text and commands stood here. "
     "Includes nest up to 19 deep below the page."},
    {"base64", "<?base64 PATH?>", "base64 '${1:PATH}'",
     "Writes the contents of the file PATH, Base64-encoded without line breaks, always straight to the page."},
    {"query", "<?query NAME?>\n<?query NAME BODY?>", "query '${1:NAME}' `${2:\\$1}`",
     "Asks the host for the query NAME and outputs BODY once, for the first row: $1 to $9 and $a to $z insert its "
     "fields, $0 the row number; inserted values are escaped for HTML. Without BODY it prints field 1."},
    {"querytext", "<?querytext NAME?>\n<?querytext NAME BODY?>", "querytext '${1:NAME}' `${2:\\$1}`",
     "As query, for the first row, without escaping."},
    {"queryjs", "<?queryjs NAME?>\n<?queryjs NAME BODY?>", "queryjs '${1:NAME}' `${2:\\$1}`",
     "As query, for the first row, escaped for JavaScript."},
    {"multiquery", "<?multiquery NAME?>\n<?multiquery NAME BODY?>", "multiquery '${1:NAME}' `${2:\\$1}`",
     "Outputs BODY once per row of the query NAME ($0 the row number, $1 to $9 and $a to $z its fields), "
     "escaped for HTML."},
    {"multiquerytext", "<?multiquerytext NAME?>\n<?multiquerytext NAME BODY?>",
     "multiquerytext '${1:NAME}' `${2:\\$1}`", "As multiquery, once per row, without escaping."},
    {"multiqueryjs", "<?multiqueryjs NAME?>\n<?multiqueryjs NAME BODY?>", "multiqueryjs '${1:NAME}' `${2:\\$1}`",
     "As multiquery, once per row, escaped for JavaScript."},
    {"multiquerycount", "<?multiquerycount NAME?>", "multiquerycount '${1:NAME}'",
     "Prints the number of rows of the query NAME; -1 when the host fails it."},
    {"repeat", "<?repeat [ FROM TO ] BODY?>", "repeat [ ${1:1} ${2:3} ] `${3:\\$0}`",
     "Outputs BODY once for each whole number from FROM to TO; $0 is the current number. '[' before FROM "
     "includes it and ']' excludes it; ']' after TO includes it and '[' excludes it."},
    {"if", "<?if OP LEFT RIGHT?>\n<?if OP LEFT RIGHT THEN?>\n<?if OP LEFT RIGHT THEN ELSE?>",
     "if ${1|eq,neq,gt,gte,lt,lte,and,or|} ${2:LEFT} ${3:RIGHT} ${4:THEN} ${5:ELSE}",
     "Compares LEFT with RIGHT (OP: eq, neq, gt, gte, lt, lte, and, or; the word if may be left out). Without "
     "THEN it prints 1 or 0; with THEN it outputs THEN when the comparison holds, else ELSE or nothing."},
    {"calc", "<?calc OP LEFT RIGHT?>", "calc ${1|+,-,*,/|} ${2:LEFT} ${3:RIGHT}",
     "Prints LEFT + RIGHT, LEFT - RIGHT, LEFT * RIGHT or LEFT / RIGHT for OP +, -, *, /."},
    {"error", "<?error found ?>\n<?error message?>\n<?error message BODY?>", "error ${1|found,message|} ",
     "error found prints 1 when the host reports an error of the last action, else 0. error message outputs BODY "
     "with the message as $1, or without BODY the message itself, not escaped."},
    {"setvariable", "<?setvariable var:NAME VALUE?>\n<?setvariable var:NAME[INDEX] VALUE?>",
     "setvariable var:${1:name} ${2:VALUE}",
     "Sets the template variable NAME (or an entry of the array NAME) to VALUE, expanded without escaping. "
     "Prints nothing."},
    {"setvariableonce", "<?setvariableonce var:NAME VALUE?>\n<?setvariableonce var:NAME[INDEX] VALUE?>",
     "setvariableonce var:${1:name} ${2:VALUE}", "As setvariable, but only when the variable has no value yet."},
};

const Command *command(const std::string &word) {
    static const char *const comparisons[] = {"eq", "neq", "gt", "gte", "lt", "lte", "and", "or"};
    for (const char *c : comparisons)
        if (word == c) return command("if");
    for (const Command &c : kCommands)
        if (word == c.word) return &c;
    return nullptr;
}

// --- sites and documents ---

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
    std::map<std::string, Field> fields;
    std::string fieldsFile; // "" without a declaration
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
    std::vector<std::string> folders; // workspace folders
    std::map<std::string, Document> documents;
    std::map<std::string, Site> sites;
    std::deque<json> queue;
};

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

// The texts of a site as zqcheck --site reads them: its compiled
// etc/htmltext_XX.db, else (a source site) its texts/XX.po; the fallback
// etc/htmltext.db.
void loadSite(Site &site) {
    site.languages.clear();
    site.fields.clear();
    site.fieldsFile.clear();
    site.hasFallback = false;
    site.problems.clear();
    std::string error;
    auto scan = [&](const std::string &dir, const std::string &prefix, const std::string &suffix) {
        std::vector<std::string> names;
        if (DIR *d = opendir((site.root + "/" + dir).c_str())) {
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() == prefix.size() + 2 + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
                    n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                    std::islower(static_cast<unsigned char>(n[prefix.size()])) &&
                    std::islower(static_cast<unsigned char>(n[prefix.size() + 1])))
                    names.push_back(n);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) {
            TextDb db;
            db.language = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
            std::string file = site.root + "/" + dir + "/" + n;
            if (loadTexts(file, file, db, error)) site.languages.push_back(std::move(db));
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
        site.problems.push_back(site.root + " has no texts (etc/htmltext_XX.db, etc/htmltext.db or texts/XX.po): " +
                                "the text keys are not checked");
    bool fields = true;
    if (isFile(site.root + "/etc/config.db")) {
        site.fieldsFile = site.root + "/etc/config.db";
        fields = loadFields(site.fieldsFile, site.fields, error);
    } else if (isFile(site.root + "/config.sql")) {
        site.fieldsFile = site.root + "/config.sql";
        fields = loadFieldsFromScript(site.fieldsFile, site.fields, error);
    }
    if (!fields) site.problems.push_back(error);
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

std::string inSite(const Site &site, const std::string &file) {
    if (file.compare(0, site.root.size() + 1, site.root + "/") == 0) return file.substr(site.root.size() + 1);
    return file;
}

std::string fileOf(const Site &site, const std::string &shown) {
    return normalPath(shown.empty() || shown[0] == '/' ? shown : site.root + "/" + shown);
}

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
}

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
    checkVariables(site.facts, site.fields, findings);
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

const int kSeverity[] = {1, 2, 3}; // Error, Warning, Note as the protocol's Error, Warning, Information

// The place of a finding in a document's text (or the file's, when it is not open).
size_t placeOffset(const std::string &text, const Place &at) {
    if (at.line <= 0) return 0;
    size_t start = lineStart(text, at.line - 1);
    if (start == std::string::npos) return text.size();
    return std::min(start + static_cast<size_t>(std::max(at.column, 1) - 1), lineEnd(text, start));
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

// --- what the cursor is on ---

struct Spot {
    enum Kind { Nothing, TextKey, Variable, Keyword, Include } kind = Nothing;
    std::string word; // the key, the variable ("x", or "x[" for an array), the command word or the path
    size_t from = 0, to = 0;
};

Spot spotAt(const std::string &text, size_t at) {
    size_t start = startOfLine(text, at);
    size_t end = lineEnd(text, start);
    std::string line = text.substr(start, end - start);
    size_t col = at - start;
    for (const zqsite::TextUse &u : zqsite::textFields(line)) {
        size_t from = static_cast<size_t>(u.column - 1), to = from + u.key.size() + 4;
        if (col >= from && col < to) return {Spot::TextKey, u.key, start + from, start + to};
    }
    // "$var:NAME", and the "var:NAME" a setvariable names
    for (size_t v = line.find("var:"); v != std::string::npos; v = line.find("var:", v + 1)) {
        size_t from = v, to = v + 4;
        if (v > 0 && line[v - 1] == '$') {
            from = v - 1;
        } else {
            size_t w = v;
            while (w > 0 && (line[w - 1] == ' ' || line[w - 1] == '\t')) --w;
            size_t k = w;
            while (k > 0 && isWord(line[k - 1])) --k;
            std::string word = line.substr(k, w - k);
            if (w == v || (word != "setvariable" && word != "setvariableonce")) continue;
        }
        while (to < line.size() && isWord(line[to])) ++to;
        if (col < from || col > to || to == v + 4) continue;
        std::string name = line.substr(v + 4, to - v - 4);
        if (to < line.size() && line[to] == '[') name += "[";
        return {Spot::Variable, name, start + from, start + to};
    }
    // A command word: the word under the cursor, after "<?" or after the
    // "if" or "error" that follows one.
    size_t from = col, to = col;
    while (from > 0 && isWord(line[from - 1])) --from;
    while (to < line.size() && isWord(line[to])) ++to;
    auto before = [&line](size_t p) {
        while (p > 0 && (line[p - 1] == ' ' || line[p - 1] == '\t')) --p;
        return p;
    };
    if (from < to) {
        std::string word = line.substr(from, to - from);
        size_t b = before(from);
        if (b >= 2 && line.compare(b - 2, 2, "<?") == 0 && command(word))
            return {Spot::Keyword, word, start + from, start + to};
        size_t pe = b;
        while (pe > 0 && isWord(line[pe - 1])) --pe;
        std::string prev = line.substr(pe, b - pe);
        size_t bb = before(pe);
        if ((prev == "if" || prev == "error" || prev == "calc") && bb >= 2 && line.compare(bb - 2, 2, "<?") == 0)
            return {Spot::Keyword, prev, start + from, start + to};
    }
    // An include's literal path.
    for (size_t c = line.rfind("<?", col); c != std::string::npos; c = c ? line.rfind("<?", c - 1) : std::string::npos) {
        size_t p = c + 2;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (line.compare(p, 7, "include") != 0 || p + 7 >= line.size() || !std::strchr(" \t", line[p + 7])) {
            if (c == 0) break;
            continue;
        }
        p += 7;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        char quote = p < line.size() && std::strchr("\"'`", line[p]) ? line[p] : 0;
        size_t q = quote ? p + 1 : p, e = q;
        while (e < line.size() && (quote ? line[e] != quote : !std::strchr(" \t", line[e])) &&
               line.compare(e, 2, "?>") != 0)
            ++e;
        if (col >= p && col <= e && e > q) return {Spot::Include, line.substr(q, e - q), start + q, start + e};
        break;
    }
    return Spot();
}

// --- the requests ---

struct Reply {
    json result;
    int error = 0;
    std::string message;
};

Reply fail(int code, const std::string &message) { return {nullptr, code, message}; }
Reply ok(json result) { return {std::move(result), 0, ""}; }

const Document *documentOf(const Server &s, const json &params) {
    std::string uri;
    if (!text(path(params, {"textDocument", "uri"}), uri)) return nullptr;
    auto it = s.documents.find(uri);
    return it == s.documents.end() ? nullptr : &it->second;
}

// The offset a request points at; npos past the end.
bool pointedAt(const Server &s, const json &params, const Document *&doc, size_t &at, Reply &bad) {
    doc = documentOf(s, params);
    long long line, character;
    if (!number(path(params, {"position", "line"}), line) ||
        !number(path(params, {"position", "character"}), character)) {
        bad = fail(kInvalidParams, "a position needs a line and a character");
        return false;
    }
    at = doc ? offsetOf(doc->text, line, character) : std::string::npos;
    return true;
}

Site *fresh(Server &s, const Document &doc) {
    auto it = s.sites.find(doc.root);
    if (it == s.sites.end()) return nullptr;
    if (it->second.dirty) {
        analyzeSite(s, it->second);
        for (const auto &d : s.documents)
            if (d.second.root == doc.root) publish(s, d.second);
    }
    return &it->second;
}

json markdown(const std::string &value, const std::string &text, const Spot &spot) {
    return {{"contents", {{"kind", "markdown"}, {"value", value}}}, {"range", range(text, spot.from, spot.to)}};
}

// A text for a table cell: one line, its pipes escaped.
std::string cell(const std::string &t) {
    std::string out;
    for (char c : t) {
        if (c == '\n') out += "\\n";
        else if (c == '|') out += "\\|";
        else if (c != '\r') out += c;
    }
    return out.empty() ? " " : out;
}

std::string place(const Site &site, const Place &at) {
    return inSite(site, fileOf(site, at.file)) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

Reply hover(Server &s, const json &params) {
    const Document *doc;
    size_t at;
    Reply bad;
    if (!pointedAt(s, params, doc, at, bad)) return bad;
    if (!doc || at == std::string::npos) return ok(nullptr);
    Spot spot = spotAt(doc->text, at);
    if (spot.kind == Spot::Keyword) {
        const Command *c = command(spot.word);
        return ok(markdown("```\n" + std::string(c->form) + "\n```\n" + c->about, doc->text, spot));
    }
    if (spot.kind != Spot::TextKey && spot.kind != Spot::Variable) return ok(nullptr);
    Site *site = fresh(s, *doc);
    if (!site) return ok(nullptr);
    std::string value;
    if (spot.kind == Spot::TextKey) {
        std::string rows;
        std::vector<std::string> lacking;
        for (const TextDb &db : site->languages) {
            auto e = db.keys.find(spot.word);
            if (e == db.keys.end()) lacking.push_back(db.language);
            else rows += "| " + db.language + " | " + cell(e->second.text) + " |\n";
        }
        if (site->hasFallback) {
            auto e = site->fallback.keys.find(spot.word);
            if (e != site->fallback.keys.end()) rows += "| fallback | " + cell(e->second.text) + " |\n";
        }
        value = "`{?" + spot.word + "?}`\n";
        if (!rows.empty()) value += "\n| language | text |\n|---|---|\n" + rows;
        if (!lacking.empty()) {
            value += "\nMissing from:";
            for (const std::string &l : lacking) value += " " + l;
            value += "\n";
        }
        if (site->languages.empty()) value += "\nThe site has no texts.\n";
        return ok(markdown(value, doc->text, spot));
    }
    std::string shown = shownName(spot.word, ReadKind::Value);
    value = "`" + shown + "`\n\n";
    std::vector<std::string> sets;
    for (const VarSet &v : site->facts.sets)
        if (v.name == spot.word) sets.push_back(place(*site, v.at));
    std::sort(sets.begin(), sets.end());
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
    bool request = site->fields.count(spot.word) != 0;
    if (spot.word == "lang") value += "Set by the host from the request: the language of the page.\n";
    if (request) {
        value += "A request field declared in " + inSite(*site, site->fieldsFile) +
                 (site->fields[spot.word].range ? ", with an index range" : "") +
                 ": the request sets it, and it hides a template variable of the same name.\n";
    }
    if (!sets.empty()) {
        value += std::string(request ? "\n" : "") + "Set by the templates at:\n";
        for (size_t i = 0; i < sets.size() && i < 20; ++i) value += "- " + sets[i] + "\n";
        if (sets.size() > 20) value += "- and " + std::to_string(sets.size() - 20) + " more\n";
    }
    if (sets.empty() && !request && spot.word != "lang")
        value += "Set by no template and no declared request field.\n";
    return ok(markdown(value, doc->text, spot));
}

json location(const std::string &file, long long line) {
    json at = {{"line", line}, {"character", 0}};
    return {{"uri", pathToUri(file)}, {"range", {{"start", at}, {"end", at}}}};
}

Reply definition(Server &s, const json &params) {
    const Document *doc;
    size_t at;
    Reply bad;
    if (!pointedAt(s, params, doc, at, bad)) return bad;
    if (!doc || at == std::string::npos) return ok(nullptr);
    Spot spot = spotAt(doc->text, at);
    if (spot.kind == Spot::Include) {
        if (spot.word.find('$') != std::string::npos) return ok(nullptr);
        std::string file = normalPath(spot.word[0] == '/' ? spot.word : doc->root + "/" + spot.word);
        if (!isFile(file) && !s.documents.count(pathToUri(file))) return ok(nullptr);
        return ok(location(file, 0));
    }
    if (spot.kind != Spot::TextKey && spot.kind != Spot::Variable) return ok(nullptr);
    Site *site = fresh(s, *doc);
    if (!site) return ok(nullptr);
    json list = json::array();
    if (spot.kind == Spot::TextKey) {
        for (const TextDb &db : site->languages) {
            auto e = db.keys.find(spot.word);
            if (e != db.keys.end() && e->second.line > 0)
                list.push_back(location(db.file, static_cast<long long>(e->second.line) - 1));
        }
    } else {
        std::set<std::pair<std::string, int>> seen;
        for (const VarSet &v : site->facts.sets) {
            if (v.name != spot.word || !seen.insert({fileOf(*site, v.at.file), v.at.line}).second) continue;
            json loc = location(fileOf(*site, v.at.file), v.at.line - 1);
            list.push_back(loc);
        }
    }
    if (list.empty()) return ok(nullptr);
    return ok(list);
}

Reply completion(Server &s, const json &params) {
    const Document *doc;
    size_t at;
    Reply bad;
    if (!pointedAt(s, params, doc, at, bad)) return bad;
    json items = json::array();
    if (!doc || at == std::string::npos) return ok(items);
    const std::string &t = doc->text;
    size_t start = startOfLine(t, at);
    size_t from = at;
    while (from > start && isKeyChar(t[from - 1])) --from;
    auto edit = [&](size_t wordFrom, const std::string &newText) {
        return json{{"range", range(t, wordFrom, at)}, {"newText", newText}};
    };
    // after "$var:"
    size_t w = at;
    while (w > start && isWord(t[w - 1])) --w;
    if (w >= start + 5 && t.compare(w - 5, 5, "$var:") == 0) {
        Site *site = fresh(s, *doc);
        std::set<std::string> names = {"lang"};
        if (site) {
            for (const VarSet &v : site->facts.sets) names.insert(v.name);
            for (const auto &f : site->fields) names.insert(f.first);
        }
        for (const std::string &n : names) {
            bool array = !n.empty() && n.back() == '[';
            std::string name = array ? n.substr(0, n.size() - 1) : n;
            if (name.empty()) continue;
            std::string detail = site && site->fields.count(n) ? "request field" : n == "lang" ? "set by the host"
                                                                                             : "template variable";
            items.push_back({{"label", name + (array ? "[]" : "")},
                             {"kind", 6},
                             {"detail", detail + (array ? ", array" : "")},
                             {"filterText", name},
                             {"textEdit", edit(w, name)}});
        }
        return ok(items);
    }
    // inside "{?"
    if (from >= start + 2 && t.compare(from - 2, 2, "{?") == 0) {
        Site *site = fresh(s, *doc);
        std::map<std::string, std::string> keys; // key and its English (or first language's) text
        if (site) {
            for (const TextDb &db : site->languages)
                for (const auto &k : db.keys)
                    if (!keys.count(k.first) || db.language == "en") keys[k.first] = k.second.text;
            if (site->hasFallback)
                for (const auto &k : site->fallback.keys) keys.emplace(k.first, k.second.text);
        }
        bool closed = t.compare(at, 2, "?}") == 0;
        for (const auto &k : keys)
            items.push_back({{"label", k.first},
                             {"kind", 21},
                             {"detail", k.second},
                             {"textEdit", edit(from, k.first + (closed ? "" : "?}"))}});
        return ok(items);
    }
    // after "<?"
    size_t b = w;
    while (b > start && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
    if (b >= start + 2 && t.compare(b - 2, 2, "<?") == 0) {
        for (const Command &c : kCommands) {
            std::string form = c.form;
            items.push_back({{"label", c.word},
                             {"kind", 14},
                             {"detail", form.substr(0, form.find('\n'))},
                             {"documentation", {{"kind", "markdown"}, {"value", "```\n" + form + "\n```\n" + c.about}}},
                             {"insertTextFormat", 2},
                             {"textEdit", edit(w, c.snippet)}});
        }
    }
    return ok(items);
}

// A did-you-mean of a finding, as an edit of the word it names.
Reply codeActions(Server &s, const json &params) {
    json actions = json::array();
    const Document *doc = documentOf(s, params);
    const json *diagnostics = path(params, {"context", "diagnostics"});
    if (!doc || !diagnostics || !diagnostics->is_array()) return ok(actions);
    for (const json &d : *diagnostics) {
        std::string message, source;
        long long line, character;
        if (!text(member(d, "message"), message) || !number(path(d, {"range", "start", "line"}), line) ||
            !number(path(d, {"range", "start", "character"}), character))
            continue;
        if (text(member(d, "source"), source) && source != "zqcheck") continue;
        size_t mean = message.find("did you mean '");
        size_t q1 = message.find('\'');
        if (mean == std::string::npos || q1 == std::string::npos || q1 >= mean) continue;
        size_t q2 = message.find('\'', q1 + 1);
        size_t m1 = mean + 14, m2 = message.find('\'', m1);
        if (q2 == std::string::npos || m2 == std::string::npos) continue;
        std::string wrong = message.substr(q1 + 1, q2 - q1 - 1), right = message.substr(m1, m2 - m1);
        size_t from = offsetOf(doc->text, line, character);
        if (from == std::string::npos) continue;
        size_t found = doc->text.find(wrong, from);
        if (found == std::string::npos || found > lineEnd(doc->text, from)) continue;
        json edit = {{"range", range(doc->text, found, found + wrong.size())}, {"newText", right}};
        actions.push_back({{"title", "Change to '" + right + "'"},
                           {"kind", "quickfix"},
                           {"diagnostics", json::array({d})},
                           {"isPreferred", true},
                           {"edit", {{"changes", {{doc->uri, json::array({edit})}}}}}});
    }
    return ok(actions);
}

Reply initialize(Server &s, const json &params) {
    s.initialized = true;
    std::string uri;
    if (const json *folders = member(params, "workspaceFolders"); folders && folders->is_array()) {
        for (const json &f : *folders)
            if (text(member(f, "uri"), uri) && !uriToPath(uri).empty()) s.folders.push_back(uriToPath(uri));
    }
    std::string rootPath;
    if (s.folders.empty() && text(member(params, "rootUri"), uri) && !uriToPath(uri).empty())
        s.folders.push_back(uriToPath(uri));
    else if (s.folders.empty() && text(member(params, "rootPath"), rootPath) && !rootPath.empty() &&
             rootPath[0] == '/')
        s.folders.push_back(normalPath(rootPath));
    json capabilities = {
        {"positionEncoding", "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"completionProvider", {{"triggerCharacters", {"?", ":"}}}},
        {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
    };
    return ok({{"capabilities", capabilities}, {"serverInfo", {{"name", "zqcheck"}}}});
}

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
        // A response to a request of ours (there are none), or nonsense.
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
        if (method == "textDocument/didOpen") opened(s, params);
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

int runLanguageServer() {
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
