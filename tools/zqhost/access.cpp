// SPDX-License-Identifier: MIT
#include "access.h"

#include <sqlite3.h>
#include <time.h>

namespace zqhost {

// Decides who gets into the site and turns a password into a session, using SQLite tables and a
// limited number of places for password checks. Login and password change follow one path: enter()
// finds whom the attempt is counted against, takes a place and records a failure in advance,
// passwordOf() then compares the password, and a last transaction stores the outcome and takes the
// failure back. That order matters, since the count has to be committed before the slow hash runs.
// Results come back as enums, with error text and retryAfter in output parameters.
long long wallClock() { return static_cast<long long>(time(nullptr)); }

AccessStore::Result AccessStore::hasAccounts(Text &error) {
    // tableExists gives three answers: negative for a database error, zero for no table, positive
    // for a table. A missing table therefore means no accounts, not a failure.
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

// The return value says only whether the check could be made; the verdict is in ok. An unknown
// account, an overlong password and a hash that cannot be verified all return true with ok false,
// so login() answers each with Refused.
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
    // Longer than crypt takes: no password of the account.
    if (password.size() > maxPasswordLength()) return true;
    Verify v = verifyPassword(password, hash);
    ok = v == Verify::Match;
    if (v == Verify::Unsupported && unverifiable) *unverifiable = hashMethodOf(hash);
    return true;
}

// On Go the caller holds a place in slot and already has one failure on record, which it must
// remove with clearAttempt once the password proves right. Wait and Busy leave no new failure
// behind.
AccessStore::Gate AccessStore::enter(const Text &account, const Caller &caller, long long now, CheckSlot &slot,
                                     Client &client, long long &retryAfter, Text &error) {
    client = Client{caller.address, false};
    if (!caller.device.empty()) {
        // A cookie that does not belong to this account is no error: client stays the address set
        // above, and the attempt counts against that.
        Found d = deviceOf(db_, caller.device, account, now, error);
        if (d == Found::Failed) return Gate::Failed;
        if (d == Found::Yes) client = Client{"device " + sha256Hex(caller.device), true};
    }
    // A client that must wait gets no place: the waiting ones cost nothing.
    // While every unknown client waits, Retry-After names the whole hold,
    // not its end, which would tell a flood when to come back.
    bool whole = false, ahead = false;
    long long wait = failureWait(db_, logins_, client, now, whole, error, &ahead);
    if (wait < 0) return Gate::Failed;
    if (wait > 0) {
        // With a totalWait of 900 and 40 seconds left, the answer is 900 when whole is set and 40
        // otherwise.
        retryAfter = whole ? logins_.totalWait : wait;
        if (ahead) {
            // Written while the clock was ahead: brought back now, so that
            // the wait ends as the longest one would.
            Transaction tx(db_);
            if (!tx.open() || !capFailureTimes(db_, logins_, now, error) || !tx.commit(&error)) return Gate::Failed;
        }
        return Gate::Wait;
    }
    if (!checks_.folder.empty()) {
        switch (slot.take(checks_.folder, checks_.places, checks_.waitMs, error)) {
        case CheckSlot::Got::Yes: break;
        case CheckSlot::Got::Busy:
            // Busy returns before anything is recorded, so a crowded server costs the caller no
            // attempt. With the default limits the message reads "within 2000 ms (2 checks at
            // once)".
            retryAfter = 5;
            error = format("no place for a password check within %lld ms (%d checks at once)", checks_.waitMs,
                           checks_.places);
            return Gate::Busy;
        case CheckSlot::Got::Failed: return Gate::Failed;
        }
    }
    // The count is checked and the check counted in one write transaction:
    // of the logins that arrive at once only as many as the count allows
    // get past it.
    Transaction tx(db_);
    if (!tx.open()) {
        error = Text("cannot lock the failure table: ") + sqlite3_errmsg(db_);
        return Gate::Failed;
    }
    if (!capFailureTimes(db_, logins_, now, error)) return Gate::Failed;
    // Asked again because the first answer was read outside this transaction and may be stale
    // after waiting for a place. If two logins arrive with one attempt left, both can pass the
    // first test, but the second to get the lock sees the other's failure here and must wait.
    wait = failureWait(db_, logins_, client, now, whole, error);
    if (wait < 0) return Gate::Failed;
    if (wait > 0) {
        retryAfter = whole ? logins_.totalWait : wait;
        // Commits even though the login is turned away, so that the capped failure times are kept.
        return tx.commit(&error) ? Gate::Wait : Gate::Failed;
    }
    if (!recordFailure(db_, logins_, client, now, error) || !tx.commit(&error)) {
        if (error.empty()) error = "cannot count the login";
        return Gate::Failed;
    }
    return Gate::Go;
}

AccessStore::Login AccessStore::login(const Text &name, const Text &password, const Caller &caller, Text &token,
                                      Text &device, long long &retryAfter, Text &error, Text *unverifiable) {
    token.clear();
    device.clear();
    if (!ensureAccessTables(db_, error)) return Login::Failed;
    // One reading of the clock serves the gate, the session and the device, so their times agree
    // even if the check takes seconds.
    long long now = now_();
    CheckSlot slot;
    Client client;
    switch (enter(name, caller, now, slot, client, retryAfter, error)) {
    case Gate::Go: break;
    case Gate::Wait: return Login::Wait;
    case Gate::Busy: return Login::Busy;
    case Gate::Failed: return Login::Failed;
    }
    bool ok = false;
    if (!passwordOf(name, password, ok, unverifiable, error)) return Login::Failed;
    slot.release();
    // Nothing is written here: the failure recorded by enter() simply stands.
    if (!ok) return Login::Refused;
    Text fresh = newToken(), freshDevice = newToken();
    if (fresh.empty() || freshDevice.empty()) {
        error = "no random bytes for a session (neither getrandom nor /dev/urandom)";
        return Login::Failed;
    }
    Transaction tx(db_);
    if (!tx.open()) {
        error = Text("cannot lock the session table: ") + sqlite3_errmsg(db_);
        return Login::Failed;
    }
    // Only a cookie that enter() matched to this account is named as replaced; otherwise the text
    // is empty.
    Text replaced = client.device ? sha256Hex(caller.device) : Text();
    // The chain stops at the first step that fails. Sharing one transaction means the failure is
    // taken back only if the session and device are stored too.
    bool stored = clearAttempt(db_, client, error) && storeSession(db_, sessions_, now, name, fresh, error) &&
                  storeDevice(db_, name, freshDevice, replaced, now, error) && tx.commit(&error);
    if (!stored) {
        if (error.empty()) error = Text("cannot store the session: ") + sqlite3_errmsg(db_);
        return Login::Failed;
    }
    // Handed out only after the commit, so the caller never holds a token whose session was not
    // stored.
    token = static_cast<Text &&>(fresh);
    device = static_cast<Text &&>(freshDevice);
    return Login::Ok;
}

bool AccessStore::logout(const Session &s, Text &error) { return endSession(db_, s, error); }

AccessStore::Change AccessStore::changePassword(const Session &s, const Text &current, const Text &fresh,
                                                const Caller &caller, long long &retryAfter, Text &problem,
                                                bool &tooLong, Text &error, HashMethod method, Text *unverifiable) {
    // Tested before enter(), so an unacceptable new password uses up neither a place nor an
    // attempt.
    problem = passwordProblem(fresh, &tooLong);
    if (!problem.empty()) return Change::Refused;
    long long now = now_();
    CheckSlot slot;
    Client client;
    switch (enter(s.account, caller, now, slot, client, retryAfter, error)) {
    case Gate::Go: break;
    case Gate::Wait: return Change::Wait;
    case Gate::Busy: return Change::Busy;
    case Gate::Failed: return Change::Failed;
    }
    bool ok = false;
    if (!passwordOf(s.account, current, ok, unverifiable, error)) return Change::Failed;
    if (!ok) return Change::Wrong;
    // Hashed before the transaction opens, to keep the slow work outside the database lock. The
    // place is held until afterwards, because this hash costs as much as a check.
    Text hash = hashPassword(fresh, method, error);
    slot.release();
    if (hash.empty()) return Change::Failed;
    Transaction tx(db_);
    // The new hash and the end of the other sessions and devices take effect together or not at
    // all; s.tokenHash marks the session that survives.
    bool stored = tx.open() &&
                  runStatement(db_, "UPDATE zq_account SET hash = ?1 WHERE name = ?2", {hash, s.account}, error) &&
                  endOtherSessions(db_, s.account, s.tokenHash, error) && endDevices(db_, s.account, error) &&
                  clearAttempt(db_, client, error) && tx.commit(&error);
    if (!stored) {
        if (error.empty()) error = Text("cannot store the password: ") + sqlite3_errmsg(db_);
        return Change::Failed;
    }
    return Change::Ok;
}

} // namespace zqhost
