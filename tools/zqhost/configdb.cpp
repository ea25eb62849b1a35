#include "configdb.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cctype>
#include <vector>

namespace zqhost {

static constexpr int kStepsPerCall = 1000;

struct ConfigDb::Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

ConfigDb::~ConfigDb() { close(); }

void ConfigDb::dropStatements() {
    for (Cached &c : queries_) sqlite3_finalize(c.stmt);
    queries_.clear();
    for (ErrorStatement &e : errors_) sqlite3_finalize(e.stmt);
    errors_.clear();
    errorsLoaded_ = false;
    sqlite3_finalize(lookup_);
    lookup_ = nullptr;
}

void ConfigDb::close() {
    if (inRequest_) endRequest();
    dropStatements();
    sqlite3_finalize(version_);
    version_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
    dataVersion_ = -1;
}

static void fileIdentity(const struct stat &st, long long id[5]) {
    id[0] = static_cast<long long>(st.st_dev);
    id[1] = static_cast<long long>(st.st_ino);
    id[2] = static_cast<long long>(st.st_size);
    id[3] = static_cast<long long>(st.st_mtim.tv_sec);
    id[4] = static_cast<long long>(st.st_mtim.tv_nsec);
}

bool ConfigDb::fileChanged() const {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) return db_ != nullptr;
    long long id[5];
    fileIdentity(st, id);
    return memcmp(id, fileId_, sizeof id) != 0;
}

void ConfigDb::beginRequest() {
    if (!db_ || inRequest_) return;
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    inRequest_ = true;
    // Starts the read transaction; a commit by another connection since
    // the last request changes the number.
    steps_ = 0;
    if (!version_ && sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version_, nullptr) != SQLITE_OK) return;
    long long version = sqlite3_step(version_) == SQLITE_ROW ? sqlite3_column_int64(version_, 0) : -2;
    sqlite3_reset(version_);
    if (version != dataVersion_) dropStatements();
    dataVersion_ = version;
}

void ConfigDb::endRequest() {
    if (!db_ || !inRequest_) return;
    inRequest_ = false;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

int ConfigDb::progress(void *self) {
    ConfigDb *db = static_cast<ConfigDb *>(self);
    db->steps_ += kStepsPerCall;
    return db->steps_ > kMaxSteps ? 1 : 0;
}

bool ConfigDb::open(const std::string &path, std::string &error) {
    close();
    path_ = path;
    // Taken before the open: a file replaced in between shows as changed.
    struct stat fst;
    if (stat(path.c_str(), &fst) == 0) fileIdentity(fst, fileId_);
    else memset(fileId_, 0, sizeof fileId_);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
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
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 64 * 1024);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_progress_handler(db, kStepsPerCall, &ConfigDb::progress, this);
    // A file that is no database fails here rather than at the first query.
    sqlite3_stmt *probe = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT name, statement FROM zq_query LIMIT 0", -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (rc != SQLITE_OK) {
        error = path + " is no configuration database: " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    return true;
}

static bool onlyBlanks(const char *tail) {
    for (; tail && *tail; ++tail)
        if (!isspace(static_cast<unsigned char>(*tail)) && *tail != ';') return false;
    return true;
}

bool ConfigDb::prepare(const std::string &sql, Statement &st, std::string &error) {
    return prepareRaw(sql, &st.stmt, error);
}

// On failure *stmt is null.
bool ConfigDb::prepareRaw(const std::string &sql, sqlite3_stmt **stmt, std::string &error) {
    const char *tail = nullptr;
    steps_ = 0;
    ++compiled_;
    *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), stmt, &tail) != SQLITE_OK) {
        error = std::string("statement does not compile: ") + sqlite3_errmsg(db_);
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        return false;
    }
    const char *why = !*stmt                          ? "statement is empty"
                      : !onlyBlanks(tail)             ? "more than one statement"
                      : !sqlite3_stmt_readonly(*stmt) ? "statement would change the database"
                                                      : nullptr;
    if (why) {
        error = why;
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        return false;
    }
    return true;
}

