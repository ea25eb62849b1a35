// zqcgi: the CGI/1.1 program a device's web server runs for its pages.
//
// The request path (PATH_INFO) names a template below the template root;
// the query string and a form-encoded POST body become request variables;
// the page goes to standard output after its Content-Type header. Operator
// messages go to standard error, which the server keeps in its error log;
// they never quote request values.
//
// Only the fields the configuration database declares (zq_field) reach the
// page; a POST from this host's own pages that passes the error statements
// runs the update statements and is answered with 303 to the same page.
//
// Settings come from the server's environment (a client cannot set them):
//   ZQCGI_SITE       directory to work in; fixed paths of a site build of
//                    the library are taken inside it (default "/")
//   ZQCGI_TEMPLATES  template root, relative to the site (default "www")
//   ZQCGI_CONFIG     configuration database (default "etc/config.db")
//   ZQCGI_LANG       language when the request has no "lang" field
//                    (default: none, the default text database)
//   ZQCGI_CPU_SECONDS  processor time a request may take (default 10)
//   ZQCGI_FRAGMENTS  folder below the template root whose templates are
//                    only included, never served (default "inc")
//
// Exit status: 0 once the request is answered, whatever the answer's status;
// 64 usage error. Run by a server (GATEWAY_INTERFACE set) it ignores its
// arguments, which a server may fill with the words of a query string.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "configdb.h"
#include "host.h"
#include "paths.h"
#include "request.h"
#include "zqinterpreter.h"

namespace {

constexpr int kUsageError = 64;

const char kUsage[] =
    "usage: zqcgi            answer the CGI request in the environment\n"
    "       zqcgi --help     print this help\n"
    "\n"
    "Settings (environment):\n"
    "  ZQCGI_SITE       directory to work in (default /)\n"
    "  ZQCGI_TEMPLATES  template root inside it (default www)\n"
    "  ZQCGI_CONFIG     configuration database (default etc/config.db)\n"
    "  ZQCGI_LANG       language when the request has no lang field\n"
    "  ZQCGI_CPU_SECONDS  processor time a request may take (default 10)\n"
    "  ZQCGI_FRAGMENTS  folder of templates that are only included (default inc)\n"
    "Exit status: 0 the request was answered, 64 usage error.\n";

void logLine(const std::string &message) { fprintf(stderr, "zqcgi: %s\n", message.c_str()); }

void writeAll(const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(1, p, left);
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
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Internal Server Error";
    }
}

// Every answer: no type guessing, no framing by other sites, no caching of
// pages that show the device's settings, no addresses leaked to other sites.
const char kCommonHeaders[] = "X-Content-Type-Options: nosniff\n"
                              "X-Frame-Options: DENY\n"
                              "Content-Security-Policy: frame-ancestors 'none'\n"
                              "Cache-Control: no-store\n"
                              "Referrer-Policy: same-origin\n";

// An answer without a page; extra holds further header lines.
int answer(int status, const std::string &why, const std::string &extra = "") {
    if (!why.empty()) logLine(std::to_string(status) + " " + reason(status) + ": " + why);
    std::string head = "Status: " + std::to_string(status) + " " + reason(status) + "\n";
    if (status == 405) head += "Allow: GET, HEAD, POST\n";
    head += extra + kCommonHeaders + "Content-Type: text/plain; charset=utf-8\n\n";
    writeAll(head + std::to_string(status) + " " + reason(status) + "\n");
    return 0;
}

