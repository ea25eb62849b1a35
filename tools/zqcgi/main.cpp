// zqcgi: the CGI/1.1 program a device's web server runs for its pages.
//
// The request path (PATH_INFO) names a template below the template root;
// the query string and a form-encoded POST body become request variables;
// the page goes to standard output after its Content-Type header. Operator
// messages go to standard error, which the server keeps in its error log;
// they never quote request values.
//
// Settings come from the server's environment (a client cannot set them):
//   ZQCGI_SITE       directory to work in; fixed paths of a site build of
//                    the library are taken inside it (default "/")
//   ZQCGI_TEMPLATES  template root, relative to the site (default "www")
//   ZQCGI_CONFIG     configuration database (default "etc/config.db")
//   ZQCGI_LANG       language when the request has no "lang" field
//                    (default: none, the default text database)
//
// Exit status: 0 once the request is answered, whatever the answer's status;
// 64 usage error. Run by a server (GATEWAY_INTERFACE set) it ignores its
// arguments, which a server may fill with the words of a query string.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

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
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
    }
}

// An answer without a page.
int answer(int status, const std::string &why) {
    logLine(std::to_string(status) + " " + reason(status) + ": " + why);
    std::string head = "Status: " + std::to_string(status) + " " + reason(status) + "\n";
    if (status == 405) head += "Allow: GET, HEAD, POST\n";
    head += "Content-Type: text/plain; charset=utf-8\n\n";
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

    if (chdir(site.c_str()) != 0) return answer(500, "cannot enter the site directory " + site);

    zqhost::Limits limits;
    zqhost::Request req;
    std::string why;
    int status = zqhost::readRequest([](const char *n) { return static_cast<const char *>(getenv(n)); },
                                     readStdin, limits, req, why);
    if (status != 200) return answer(status, why);

    const std::string *langField = zqhost::findField(req.fields, "lang");
    std::string lang = langField && !langField->empty() ? *langField : defaultLang;
    if (!lang.empty() && !validLanguage(lang)) return answer(400, "lang is not a two-letter code");

    std::string file;
    switch (zqhost::resolveRequestPath(templates, req.pathInfo, file, why)) {
    case zqhost::PathCheck::Ok: break;
    case zqhost::PathCheck::NotFound: return answer(404, why);
    case zqhost::PathCheck::Refused: return answer(400, "request path refused: " + why);
    }

    zqhost::ConfigDb db;
    if (access(config.c_str(), F_OK) == 0) {
        std::string error;
        if (!db.open(config, error)) logLine(error);
    } else {
        logLine("no configuration database at " + config + "; every query fails");
    }

    zqhost::Host host(templates, &db, logLine);
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    if (!interp) return answer(500, "no interpreter");
    for (const zqhost::Field &f : req.fields) {
        if (f.name == "lang") continue;
        if (!host.setVariable(interp, f.name, f.value)) logLine("a request variable was not stored");
    }
    if (!lang.empty()) host.setVariable(interp, "lang", lang);
    else ZQ_Interpreter_SetLanguage(nullptr);

    writeAll(std::string("Content-Type: ") + contentType(file) + "\n\n");
    if (req.method != "HEAD") {
        int32_t rc = ZQ_Interpreter_Run(interp, file.c_str(), 1);
        if (rc != 0) logLine("rendering ended with result " + std::to_string(rc) + " (see the interpreter log)");
    }
    ZQ_Interpreter_Destroy(interp);
    return 0;
}