// Binds every parameter afresh; a kept statement is reset first.
bool ConfigDb::bind(sqlite3_stmt *stmt, const VarLookup &vars, std::string &error) {
    sqlite3_reset(stmt);
    int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char *name = sqlite3_bind_parameter_name(stmt, i);
        if (!name || name[0] == '?') {
            error = "statement has a parameter without a name (use :name)";
            return false;
        }
        const std::string *value = vars ? vars(name + 1) : nullptr;
        int rc = value ? sqlite3_bind_text(stmt, i, value->data(), static_cast<int>(value->size()),
                                           SQLITE_TRANSIENT)
                       : sqlite3_bind_null(stmt, i);
        if (rc != SQLITE_OK) {
            error = std::string("cannot bind a parameter: ") + sqlite3_errmsg(db_);
            return false;
        }
    }
    return true;
}

void freeRowList(QueryRow *row) {
    while (row && row->prev) row = row->prev;
    while (row) {
        QueryRow *next = row->next;
        for (int32_t i = 0; i < row->fieldCount && i < 35; ++i) free(row->fields[i]);
        free(row);
        row = next;
    }
}

static QueryRow *makeRow(sqlite3_stmt *stmt, bool withFields) {
    QueryRow *row = static_cast<QueryRow *>(calloc(1, sizeof(QueryRow)));
    if (!row) return nullptr;
    if (!withFields) return row;
    int columns = sqlite3_column_count(stmt);
    if (columns > 35) columns = 35;
    for (int c = 0; c < columns; ++c) {
        const unsigned char *text = sqlite3_column_text(stmt, c);
        int n = sqlite3_column_bytes(stmt, c);
        char *copy = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (!copy) {
            freeRowList(row);
            return nullptr;
        }
        if (text && n > 0) memcpy(copy, text, static_cast<size_t>(n));
        copy[n] = '\0';
        row->fields[c] = copy;
        row->fieldCount = c + 1;
    }
    return row;
}

// The compiled statement of query name, compiled on its first use.
ConfigDb::Result ConfigDb::statementOf(const std::string &name, sqlite3_stmt **stmt, std::string &error) {
    for (const Cached &c : queries_) {
        if (c.name != name) continue;
        if (!c.stmt) {
            error = "no such query";
            return Result::Unknown;
        }
        *stmt = c.stmt;
        return Result::Ok;
    }
    if (!lookup_ && !prepareRaw("SELECT statement FROM zq_query WHERE name = ?1", &lookup_, error))
        return Result::Failed;
    sqlite3_reset(lookup_);
    sqlite3_bind_text(lookup_, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    steps_ = 0;
    int rc = sqlite3_step(lookup_);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(lookup_);
        queries_.push_back({name, nullptr});
        error = "no such query";
        return Result::Unknown;
    }
    if (rc != SQLITE_ROW) {
        error = std::string("cannot read the query table: ") + sqlite3_errmsg(db_);
        sqlite3_reset(lookup_);
        return Result::Failed;
    }
    const unsigned char *text = sqlite3_column_text(lookup_, 0);
    std::string sql = text ? reinterpret_cast<const char *>(text) : "";
    sqlite3_reset(lookup_);
    // A statement that does not compile is compiled again at its next use
    // and fails the same way; it is not kept.
    if (!prepareRaw(sql, stmt, error)) return Result::Failed;
    queries_.push_back({name, *stmt});
    return Result::Ok;
}

ConfigDb::Result ConfigDb::query(const std::string &name, int32_t mode, const VarLookup &vars, QueryRow **first,
                                 std::string &error) {
    *first = nullptr;
    if (!db_) {
        error = "no configuration database";
        return Result::Failed;
    }
    sqlite3_stmt *st = nullptr;
    Result found = statementOf(name, &st, error);
    if (found != Result::Ok) return found;
    if (!bind(st, vars, error)) return Result::Failed;
    steps_ = 0;
    QueryRow *head = nullptr, *tail = nullptr;
    size_t rows = 0;
    Result result = Result::Ok;
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            error = rc == SQLITE_INTERRUPT ? "statement ran too long" : std::string("statement failed: ") + sqlite3_errmsg(db_);
            result = Result::Failed;
            break;
        }
        if (++rows > kMaxRows) {
            error = "more than " + std::to_string(kMaxRows) + " rows";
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
        if (mode == 0) break; // only the first row is used
    }
    // Reset at once: a statement left running would hold the read lock.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (result != Result::Ok) {
        freeRowList(head);
        return result;
    }
    *first = head;
    return Result::Ok;
}

