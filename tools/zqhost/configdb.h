// SPDX-License-Identifier: MIT
// Configuration queries answered from a SQLite database.
//
// The database maps each query name to one SQL statement:
//   CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);
// and may list the statements that decide whether an error is pending:
//   CREATE TABLE zq_error (position INTEGER PRIMARY KEY, statement TEXT NOT NULL);
// The first error statement (by position) that yields a row makes an error
// pending, with the row's first column as its message (NULL: no message).
//
// The request fields the site accepts (see FieldRule in request.h):
//   CREATE TABLE zq_field (name TEXT PRIMARY KEY, max_length INTEGER NOT NULL,
//                          min_index INTEGER, max_index INTEGER);
// and the statements that save a submitted form, run in one transaction:
//   CREATE TABLE zq_update (position INTEGER PRIMARY KEY, statement TEXT);
//
// Statements see request variables only as bound parameters: ":name",
// "@name" or "$name" is bound to the request variable "name" (NULL when it
// is not set), and ":name(i)" to the array entry "name[i]". A query or
// error statement must be a single read-only statement; an update statement
// a single statement that reads and writes rows only (no schema changes,
// transactions, pragmas or attached databases).
//
// Each statement is compiled once and kept while the connection stays open,
// until another connection changes the database. A long-lived host brackets
// each request with beginRequest and endRequest: one read transaction, so
// the request sees one state of the database and locks it once. A write
// transaction of the host's own (transaction.h) ends it; the page's reads
// begin another. The host's own SQL goes through KeptStatement
// (transaction.h), kept while the connection is open.
#ifndef ZQHOST_CONFIGDB_H
#define ZQHOST_CONFIGDB_H

#include <stddef.h>

#include "request.h"
#include "text.h"
#include "transaction.h"
#include "zqinterpreter.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zqhost {

// The request variables statements bind from (the last of a name counts).
using VarLookup = Fields;

class ConfigDb {
public:
    // Bounds on one statement's work.
    static constexpr size_t kMaxRows = 10000;
    static constexpr int kMaxSteps = 10 * 1000 * 1000; // virtual machine steps

    ConfigDb() = default;
    ~ConfigDb();
    ConfigDb(const ConfigDb &) = delete;
    ConfigDb &operator=(const ConfigDb &) = delete;

    // Opens the database, for writing where the file system allows it (a
    // save killed midway is then rolled back by the next request). false
    // with a message when it cannot.
    bool open(const Text &path, Text &error);
    bool isOpen() const { return db_ != nullptr; }
    // Whether the last open failed because another connection held the file.
    bool heldAtOpen() const { return heldAtOpen_; }
    void close();

    // One read transaction per request. beginRequest drops the compiled
    // statements when another connection has changed the database since
    // the last request. Both do nothing without a database.
    void beginRequest();
    void endRequest();

    // Whether the file at the opened path is no longer the one opened, or
    // was written since (a replaced or rebuilt database).
    bool fileChanged() const;
    // After writes through handle(): the file as it is now is the one opened.
    void noteOwnWrites();
    // The connection, for the host's own tables (access.h); null when closed.
    sqlite3 *handle() const { return db_; }

    enum class Result { Ok, Unknown, Failed };

    // Runs the statement of query name. Each row becomes a malloc'ed
    // QueryRow of its first 35 columns as text (NULL as the empty text),
    // linked in order; *first is the first row, or null for no rows. Mode 0
    // keeps only the first row, mode 2 rows without fields (only their
    // number counts). On failure nothing is allocated.
    Result query(const Text &name, int32_t mode, const VarLookup &vars, QueryRow **first,
                 Text &error);

    // Compiles every statement of the database under the rules above, so
    // that a broken one shows when the database is built, not on a page.
    bool checkStatements(Text &error);

    // The same check, every problem at once: which table and row it is in
    // (rowid 0 for a problem of the table itself) and what is wrong.
    struct Problem {
        Text table;
        long long rowid;
        Text message;
    };
    void checkEach(Array<Problem> &problems);

    // Whether an error is pending; hasMessage tells whether it has a
    // message (in message).
    bool pendingError(const VarLookup &vars, bool &hasMessage, Text &message, Text &error);

    // The declared request fields. Without a zq_field table declared is
    // false and no field is declared. A row that breaks the table's rules
    // declares nothing and is reported in problems.
    bool fieldRules(Array<FieldRule> &rules, bool &declared, Text &problems);

    enum class Save { Nothing, Saved, Failed };

    // Runs the update statements in one transaction: all of them take
    // effect or none. Nothing when there are none (or no zq_update table).
    // On Failed, error is for the operator's log and message for the page.
    // Outside a request's read transaction only.
    Save save(const VarLookup &vars, Text &error, Text &message);

    // Statements compiled since the database was opened (for tests).
    int compiledStatements() const { return compiled_; }

    // The open ConfigDb whose connection db is; null for another connection.
    static ConfigDb *owning(sqlite3 *db);
    bool inRequest() const { return inRequest_; }

private:
    friend class KeptStatement;
    struct Kept {
        Text sql;
        sqlite3_stmt *stmt;
    };
    // The kept statement of sql, compiled at its first use; null when it
    // does not compile.
    sqlite3_stmt *kept(const char *sql);
    Array<Kept> kept_;
    long long noted_ = -1; // total changes when the file was last noted
    struct Statement;
    struct Cached {
        Text name;
        sqlite3_stmt *stmt;
    };
    bool prepare(const Text &sql, Statement &st, Text &error, bool update = false);
    bool prepareRaw(const Text &sql, sqlite3_stmt **stmt, Text &error, bool update = false);
    bool bind(sqlite3_stmt *stmt, const VarLookup &vars, Text &error);
    bool bind(Statement &st, const VarLookup &vars, Text &error);
    Result statementOf(const Text &name, sqlite3_stmt **stmt, Text &error);
    bool loadErrorStatements(Text &error);
    void dropStatements();
    bool readFieldRules(Array<FieldRule> &rules, bool &declared, Text &problems,
                        Array<Problem> *each = nullptr);

    sqlite3 *db_ = nullptr;
    int steps_ = 0;
    int compiled_ = 0;
    bool heldAtOpen_ = false;
    Text path_;
    // Identity of the opened file: device, inode, size, modification time.
    long long fileId_[5] = {};
    long long dataVersion_ = -1;
    bool inRequest_ = false;
    sqlite3_stmt *lookup_ = nullptr;
    sqlite3_stmt *version_ = nullptr;
    Array<Cached> queries_;
    struct ErrorStatement {
        Text sql;
        sqlite3_stmt *stmt; // null until its first use
    };
    bool errorsLoaded_ = false;
    Array<ErrorStatement> errors_;
    struct FieldRules {
        bool known = false, ok = true, declared = false;
        Array<FieldRule> rules;
        Text problems;
    } rules_;
    static int progress(void *self);
};

// Frees a malloc'ed row list from any of its rows.
void freeRowList(QueryRow *row);

} // namespace zqhost

#endif
