#include "serve.h"

#include <ctype.h>
#include <string.h>
#include <unistd.h>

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
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
    }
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

std::string setting(const GetEnv &env, const char *name, const char *fallback) {
    const char *v = env(name);
    return v && *v ? v : fallback;
}

} // namespace

Settings readSettings(const GetEnv &env) {
    Settings s;
    s.site = setting(env, "ZQCGI_SITE", "/");
    s.templates = setting(env, "ZQCGI_TEMPLATES", "www");
    s.config = setting(env, "ZQCGI_CONFIG", "etc/config.db");
    s.defaultLang = setting(env, "ZQCGI_LANG", "");
    return s;
}

void answerStatus(Site &site, int out, int status, const std::string &why) {
    site.log(std::to_string(status) + " " + reason(status) + ": " + why);
    std::string head = "Status: " + std::to_string(status) + " " + reason(status) + "\n";
    if (status == 405) head += "Allow: GET, HEAD, POST\n";
    head += "Content-Type: text/plain; charset=utf-8\n\n";
    writeAll(out, head + std::to_string(status) + " " + reason(status) + "\n");
}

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

void serveRequest(Site &site, const Exchange &io) {
    Limits limits;
    Request req;
    std::string why;
    int status = readRequest(io.env, io.body, limits, req, why);
    if (status != 200) return answerStatus(site, io.out, status, why);

    const std::string *langField = findField(req.fields, "lang");
    std::string lang = langField && !langField->empty() ? *langField : site.settings.defaultLang;
    if (!lang.empty() && !validLanguage(lang)) return answerStatus(site, io.out, 400, "lang is not a two-letter code");

    Host host(site.paths, &site.db, site.log);
    std::string file;
    switch (resolveRequestPath(host.resolver(), req.pathInfo, file, why)) {
    case PathCheck::Ok: break;
    case PathCheck::NotFound: return answerStatus(site, io.out, 404, why);
    case PathCheck::Refused: return answerStatus(site, io.out, 400, "request path refused: " + why);
    }

    site.refreshDatabase();
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    if (!interp) return answerStatus(site, io.out, 500, "no interpreter");
    for (const Field &f : req.fields) {
        if (f.name == "lang") continue;
        if (!host.setVariable(interp, f.name, f.value)) site.log("a request variable was not stored");
    }
    if (!lang.empty()) host.setVariable(interp, "lang", lang);
    else ZQ_Interpreter_SetLanguage(nullptr);

    writeAll(io.out, std::string("Content-Type: ") + contentType(file) + "\n\n");
    if (req.method != "HEAD") {
        // One read transaction: the page sees one state of the database.
        site.db.beginRequest();
        int32_t rc = ZQ_Interpreter_Run(interp, file.c_str(), io.out);
        site.db.endRequest();
        if (rc != 0) site.log("rendering ended with result " + std::to_string(rc) + " (see the interpreter log)");
    }
    ZQ_Interpreter_Destroy(interp);
}

} // namespace zqhost