bool ConfigDb::checkStatements(std::string &error) {
    if (!db_) {
        error = "no configuration database";
        return false;
    }
    static const char *const lists[] = {"SELECT 'query ' || quote(name), statement FROM zq_query ORDER BY name",
                                        "SELECT 'error statement ' || position, statement FROM zq_error ORDER BY position"};
    for (const char *sql : lists) {
        Statement list;
        std::string why;
        if (!prepare(sql, list, why)) {
            if (sql == lists[0]) {
                error = why;
                return false;
            }
            continue; // the error table is optional
        }
        while (sqlite3_step(list.stmt) == SQLITE_ROW) {
            const unsigned char *what = sqlite3_column_text(list.stmt, 0);
            const unsigned char *text = sqlite3_column_text(list.stmt, 1);
            Statement st;
            if (!prepare(text ? reinterpret_cast<const char *>(text) : "", st, why)) {
                error = std::string(reinterpret_cast<const char *>(what)) + ": " + why;
                return false;
            }
            for (int i = 1; i <= sqlite3_bind_parameter_count(st.stmt); ++i) {
                const char *name = sqlite3_bind_parameter_name(st.stmt, i);
                if (!name || name[0] == '?') {
                    error = std::string(reinterpret_cast<const char *>(what)) +
                            ": statement has a parameter without a name (use :name)";
                    return false;
                }
            }
        }
    }
    return true;
}

// Reads the error statements' texts, once; each is compiled at its first
// use. No error table is no error statement.
bool ConfigDb::loadErrorStatements(std::string &error) {
    if (errorsLoaded_) return true;
    Statement list;
    std::string ignored;
    if (!prepare("SELECT statement FROM zq_error ORDER BY position", list, ignored)) {
        errorsLoaded_ = true;
        return true;
    }
    std::vector<ErrorStatement> statements;
    int rc;
    while ((rc = sqlite3_step(list.stmt)) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(list.stmt, 0);
        statements.push_back({text ? reinterpret_cast<const char *>(text) : "", nullptr});
    }
    if (rc != SQLITE_DONE) {
        error = std::string("cannot read the error table: ") + sqlite3_errmsg(db_);
        return false;
    }
    errors_ = std::move(statements);
    errorsLoaded_ = true;
    return true;
}

bool ConfigDb::pendingError(const VarLookup &vars, std::optional<std::string> &message, std::string &error) {
    message.reset();
    if (!db_) return false;
    if (!loadErrorStatements(error)) return false;
    for (size_t i = 0; i < errors_.size(); ++i) {
        std::string why;
        if (!errors_[i].stmt && !prepareRaw(errors_[i].sql, &errors_[i].stmt, why)) {
            error = "error statement " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        sqlite3_stmt *st = errors_[i].stmt;
        if (!bind(st, vars, why)) {
            error = "error statement " + std::to_string(i + 1) + ": " + why;
            sqlite3_reset(st);
            return false;
        }
        steps_ = 0;
        int rc = sqlite3_step(st);
        bool pending = false;
        if (rc == SQLITE_ROW) {
            if (sqlite3_column_type(st, 0) != SQLITE_NULL) {
                const unsigned char *text = sqlite3_column_text(st, 0);
                message = text ? reinterpret_cast<const char *>(text) : "";
            }
            pending = true;
        } else if (rc != SQLITE_DONE) {
            error = "error statement " + std::to_string(i + 1) + " failed: " + sqlite3_errmsg(db_);
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (pending) return true;
        if (!error.empty()) return false;
    }
    return false;
}

} // namespace zqhost
