// SPDX-License-Identifier: MIT
// The request handling of zqcgi, shared with the FastCGI responder: one
// CGI/1.1 request in, its answer (header lines and page) out to a
// descriptor.
#ifndef ZQHOST_SERVE_H
#define ZQHOST_SERVE_H

#include <string>
#include <vector>

#include <time.h>

#include "access.h"
#include "configdb.h"
#include "host.h"
#include "request.h"

// The settings described below, as both programs' --help lists them.
#define ZQHOST_SETTINGS_HELP \
    "  ZQCGI_SITE       directory to work in (default /)\n" \
    "  ZQCGI_TEMPLATES  template root inside it (default www)\n" \
    "  ZQCGI_CONFIG     configuration database (default etc/config.db)\n" \
    "  ZQCGI_LANG       language when the request has no lang field\n" \
    "  ZQCGI_FRAGMENTS  folder of templates that are only included (default inc)\n" \
    "  ZQCGI_HOSTNAMES  names of the device besides its addresses (default localhost)\n" \
    "  ZQCGI_LOGIN_PAGE, ZQCGI_PASSWORD_PAGE  login and password templates\n" \
    "                   (default login.html, password.html)\n" \
    "  ZQCGI_SESSION_IDLE, ZQCGI_SESSION_MAX  seconds a session lasts idle and\n" \
    "                   in all (default 900, 28800)\n"

namespace zqhost {

// Milliseconds of the monotonic clock, for the programs' time limits.
long long monotonicMs();

// Settings come from the server's environment (a client cannot set them):
//   ZQCGI_SITE       directory to work in; fixed paths of a site build of
//                    the library are taken inside it (default "/")
//   ZQCGI_TEMPLATES  template root, relative to the site (default "www")
//   ZQCGI_CONFIG     configuration database (default "etc/config.db")
//   ZQCGI_LANG       language when the request has no "lang" field
//                    (default: none, the default text database)
//   ZQCGI_FRAGMENTS  folder below the template root whose templates are
//                    only included, never served (default "inc")
//   ZQCGI_HOSTNAMES  the names the device answers to besides its IP
//                    addresses, comma separated (default "localhost");
//                    a request for another host is answered 421
//   ZQCGI_LOGIN_PAGE     the login template (default "login.html")
//   ZQCGI_PASSWORD_PAGE  the password change template (default "password.html")
//   ZQCGI_SESSION_IDLE   seconds a session lasts without a request (default 900)
//   ZQCGI_SESSION_MAX    seconds a session lasts after its login (default 28800)
//
// Every template but the login page and those of zq_public needs a session
// (access.h); every POST but the login form needs the session's form token
// in the field "csrf", which the host sets as the request variable csrf.
//
// Only the fields the configuration database declares (zq_field) reach the
// page; a POST from this host's own pages that passes the error statements
// runs the update statements and is answered with 303 to the same page.
struct Settings {
    std::string site, templates, config, defaultLang, fragments;
    std::vector<std::string> hostnames;
    std::string loginPage, passwordPage;
    long long sessionIdle = 900, sessionMax = 28800;
    // Where the linked library's fixed paths start, seen from the site
    // directory: "." for the site build, the root prefix for the device's.
    std::string textRoot = ".";
};
Settings readSettings(const GetEnv &env);

// What outlives a request: the settings, the configuration database with
// its compiled statements, and where operator messages go.
struct Site {
    explicit Site(const Settings &s) : settings(s), paths(s.templates) {}
    Settings settings;
    ConfigDb db;
    Resolver paths; // the template root, resolved at its first use
    Host::Logger log;
    Clock clock = [] { return static_cast<long long>(time(nullptr)); };
    // Opens the database when it is not open or its file has changed since.
    void refreshDatabase();
};

// One request: its meta-variables, its body and the descriptor its answer
// goes to.
struct Exchange {
    GetEnv env;
    ReadBody body;
    int out;
};

// Answers the request. The working directory must be the site.
void serveRequest(Site &site, const Exchange &io);

// The header lines of every answer, each ended by a line feed.
extern const char kSecurityHeaders[];

// An answer without a page, for errors outside a request's handling.
void answerStatus(Site &site, int out, int status, const std::string &why);

// The whole text of such an answer (header lines and the short page);
// extra holds further header lines. statusLine is "503 Service Unavailable".
std::string statusAnswer(int status, const std::string &extra = "");
std::string statusLine(int status);

} // namespace zqhost

#endif
