// SPDX-License-Identifier: MIT
#include "configdb.h"
#include "transaction.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ctype.h>

namespace zqhost {

// SQLite calls the progress handler after about this many virtual machine steps, so a runaway
// statement is noticed with this granularity. A smaller value stops it sooner but calls back more
// often.
static constexpr int kStepsPerCall = 1000;
// Its text never changes: it stays compiled while the connection is open.
static const char kLookupSql[] = "SELECT statement FROM zq_query WHERE name = ?1";

// Owner of a statement used once and then discarded: leaving the scope finalizes it on each path,
// early returns included. A null stmt is fine, as sqlite3_finalize ignores it. Statements that
// outlive a call live in queries_, errors_ or kept_ instead.
struct ConfigDb::Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

ConfigDb::~ConfigDb() { close(); }

// The open databases, for the statements and transactions that reach
// their connection as a plain handle. A process has one or two.
static constexpr int kMaxOpen = 8;
// open enters a connection in the first free slot and close empties it. A connection opened while
// all eight slots are taken still works, but owning does not find it, so KeptStatement compiles
// its SQL anew each time.
static ConfigDb *openDbs[kMaxOpen];

ConfigDb *ConfigDb::owning(sqlite3 *db) {
    if (!db) return nullptr;
    for (ConfigDb *c : openDbs)
        if (c && c->db_ == db) return c;
    return nullptr;
}

sqlite3_stmt *ConfigDb::kept(const char *sql) {
    // Compared by text, not by pointer, so equal SQL written in two places shares one compiled
    // statement.
    for (const Kept &k : kept_)
        if (strcmp(k.sql.c_str(), sql) == 0) return k.stmt;
    sqlite3_stmt *st = nullptr;
    // The persistent flag tells SQLite that the statement will be held for long. A failure is not
    // remembered: SQL naming a table that does not exist yet is tried again at its next use, and
    // compiles once the table is there.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        return nullptr;
    }
    ++compiled_;
    kept_.push(Kept{Text(sql), st});
    return st;
}

