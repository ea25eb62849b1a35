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
//     failed logins per client address; the address "*" counts them all
//   CREATE TABLE zq_public (name TEXT PRIMARY KEY);
//     the site's templates served without a session (the site makes it)
//
// Times are whole seconds of the clock the store is given.
#ifndef ZQHOST_STORE_H
#define ZQHOST_STORE_H

#include <initializer_list>

#include "crypto.h"
#include "text.h"
#include "transaction.h"

struct sqlite3;

namespace zqhost {

using Row = Array<Text>;
// Runs one statement with args bound as texts ?1, ?2, ...; its rows (each
// column as text, NULL as "") are appended to rows when given.
bool runStatement(sqlite3 *db, const char *sql, std::initializer_list<Text> args, Text &error,
                  Array<Row> *rows = nullptr);


// Whether table exists in db: -1 when that cannot be read.
int tableExists(sqlite3 *db, const char *table, Text &error);

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 1024;
// Why a password is refused ("" when it is acceptable).
Text passwordProblem(const Text &password);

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
    int perAddress = 5;        // failures within window before an address waits
    long long window = 900;
    long long firstWait = 60;  // doubles with each further failure
    long long maxWait = 3600;
    int total = 50;            // failures of all addresses within totalWindow
    long long totalWindow = 60;
    long long totalWait = 60;
};

// The failed-login count of addresses.
// The seconds address (or every address) must still wait; 0 for none, -1
// when the table cannot be read.
long long failureWait(sqlite3 *db, const Text &address, long long now, Text &error);
// Counts a failure of address (and of all); inside the caller's transaction.
bool recordFailure(sqlite3 *db, const LoginLimits &limits, const Text &address, long long now, Text &error);
bool clearFailures(sqlite3 *db, const Text &address, Text &error);

} // namespace zqhost

#endif
