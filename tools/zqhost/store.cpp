// SPDX-License-Identifier: MIT
#include "store.h"

#include <sqlite3.h>
#include <stdlib.h>

namespace zqhost {

namespace {
// One flag for the whole process, overwritten by each noted failure. Success does not clear it, so
// it says something only right after a call has failed.
bool busy = false;
} // namespace

bool lastFailureBusy() { return busy; }

void noteFailure(int rc) { busy = heldByAnother(rc); }

// Runs one statement to its end. Arguments are bound as text to ?1, ?2 and so on; against an
// INTEGER column SQLite converts them, but in a bare expression they stay text. After a failure,
// rows may already hold part of the result.
bool runStatement(sqlite3 *db, const char *sql, std::initializer_list<Text> args, Text &error, Array<Row> *rows) {
    KeptStatement kept(db, sql);
    sqlite3_stmt *st = kept.get();
    if (!st) {
        noteFailure(sqlite3_extended_errcode(db));
        error = Text("access tables: ") + sqlite3_errmsg(db);
        return false;
    }
    int i = 0;
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound text does not depend on how
    // long the arguments live.
    for (const Text &a : args) sqlite3_bind_text(st, ++i, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // A caller that passes no rows still has the statement stepped until it is done.
        if (!rows) continue;
        Row &row = rows->push(Row());
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const unsigned char *t = sqlite3_column_text(st, c);
            // NULL and the empty string both arrive as "", so callers cannot tell them apart.
            row.push(Text(t ? reinterpret_cast<const char *>(t) : ""));
        }
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok) {
        noteFailure(sqlite3_extended_errcode(db));
        error = Text("access tables: ") + sqlite3_errmsg(db);
    }
    return ok;
}

// Gives 1 for present, 0 for absent and -1 for a failed query, so the result must not be used as a
// plain truth value.
int tableExists(sqlite3 *db, const char *table, Text &error) {
    if (keptTableExists(db, table)) return 1;
    Array<Row> rows;
    if (!runStatement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {table}, error, &rows))
        return -1;
    return rows.empty() ? 0 : 1;
}

Text passwordProblem(const Text &password, bool *tooLong) {
    // Set before any return, so the caller gets an answer whichever problem is reported.
    if (tooLong) *tooLong = password.size() > maxPasswordLength();
    if (password.empty()) return "the password is empty";
    if (password.size() < kMinPasswordLength) return format("the password is shorter than %zu bytes", kMinPasswordLength);
    if (password.size() > maxPasswordLength())
        return format("the password is longer than the %zu bytes the C library's crypt takes", maxPasswordLength());
    // The C library's crypt reads a C string, so anything after a NUL would not count towards the
    // hash.
    if (memchr(password.data(), 0, password.size())) return "the password holds a NUL byte";
    return Text();
}

// IF NOT EXISTS makes repeated calls harmless: setPassword calls this each time, and tables that
// exist keep their rows.
bool ensureAccessTables(sqlite3 *db, Text &error) {
    static const char sql[] =
        "CREATE TABLE IF NOT EXISTS zq_account (name TEXT PRIMARY KEY, hash TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS zq_session (token TEXT PRIMARY KEY, account TEXT NOT NULL,"
        " csrf TEXT NOT NULL, created INTEGER NOT NULL, last_use INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS zq_login_failure (address TEXT PRIMARY KEY, count INTEGER NOT NULL,"
        " first INTEGER NOT NULL, last INTEGER NOT NULL, blocked_until INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS zq_device (token TEXT PRIMARY KEY, account TEXT NOT NULL,"
        " created INTEGER NOT NULL);";
    char *message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    noteFailure(rc);
    error = Text("cannot create the account tables: ") + (message ? message : sqlite3_errmsg(db));
    // SQLite allocated the message, so it is released with sqlite3_free, after error has been
    // built from it. A null pointer is allowed.
    sqlite3_free(message);
    return false;
}