KeptStatement::KeptStatement(sqlite3 *db, const char *sql) {
    ConfigDb *owner = ConfigDb::owning(db);
    if (owner) {
        sqlite3_stmt *st = owner->kept(sql);
        // A statement still in the middle of its rows cannot be shared, since resetting it would
        // restart the outer loop. The inner user then falls through to a private copy, with kept_
        // left false so that the destructor finalizes it.
        if (st && !sqlite3_stmt_busy(st)) {
            stmt_ = st;
            kept_ = true;
            return;
        }
        if (!st) return; // it does not compile; errmsg tells why
    }
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

KeptStatement::~KeptStatement() {
    if (!kept_) {
        sqlite3_finalize(stmt_);
        return;
    }
    // Reset at once: a statement left running would hold the read lock.
    sqlite3_reset(stmt_);
    // A reset leaves bindings in place. Clearing them keeps the next user from inheriting old
    // values, or pointers to memory that is gone by then.
    sqlite3_clear_bindings(stmt_);
}

// Drops what was derived from the database's contents: query and error statements and the field
// rules. The statements in kept_, lookup_ and version_ stay, because their text is the host's own
// and SQLite recompiles them itself after a schema change.
void ConfigDb::dropStatements() {
    for (Cached &c : queries_) sqlite3_finalize(c.stmt);
    queries_.clear();
    for (ErrorStatement &e : errors_) sqlite3_finalize(e.stmt);
    errors_.clear();
    errorsLoaded_ = false;
    rules_ = FieldRules();
}

void ConfigDb::close() {
    // Must come first: ending the request runs COMMIT as a kept statement, which needs the
    // connection, its entry in openDbs and kept_ still in place.
    if (inRequest_) endRequest();
    dropStatements();
    for (Kept &k : kept_) sqlite3_finalize(k.stmt);
    kept_.clear();
    for (ConfigDb *&c : openDbs)
        if (c == this) c = nullptr;
    sqlite3_finalize(lookup_);
    sqlite3_finalize(version_);
    lookup_ = version_ = nullptr;
    // Every statement has to be finalized before this, as sqlite3_close refuses a connection that
    // still has some. On a database that was never opened the whole method does nothing harmful:
    // SQLite accepts the null pointers.
    sqlite3_close(db_);
    db_ = nullptr;
    dataVersion_ = -1;
}

static void fileIdentity(const struct stat &st, long long id[5]) {
    id[0] = static_cast<long long>(st.st_dev);
    id[1] = static_cast<long long>(st.st_ino);
    id[2] = static_cast<long long>(st.st_size);
    id[3] = static_cast<long long>(st.st_mtim.tv_sec);
    // The nanoseconds tell apart two writes within one second that leave the size unchanged, as
    // far as the file system records them.
    id[4] = static_cast<long long>(st.st_mtim.tv_nsec);
}

bool ConfigDb::fileChanged() const {
    struct stat st;
    // A file that has vanished counts as changed while a database is open. With none open it does
    // not, so a missing file is reported only once it appears and differs from the zeros that open
    // stored.
    if (stat(path_.c_str(), &st) != 0) return db_ != nullptr;
    long long id[5];
    fileIdentity(st, id);
    return memcmp(id, fileId_, sizeof id) != 0;
}

void ConfigDb::noteOwnWrites() {
    // Without a change since the last time the file is as it was.
    if (!db_) return;
    // This counts the rows inserted, updated and deleted since the connection was opened, so an
    // equal count spares the call to stat.
    long long changes = sqlite3_total_changes(db_);
    if (changes == noted_) return;
    struct stat st;
    if (stat(path_.c_str(), &st) == 0) fileIdentity(st, fileId_);
    noted_ = changes;
}

// A step of a kept statement that yields no row.
static bool runKept(sqlite3 *db, const char *sql) {
    KeptStatement st(db, sql);
    return st.get() && sqlite3_step(st.get()) == SQLITE_DONE;
}

// The request's read transaction: BEGIN, its first read PRAGMA
// data_version, COMMIT at the end. Inside it each statement ends without
// a commit of its own.
void ConfigDb::beginRequest() {
    if (!db_ || inRequest_) return;
    steps_ = 0;
    // With autocommit off a transaction is already running, and SQLite does not nest BEGIN. The
    // request then goes on without one of its own, and inRequest_ stays false so that endRequest
    // leaves the other transaction alone.
    if (!sqlite3_get_autocommit(db_) || !runKept(db_, "BEGIN")) return;
    if (!version_ && sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version_, nullptr) != SQLITE_OK) {
        runKept(db_, "ROLLBACK");
        return;
    }
    // A plain BEGIN takes no lock yet. This step is the first read and fixes the state the request
    // sees, so the number belongs to exactly the data that the later statements read.
    bool read = sqlite3_step(version_) == SQLITE_ROW;
    long long version = read ? sqlite3_column_int64(version_, 0) : 0;
    // The number is copied out before this reset. Left unreset, the statement would still be
    // running when the request commits.
    sqlite3_reset(version_);
    if (!read) {
        runKept(db_, "ROLLBACK");
        return;
    }
    inRequest_ = true;
    // A commit by another connection since the last request changes the number.
    if (version != dataVersion_) dropStatements();
    // The number does not move for commits of this connection itself, which is why save drops the
    // statements on its own. After open it is -1, so the first request always counts as a change.
    dataVersion_ = version;
}

void ConfigDb::endRequest() {
    if (!db_ || !inRequest_) return;
    // Cleared whatever happens below, so a failed COMMIT cannot make the next beginRequest believe
    // that a request is still running.
    inRequest_ = false;
    // A table the request created (the access tables at a first login) is
    // kept; what cannot be committed is undone.
    if (!runKept(db_, "COMMIT") && !sqlite3_get_autocommit(db_)) runKept(db_, "ROLLBACK");
}

int ConfigDb::progress(void *self) {
    ConfigDb *db = static_cast<ConfigDb *>(self);
    // Starters of work set steps_ to 0, which makes the limit one per statement rather than per
    // request. With 1000 steps a call, the 10,000th call reaches exactly 10,000,000 and passes;
    // the 10,001st returns 1, and the step ends with SQLITE_INTERRUPT.
    db->steps_ += kStepsPerCall;
    return db->steps_ > kMaxSteps ? 1 : 0;
}

