// SPDX-License-Identifier: MIT
#include "access.h"

#include <sqlite3.h>
#include <time.h>

namespace zqhost {

long long wallClock() { return static_cast<long long>(time(nullptr)); }

AccessStore::Result AccessStore::hasAccounts(Text &error) {
    int exists = tableExists(db_, "zq_account", error);
    if (exists <= 0) return exists < 0 ? Result::Failed : Result::No;
    Array<Row> rows;
    if (!runStatement(db_, "SELECT 1 FROM zq_account LIMIT 1", {}, error, &rows)) return Result::Failed;
    return rows.empty() ? Result::No : Result::Yes;
}

AccessStore::Result AccessStore::isPublic(const Text &name, Text &error) {
    int exists = tableExists(db_, "zq_public", error);
    if (exists <= 0) return exists < 0 ? Result::Failed : Result::No;
    Array<Row> rows;
    if (!runStatement(db_, "SELECT 1 FROM zq_public WHERE name = ?1", {name}, error, &rows)) return Result::Failed;
    return rows.empty() ? Result::No : Result::Yes;
}

bool AccessStore::expire(Text &error) { return expireSessions(db_, sessions_, now_(), error); }

AccessStore::Result AccessStore::session(const Text &token, Session &out, Text &error) {
    return findSession(db_, sessions_, now_(), token, out, error);
}

bool AccessStore::passwordOf(const Text &account, const Text &password, bool &ok, Text *unverifiable, Text &error) {
    bool found = false;
    Text hash;
    ok = false;
    if (!accountHash(db_, account, found, hash, error)) return false;
    if (!found) {
        // As long as a check against a stored hash.
        Text ignored;
        hashPassword(password, HashMethod::Sha512, ignored);
        return true;
    }
    Verify v = verifyPassword(password, hash);
    ok = v == Verify::Match;
    if (v == Verify::Unsupported && unverifiable) *unverifiable = hashMethodOf(hash);
    return true;
}

AccessStore::Login AccessStore::login(const Text &name, const Text &password, const Text &address, Text &token,
                                      long long &retryAfter, Text &error, Text *unverifiable) {
    token.clear();
    if (!ensureAccessTables(db_, error)) return Login::Failed;
    long long now = now_();
    long long wait = failureWait(db_, address, now, error);
    if (wait < 0) return Login::Failed;
    if (wait > 0) {
        retryAfter = wait;
        return Login::Wait;
    }
    bool ok = false;
    if (!passwordOf(name, password, ok, unverifiable, error)) return Login::Failed;
    Transaction tx(db_);
    if (!tx.open()) {
        error = Text("cannot lock the session table: ") + sqlite3_errmsg(db_);
        return Login::Failed;
    }
    if (!ok) {
        if (!recordFailure(db_, logins_, address, now, error) || !tx.commit()) {
            if (error.empty()) error = "cannot count the failed login";
            return Login::Failed;
        }
        return Login::Refused;
    }
    Text fresh = newToken();
    if (fresh.empty()) {
        error = "no random bytes for a session (neither getrandom nor /dev/urandom)";
        return Login::Failed;
    }
    bool stored = clearFailures(db_, address, error) && storeSession(db_, sessions_, now, name, fresh, error) &&
                  tx.commit();
    if (!stored) {
        if (error.empty()) error = Text("cannot store the session: ") + sqlite3_errmsg(db_);
        return Login::Failed;
    }
    token = static_cast<Text &&>(fresh);
    return Login::Ok;
}

bool AccessStore::logout(const Session &s, Text &error) { return endSession(db_, s, error); }

AccessStore::Change AccessStore::changePassword(const Session &s, const Text &current, const Text &fresh,
                                                Text &problem, Text &error, HashMethod method, Text *unverifiable) {
    bool ok = false;
    if (!passwordOf(s.account, current, ok, unverifiable, error)) return Change::Failed;
    if (!ok) return Change::Wrong;
    problem = passwordProblem(fresh);
    if (!problem.empty()) return Change::Refused;
    Text hash = hashPassword(fresh, method, error);
    if (hash.empty()) return Change::Failed;
    Transaction tx(db_);
    bool stored = tx.open() &&
                  runStatement(db_, "UPDATE zq_account SET hash = ?1 WHERE name = ?2", {hash, s.account}, error) &&
                  endOtherSessions(db_, s.account, s.tokenHash, error) && tx.commit();
    if (!stored) {
        if (error.empty()) error = Text("cannot store the password: ") + sqlite3_errmsg(db_);
        return Change::Failed;
    }
    return Change::Ok;
}

} // namespace zqhost
