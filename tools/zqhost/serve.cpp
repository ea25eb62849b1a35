// SPDX-License-Identifier: MIT
#include "serve.h"

#include <ctype.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include "access.h"
#include "io.h"
#include "origin.h"
#include "paths.h"
#include "session.h"
#include "zqinterpreter.h"

namespace zqhost {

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

void writeText(int fd, const Text &t) { zqio::writeAll(fd, t.data(), t.size()); }

bool validLanguage(const Text &lang) {
    return lang.size() == 2 && islower(static_cast<unsigned char>(lang[0])) &&
           islower(static_cast<unsigned char>(lang[1]));
}

const char *contentType(const Text &file) {
    if (file.endsWith(".js")) return "text/javascript; charset=utf-8";
    if (file.endsWith(".css")) return "text/css; charset=utf-8";
    return "text/html; charset=utf-8";
}

// Request fields the host sets itself: a request cannot bring them.
bool hostVariable(const Text &name) {
    return name == "csrf" || name == "next" || name == "loginerror" || name == "passworderror" ||
           name == "passwordchanged";
}

// The text database the library loads for a language ("" the default),
// where the linked build of the library looks.
Text textDatabase(const Settings &s, const Text &lang) {
    Text path = lang.empty() ? Text("/var/htmltext.db") : "/etc/htmltext_" + lang + ".db";
    return s.textRoot == "." ? path.sub(1) : s.textRoot + path;
}

// Whether the site has texts for a language.
bool siteHasLanguage(const Settings &s, const Text &lang) { return access(textDatabase(s, lang).c_str(), R_OK) == 0; }

// One request on its way through the stages below. Each stage either lets
// the request go on (true) or has answered it (false).
struct Call {
    Call(Site &s, const Exchange &e) : site(s), io(e) {}
    Site &site;
    const Exchange &io;
    Request req;
    Text lang, file, name; // name: the template's path below the root
    bool langAsked = false, langAccepted = false;
    bool post = false, secure = false, loginPage = false, passwordPage = false;
    bool loginForm = false, ownForm = false, hasSession = false;
    Session session;
    Fields hostVars; // set after the request's own
    Fields fields;   // the declared fields that reach the page
    int pageStatus = 200;
    Text pageHeaders;