// Extended result codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY.
bool heldByAnother(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

bool ConfigDb::open(const Text &path, Text &error) {
    // Makes a ConfigDb reusable: the old connection and its statements are gone before the new
    // file is tried, even if that then fails.
    close();
    path_ = path;
    heldAtOpen_ = false;
    // Taken before the open: a file replaced in between shows as changed.
    struct stat fst;
    if (stat(path.c_str(), &fst) == 0) fileIdentity(fst, fileId_);
    else memset(fileId_, 0, sizeof fileId_);
    sqlite3 *db = nullptr;
    // Read-write opens a write-protected file read-only.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        heldAtOpen_ = heldByAnother(rc);
        // SQLite usually hands out a connection even when opening fails, and the message is read
        // from it before it is closed. Without one, only the result code can be put into words.
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return false;
    }
    // The statements are trusted, the database file a little less: no
    // schema-defined functions with side effects, no writes to the schema.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
    // Caps a single string, blob or row at 1,048,576 bytes and a statement's text at 65,536 bytes.
    // With no attached databases allowed, a statement can reach no other file through ATTACH.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 64 * 1024);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    // SQLite holds on to this pointer, so the object must stay at its address while the connection
    // is open; the deleted copy operations help to keep it so.
    sqlite3_progress_handler(db, kStepsPerCall, &ConfigDb::progress, this);
    sqlite3_busy_timeout(db, 5000); // another request may be saving
    // A file that is no database fails here rather than at the first query.
    // The statement is the query name lookup, which the first query needs.
    rc = sqlite3_prepare_v2(db, kLookupSql, -1, &lookup_, nullptr);
    if (rc != SQLITE_OK) {
        heldAtOpen_ = heldByAnother(rc);
        error = path + " is no configuration database: " + sqlite3_errmsg(db);
        sqlite3_finalize(lookup_);
        lookup_ = nullptr;
        sqlite3_close(db);
        return false;
    }
    ++compiled_;
    // Set only after everything has succeeded. A failed open thus leaves db_ null, which the other
    // methods take as having no database.
    db_ = db;
    noted_ = sqlite3_total_changes(db);
    for (ConfigDb *&c : openDbs)
        if (!c) {
            c = this;
            break;
        }
    return true;
}

// Decides whether the text after the first statement holds nothing more. "SELECT 1; ;" leaves " ;"
// and passes; "SELECT 1; SELECT 2" leaves " SELECT 2" and does not. A comment after the semicolon
// counts as more.
static bool onlyBlanks(const char *tail) {
    for (; tail && *tail; ++tail)
        if (!isspace(static_cast<unsigned char>(*tail)) && *tail != ';') return false;
    return true;
}

// What an update statement may do: read and write rows, call functions.
// It must write: statements the authorizer never sees (VACUUM) fail so.
static int updateAuthorizer(void *writes, int action, const char *, const char *, const char *, const char *) {
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: *static_cast<bool *>(writes) = true; return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    default: return SQLITE_DENY;
    }
}

bool ConfigDb::prepare(const Text &sql, Statement &st, Text &error, bool update) {
    return prepareRaw(sql, &st.stmt, error, update);
}

// On failure *stmt is null.
bool ConfigDb::prepareRaw(const Text &sql, sqlite3_stmt **stmt, Text &error, bool update) {
    const char *tail = nullptr;
    steps_ = 0;
    // Counts attempts, so a statement that fails to compile is included each time it is tried.
    ++compiled_;
    *stmt = nullptr;
    bool writes = false;
    if (update) sqlite3_set_authorizer(db_, updateAuthorizer, &writes);
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), stmt, &tail);
    // The authorizer applies to the whole connection and points at the local writes. It has to go
    // before this function returns, and before the host compiles statements of its own such as
    // COMMIT, which it would deny.
    if (update) sqlite3_set_authorizer(db_, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        error = Text("statement does not compile: ") + sqlite3_errmsg(db_);
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        return false;
    }
    // The order matters: blank text or a lone comment compiles without error to a null statement,
    // so that is ruled out before the statement is examined. Nothing has been stepped yet, so in
    // "SELECT 1; DELETE FROM t" neither part runs.
    const char *why = !*stmt                                     ? "statement is empty"
                      : !onlyBlanks(tail)                        ? "more than one statement"
                      : !update && !sqlite3_stmt_readonly(*stmt) ? "statement would change the database"
                      : update && !writes                        ? "statement writes no rows"
                                                                 : nullptr;
    if (why) {
        error = why;
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        return false;
    }
    return true;
}

