// SPDX-License-Identifier: MIT
#include "transaction.h"

#include <sqlite3.h>
#include <string.h>

#include "configdb.h"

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
    return st.get() && sqlite3_step(st.get()) == SQLITE_DONE;
}

// A read transaction cannot become a write transaction while another
// connection holds the write lock: SQLite would answer busy at once
// instead of waiting. So the write starts from none.
Transaction::Transaction(sqlite3 *db) : db_(db) {
    ConfigDb *owner = ConfigDb::owning(db);
    if (owner && owner->inRequest()) {
        owner->endRequest();
        reading_ = owner;
    }
    open_ = run("BEGIN IMMEDIATE");
    if (!open_) resume();
}

void Transaction::resume() {
    if (reading_) reading_->beginRequest();
    reading_ = nullptr;
}

bool Transaction::commit(Text *error) {
    if (!open_) return false;
    open_ = false;
    bool ok = run("COMMIT");
    if (!ok) {
        if (error) *error = Text("COMMIT failed: ") + sqlite3_errmsg(db_);
        run("ROLLBACK");
    }
    resume();
    return ok;
}

Transaction::~Transaction() {
    if (open_) run("ROLLBACK");
    resume();
}

} // namespace zqhost
