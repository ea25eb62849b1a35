// SPDX-License-Identifier: MIT
#include "transaction.h"

#include <sqlite3.h>
#include <string.h>

#include "configdb.h"
#include "store.h"

namespace zqhost {

bool keptTableExists(sqlite3 *db, const char *table) {
    if (!ConfigDb::owning(db)) return false;
    // A statement that compiles names a table that exists; when the table
    // has gone since, SQLite's compiling it again fails at the step.
    if (strchr(table, '"')) return false;
    Text sql("SELECT 1 FROM main.\"");
    sql.append(table).append("\" LIMIT 0");
    KeptStatement st(db, sql.c_str());
    return st.get() && sqlite3_step(st.get()) == SQLITE_DONE;
}

bool Transaction::run(const char *sql) {
    KeptStatement st(db_, sql);
    if (st.get() && sqlite3_step(st.get()) == SQLITE_DONE) return true;
    noteFailure(sqlite3_extended_errcode(db_));
    return false;
}

// A read transaction cannot become a write transaction while another
// connection holds the write lock: SQLite would answer busy at once
// instead of waiting. So the write starts from none, and the request reads
// on in a read transaction that its next read begins (a password check
// between two writes then holds no lock).
Transaction::Transaction(sqlite3 *db) : db_(db) {
    ConfigDb *owner = ConfigDb::owning(db);
    if (owner) owner->endRequest();
    open_ = run("BEGIN IMMEDIATE");
}

bool Transaction::commit(Text *error) {
    if (!open_) return false;
    open_ = false;
    if (run("COMMIT")) return true;
    if (error) *error = Text("COMMIT failed: ") + sqlite3_errmsg(db_);
    run("ROLLBACK");
    return false;
}

Transaction::~Transaction() {
    if (open_) run("ROLLBACK");
}

} // namespace zqhost