// The request variable a parameter stands for: the name after its prefix,
// with "name(i)" meaning the array entry "name[i]".
static Text parameterVariable(const char *parameter) {
    Text name(parameter + 1);
    // For ":item(3)" the name is "item(3)": the parenthesis at 4 and the last character become
    // brackets, giving "item[3]". Without a closing parenthesis at the end the name stays as it
    // is.
    size_t open = name.find('(');
    if (open != Text::npos && !name.empty() && name.back() == ')') {
        name[open] = '[';
        name[name.size() - 1] = ']';
    }
    return name;
}

bool ConfigDb::bind(Statement &st, const VarLookup &vars, Text &error) {
    return bind(st.stmt, vars, error);
}

// Binds every parameter afresh; a kept statement is reset first.
bool ConfigDb::bind(sqlite3_stmt *stmt, const VarLookup &vars, Text &error) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    sqlite3_reset(stmt);
    int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char *name = sqlite3_bind_parameter_name(stmt, i);
        // A bare "?" has no name and "?5" is named "?5"; neither tells which request variable is
        // meant. Numbers skipped by such a parameter have no name either and are refused too.
        if (!name || name[0] == '?') {
            error = "statement has a parameter without a name (use :name)";
            return false;
        }
        // Most names are plain: no copy of them to look up.
        const Text *value = strchr(name, '(') ? findField(vars, parameterVariable(name).c_str()) : findField(vars, name + 1);
        // The variables outlive the statement's run; their bindings are
        // cleared when it ends.
        int rc = value ? sqlite3_bind_text(stmt, i, value->data(), static_cast<int>(value->size()), SQLITE_STATIC)
                       : sqlite3_bind_null(stmt, i);
        if (rc != SQLITE_OK) {
            error = Text("cannot bind a parameter: ") + sqlite3_errmsg(db_);
            return false;
        }
    }
    return true;
}

void freeRowList(QueryRow *row) {
    while (row && row->prev) row = row->prev;
    while (row) {
        QueryRow *next = row->next;
        // The second bound keeps the loop inside the 35 entries of fields whatever fieldCount
        // says.
        for (int32_t i = 0; i < row->fieldCount && i < 35; ++i) free(row->fields[i]);
        free(row);
        row = next;
    }
}

static QueryRow *makeRow(sqlite3_stmt *stmt, bool withFields) {
    // Zeroed memory gives a row without links, fields or count, so it can go to freeRowList at any
    // stage of being filled.
    QueryRow *row = static_cast<QueryRow *>(calloc(1, sizeof(QueryRow)));
    if (!row) return nullptr;
    if (!withFields) return row;
    int columns = sqlite3_column_count(stmt);
    if (columns > 35) columns = 35;
    for (int c = 0; c < columns; ++c) {
        const unsigned char *text = sqlite3_column_text(stmt, c);
        // Asked after the text, since the conversion to text settles the length: the integer 1234
        // becomes 4 bytes. A NULL column gives length 0 and so an empty string.
        int n = sqlite3_column_bytes(stmt, c);
        char *copy = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (!copy) {
            freeRowList(row);
            return nullptr;
        }
        if (text && n > 0) memcpy(copy, text, static_cast<size_t>(n));
        copy[n] = '\0';
        row->fields[c] = copy;
        // Raised with each stored field. If memory runs out at the third column, the count is 2
        // and freeRowList frees exactly the two copies made.
        row->fieldCount = c + 1;
    }
    return row;
}

