// SPDX-License-Identifier: MIT
#include "serve.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "access.h"
#include "paths.h"
#include "zqinterpreter.h"

namespace zqhost {

namespace {

void writeAll(int fd, const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

const char *reason(int status) {
    switch (status) {
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
    }
}

} // namespace

// Every answer: no type guessing, no framing by other sites, no caching of
// pages that show the device's settings, no addresses leaked to other sites,
// no script, style or form target but the host's own, and nothing of it
// for other sites to embed.
const char kSecurityHeaders[] = "X-Content-Type-Options: nosniff\n"
                                "X-Frame-Options: DENY\n"
                                "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; "
                                "form-action 'self'; base-uri 'none'\n"
                                "Cross-Origin-Resource-Policy: same-origin\n"
                                "Cache-Control: no-store\n"
                                "Referrer-Policy: same-origin\n";

namespace {

const char *const kCommonHeaders = kSecurityHeaders;

// An answer without a page; extra holds further header lines.
void answer(Site &site, int out, int status, const std::string &why, const std::string &extra = "",
            const std::string &text = "") {
    if (!why.empty()) site.log(std::to_string(status) + " " + reason(status) + ": " + why);
    writeAll(out, statusAnswer(status, extra) + text);
}

std::string setting(const GetEnv &env, const char *name, const char *fallback) {
    const char *v = env(name);
    return v && *v ? v : fallback;
}

bool validLanguage(const std::string &lang) {
    return lang.size() == 2 && islower(static_cast<unsigned char>(lang[0])) &&
           islower(static_cast<unsigned char>(lang[1]));
}

bool endsWith(const std::string &s, const char *suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

const char *contentType(const std::string &file) {
    if (endsWith(file, ".js")) return "text/javascript; charset=utf-8";
    if (endsWith(file, ".css")) return "text/css; charset=utf-8";
    return "text/html; charset=utf-8";
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// scheme://host[:port] in lower case, without the scheme's default port.
std::string normalOrigin(const std::string &scheme, std::string authority) {
    authority = lower(authority);
    const char *port = scheme == "https" ? ":443" : ":80";
    if (endsWith(authority, port)) authority.resize(authority.size() - strlen(port));
    return scheme + "://" + authority;
}

// The host the request was made to, as the client named it (Host header),
// or SERVER_NAME and SERVER_PORT without one.
std::string requestHost(const GetEnv &env) {
    std::string host = setting(env, "HTTP_HOST", "");
    if (!host.empty()) return host;
    host = setting(env, "SERVER_NAME", "");
    std::string port = setting(env, "SERVER_PORT", "");
    if (!host.empty() && !port.empty()) host += ":" + port;
    return host;
}

// Whether a POST comes from a page of this host: its Origin header (or,
// from browsers that send none, its Referer) must name the scheme and host
// the request was made to, as the client named the host (Host header), or
// SERVER_NAME and SERVER_PORT without one.
bool sameOrigin(const GetEnv &env) {
    const char *https = env("HTTPS");
    const char *given = env("REQUEST_SCHEME");
    bool secure = (https && !strcasecmp(https, "on")) || (given && !strcasecmp(given, "https"));
    std::string scheme = secure ? "https" : "http";
    std::string host = requestHost(env);
    if (host.empty()) return false;
    std::string source = setting(env, "HTTP_ORIGIN", "");
    if (source.empty()) {
        source = setting(env, "HTTP_REFERER", "");
        size_t sep = source.find("://");
        if (sep == std::string::npos) return false;
        size_t end = source.find_first_of("/?#", sep + 3);
        if (end != std::string::npos) source.resize(end);
    }
    size_t sep = source.find("://");
    if (sep == std::string::npos) return false;
    std::string theirScheme = lower(source.substr(0, sep));
    if (theirScheme != scheme) return false;
    return normalOrigin(theirScheme, source.substr(sep + 3)) == normalOrigin(scheme, host);
}

// A path for a URL: its slashes kept, every byte but the unreserved ones
// percent-encoded.
std::string percentEncode(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (isalnum(u) || strchr("-._~/", c)) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// The Location of the page itself, relative to the request's URL: the last
// path segment (percent-encoded) and the language the request asked for.
std::string selfLocation(const std::string &pathInfo, const std::string &lang) {
    std::string out = percentEncode(pathInfo.substr(pathInfo.rfind('/') + 1));
    if (!lang.empty()) out += "?lang=" + lang;
    return out;
}

bool secureRequest(const GetEnv &env) {
    const char *https = env("HTTPS");
    const char *given = env("REQUEST_SCHEME");
    return (https && !strcasecmp(https, "on")) || (given && !strcasecmp(given, "https"));
}

// The session cookie's name: over HTTPS one the browser keeps for this
// host and secure pages only.
const char *cookieName(bool secure) { return secure ? "__Host-zqsession" : "zqsession"; }

// The values of the session cookie in a Cookie header, at most four.
std::vector<std::string> sessionCookies(const GetEnv &env, bool secure) {
    std::vector<std::string> found;
    std::string header = setting(env, "HTTP_COOKIE", ""), name = cookieName(secure);
    size_t start = 0;
    while (start < header.size() && found.size() < 4) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string item = header.substr(start, end - start);
        start = end + 1;
        size_t a = item.find_first_not_of(' ');
        if (a == std::string::npos) continue;
        item = item.substr(a);
        if (item.compare(0, name.size() + 1, name + "=") == 0) found.push_back(item.substr(name.size() + 1));
    }
    return found;
}

// The page the browser asked for, as a path of this site.
std::string askedPath(const GetEnv &env, const std::string &pathInfo) {
    std::string uri = setting(env, "REQUEST_URI", "");
    if (uri.empty()) {
        uri = setting(env, "SCRIPT_NAME", "") + pathInfo;
        std::string query = setting(env, "QUERY_STRING", "");
        if (!query.empty()) uri += "?" + query;
    }
    return uri;
}

// A page at the template root, relative to the requested one.
std::string rootRelative(const std::string &pathInfo, const std::string &page) {
    std::string up;
    for (size_t i = 1; i < pathInfo.size(); ++i)
        if (pathInfo[i] == '/') up += "../";
    return up + page;
}

// Request fields the host sets itself: a request cannot bring them.
bool hostVariable(const std::string &name) {
    return name == "csrf" || name == "next" || name == "loginerror" || name == "passworderror" ||
           name == "passwordchanged";
}

bool below(const std::string &dir, const std::string &file) {
    return !dir.empty() && file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 &&
           file[dir.size()] == '/';
}

// Ends the request's read transaction on every way out.
struct ReadTransaction {
    ConfigDb &db;
    explicit ReadTransaction(ConfigDb &d) : db(d) { db.beginRequest(); }
    ~ReadTransaction() { db.endRequest(); }
    void end() { db.endRequest(); }
    void begin() { db.beginRequest(); }
};

} // namespace

Settings readSettings(const GetEnv &env) {
    Settings s;
    s.site = setting(env, "ZQCGI_SITE", "/");
    s.templates = setting(env, "ZQCGI_TEMPLATES", "www");
    s.config = setting(env, "ZQCGI_CONFIG", "etc/config.db");
    s.defaultLang = setting(env, "ZQCGI_LANG", "");
    s.fragments = setting(env, "ZQCGI_FRAGMENTS", "inc");
    s.hostnames = splitList(setting(env, "ZQCGI_HOSTNAMES", "localhost"));
    s.loginPage = setting(env, "ZQCGI_LOGIN_PAGE", "login.html");
    s.passwordPage = setting(env, "ZQCGI_PASSWORD_PAGE", "password.html");
    auto seconds = [&env](const char *name, long long fallback) {
        std::string text = setting(env, name, "");
        bool ok = !text.empty() && text.size() <= 9;
        for (char c : text) ok = ok && c >= '0' && c <= '9';
        long long n = ok ? atoll(text.c_str()) : 0;
        return n > 0 ? n : fallback;
    };
    s.sessionIdle = seconds("ZQCGI_SESSION_IDLE", 900);
    s.sessionMax = seconds("ZQCGI_SESSION_MAX", 28800);
    return s;
}

void answerStatus(Site &site, int out, int status, const std::string &why) { answer(site, out, status, why); }

std::string statusAnswer(int status, const std::string &extra) {
    std::string head = "Status: " + std::to_string(status) + " " + reason(status) + "\n";
    if (status == 405) head += "Allow: GET, HEAD, POST\n";
    head += extra + kCommonHeaders + "Content-Type: text/plain; charset=utf-8\n\n";
    return head + std::to_string(status) + " " + reason(status) + "\n";
}

std::string statusLine(int status) { return std::to_string(status) + " " + reason(status); }

void Site::refreshDatabase() {
    if (db.isOpen() && !db.fileChanged()) return;
    db.close();
    if (access(settings.config.c_str(), F_OK) != 0) {
        log("no configuration database at " + settings.config + "; every query fails");
        return;
    }
    std::string error;
    if (!db.open(settings.config, error)) log(error);
}

// The text database the library loads for a language ("" the default),
// where the linked build of the library looks.
static std::string textDatabase(const Settings &s, const std::string &lang) {
    std::string root = s.textRoot == "." ? "" : s.textRoot;
    std::string path = lang.empty() ? "/var/htmltext.db" : "/etc/htmltext_" + lang + ".db";
    return s.textRoot == "." ? path.substr(1) : root + path;
}

// Whether the site has texts for a language.
static bool siteHasLanguage(const Settings &s, const std::string &lang) {
    return access(textDatabase(s, lang).c_str(), R_OK) == 0;
}

void serveRequest(Site &site, const Exchange &io) {
    // A name other than the device's own is a page of another site that
    // was pointed at the device's address (DNS rebinding).
    if (!hostAllowed(requestHost(io.env), site.settings.hostnames))
        return answer(site, io.out, 421, "the request names another host (not in ZQCGI_HOSTNAMES)");
    Limits limits;
    Request req;
    std::string why;
    int status = readRequest(io.env, io.body, limits, req, why);
    if (status != 200) return answer(site, io.out, status, why);
    bool post = req.method == "POST";
    if (post && !sameOrigin(io.env))
        return answer(site, io.out, 403, "POST from another site (Origin or Referer names another host)");

    const std::string *langField = findField(req.fields, "lang");
    std::string lang = langField && !langField->empty() ? *langField : site.settings.defaultLang;
    if (!lang.empty() && !validLanguage(lang)) return answer(site, io.out, 400, "lang is not a two-letter code");
    // A language without texts is the default one: the site's checks are
    // written for the languages it has.
    bool langAccepted = !lang.empty() && siteHasLanguage(site.settings, lang);
    if (!langAccepted)
        lang = !site.settings.defaultLang.empty() && siteHasLanguage(site.settings, site.settings.defaultLang)
                   ? site.settings.defaultLang
                   : "";
    // Without its text database every text field of the page is empty.
    if (!siteHasLanguage(site.settings, lang)) {
        std::string path = textDatabase(site.settings, lang);
        if (path[0] != '/') path = site.settings.site + (site.settings.site == "/" ? "" : "/") + path;
        site.log("text database " + path + " not found: the page's texts are empty");
    }

    std::string file;
    switch (resolveRequestPath(site.paths, req.pathInfo, file, why)) {
    case PathCheck::Ok: break;
    case PathCheck::NotFound: return answer(site, io.out, 404, why);
    case PathCheck::Refused: return answer(site, io.out, 400, "request path refused: " + why);
    }
    if (below(site.paths.resolve(site.settings.templates + "/" + site.settings.fragments), file))
        return answer(site, io.out, 404, "a template of the fragments folder is no page");

    site.refreshDatabase();
    ConfigDb &db = site.db;

    // Who asks: the session of the cookie, and what the page needs.
    std::string name = req.pathInfo.substr(1);
    bool loginPage = name == site.settings.loginPage;
    bool passwordPage = name == site.settings.passwordPage;
    bool secure = secureRequest(io.env);
    SessionLimits sessionLimits;
    sessionLimits.idle = site.settings.sessionIdle;
    sessionLimits.max = site.settings.sessionMax;
    AccessStore store(db.handle(), site.clock, sessionLimits);
    Session session;
    bool hasSession = false;
    std::string error;
    if (db.isOpen()) {
        for (const std::string &token : sessionCookies(io.env, secure)) {
            AccessStore::Result r = store.session(token, session, error);
            if (r == AccessStore::Result::Failed) site.log("session unknown: " + error);
            if ((hasSession = r == AccessStore::Result::Yes)) break;
        }
        db.noteOwnWrites();
    }
    if (!loginPage) {
        AccessStore::Result pub = db.isOpen() ? store.isPublic(name, error) : AccessStore::Result::No;
        if (pub == AccessStore::Result::Failed) return answer(site, io.out, 500, "zq_public unknown: " + error);
        if (pub == AccessStore::Result::No && !hasSession) {
            AccessStore::Result any = db.isOpen() ? store.hasAccounts(error) : AccessStore::Result::No;
            if (any == AccessStore::Result::Failed) return answer(site, io.out, 500, "zq_account unknown: " + error);
            if (any == AccessStore::Result::No)
                return answer(site, io.out, 503, "no account: set the first password with zqconfigdb passwd", "",
                              "No account is set up on this device. Its administrator sets the first password\n"
                              "with: zqconfigdb passwd CONFIG.db NAME\n");
            if (post || endsWith(file, ".js")) return answer(site, io.out, 403, "no session for a protected page");
            std::string next = askedPath(io.env, req.pathInfo);
            std::string location = rootRelative(req.pathInfo, site.settings.loginPage);
            if (safeRedirect(next)) location += "?next=" + percentEncode(next);
            return answer(site, io.out, 303, "", "Location: " + location + "\n");
        }
    }
    // Every form but the login form comes with its session's form token.
    bool loginForm = post && loginPage && !findField(req.fields, "logout");
    if (post && !loginForm) {
        if (!hasSession) return answer(site, io.out, 403, "POST without a session");
        std::vector<Field> body = req.bodyFields();
        const std::string *given = findField(body, "csrf");
        if (!given || !constantTimeEqual(*given, session.csrf))
            return answer(site, io.out, 403, "POST without its session's form token (csrf)");
    }
    std::vector<Field> hostVars; // set after the request's own
    int pageStatus = 200;
    std::string pageHeaders;
    if (loginForm) {
        const std::string *user = findField(req.fields, "name");
        const std::string *password = findField(req.fields, "password");
        const std::string *next = findField(req.fields, "next");
        std::string address = setting(io.env, "REMOTE_ADDR", "unknown");
        std::string token;
        long long wait = 0;
        AccessStore::Login result =
            store.login(user ? *user : "", password ? *password : "", address, token, wait, error);
        db.noteOwnWrites();
        switch (result) {
        case AccessStore::Login::Ok: {
            std::string target = next && safeRedirect(*next) ? *next : "./";
            return answer(site, io.out, 303, "",
                          "Set-Cookie: " + std::string(cookieName(secure)) + "=" + token +
                              "; Path=/; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "") +
                              "\nLocation: " + target + "\n");
        }
        case AccessStore::Login::Failed: return answer(site, io.out, 500, "login failed: " + error);
        case AccessStore::Login::Refused:
            site.log("login refused for account " + printableName(user ? user->c_str() : "") + " from " +
                     printableName(address.c_str()));
            pageStatus = 403;
            hostVars.push_back({"loginerror", "failed"});
            break;
        case AccessStore::Login::Wait:
            pageStatus = 429;
            pageHeaders = "Retry-After: " + std::to_string(wait) + "\n";
            hostVars.push_back({"loginerror", "wait"});
            break;
        }
        if (next && safeRedirect(*next)) hostVars.push_back({"next", *next});
    } else if (post && loginPage) {
        // Logout: the session ends here, the cookie in the browser.
        if (!store.logout(session, error)) return answer(site, io.out, 500, "logout failed: " + error);
        db.noteOwnWrites();
        return answer(site, io.out, 303, "",
                      "Set-Cookie: " + std::string(cookieName(secure)) +
                          "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "") +
                          "\nLocation: " + site.settings.loginPage + "\n");
    } else if (post && passwordPage) {
        const std::string *current = findField(req.fields, "password");
        const std::string *fresh = findField(req.fields, "newpassword");
        const std::string *again = findField(req.fields, "newpassword2");
        std::string problem;
        if (!fresh || !again || *fresh != *again) {
            pageStatus = 400;
            hostVars.push_back({"passworderror", "mismatch"});
        } else {
            switch (store.changePassword(session, current ? *current : "", *fresh, problem, error)) {
            case AccessStore::Change::Ok: hostVars.push_back({"passwordchanged", "1"}); break;
            case AccessStore::Change::Wrong:
                site.log("password change refused for account " + printableName(session.account.c_str()) +
                         ": the current password is wrong");
                pageStatus = 403;
                hostVars.push_back({"passworderror", "wrong"});
                break;
            case AccessStore::Change::Refused:
                pageStatus = 400;
                hostVars.push_back({"passworderror", "short"});
                break;
            case AccessStore::Change::Failed: return answer(site, io.out, 500, "password change failed: " + error);
            }
            db.noteOwnWrites();
        }
    } else if (loginPage && !post) {
        const std::string *next = findField(req.fields, "next");
        if (next && safeRedirect(*next)) hostVars.push_back({"next", *next});
    }
    if (hasSession) hostVars.push_back({"csrf", session.csrf});
    // The host's own forms: their fields (passwords) reach no statement.
    bool ownForm = post && (loginPage || passwordPage);
    if (ownForm) {
        std::vector<Field> kept;
        for (const Field &f : req.fields)
            if (f.name == "lang") kept.push_back(f);
        req.fields = kept;
    }

    // One read transaction: the page sees one state of the database. A save
    // needs a transaction of its own, so a POST ends it first.
    ReadTransaction reading(db);

    // Only declared fields reach the page and the statements. lang needs no
    // declaration, so a request without other fields needs no rules.
    req.fields.erase(std::remove_if(req.fields.begin(), req.fields.end(),
                                    [](const Field &f) { return hostVariable(f.name); }),
                     req.fields.end());
    bool others = false;
    for (const Field &f : req.fields) others = others || f.name != "lang";
    std::vector<Field> fields;
    if (others) {
        std::vector<FieldRule> rules;
        bool declared = false;
        std::string problems;
        db.fieldRules(rules, declared, problems);
        if (!problems.empty()) site.log("zq_field: " + problems);
        if (!declared && db.isOpen()) site.log("no zq_field table: every request field but lang is dropped");
        status = declaredFields(req.fields, rules, fields, why);
        if (status != 200) return answer(site, io.out, status, why);
    } else {
        fields = req.fields;
    }

    Host host(site.paths, &db, site.log);
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    if (!interp) return answer(site, io.out, 500, "no interpreter");
    // Each name reaches the library once, with its last value (the one that
    // hides the others): a field repeated a hundred times adds one line to
    // the library's log, not a hundred. One operator line at most, too.
    size_t unstored = 0;
    for (const Field &f : fields) {
        if (f.name == "lang" || findField(fields, f.name) != &f.value) continue;
        if (!host.setVariable(interp, f.name, f.value)) ++unstored;
    }
    for (const Field &f : hostVars)
        if (!host.setVariable(interp, f.name, f.value)) ++unstored;
    if (unstored > 0) site.log(std::to_string(unstored) + " request variable(s) not stored");
    if (!lang.empty()) host.setVariable(interp, "lang", lang);
    else ZQ_Interpreter_SetLanguage(nullptr);

    if (post && !ownForm) {
        // A form that passes the error statements is saved; then the
        // browser fetches the page afresh (POST, redirect, GET).
        std::optional<std::string> message;
        bool pending = db.pendingError(host.lookup(), message, error);
        if (!error.empty()) site.log("pending error unknown, nothing saved: " + error);
        if (!pending && error.empty()) {
            reading.end();
            std::string shown;
            switch (db.save(host.lookup(), error, shown)) {
            case ConfigDb::Save::Nothing: break;
            case ConfigDb::Save::Saved: {
                ZQ_Interpreter_Destroy(interp);
                bool asked = langField && langAccepted;
                return answer(site, io.out, 303, "", "Location: " + selfLocation(req.pathInfo, asked ? lang : "") + "\n");
            }
            case ConfigDb::Save::Failed:
                site.log("nothing saved: " + error);
                host.setErrorOverride(shown);
                break;
            }
            reading.begin();
        }
    }

    std::string head;
    if (pageStatus != 200) head = "Status: " + std::to_string(pageStatus) + " " + reason(pageStatus) + "\n";
    writeAll(io.out, head + pageHeaders + kCommonHeaders + "Content-Type: " + contentType(file) + "\n\n");
    if (req.method != "HEAD") {
        int32_t rc = ZQ_Interpreter_Run(interp, file.c_str(), io.out);
        if (rc != 0) site.log("rendering ended with result " + std::to_string(rc) + " (see the interpreter log)");
    }
    ZQ_Interpreter_Destroy(interp);
}

long long monotonicMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace zqhost
