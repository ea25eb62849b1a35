// SPDX-License-Identifier: MIT
#include "session.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "crypto.h"
#include "store.h"

namespace zqhost {

namespace {

// A token is 64 lower-case hex digits, the form of a SHA-256 in hex. Other cookie values are
// refused here, before findSession touches the database.
bool isToken(const Text &t) {
    if (t.size() != 64) return false;
    for (char c : t)
        if (!isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

const char kCookieAttributes[] = "; Path=/; HttpOnly; SameSite=Strict";

} // namespace

// Browsers accept a name beginning with __Host- only from a line with Secure, Path=/ and no
// Domain, so the cookie lines below must keep those attributes whenever secure is true.
const char *cookieName(bool secure) { return secure ? "__Host-zqsession" : "zqsession"; }

namespace {

// Cuts the header at each semicolon and keeps the values whose name matches exactly. In "a=1;
// zqsession=ab" the second item gives "ab", while "zqsession2=ab" gives nothing because the byte
// after the name is not "=". A null header gives an empty list.
Array<Text> cookieValues(const char *header, const char *name) {
    Array<Text> found;
    if (!header) return found;
    size_t nameLen = strlen(name);
    const char *p = header;
    while (*p && found.size() < 4) {
        const char *end = strchr(p, ';');
        if (!end) end = p + strlen(p);
        const char *item = p;
        p = *end ? end + 1 : end;
        while (item < end && *item == ' ') ++item;
        // The length test comes first: it keeps memcmp and item[nameLen] inside the item.
        // "zqsession=" passes it and gives an empty value, which isToken refuses later.
        if (static_cast<size_t>(end - item) > nameLen && !memcmp(item, name, nameLen) && item[nameLen] == '=')
            found.push(Text(item + nameLen + 1, static_cast<size_t>(end - item) - nameLen - 1));
    }
    return found;
}

} // namespace

Array<Text> sessionCookies(const char *header, bool secure) { return cookieValues(header, cookieName(secure)); }

const char *deviceCookieName(bool secure) { return secure ? "__Host-zqdevice" : "zqdevice"; }

Array<Text> deviceCookies(const char *header, bool secure) { return cookieValues(header, deviceCookieName(secure)); }

Text deviceCookieLine(bool secure, const Text &token) {
    return format("Set-Cookie: %s=%s; Path=/; Max-Age=%lld; HttpOnly; SameSite=Strict%s\n", deviceCookieName(secure),
                  token.c_str(), kDeviceCookieSeconds, secure ? "; Secure" : "");
}

// An idle time of 900 gives 60, and one of 100 gives 50. Were the interval longer than the idle
// time, a session in steady use could end before its last use was written again.
long long touchInterval(long long idle) { return idle / 2 < 60 ? idle / 2 : 60; }

// Without a Max-Age the browser drops the cookie when its own session ends, unlike the device
// cookie.
Text sessionCookieLine(bool secure, const Text &token) {
    return format("Set-Cookie: %s=%s%s%s\n", cookieName(secure), token.c_str(), kCookieAttributes,
                  secure ? "; Secure" : "");
}

// A browser replaces a cookie only under the same name and path, so both must match
// sessionCookieLine; Max-Age=0 then removes it.
Text endedCookieLine(bool secure) {
    return format("Set-Cookie: %s=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict%s\n", cookieName(secure),
                  secure ? "; Secure" : "");
}

// The fixed prefix keeps the form token different from sha256Hex(token), the key of the session's
// row. The form token stands in pages, and the session token cannot be computed back from it.
Text csrfOf(const Text &token) { return sha256Hex("zq form token\n" + token); }

bool formTokenMatches(const Text *given, const Text &csrf) { return given && constantTimeEqual(*given, csrf); }

// The bounds are inclusive: with an idle time of 900, a session last used exactly 900 seconds ago
// is deleted. findSession applies the same two tests to the row it reads.
bool expireSessions(sqlite3 *db, const SessionLimits &limits, long long now, Text &error) {
    return runStatement(db, "DELETE FROM zq_session WHERE last_use <= ?1 OR created <= ?2",
                        {number(now - limits.idle), number(now - limits.max)}, error);
}

Found findSession(sqlite3 *db, const SessionLimits &limits, long long now, const Text &token, Session &out,
                  Text &error) {
    if (!isToken(token)) return Found::No;
    // A database without the session table simply has no sessions, so that is No and not Failed.
    int exists = tableExists(db, "zq_session", error);
    if (exists < 0) return Found::Failed;
    if (exists == 0) return Found::No;
    Text hash = sha256Hex(token);
    // The join drops a session whose account has been deleted, even while its own row remains.
    Array<Row> rows;
    if (!runStatement(db,
                      "SELECT s.account, s.csrf, s.created, s.last_use FROM zq_session s"
                      " JOIN zq_account a ON a.name = s.account WHERE s.token = ?1",
                      {hash}, error, &rows))
        return Found::Failed;
    if (rows.empty()) return Found::No;
    long long created = atoll(rows[0][2].c_str()), last = atoll(rows[0][3].c_str());
    bool ahead = created > now || last > now;
    // The time tests below work on these capped copies, so a start or last use in the future does
    // not count as ended.
    if (created > now) created = now;
    if (last > now) last = now;
    bool ended = last <= now - limits.idle || created <= now - limits.max;
    Text csrf = csrfOf(token);
    // The row holds a hash of the form token, so the token derived from the cookie is hashed once
    // more for the comparison. A mismatch returns before the session is marked as used.
    if (!ended && !constantTimeEqual(sha256Hex(csrf), rows[0][1])) return Found::No;
    // The last use is written at most every touchEvery seconds, so most
    // pages cost no write; an ended session is deleted with all others.
    if (ended || ahead || now - last >= limits.touchEvery) {
        Transaction tx(db);
        // An ended session skips the UPDATE because expireSessions has already deleted its row.
        // Nothing lasts unless commit succeeds.
        bool ok = tx.open() && expireSessions(db, limits, now, error) &&
                  (ended || runStatement(db,
                                         "UPDATE zq_session SET last_use = ?1, created = min(created, ?1)"
                                         " WHERE token = ?2",
                                         {number(now), hash}, error)) &&
                  tx.commit();
        if (!ok) {
            if (error.empty()) error = Text("cannot mark the session used: ") + sqlite3_errmsg(db);
            return Found::Failed;
        }
    }
    if (ended) return Found::No;
    out.tokenHash = hash;
    out.account = rows[0][0];
    out.csrf = csrf;
    return Found::Yes;
}

// Ended sessions go first, then the new row is added, then the account is trimmed, so the new
// session counts towards the limit. With perAccount at 8, a ninth login removes the oldest; rowid
// decides between sessions started in the same second.
bool storeSession(sqlite3 *db, const SessionLimits &limits, long long now, const Text &account, const Text &token,
                  Text &error) {
    Text when = number(now);
    return expireSessions(db, limits, now, error) &&
           runStatement(db, "INSERT INTO zq_session (token, account, csrf, created, last_use) VALUES (?1, ?2, ?3, ?4, ?4)",
                        {sha256Hex(token), account, sha256Hex(csrfOf(token)), when}, error) &&
           runStatement(db,
                        "DELETE FROM zq_session WHERE account = ?1 AND token NOT IN (SELECT token FROM zq_session"
                        " WHERE account = ?1 ORDER BY created DESC, rowid DESC LIMIT ?2)",
                        {account, number(limits.perAccount)}, error);
}

bool endSession(sqlite3 *db, const Session &s, Text &error) {
    return runStatement(db, "DELETE FROM zq_session WHERE token = ?1", {s.tokenHash}, error);
}

// The comparison is with stored hashes, so keep must be a Session's tokenHash. No row has an empty
// token hash, so "" ends them all.
bool endOtherSessions(sqlite3 *db, const Text &account, const Text &keep, Text &error) {
    return runStatement(db, "DELETE FROM zq_session WHERE account = ?1 AND token <> ?2", {account, keep}, error);
}

} // namespace zqhost