// The compiled statement of query name, compiled on its first use.
ConfigDb::Result ConfigDb::statementOf(const Text &name, sqlite3_stmt **stmt, Text &error) {
    for (const Cached &c : queries_) {
        if (c.name != name) continue;
        *stmt = c.stmt;
        return Result::Ok;
    }
    sqlite3_reset(lookup_);
    // SQLite takes its own copy here, unlike in bind, because this binding is not cleared
    // afterwards and may outlive the caller's name.
    sqlite3_bind_text(lookup_, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    steps_ = 0;
    int rc = sqlite3_step(lookup_);
    if (rc == SQLITE_DONE) {
        // Not kept: a template may make up any number of names, and a
        // long-lived host would keep them all.
        sqlite3_reset(lookup_);
        error = "no such query";
        return Result::Unknown;
    }
    if (rc != SQLITE_ROW) {
        error = Text("cannot read the query table: ") + sqlite3_errmsg(db_);
        sqlite3_reset(lookup_);
        return Result::Failed;
    }
    const unsigned char *text = sqlite3_column_text(lookup_, 0);
    // Copied before the reset, which invalidates the column's memory.
    Text sql = text ? reinterpret_cast<const char *>(text) : "";
    sqlite3_reset(lookup_);
    // A statement that does not compile is compiled again at its next use
    // and fails the same way; it is not kept.
    if (!prepareRaw(sql, stmt, error)) return Result::Failed;
    // From here queries_ owns the statement and dropStatements finalizes it. Callers may run and
    // reset it but must not finalize it.
    queries_.push(Cached{name, *stmt});
    return Result::Ok;
}

ConfigDb::Result ConfigDb::query(const Text &name, int32_t mode, const VarLookup &vars, QueryRow **first,
                                 Text &error) {
    *first = nullptr;
    if (!db_) {
        error = "no configuration database";
        return Result::Failed;
    }
    sqlite3_stmt *st = nullptr;
    Result found = statementOf(name, &st, error);
    if (found != Result::Ok) return found;
    if (!bind(st, vars, error)) return Result::Failed;
    // Compiling and looking up the name may have used steps; the run starts with the full
    // allowance.
    steps_ = 0;
    QueryRow *head = nullptr, *tail = nullptr;
    size_t rows = 0;
    Result result = Result::Ok;
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            error = rc == SQLITE_INTERRUPT ? Text("statement ran too long") : Text("statement failed: ") + sqlite3_errmsg(db_);
            result = Result::Failed;
            break;
        }
        // The 10,000th row is still accepted. One more fails the whole query instead of cutting
        // the list short, so a page never shows a partial result as complete.
        if (++rows > kMaxRows) {
            error = format("more than %zu rows", kMaxRows);
            result = Result::Failed;
            break;
        }
        QueryRow *row = makeRow(st, mode != 2);
        if (!row) {
            error = "out of memory";
            result = Result::Failed;
            break;
        }
        row->prev = tail;
        if (tail) tail->next = row;
        else head = row;
        tail = row;
        // Leaves the statement unfinished, which the reset below ends. Further rows are not
        // computed, so the row limit cannot be hit in this mode.
        if (mode == 0) break; // only the first row is used
    }
    // Reset at once: a statement left running would hold the read lock.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (result != Result::Ok) {
        // Rows gathered before the failure are freed here, and *first keeps the null it was given
        // at the start.
        freeRowList(head);
        return result;
    }
    *first = head;
    return Result::Ok;
}

bool ConfigDb::checkStatements(Text &error) {
    Array<Problem> problems;
    checkEach(problems);
    if (problems.empty()) return true;
    error.clear();
    // Two problems come out as "first; second": the separator is added only once error holds
    // something.
    for (const Problem &p : problems) error += (error.empty() ? "" : "; ") + p.message;
    return false;
}

