// SPDX-License-Identifier: MIT
// Sessions: the cookie that carries one in and out, the form token derived
// from it, and the session table.
//
//   CREATE TABLE zq_session (token TEXT PRIMARY KEY, account TEXT NOT NULL,
//                            csrf TEXT NOT NULL, created INTEGER NOT NULL,
//                            last_use INTEGER NOT NULL);
//     token and csrf are the SHA-256 (hex) of the tokens the browser holds
#ifndef ZQHOST_SESSION_H
#define ZQHOST_SESSION_H

#include "text.h"

struct sqlite3;

namespace zqhost {

// The session cookie's name: over HTTPS one the browser keeps for this
// host and secure pages only.
const char *cookieName(bool secure);
// The values of the session cookie in a Cookie header, at most four.
Array<Text> sessionCookies(const char *cookieHeader, bool secure);
// The Set-Cookie header line (with its line end) that hands token to the
// browser, and the one that ends the browser's session.
Text sessionCookieLine(bool secure, const Text &token);
Text endedCookieLine(bool secure);

// The device cookie: a browser that logged in before is known by it when
// it logs in again (store.h's zq_device), named and guarded as the session
// cookie is, and kept for kDeviceCookieSeconds.
constexpr long long kDeviceCookieSeconds = 365LL * 24 * 3600;
const char *deviceCookieName(bool secure);
Array<Text> deviceCookies(const char *cookieHeader, bool secure);
Text deviceCookieLine(bool secure, const Text &token);

// The form token of a session token.
Text csrfOf(const Text &token);
// Whether a form brought the session's form token (compared in constant time).
bool formTokenMatches(const Text *given, const Text &csrf);

struct SessionLimits {
    long long idle = 900;      // seconds without a request
    long long max = 28800;     // seconds after the login
    int perAccount = 8;        // a further login ends the oldest
    long long touchEvery = 60; // the last use is recorded at most this often
};
// The touch interval that keeps a session in use alive: at most a minute,
// and at most half of the idle time.
long long touchInterval(long long idle);

// A session as the host sees it: the browser's token is known only for
// the request that brings it.
struct Session {
    Text tokenHash;
    Text account;
    Text csrf; // the token for forms, derived from the session token
};

enum class Found { Yes, No, Failed };

// The session table's operations; now is the store's clock.
// The session of a browser token, of an account that still exists; an
// ended one is deleted, a valid one marked as used now. A start or last
// use later than now (a clock stepped back) counts as now and is written
// so.
Found findSession(sqlite3 *db, const SessionLimits &limits, long long now, const Text &token, Session &out,
                  Text &error);
// Deletes every ended session.
bool expireSessions(sqlite3 *db, const SessionLimits &limits, long long now, Text &error);
// Stores a new session of account for token and ends the account's oldest
// beyond limits.perAccount; inside the caller's transaction.
bool storeSession(sqlite3 *db, const SessionLimits &limits, long long now, const Text &account, const Text &token,
                  Text &error);
bool endSession(sqlite3 *db, const Session &s, Text &error);
// Ends the account's sessions but keep (a token hash; "" for none kept).
bool endOtherSessions(sqlite3 *db, const Text &account, const Text &keep, Text &error);

} // namespace zqhost

#endif