std::string setting(const char *name, const char *fallback) {
    const char *v = getenv(name);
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

// Whether a POST comes from a page of this host: its Origin header (or,
// from browsers that send none, its Referer) must name the scheme and host
// the request was made to, as the client named the host (Host header), or
// SERVER_NAME and SERVER_PORT without one.
bool sameOrigin() {
    const char *https = getenv("HTTPS");
    const char *given = getenv("REQUEST_SCHEME");
    bool secure = (https && !strcasecmp(https, "on")) || (given && !strcasecmp(given, "https"));
    std::string scheme = secure ? "https" : "http";
    std::string host = setting("HTTP_HOST", "");
    if (host.empty()) {
        host = setting("SERVER_NAME", "");
        if (host.empty()) return false;
        std::string port = setting("SERVER_PORT", "");
        if (!port.empty()) host += ":" + port;
    }
    std::string source = setting("HTTP_ORIGIN", "");
    if (source.empty()) {
        source = setting("HTTP_REFERER", "");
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

// The Location of the page itself, relative to the request's URL: the last
// path segment (percent-encoded) and the language the request asked for.
std::string selfLocation(const std::string &pathInfo, const std::string &lang) {
    static const char hex[] = "0123456789ABCDEF";
    std::string name = pathInfo.substr(pathInfo.rfind('/') + 1), out;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (isalnum(u) || strchr("-._~", c)) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    if (!lang.empty()) out += "?lang=" + lang;
    return out;
}

// Sets the processor-time limit: a request that loops ends with SIGXCPU.
bool limitCpu(std::string &why) {
    std::string text = setting("ZQCGI_CPU_SECONDS", "10");
    rlim_t seconds = 0;
    bool ok = text.size() <= 6;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    if (ok) seconds = static_cast<rlim_t>(atol(text.c_str()));
    if (!ok || seconds == 0) {
        why = "ZQCGI_CPU_SECONDS is not a whole number of seconds from 1 to 999999";
        return false;
    }
    struct rlimit cur;
    if (getrlimit(RLIMIT_CPU, &cur) != 0) cur.rlim_max = RLIM_INFINITY;
    struct rlimit lim;
    // The hard limit a second later ends the process even if SIGXCPU is caught.
    lim.rlim_cur = seconds;
    lim.rlim_max = cur.rlim_max == RLIM_INFINITY || cur.rlim_max > seconds + 1 ? seconds + 1 : cur.rlim_max;
    if (lim.rlim_cur > lim.rlim_max) lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_CPU, &lim) != 0) {
        why = "cannot set the processor-time limit";
        return false;
    }
    return true;
}

bool below(const std::string &dir, const std::string &file) {
    return !dir.empty() && file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 &&
           file[dir.size()] == '/';
}

size_t readStdin(char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(0, buf + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && !getenv("GATEWAY_INTERFACE")) {
        if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
            fputs(kUsage, stdout);
            return 0;
        }
        fputs(kUsage, stderr);
        return kUsageError;
    }
    std::string site = setting("ZQCGI_SITE", "/");
    std::string templates = setting("ZQCGI_TEMPLATES", "www");
    std::string config = setting("ZQCGI_CONFIG", "etc/config.db");
    std::string defaultLang = setting("ZQCGI_LANG", "");
    std::string fragments = setting("ZQCGI_FRAGMENTS", "inc");

    // A client that leaves closes the pipe: the next write ends the process,
    // whatever the server let it inherit.
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    std::string why;
    if (!limitCpu(why)) return answer(500, why);

    if (chdir(site.c_str()) != 0) return answer(500, "cannot enter the site directory " + site);

    zqhost::Limits limits;
    zqhost::Request req;
    int status = zqhost::readRequest([](const char *n) { return static_cast<const char *>(getenv(n)); },
                                     readStdin, limits, req, why);
    if (status != 200) return answer(status, why);
    bool post = req.method == "POST";
    if (post && !sameOrigin()) return answer(403, "POST from another site (Origin or Referer names another host)");

    const std::string *langField = zqhost::findField(req.fields, "lang");
    std::string lang = langField && !langField->empty() ? *langField : defaultLang;
    if (!lang.empty() && !validLanguage(lang)) return answer(400, "lang is not a two-letter code");

    std::string file;
    switch (zqhost::resolveRequestPath(templates, req.pathInfo, file, why)) {
    case zqhost::PathCheck::Ok: break;
    case zqhost::PathCheck::NotFound: return answer(404, why);
    case zqhost::PathCheck::Refused: return answer(400, "request path refused: " + why);
    }
    if (below(zqhost::resolvedPath(templates + "/" + fragments), file))
        return answer(404, "a template of the fragments folder is no page");

    zqhost::ConfigDb db;
    if (access(config.c_str(), F_OK) == 0) {
        std::string error;
        if (!db.open(config, error)) logLine(error);
    } else {
        logLine("no configuration database at " + config + "; every query fails");
    }

    // Only declared fields reach the page and the statements.
    std::vector<zqhost::FieldRule> rules;
    bool declared = false;
    std::string problems;
    db.fieldRules(rules, declared, problems);
    if (!problems.empty()) logLine("zq_field: " + problems);
    if (!declared && db.isOpen() && req.fields.size() > (langField ? 1u : 0u))
        logLine("no zq_field table: every request field but lang is dropped");
    std::vector<zqhost::Field> fields;
    status = zqhost::declaredFields(req.fields, rules, fields, why);
    if (status != 200) return answer(status, why);

    zqhost::Host host(templates, &db, logLine);
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    if (!interp) return answer(500, "no interpreter");
    for (const zqhost::Field &f : fields) {
        if (f.name == "lang") continue;
        if (!host.setVariable(interp, f.name, f.value)) logLine("a request variable was not stored");
    }
    if (!lang.empty()) host.setVariable(interp, "lang", lang);
    else ZQ_Interpreter_SetLanguage(nullptr);

    if (post) {
        // A form that passes the error statements is saved; then the
        // browser fetches the page afresh (POST, redirect, GET).
        std::optional<std::string> message;
        std::string error;
        bool pending = db.pendingError(host.lookup(), message, error);
        if (!error.empty()) logLine("pending error unknown, nothing saved: " + error);
        if (!pending && error.empty()) {
            std::string shown;
            switch (db.save(host.lookup(), error, shown)) {
            case zqhost::ConfigDb::Save::Nothing: break;
            case zqhost::ConfigDb::Save::Saved: {
                ZQ_Interpreter_Destroy(interp);
                bool asked = langField && !langField->empty();
                return answer(303, "", "Location: " + selfLocation(req.pathInfo, asked ? lang : "") + "\n");
            }
            case zqhost::ConfigDb::Save::Failed:
                logLine("nothing saved: " + error);
                host.setErrorOverride(shown);
                break;
            }
        }
    }

    writeAll(std::string(kCommonHeaders) + "Content-Type: " + contentType(file) + "\n\n");
    if (req.method != "HEAD") {
        int32_t rc = ZQ_Interpreter_Run(interp, file.c_str(), 1);
        if (rc != 0) logLine("rendering ended with result " + std::to_string(rc) + " (see the interpreter log)");
    }
    ZQ_Interpreter_Destroy(interp);
    return 0;
}