void ConfigDb::checkEach(Array<Problem> &problems) {
    if (!db_) {
        problems.push(Problem{"", 0, "no configuration database"});
        return;
    }
    struct List {
        const char *table;
        const char *sql;
        bool optional;
        bool update;
    } lists[] = {{"zq_query", "SELECT 'query ' || quote(name), statement, rowid FROM zq_query ORDER BY name", false,
                  false},
                 {"zq_error", "SELECT 'error statement ' || position, statement, rowid FROM zq_error ORDER BY position",
                  true, false},
                 {"zq_update",
                  "SELECT 'update statement ' || position, statement, rowid FROM zq_update ORDER BY position", true,
                  true}};
    for (const List &l : lists) {
        Statement list;
        Text why;
        if (!prepare(l.sql, list, why)) {
            if (!l.optional) problems.push(Problem{l.table, 0, why});
            continue; // the table is optional
        }
        while (sqlite3_step(list.stmt) == SQLITE_ROW) {
            const unsigned char *what = sqlite3_column_text(list.stmt, 0);
            const unsigned char *text = sqlite3_column_text(list.stmt, 1);
            long long rowid = sqlite3_column_int64(list.stmt, 2);
            Text shown = what ? reinterpret_cast<const char *>(what) : "statement";
            Statement st;
            // Only compiled, never stepped, so even the update statements change nothing during
            // the check.
            if (!prepare(text ? reinterpret_cast<const char *>(text) : "", st, why, l.update)) {
                problems.push(Problem{l.table, rowid, shown + ": " + why});
                continue;
            }
            // prepare accepts parameters without a name, which bind would refuse at run time. The
            // same rule is applied here, with one report per statement however many such
            // parameters it has.
            for (int i = 1; i <= sqlite3_bind_parameter_count(st.stmt); ++i) {
                const char *name = sqlite3_bind_parameter_name(st.stmt, i);
                if (!name || name[0] == '?') {
                    problems.push(Problem{l.table, rowid, shown + ": statement has a parameter without a name (use :name)"});
                    break;
                }
            }
        }
    }
    Array<FieldRule> rules;
    bool declared;
    Text joined;
    // Run for its complaints, which go to problems with their rowid; the rules and the joined text
    // are not used.
    readFieldRules(rules, declared, joined, &problems);
}

// A name from the field table for a message: quoted when plain.
static Text printableField(const Text &name) {
    // The name goes into a message only if it is 1 to 64 characters long and made of letters,
    // digits and "_-.:[]".
    bool plain = !name.empty() && name.size() <= 64;
    for (char c : name) plain = plain && (isalnum(static_cast<unsigned char>(c)) || strchr("_-.:[]", c));
    return plain ? "'" + name + "'" : "(name not shown)";
}

bool ConfigDb::fieldRules(Array<FieldRule> &rules, bool &declared, Text &problems) {
    // Read once, like the statements, until the database changes; outside
    // a request (whose start notices a change) always afresh.
    if (!inRequest_) return readFieldRules(rules, declared, problems);
    if (!rules_.known) {
        rules_.ok = readFieldRules(rules_.rules, rules_.declared, rules_.problems);
        rules_.known = db_ != nullptr;
    }
    // Answers from the remembered reading, including its problems, so each caller in the request
    // is told of the same bad rows.
    rules = rules_.rules;
    declared = rules_.declared;
    problems = rules_.problems;
    return rules_.ok;
}