    AccessStore store() const {
        SessionLimits limits;
        limits.idle = site.settings.sessionIdle;
        limits.max = site.settings.sessionMax;
        limits.touchEvery = touchInterval(limits.idle);
        CheckPlaces checks;
        checks.folder = site.lockFolder();
        return AccessStore(site.db.handle(), site.clock, limits, LoginLimits(), checks);
    }
    // Who asks to log in or to change the password.
    Caller caller() const {
        Array<Text> devices = deviceCookies(io.env("HTTP_COOKIE"), secure);
        return Caller{clientKey(io.env("REMOTE_ADDR")), devices.empty() ? Text() : devices[0]};
    }
    // An answer without a page; extra holds further header lines.
    bool answer(int status, const Text &why, const Text &extra = Text(), const char *text = "") {
        if (!why.empty()) site.say(statusLine(status) + ": " + why);
        writeText(io.out, statusAnswer(status, extra) + text);
        return false;
    }
    bool redirect(const Text &headers) { return answer(303, Text(), headers); }
    // A store's failure: 503 when another connection holds the database,
    // else 500. SQLite's message goes to the operator only.
    bool failed(const Text &why, const Text &extra = Text(), const char *text = "") {
        if (lastFailureBusy()) return busy(why, extra);
        return answer(500, why, extra, text);
    }
    bool busy(const Text &why, const Text &extra = Text(), long long retry = 2) {
        return answer(503, why, extra + format("Retry-After: %lld\n", retry), kBusyText);
    }
    static constexpr const char *kBusyText = "The device is busy, try again.\n";
    static constexpr const char *kNoAccountText =
        "No account is set up on this device. Its administrator sets the first password\n"
        "with: zqconfigdb passwd CONFIG.db NAME\n";
};

bool checkHost(Call &c) {
    if (!c.site.settings.problem.empty()) return c.answer(500, c.site.settings.problem);
    // A name other than the device's own is a page of another site that
    // was pointed at the device's address (DNS rebinding).
    if (!hostAllowed(requestHost(c.io.env), c.site.settings.hostnames))
        return c.answer(421, "the request names another host (not in ZQCGI_HOSTNAMES)");
    return true;
}

bool readTheRequest(Call &c) {
    Limits limits;
    Text why;
    int status = readRequest(c.io.env, c.io.body, limits, c.req, why);
    if (status != 200) return c.answer(status, why);
    c.post = c.req.method == "POST";
    if (c.post && !sameOrigin(c.io.env))
        return c.answer(403, "POST from another site (Origin or Referer names another host)");
    c.secure = secureRequest(c.io.env);
    return true;
}

bool chooseLanguage(Call &c) {
    const Settings &s = c.site.settings;
    const Text *field = findField(c.req.fields, "lang");
    c.langAsked = field != nullptr;
    c.lang = field && !field->empty() ? *field : s.defaultLang;
    if (!c.lang.empty() && !validLanguage(c.lang)) return c.answer(400, "lang is not a two-letter code");
    // A language without texts is the default one: the site's checks are
    // written for the languages it has.
    c.langAccepted = !c.lang.empty() && siteHasLanguage(s, c.lang);
    if (!c.langAccepted) c.lang = !s.defaultLang.empty() && siteHasLanguage(s, s.defaultLang) ? s.defaultLang : Text();
    // Without its text database every text field of the page is empty.
    if (!siteHasLanguage(s, c.lang)) {
        Text path = textDatabase(s, c.lang);
        if (path[0] != '/') path = s.site + (s.site == "/" ? "" : "/") + path;
        c.site.say("text database " + path + " not found: the page's texts are empty");
    }
    return true;
}

bool findTemplate(Call &c) {
    Text why;
    switch (resolveRequestPath(c.site.paths, c.req.pathInfo, c.file, why)) {
    case PathCheck::Ok: break;
    case PathCheck::NotFound: return c.answer(404, why);
    case PathCheck::Refused: return c.answer(400, "request path refused: " + why);
    }
    const Settings &s = c.site.settings;
    if (isBelow(c.site.paths.resolve(s.templates + "/" + s.fragments), c.file))
        return c.answer(404, "a template of the fragments folder is no page");
    c.name = c.req.pathInfo.sub(1);
    c.loginPage = c.name == s.loginPage;
    c.passwordPage = c.name == s.passwordPage;
    return true;
}

// Who asks: the session of the cookie.
bool identify(Call &c) {
    c.site.refreshDatabase();
    if (!c.site.db.isOpen()) return true;
    c.site.db.beginRequest(); // ended by serveRequest
    AccessStore store = c.store();
    Text error;
    for (const Text &token : sessionCookies(c.io.env("HTTP_COOKIE"), c.secure)) {
        Found r = store.session(token, c.session, error);
        if (r == Found::Failed && lastFailureBusy()) return c.busy("session unknown: " + error);
        if (r == Found::Failed) c.site.say("session unknown: " + error);
        if ((c.hasSession = r == Found::Yes)) break;
    }
    c.site.db.noteOwnWrites();
    return true;
}

// A database that another connection holds answers nothing now: no
// statement runs without a connection.
bool databaseReady(Call &c) {
    if (!c.site.db.isOpen() && c.site.dbBusy) return c.busy("the configuration database is locked by another connection");
    return true;
}

// What the page needs: a session, unless it is public or the login page.
bool admit(Call &c) {
    if (c.loginPage) return true;
    ConfigDb &db = c.site.db;
    AccessStore store = c.store();
    Text error;
    Found pub = db.isOpen() ? store.isPublic(c.name, error) : Found::No;
    if (pub == Found::Failed) return c.failed("zq_public unknown: " + error);
    if (pub == Found::Yes || c.hasSession) return true;
    Found any = db.isOpen() ? store.hasAccounts(error) : Found::No;
    if (any == Found::Failed) return c.failed("zq_account unknown: " + error);
    if (any == Found::No)
        return c.answer(503, "no account: set the first password with zqconfigdb passwd", Text(), Call::kNoAccountText);
    if (c.post || c.file.endsWith(".js")) return c.answer(403, "no session for a protected page");
    Text next = askedPath(c.io.env, c.req.pathInfo);
    Text location = rootRelative(c.req.pathInfo, c.site.settings.loginPage);
    if (safeRedirect(next)) location += "?next=" + encodePath(next);
    return c.redirect("Location: " + location + "\n");
}

// Every form but the login form comes with its session's form token.
bool checkFormToken(Call &c) {
    c.loginForm = c.post && c.loginPage && !findField(c.req.fields, "logout");
    if (!c.post || c.loginForm) return true;
    if (!c.hasSession) return c.answer(403, "POST without a session");
    if (!formTokenMatches(findField(c.req.bodyFields(), "csrf"), c.session.csrf))
        return c.answer(403, "POST without its session's form token (csrf)");
    return true;
}

// The operator line of a stored hash the C library cannot check.
void sayUnverifiable(Call &c, const Text &account, const Text &method) {
    c.site.say("the password hash of account " + printableName(account.c_str()) + " is of a method (" + method +
               ") the C library's crypt cannot verify: the login is refused; set the password again with"
               " zqconfigdb passwd");
}

void keepNext(Call &c) {
    const Text *next = findField(c.req.fields, "next");
    if (next && safeRedirect(*next)) c.hostVars.push(Field{"next", *next});
}

bool loginForm(Call &c) {
    const Text *user = findField(c.req.fields, "name");
    const Text *password = findField(c.req.fields, "password");
    const Text *next = findField(c.req.fields, "next");
    if (!c.site.db.isOpen())
        return c.answer(503, "login without a configuration database", Text(), Call::kNoAccountText);
    Caller caller = c.caller();
    Text token, device, error, unverifiable;
    long long wait = 0;
    Text account = user ? *user : Text();
    AccessStore::Login result =
        c.store().login(account, password ? *password : Text(), caller, token, device, wait, error, &unverifiable);
    c.site.db.noteOwnWrites();
    switch (result) {
    case AccessStore::Login::Ok: {
        Text target = next && safeRedirect(*next) ? *next : Text("./");
        return c.redirect(sessionCookieLine(c.secure, token) + deviceCookieLine(c.secure, device) + "Location: " +
                          target + "\n");
    }
    case AccessStore::Login::Failed: return c.failed("login failed: " + error);
    case AccessStore::Login::Busy: return c.busy("login not checked: " + error, Text(), wait);
    case AccessStore::Login::Refused:
        if (!unverifiable.empty()) sayUnverifiable(c, account, unverifiable);
        else c.site.say("login refused for account " + printableName(account.c_str()) + " from " +
                        printableName(caller.address.c_str()));
        c.pageStatus = 403;
        c.hostVars.push(Field{"loginerror", "failed"});
        break;
    case AccessStore::Login::Wait:
        c.pageStatus = 429;
        c.pageHeaders = format("Retry-After: %lld\n", wait);
        c.hostVars.push(Field{"loginerror", "wait"});
        break;
    }
    keepNext(c);
    return true;
}

// Logout: the session ends here, the cookie in the browser.
bool logout(Call &c) {
    Text error;
    // The browser forgets the session whatever the device could record.
    if (!c.store().logout(c.session, error))
        return c.failed("logout failed: " + error, endedCookieLine(c.secure),
                        "The logout could not be recorded on the device; this browser no longer holds the session.\n");
    c.site.db.noteOwnWrites();
    return c.redirect(endedCookieLine(c.secure) + "Location: " + c.site.settings.loginPage + "\n");
}

bool passwordForm(Call &c) {
    const Text *current = findField(c.req.fields, "password");
    const Text *fresh = findField(c.req.fields, "newpassword");
    const Text *again = findField(c.req.fields, "newpassword2");
    if (!fresh || !again || *fresh != *again) {
        c.pageStatus = 400;
        c.hostVars.push(Field{"passworderror", "mismatch"});
        return true;
    }
    Text problem, error, unverifiable;
    long long wait = 0;
    bool tooLong = false;
    switch (c.store().changePassword(c.session, current ? *current : Text(), *fresh, c.caller(), wait, problem,
                                     tooLong, error, c.site.settings.passwordMethod, &unverifiable)) {
    case AccessStore::Change::Ok: c.hostVars.push(Field{"passwordchanged", "1"}); break;
    case AccessStore::Change::Wrong:
        if (!unverifiable.empty()) sayUnverifiable(c, c.session.account, unverifiable);
        else c.site.say("password change refused for account " + printableName(c.session.account.c_str()) +
                        ": the current password is wrong");
        c.pageStatus = 403;
        c.hostVars.push(Field{"passworderror", "wrong"});
        break;
    case AccessStore::Change::Refused:
        c.pageStatus = 400;
        c.hostVars.push(Field{"passworderror", tooLong ? "long" : "short"});
        break;
    case AccessStore::Change::Wait:
        c.pageStatus = 429;
        c.pageHeaders = format("Retry-After: %lld\n", wait);
        c.hostVars.push(Field{"passworderror", "wait"});
        break;
    case AccessStore::Change::Busy: return c.busy("password not checked: " + error, Text(), wait);
    case AccessStore::Change::Failed: return c.failed("password change failed: " + error);
    }
    c.site.db.noteOwnWrites();
    return true;
}

// The host's own forms: login, logout and the password change. Their
// fields (passwords) reach no statement.
bool hostForms(Call &c) {
    // A password check may wait for its place: without the request's read
    // transaction, whose lock would hold off every other login's write.
    if (c.post && (c.loginPage || c.passwordPage)) c.site.db.endRequest();
    bool go = true;
    if (c.loginForm) go = loginForm(c);
    else if (c.post && c.loginPage) return logout(c);
    else if (c.post && c.passwordPage) go = passwordForm(c);
    else if (c.loginPage) keepNext(c);
    if (!go) return false;
    if (c.hasSession) c.hostVars.push(Field{"csrf", c.session.csrf});
    c.ownForm = c.post && (c.loginPage || c.passwordPage);
    if (c.ownForm) c.req.fields.keepIf([](const Field &f) { return f.name == "lang"; });
    return true;
}

// Only declared fields reach the page and the statements. lang needs no
// declaration, so a request without other fields needs no rules.
bool keepDeclaredFields(Call &c) {
    c.req.fields.keepIf([](const Field &f) { return !hostVariable(f.name); });
    bool others = false;
    for (const Field &f : c.req.fields) others = others || f.name != "lang";
    if (!others) {
        c.fields = c.req.fields;
        return true;
    }
    ConfigDb &db = c.site.db;
    Array<FieldRule> rules;
    bool declared = false;
    Text problems, why;
    db.fieldRules(rules, declared, problems);
    if (!problems.empty()) c.site.say("zq_field: " + problems);
    if (!declared && db.isOpen()) c.site.say("no zq_field table: every request field but lang is dropped");
    int status = declaredFields(c.req.fields, rules, c.fields, why);
    return status == 200 || c.answer(status, why);
}

// Ends the request's read transaction on every way out.
struct ReadTransaction {
    ConfigDb &db;
    explicit ReadTransaction(ConfigDb &d) : db(d) { db.beginRequest(); }
    ~ReadTransaction() { db.endRequest(); }
};

// Each name reaches the library once, with its last value (the one that
// hides the others): a field repeated a hundred times adds one line to
// the library's log, not a hundred. One operator line at most, too.
void setVariables(Call &c, Host &host, ZQ_Interpreter *interp) {
    size_t unstored = 0;
    for (const Field &f : c.fields) {
        if (f.name == "lang" || findField(c.fields, f.name.c_str()) != &f.value) continue;
        if (!host.setVariable(interp, f.name, f.value)) ++unstored;
    }
    for (const Field &f : c.hostVars)
        if (!host.setVariable(interp, f.name, f.value)) ++unstored;
    if (unstored > 0) c.site.say(format("%zu request variable(s) not stored", unstored));
    if (!c.lang.empty()) host.setVariable(interp, "lang", c.lang);
    else ZQ_Interpreter_SetLanguage(nullptr);
}

// A form that passes the error statements is saved; then the browser
// fetches the page afresh (POST, redirect, GET). A save needs a
// transaction of its own, so the request's read transaction ends first.
// false once the request is answered.
bool saveForm(Call &c, Host &host) {
    ConfigDb &db = c.site.db;
    Text error, message, shown;
    bool hasMessage = false;
    bool pending = db.pendingError(host.lookup(), hasMessage, message, error);
    if (!error.empty()) c.site.say("pending error unknown, nothing saved: " + error);
    if (pending || !error.empty()) return true;
    db.endRequest();
    switch (db.save(host.lookup(), error, shown)) {
    case ConfigDb::Save::Nothing: break;
    case ConfigDb::Save::Saved:
        return c.redirect("Location: " + selfLocation(c.req.pathInfo, c.langAsked && c.langAccepted ? c.lang : Text()) +
                          "\n");
    case ConfigDb::Save::Failed:
        c.site.say("nothing saved: " + error);
        host.setErrorOverride(true, shown.c_str());
        break;
    }
    db.beginRequest();
    return true;
}

// One read transaction: the page sees one state of the database.
void render(Call &c) {
    ReadTransaction reading(c.site.db);
    if (!keepDeclaredFields(c)) return;
    Host host(c.site.paths, &c.site.db, c.site.log);
    ZQ_Callbacks cb = host.callbacks();
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    if (!interp) {
        c.answer(500, "no interpreter");
        return;
    }
    setVariables(c, host, interp);
    if (c.post && !c.ownForm && !saveForm(c, host)) {
        ZQ_Interpreter_Destroy(interp);
        return;
    }
    Text head;
    if (c.pageStatus != 200) head = "Status: " + statusLine(c.pageStatus) + "\n";
    head += c.pageHeaders;
    head.append(kSecurityHeaders).append("Content-Type: ").append(contentType(c.file)).append("\n\n");
    writeText(c.io.out, head);
    if (c.req.method != "HEAD") {
        int32_t rc = ZQ_Interpreter_Run(interp, c.file.c_str(), c.io.out);
        if (rc != 0) c.site.say(format("rendering ended with result %d (see the interpreter log)", rc));
    }
    ZQ_Interpreter_Destroy(interp);
}

} // namespace