bool setPassword(sqlite3 *db, const Text &name, const Text &password, HashMethod method, Text &error) {
    if (name.empty() || name.size() > 64) {
        error = "an account name has 1 to 64 bytes";
        return false;
    }
    Text problem = passwordProblem(password);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    // Hashing is slow by design, so it is done before the transaction opens and holds no database
    // lock meanwhile.
    Text hash = hashPassword(password, method, error);
    if (hash.empty()) return false;
    if (!ensureAccessTables(db, error)) return false;
    // One transaction: the new hash and the end of the old sessions.
    Transaction tx(db);
    // The chain stops at the first failure, and commit comes last, so a new password is never
    // stored while old sessions or known devices stay.
    bool ok = tx.open() &&
              runStatement(db, "INSERT OR REPLACE INTO zq_account (name, hash) VALUES (?1, ?2)", {name, hash}, error) &&
              runStatement(db, "DELETE FROM zq_session WHERE account = ?1", {name}, error) &&
              endDevices(db, name, error) && tx.commit();
    // A failed open or commit may leave error empty; the connection's own message then fills in.
    if (!ok) error = Text("cannot store the password: ") + (error.empty() ? Text(sqlite3_errmsg(db)) : error);
    return ok;
}

// The return value tells whether the query worked, and found whether the account exists. An
// unknown name gives true with found false and leaves hash untouched.
bool accountHash(sqlite3 *db, const Text &name, bool &found, Text &hash, Text &error) {
    Array<Row> rows;
    found = false;
    if (!runStatement(db, "SELECT hash FROM zq_account WHERE name = ?1", {name}, error, &rows)) return false;
    if (rows.empty()) return true;
    found = true;
    hash = rows[0][0];
    return true;
}

// Gives the seconds still to wait, 0 for none and -1 when the query failed. The row '*' holds the
// count over all addresses, and the longer of the two waits wins; wholeHold is set only when the
// total's wait is strictly longer.
long long failureWait(sqlite3 *db, const LoginLimits &limits, const Client &client, long long now, bool &wholeHold,
                      Text &error, bool *ahead) {
    Array<Row> rows;
    wholeHold = false;
    if (ahead) *ahead = false;
    // A device cookie counts on its own: neither its address nor the total
    // holds it.
    const char *sql = client.device ? "SELECT address, blocked_until FROM zq_login_failure WHERE address = ?1"
                                    : "SELECT address, blocked_until FROM zq_login_failure WHERE address IN (?1, '*')";
    if (!runStatement(db, sql, {client.key}, error, &rows)) return -1;
    long long own = 0, all = 0;
    for (const Row &r : rows) {
        long long until = atoll(r[1].c_str());
        long long wait = until > now ? until - now : 0;
        long long span = r[0] == "*" ? limits.totalWait : limits.maxWait;
        // No wait can rightly exceed its span, so a longer one means the clock was set back. With
        // a maxWait of 300, a hold ending 1000 seconds from now counts as 300, and ahead is set.
        if (wait > span) {
            wait = span;
            if (ahead) *ahead = true;
        }
        if (r[0] == "*") all = wait;
        else own = wait;
    }
    wholeHold = all > own;
    return all > own ? all : own;
}

// Cuts a blocked_until that lies too far ahead down to now plus the longest wait, using the same
// spans as failureWait: totalWait for '*' and maxWait for the others.
bool capFailureTimes(sqlite3 *db, const LoginLimits &limits, long long now, Text &error) {
    return runStatement(db,
                        "UPDATE zq_login_failure SET first = min(first, ?1), last = min(last, ?1),"
                        " blocked_until = min(blocked_until, ?1 + CASE address WHEN '*' THEN ?2 ELSE ?3 END)"
                        " WHERE first > ?1 OR last > ?1 OR blocked_until > ?1 + CASE address WHEN '*' THEN ?2 ELSE ?3 END",
                        {number(now), number(limits.totalWait), number(limits.maxWait)}, error);
}

// Takes an attempt back: the client's row goes and the total drops by one, not below zero. A
// device leaves the total alone because recordFailure never added it there.
bool clearAttempt(sqlite3 *db, const Client &client, Text &error) {
    return runStatement(db, "DELETE FROM zq_login_failure WHERE address = ?1", {client.key}, error) &&
           (client.device ||
            runStatement(db, "UPDATE zq_login_failure SET count = max(count - 1, 0) WHERE address = '*'", {}, error));
}