bool ConfigDb::readFieldRules(Array<FieldRule> &rules, bool &declared, Text &problems,
                              Array<Problem> *each) {
    rules.clear();
    declared = false;
    problems.clear();
    if (!db_) return true;
    KeptStatement listing(db_, "SELECT name, max_length, min_index, max_index, rowid FROM zq_field ORDER BY name");
    sqlite3_stmt *list = listing.get();
    steps_ = 0;
    if (!list) return true; // no table: nothing declared
    declared = true;
    long long rowid = 0;
    // Adds to the joined text and, for checkEach, also to the list. It refers to rowid itself, so
    // the number reported is that of the row being read at the time.
    auto complain = [&problems, &rowid, each](const Text &what) {
        if (!problems.empty()) problems += "; ";
        problems += what;
        if (each) each->push(Problem{"zq_field", rowid, what});
    };
    int rc;
    while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
        rowid = sqlite3_column_int64(list, 4);
        const unsigned char *text = sqlite3_column_text(list, 0);
        Text name = text ? reinterpret_cast<const char *>(text) : "";
        // "item[" declares an array with base "item". "item[3]" does not end in a bracket that
        // opens, so it is taken as a plain name and refused below for the brackets in it.
        bool array = !name.empty() && name.back() == '[';
        Text base = array ? name.sub(0, name.size() - 1) : name;
        Text shown = "field " + printableField(name);
        if (base.empty() || !validFieldName(base) || (base.find('[') != Text::npos || base.find(']') != Text::npos)) {
            complain(shown + ": not a field name (an array is declared as name[)");
            continue;
        }
        // The stored type is tested, because reading the value as a number would turn NULL or
        // "abc" into 0. A length of 0 is allowed; 2.5 and -1 are not.
        if (sqlite3_column_type(list, 1) != SQLITE_INTEGER || sqlite3_column_int64(list, 1) < 0) {
            complain(shown + ": max_length must be a whole number from 0");
            continue;
        }
        FieldRule r;
        r.name = name;
        r.maxLength = static_cast<size_t>(sqlite3_column_int64(list, 1));
        bool lo = sqlite3_column_type(list, 2) == SQLITE_INTEGER;
        bool hi = sqlite3_column_type(list, 3) == SQLITE_INTEGER;
        if (array) {
            // Equal bounds declare a single entry, and 0 to 9 declares ten. A bound that is NULL
            // or not whole, or a range such as 5 to 4, drops the row.
            if (!lo || !hi || sqlite3_column_int64(list, 2) > sqlite3_column_int64(list, 3)) {
                complain(shown + ": an array needs whole numbers min_index <= max_index");
                continue;
            }
            r.hasRange = true;
            r.minIndex = sqlite3_column_int64(list, 2);
            r.maxIndex = sqlite3_column_int64(list, 3);
        } else if (sqlite3_column_type(list, 2) != SQLITE_NULL ||
                   sqlite3_column_type(list, 3) != SQLITE_NULL) {
            complain(shown + ": only an array (name[) has an index range");
            continue;
        }
        rules.push(static_cast<FieldRule &&>(r));
    }
    if (rc != SQLITE_DONE) {
        // The failure belongs to the table, not to the last row read. Unlike a bad row, which is
        // skipped while the result stays true, it makes the whole reading fail.
        rowid = 0;
        complain(Text("cannot read the field table: ") + sqlite3_errmsg(db_));
        return false;
    }
    return true;
}

ConfigDb::Save ConfigDb::save(const VarLookup &vars, Text &error, Text &message) {
    if (!db_) return Save::Nothing;
    // The texts are gathered first and the listing ends with its block. No read is left open when
    // the write transaction starts, and an update that edits zq_update does not alter the run in
    // progress.
    Array<Text> statements;
    {
        KeptStatement list(db_, "SELECT statement FROM zq_update ORDER BY position");
        steps_ = 0;
        if (!list.get()) return Save::Nothing;
        int rc;
        while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) {
            const unsigned char *text = sqlite3_column_text(list.get(), 0);
            statements.push(Text(text ? reinterpret_cast<const char *>(text) : ""));
        }
        if (rc != SQLITE_DONE) {
            error = Text("cannot read the update table: ") + sqlite3_errmsg(db_);
            message = "The settings could not be read.";
            return Save::Failed;
        }
    }
    if (statements.empty()) return Save::Nothing;
    if (sqlite3_db_readonly(db_, "main") == 1) {
        error = "the configuration database is write-protected";
        message = "The settings cannot be saved.";
        return Save::Failed;
    }
    steps_ = 0;
    Transaction tx(db_);
    if (!tx.open()) {
        error = Text("BEGIN IMMEDIATE failed: ") + sqlite3_errmsg(db_);
        message = "The settings cannot be saved now.";
        return Save::Failed;
    }
    for (size_t i = 0; i < statements.size(); ++i) {
        Statement st;
        Text why;
        // Compiled inside the transaction, one at a time, each with its own allowance of steps and
        // after the earlier updates have taken effect.
        bool ok = prepare(statements[i], st, why, true) && bind(st, vars, why);
        if (ok) {
            int rc;
            // An update with a RETURNING clause yields rows. They are discarded, but stepping goes
            // on until the statement is done.
            while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) {
                ok = false;
                why = rc == SQLITE_INTERRUPT ? "statement ran too long" : sqlite3_errmsg(db_);
                // Only the site's own words (a trigger's RAISE) reach the
                // page; SQLite's own (a full disk) only the operator.
                if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_TRIGGER) message = why;
            }
        }
        if (!ok) {
            // The number counts statements in order and is not the position column: with positions
            // 10 and 20, a failure of the second reads "update statement 2".
            error = format("update statement %zu: ", i + 1) + why;
            if (message.empty()) message = "The settings could not be saved.";
            return Save::Failed;
        }
    }
    // Nothing is committed before this point, as a failing statement returns from inside the loop.
    if (!tx.commit(&error)) {
        message = "The settings could not be saved.";
        return Save::Failed;
    }
    // An update may have changed the statements themselves.
    dropStatements();
    return Save::Saved;
}

