// SPDX-License-Identifier: MIT
// How the host's own SQL reaches a connection: its statements of fixed text
// (the access tables', the lists of the configuration tables) and its write
// transactions.
//
// On the connection of a ConfigDb (configdb.h) each statement is compiled
// at its first use and kept until the connection closes; SQLite compiles a
// kept statement again itself after a change of the schema. On any other
// connection it is compiled for each use.
#ifndef ZQHOST_TRANSACTION_H
#define ZQHOST_TRANSACTION_H

#include "text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zqhost {

// Whether a SQLite result says another connection holds the file (busy or
// locked, extended codes included).
bool heldByAnother(int rc);

class ConfigDb;

// A statement of fixed text for one use: on a ConfigDb's connection the kept one,
// otherwise (or while the kept one runs) compiled for this use alone.
// Reset, its parameters cleared, when the use ends.
class KeptStatement {
public:
    KeptStatement(sqlite3 *db, const char *sql);
    ~KeptStatement();
    KeptStatement(const KeptStatement &) = delete;
    KeptStatement &operator=(const KeptStatement &) = delete;
    // Null when it does not compile (sqlite3_errmsg says why).
    sqlite3_stmt *get() const { return stmt_; }

private:
    sqlite3_stmt *stmt_ = nullptr;
    bool kept_ = false;
};

// Whether db has the table, known from a kept statement that reads it
// (cheaper than a search of the schema table); false also when that cannot
// tell.
bool keptTableExists(sqlite3 *db, const char *table);

// The one write transaction of the host's stores: BEGIN IMMEDIATE, so that
// a concurrent writer waits for the lock up front instead of failing
// halfway, and rolled back on every way out but commit(). On a ConfigDb in
// a request, the request's read transaction ends first; its next read
// (ConfigDb::beginRequest) begins another.
class Transaction {
public:
    explicit Transaction(sqlite3 *db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool open() const { return open_; }
    // false when the commit failed (then rolled back); error, when given,
    // says why.
    bool commit(Text *error = nullptr);

private:
    bool run(const char *sql);
    sqlite3 *db_;
    bool open_ = false;
};

} // namespace zqhost

#endif
