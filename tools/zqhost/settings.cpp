// SPDX-License-Identifier: MIT
#include "settings.h"

#include "origin.h"

namespace zqhost {

namespace {

// The type of the Settings member picks the overload, so a new kind in the settings table needs
// its own parse and expected.
bool parse(const char *text, TextSetting &out) {
    out = text;
    return true;
}

bool parse(const char *text, ListSetting &out) {
    out = splitList(text);
    return true;
}

bool parse(const char *text, SecondsSetting &out) { return parseWhole(text, 1, 999999999, out); }

bool parse(const char *text, MethodSetting &out) { return parseHashMethod(text, out); }

// Text and list values are never refused, so their empty descriptions do not reach a message.
const char *expected(const TextSetting &) { return ""; }
const char *expected(const ListSetting &) { return ""; }
const char *expected(const SecondsSetting &) { return "a whole number of seconds from 1 to 999999999"; }
const char *expected(const MethodSetting &) { return "sha512 or yescrypt"; }

} // namespace

bool parseWhole(const char *text, long long lo, long long hi, long long &out) {
    // Eighteen digits stay below the limit of long long, so the sum cannot overflow. Leading zeros
    // count towards the eighteen.
    if (!text || !*text || strlen(text) > 18) return false;
    long long v = 0;
    for (const char *p = text; *p; ++p) {
        // Signs, blanks and decimal points are refused, so a negative number never gets through.
        // out is written only after all tests pass.
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// An empty variable counts as unset. Only the first refused value is reported, and its member then
// takes the default; reading goes on through the rest of the table.
Settings readSettings(EnvLookup env) {
    Settings s;
#define ZQHOST_READ(member, name, fallback, kind, help)                                           \
    {                                                                                              \
        const char *given = env(name);                                                             \
        const char *value = given && *given ? given : fallback;                                    \
        if (!parse(value, s.member) && s.problem.empty()) {                                        \
            s.problem = format("%s must be %s", name, expected(s.member));                         \
            parse(fallback, s.member);                                                             \
        }                                                                                          \
    }
    ZQHOST_SETTINGS(ZQHOST_READ)
#undef ZQHOST_READ
    return s;
}

// The name is padded to 22 columns to line the help up. A setting whose default is empty, such as
// ZQCGI_LANG, shows no default.
Text settingsHelp() {
    Text out;
#define ZQHOST_HELP(member, name, fallback, kind, help)                                           \
    out.appendf("  %-22s %s", name, help);                                                         \
    if (*fallback) out.appendf(" (default %s)", fallback);                                         \
    out += '\n';
    ZQHOST_SETTINGS(ZQHOST_HELP)
#undef ZQHOST_HELP
    return out;
}

// The fallback is taken as it is, without a check against lo and hi. On a refusal out keeps its
// old value.
bool readNumber(EnvLookup env, const NumberSetting &s, long long &out, Text &problem) {
    const char *given = env(s.name);
    if (!given || !*given) {
        out = s.fallback;
        return true;
    }
    if (parseWhole(given, s.lo, s.hi, out)) return true;
    // With the unit "seconds" this reads "must be a whole number of seconds from 1 to 60"; an
    // empty unit drops the "of" as well.
    problem = format("%s must be a whole number%s%s from %lld to %lld", s.name, *s.unit ? " of " : "", s.unit, s.lo,
                     s.hi);
    return false;
}

// Uses the column layout of settingsHelp, so both kinds of line can stand in one list.
Text numberHelp(const NumberSetting &s) {
    return format("  %-22s %s (default %lld)\n", s.name, s.help, s.fallback);
}

} // namespace zqhost