// Reads the error statements' texts, once; each is compiled at its first
// use. No error table is no error statement.
bool ConfigDb::loadErrorStatements(Text &error) {
    if (errorsLoaded_) return true;
    KeptStatement list(db_, "SELECT statement FROM zq_error ORDER BY position");
    steps_ = 0;
    if (!list.get()) {
        errorsLoaded_ = true;
        return true;
    }
    // Filled apart from errors_, so a read that breaks off leaves no partial list; errorsLoaded_
    // stays false and the next call reads again.
    Array<ErrorStatement> statements;
    int rc;
    while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(list.get(), 0);
        statements.push(ErrorStatement{text ? reinterpret_cast<const char *>(text) : "", nullptr});
    }
    if (rc != SQLITE_DONE) {
        error = Text("cannot read the error table: ") + sqlite3_errmsg(db_);
        return false;
    }
    errors_ = static_cast<Array<ErrorStatement> &&>(statements);
    errorsLoaded_ = true;
    return true;
}

// Returns true for a pending error. False means none is pending if error is empty, and a failure
// otherwise. The caller must pass error in empty, since text already in it would end the loop
// after the first statement.
bool ConfigDb::pendingError(const VarLookup &vars, bool &hasMessage, Text &message, Text &error) {
    hasMessage = false;
    message.clear();
    if (!db_) return false;
    if (!loadErrorStatements(error)) return false;
    for (size_t i = 0; i < errors_.size(); ++i) {
        Text why;
        // Compiled when its turn comes: if an earlier statement already reports an error, the
        // later ones are not even compiled.
        if (!errors_[i].stmt && !prepareRaw(errors_[i].sql, &errors_[i].stmt, why)) {
            error = format("error statement %zu: ", i + 1) + why;
            return false;
        }
        sqlite3_stmt *st = errors_[i].stmt;
        if (!bind(st, vars, why)) {
            error = format("error statement %zu: ", i + 1) + why;
            sqlite3_reset(st);
            return false;
        }
        steps_ = 0;
        int rc = sqlite3_step(st);
        bool pending = false;
        if (rc == SQLITE_ROW) {
            // A NULL column is an error without a message, while an empty string is a message that
            // happens to be empty; hasMessage tells the two apart.
            if (sqlite3_column_type(st, 0) != SQLITE_NULL) {
                const unsigned char *text = sqlite3_column_text(st, 0);
                message = text ? reinterpret_cast<const char *>(text) : "";
                hasMessage = true;
            }
            pending = true;
        } else if (rc != SQLITE_DONE) {
            error = format("error statement %zu failed: %s", i + 1, sqlite3_errmsg(db_));
        }
        // Both the message and the failure text have been copied by now. The bindings are cleared
        // next because they point into the request's variables, while the statement is kept for
        // later requests.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (pending) return true;
        if (!error.empty()) return false;
    }
    return false;
}

} // namespace zqhost