void serveRequest(Site &site, const Exchange &io) {
    Call c(site, io);
    noteFailure(0);
    if (checkHost(c) && readTheRequest(c) && chooseLanguage(c) && findTemplate(c) && identify(c) &&
        databaseReady(c) && admit(c) &&
        checkFormToken(c) && hostForms(c))
        render(c);
    site.db.endRequest();
}

void answerStatus(Site &site, int out, int status, const Text &why) {
    if (!why.empty()) site.say(statusLine(status) + ": " + why);
    writeText(out, statusAnswer(status));
}

Text statusAnswer(int status, const Text &extra) {
    Text head = "Status: " + statusLine(status) + "\n";
    if (status == 405) head += "Allow: GET, HEAD, POST\n";
    head.append(extra).append(kSecurityHeaders).append("Content-Type: text/plain; charset=utf-8\n\n");
    return head + statusLine(status) + "\n";
}

Text statusLine(int status) { return format("%d %s", status, reason(status)); }

void Site::refreshDatabase() {
    if (db.isOpen() && !db.fileChanged()) return;
    db.close();
    dbBusy = false;
    if (access(settings.config.c_str(), F_OK) != 0) {
        say("no configuration database at " + settings.config + "; every query fails");
        return;
    }
    Text error;
    if (db.open(settings.config, error)) return;
    dbBusy = db.heldAtOpen();
    if (!dbBusy) say(error);
}

Text Site::lockFolder() const { return settings.textRoot == "." ? Text("var") : settings.textRoot + "/var"; }

long long monotonicMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace zqhost
