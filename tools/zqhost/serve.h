// SPDX-License-Identifier: MIT
// The request handling of zqcgi, shared with the FastCGI responder: one
// CGI/1.1 request in, its answer (header lines and page) out to a
// descriptor.
#ifndef ZQHOST_SERVE_H
#define ZQHOST_SERVE_H

#include "access.h"
#include "configdb.h"
#include "host.h"
#include "request.h"
#include "settings.h"
#include "text.h"

namespace zqhost {

// Milliseconds of the monotonic clock, for the programs' time limits.
long long monotonicMs();

// Every template but the login page and those of zq_public needs a session
// (access.h); every POST but the login form needs the session's form token
// in the field "csrf", which the host sets as the request variable csrf.
//
// Only the fields the configuration database declares (zq_field) reach the
// page; a POST from this host's own pages that passes the error statements
// runs the update statements and is answered with 303 to the same page.

// What outlives a request: the settings, the configuration database with
// its compiled statements, and where operator messages go.
struct Site {
    explicit Site(const Settings &s) : settings(s), paths(s.templates) {}
    Settings settings;
    ConfigDb db;
    Resolver paths; // the template root, resolved at its first use
    Logger log;
    Clock clock = wallClock;
    // Whether the database could not be opened because another connection
    // holds it: the request is answered 503, to be tried again.
    bool dbBusy = false;
    // Opens the database when it is not open or its file has changed since.
    void refreshDatabase();
    // The folder of the lock files that bound the password checks running
    // at once (access.h's CheckPlaces): var/ beside the text database.
    Text lockFolder() const;
    void say(const Text &line) const {
        if (log) log(line.c_str());
    }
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
void answerStatus(Site &site, int out, int status, const Text &why);

// The whole text of such an answer (header lines and the short page);
// extra holds further header lines. statusLine is "503 Service Unavailable".
Text statusAnswer(int status, const Text &extra = Text());
Text statusLine(int status);

} // namespace zqhost

#endif
