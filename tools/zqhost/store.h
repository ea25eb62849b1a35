// SPDX-License-Identifier: MIT
// The host's own tables in the configuration database: accounts and the
// count of failed logins (the session table is session.h's), and the two
// helpers every store of them uses.
//
//   CREATE TABLE zq_account (name TEXT PRIMARY KEY, hash TEXT NOT NULL);
//     hash in crypt(3) form, never the password itself
//   CREATE TABLE zq_login_failure (address TEXT PRIMARY KEY, count INTEGER NOT NULL,
//                                  first INTEGER NOT NULL, last INTEGER NOT NULL,
//                                  blocked_until INTEGER NOT NULL);
//     failed logins (and password checks under way) per client: an
//     address (origin.h's clientKey), "device " and the SHA-256 of a
//     device cookie, or "*", which counts those of every unknown client
//   CREATE TABLE zq_device (token TEXT PRIMARY KEY, account TEXT NOT NULL,
//                           created INTEGER NOT NULL);
//     the device cookies of browsers that logged in: the SHA-256 (hex) of
//     the token the browser holds
//   CREATE TABLE zq_public (name TEXT PRIMARY KEY);
//     the site's templates served without a session (the site makes it)
//
// Times are whole seconds of the clock the store is given.
#ifndef ZQHOST_STORE_H
#define ZQHOST_STORE_H

#include <initializer_list>

#include "crypto.h"
#include "session.h"
#include "text.h"
#include "transaction.h"

struct sqlite3;

namespace zqhost {

using Row = Array<Text>;
// Runs one statement with args bound as texts ?1, ?2, ...; its rows (each
// column as text, NULL as "") are appended to rows when given.
bool runStatement(sqlite3 *db, const char *sql, std::initializer_list<Text> args, Text &error,
                  Array<Row> *rows = nullptr);


// Whether the last statement or transaction of the stores that failed
// failed because another connection holds the database (busy or locked):
// the request is then answered 503, to be tried again.
bool lastFailureBusy();
// Notes a failed SQLite call's result for lastFailureBusy.
void noteFailure(int rc);

// Whether table exists in db: -1 when that cannot be read.
int tableExists(sqlite3 *db, const char *table, Text &error);

constexpr size_t kMinPasswordLength = 8;
// Why a password is refused ("" when it is acceptable): empty, shorter
// than kMinPasswordLength, longer than crypt takes (crypto.h's
// maxPasswordLength) or holding a NUL. tooLong tells the longest apart.
Text passwordProblem(const Text &password, bool *tooLong = nullptr);

// Creates the tables of accounts, sessions and failures where missing.
bool ensureAccessTables(sqlite3 *db, Text &error);
// Sets or replaces an account's password (hashed by method) and ends its sessions.
bool setPassword(sqlite3 *db, const Text &name, const Text &password, HashMethod method, Text &error);
inline bool setPassword(sqlite3 *db, const Text &name, const Text &password, Text &error) {
    return setPassword(db, name, password, HashMethod::Sha512, error);
}
// The stored hash of an account; found is false without one.
bool accountHash(sqlite3 *db, const Text &name, bool &found, Text &hash, Text &error);

struct LoginLimits {
    int perAddress = 5;        // checks within window before an address waits
    int perDevice = 5;         // the same for a browser's device cookie
    long long window = 900;
    long long firstWait = 60;  // doubles with each further failure
    long long maxWait = 3600;
    int total = 50;            // checks for unknown clients within totalWindow
    long long totalWindow = 60;
    long long totalWait = 60;
};

// Who a password check is counted against: an address, which also counts
// in the total of unknown clients, or a browser's device cookie, which
// counts only on its own.
struct Client {
    Text key;             // clientKey(), or "device " and the cookie's hash
    bool device = false;
};

// The failed-login counts.
// The seconds client must still wait (an unknown one also while all of
// them wait); 0 for none, -1 when the table cannot be read. wholeHold is
// set when the wait is that of every unknown client; ahead when a stored
// wait was longer than any may be (see capFailureTimes).
long long failureWait(sqlite3 *db, const LoginLimits &limits, const Client &client, long long now, bool &wholeHold,
                      Text &error, bool *ahead = nullptr);
// Times ahead of now (a clock stepped back) are brought back within the
// longest span they may stand for: no count starts or ends later than now,
// no wait ends later than now plus the longest wait.
bool capFailureTimes(sqlite3 *db, const LoginLimits &limits, long long now, Text &error);
// Counts a check of client as a failure until it succeeds (then
// clearAttempt); inside the caller's transaction.
bool recordFailure(sqlite3 *db, const LoginLimits &limits, const Client &client, long long now, Text &error);
// A check that succeeded: client's count ends, and the total no longer
// counts it.
bool clearAttempt(sqlite3 *db, const Client &client, Text &error);

// Device cookies (OWASP's "device cookies" against online guessing).
constexpr long long kDeviceLifetime = kDeviceCookieSeconds;
constexpr int kDevicesPerAccount = 16;
// Whether token (the browser's, unhashed) is a device cookie of account
// that has not run out.
Found deviceOf(sqlite3 *db, const Text &token, const Text &account, long long now, Text &error);
// Stores a new device cookie of account, ends replaced (a token hash, or
// "") and the account's oldest beyond kDevicesPerAccount; inside the
// caller's transaction.
bool storeDevice(sqlite3 *db, const Text &account, const Text &token, const Text &replaced, long long now,
                 Text &error);
// Ends every device cookie of account (a new password).
bool endDevices(sqlite3 *db, const Text &account, Text &error);

} // namespace zqhost

#endif
