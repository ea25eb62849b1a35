// SPDX-License-Identifier: MIT
// The settings both host programs share, in one table: each one's name in
// the environment, its default, its parser and its line of --help. They
// come from the server's environment, which a client cannot set. A value a
// parser refuses makes every request answer 500 with one operator line.
#ifndef ZQHOST_SETTINGS_H
#define ZQHOST_SETTINGS_H

#include "crypto.h"
#include "text.h"

// ORDER: the fields of Settings follow this list.
#define ZQHOST_SETTINGS(X)                                                                                   \
    X(site, "ZQCGI_SITE", "/", Text, "directory to work in; a site build's fixed paths lie inside it")     \
    X(templates, "ZQCGI_TEMPLATES", "www", Text, "template root inside the site")                          \
    X(config, "ZQCGI_CONFIG", "etc/config.db", Text, "configuration database")                             \
    X(defaultLang, "ZQCGI_LANG", "", Text, "language when the request has no lang field")                  \
    X(fragments, "ZQCGI_FRAGMENTS", "inc", Text, "folder of templates that are only included")             \
    X(hostnames, "ZQCGI_HOSTNAMES", "localhost", List, "names of the device besides its addresses")        \
    X(loginPage, "ZQCGI_LOGIN_PAGE", "login.html", Text, "the login template")                             \
    X(passwordPage, "ZQCGI_PASSWORD_PAGE", "password.html", Text, "the password change template")          \
    X(passwordMethod, "ZQCGI_PASSWORD_METHOD", "sha512", Method, "hash of a new password: sha512 or yescrypt") \
    X(sessionIdle, "ZQCGI_SESSION_IDLE", "900", Seconds, "seconds a session lasts without a request")       \
    X(sessionMax, "ZQCGI_SESSION_MAX", "28800", Seconds, "seconds a session lasts after its login")

namespace zqhost {

using TextSetting = Text;
using ListSetting = Array<Text>;  // comma separated, blanks trimmed
using SecondsSetting = long long; // 1 to 999999999
using MethodSetting = HashMethod;

struct Settings {
#define ZQHOST_FIELD(member, name, fallback, kind, help) kind##Setting member{};
    ZQHOST_SETTINGS(ZQHOST_FIELD)
#undef ZQHOST_FIELD
    // Where the linked library's fixed paths start, seen from the site
    // directory: "." for the site build, the root prefix for the device's.
    Text textRoot = ".";
    // The first setting refused, as the operator line says it; "" for none.
    Text problem;
};

// A setting's value from the environment (the default where it is unset or
// empty).
using EnvLookup = const char *(*)(const char *name);
Settings readSettings(EnvLookup env);

// The settings' lines of --help, each "  NAME  help (default X)".
Text settingsHelp();

// A whole number in plain decimal from lo to hi: the one parser of the
// numbers the programs take from their environment.
bool parseWhole(const char *text, long long lo, long long hi, long long &out);

// A program's own numeric setting: name, default, bounds, unit and help.
struct NumberSetting {
    const char *name;
    long long fallback, lo, hi;
    const char *unit; // "seconds", "bytes", "" for a count
    const char *help;
};
// Reads it from the environment; false with the operator line in problem.
bool readNumber(EnvLookup env, const NumberSetting &s, long long &out, Text &problem);
// Its line of --help.
Text numberHelp(const NumberSetting &s);

} // namespace zqhost

#endif