// Counts one failure for the client and, unless it is a device, one for the total. Reaching a
// limit sets the time until which logins are held, which failureWait reads.
bool recordFailure(sqlite3 *db, const LoginLimits &limits, const Client &client, long long now, Text &error) {
    // Clients whose count has run out go: many addresses make no big table.
    if (!runStatement(db,
                      "DELETE FROM zq_login_failure"
                      " WHERE address <> '*' AND max(last, blocked_until) <= CAST(?1 AS INTEGER)",
                      {number(now - limits.window)}, error))
        return false;
    const Text keys[] = {client.key, "*"};
    for (const Text &key : keys) {
        // Compares addresses in the array, not contents, to tell the second entry from the first.
        bool total = &key == &keys[1];
        if (total && client.device) break;
        Array<Row> rows;
        if (!runStatement(db, "SELECT count, first, last, blocked_until FROM zq_login_failure WHERE address = ?1",
                          {key}, error, &rows))
            return false;
        long long count = 0, first = now, until = 0;
        if (!rows.empty()) {
            count = atoll(rows[0][0].c_str());
            first = atoll(rows[0][1].c_str());
            long long last = atoll(rows[0][2].c_str());
            until = atoll(rows[0][3].c_str());
            // A client's count ends after a quiet window once its wait is over.
            bool stale = total ? now - first >= limits.totalWindow : now - (last > until ? last : until) >= limits.window;
            if (stale) {
                count = 0;
                first = now;
            }
        }
        ++count;
        int limit = total ? limits.total : client.device ? limits.perDevice : limits.perAddress;
        if (count >= limit) {
            long long wait = limits.totalWait;
            if (!total) {
                wait = limits.firstWait;
                // Each failure past the limit doubles the wait. With a limit of 5, a firstWait of
                // 30 and a maxWait of 300, failures 5 to 8 give 30, 60, 120 and 240, and the ninth
                // gives 480, cut to 300. Stopping at maxWait also keeps a large count from
                // overflowing.
                for (long long i = limit; i < count && wait < limits.maxWait; ++i) wait *= 2;
                if (wait > limits.maxWait) wait = limits.maxWait;
            }
            until = now + wait;
            // The total starts again from zero after a hold, so the next one takes another full
            // limits.total failures. A client's count stays, which is what lengthens its waits.
            if (total) {
                count = 0;
                first = now;
            }
        }
        // address is the primary key, so this replaces the old row. Below the limit until still
        // carries the value read above, so an earlier hold is not shortened.
        if (!runStatement(db,
                          "INSERT OR REPLACE INTO zq_login_failure (address, count, first, last, blocked_until)"
                          " VALUES (?1, ?2, ?3, ?4, ?5)",
                          {key, number(count), number(first), number(now), number(until)}, error))
            return false;
    }
    return true;
}

// A device counts only for the account it was stored with. Checking the length is enough here
// because only the token's hash reaches the query.
Found deviceOf(sqlite3 *db, const Text &token, const Text &account, long long now, Text &error) {
    if (token.size() != 64) return Found::No;
    Array<Row> rows;
    // With two arguments min() is a plain function, not an aggregate, so an unknown token gives no
    // row at all.
    if (!runStatement(db, "SELECT min(created, ?3) FROM zq_device WHERE token = ?1 AND account = ?2",
                      {sha256Hex(token), account, number(now)}, error, &rows))
        return Found::Failed;
    if (rows.empty()) return Found::No;
    return atoll(rows[0][0].c_str()) > now - kDeviceLifetime ? Found::Yes : Found::No;
}

// replaced is compared with the token column and so must be a hash, while token is the plain value
// and is hashed here. Trimming comes after the insert, so the new device counts among the
// kDevicesPerAccount newest that stay.
bool storeDevice(sqlite3 *db, const Text &account, const Text &token, const Text &replaced, long long now,
                 Text &error) {
    return runStatement(db, "DELETE FROM zq_device WHERE token = ?1 OR min(created, ?2) <= ?2 - ?3",
                        {replaced, number(now), number(kDeviceLifetime)}, error) &&
           runStatement(db, "INSERT OR REPLACE INTO zq_device (token, account, created) VALUES (?1, ?2, ?3)",
                        {sha256Hex(token), account, number(now)}, error) &&
           runStatement(db,
                        "DELETE FROM zq_device WHERE account = ?1 AND token NOT IN (SELECT token FROM zq_device"
                        " WHERE account = ?1 ORDER BY created DESC, rowid DESC LIMIT ?2)",
                        {account, number(kDevicesPerAccount)}, error);
}

// setPassword calls this inside its transaction, so this must not open one of its own.
bool endDevices(sqlite3 *db, const Text &account, Text &error) {
    return runStatement(db, "DELETE FROM zq_device WHERE account = ?1", {account}, error);
}

} // namespace zqhost
