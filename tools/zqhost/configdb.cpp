#include "configdb.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <vector>

namespace zqhost {

static constexpr int kStepsPerCall = 1000;

struct ConfigDb::Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

ConfigDb::~ConfigDb() { sqlite3_close(db_); }

int ConfigDb::progress(void *self) {
    ConfigDb *db = static_cast<ConfigDb *>(self);
    db->steps_ += kStepsPerCall;
    return db->steps_ > kMaxSteps ? 1 : 0;
}

bool ConfigDb::open(const std::string &path, std::string &error) {
    sqlite3_close(db_);
    db_ = nullptr;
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
    const char *tail = nullptr;
    steps_ = 0;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st.stmt, &tail) != SQLITE_OK) {
        error = std::string("statement does not compile: ") + sqlite3_errmsg(db_);
        return false;
    }
    if (!st.stmt) {
        error = "statement is empty";
        return false;
    }
    if (!onlyBlanks(tail)) {
        error = "more than one statement";
        return false;
    }
    if (!sqlite3_stmt_readonly(st.stmt)) {
        error = "statement would change the database";
        return false;
    }
    return true;
}

bool ConfigDb::bind(Statement &st, const VarLookup &vars, std::string &error) {
    int count = sqlite3_bind_parameter_count(st.stmt);
    for (int i = 1; i <= count; ++i) {
        const char *name = sqlite3_bind_parameter_name(st.stmt, i);
        if (!name || name[0] == '?') {
            error = "statement has a parameter without a name (use :name)";
            return false;
        }
        const std::string *value = vars ? vars(name + 1) : nullptr;
        int rc = value ? sqlite3_bind_text(st.stmt, i, value->data(), static_cast<int>(value->size()),
                                           SQLITE_TRANSIENT)
                       : sqlite3_bind_null(st.stmt, i);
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

ConfigDb::Result ConfigDb::query(const std::string &name, int32_t mode, const VarLookup &vars, QueryRow **first,
                                 std::string &error) {
    *first = nullptr;
    if (!db_) {
        error = "no configuration database";
        return Result::Failed;
    }
    std::string sql;
    {
        Statement lookup;
        if (!prepare("SELECT statement FROM zq_query WHERE name = ?1", lookup, error)) return Result::Failed;
        sqlite3_bind_text(lookup.stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(lookup.stmt);
        if (rc == SQLITE_DONE) {
            error = "no such query";
            return Result::Unknown;
        }
        if (rc != SQLITE_ROW) {
            error = std::string("cannot read the query table: ") + sqlite3_errmsg(db_);
            return Result::Failed;
        }
        const unsigned char *text = sqlite3_column_text(lookup.stmt, 0);
        sql = text ? reinterpret_cast<const char *>(text) : "";
    }

    Statement st;
    if (!prepare(sql, st, error) || !bind(st, vars, error)) return Result::Failed;
    QueryRow *head = nullptr, *tail = nullptr;
    size_t rows = 0;
    for (;;) {
        int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            error = rc == SQLITE_INTERRUPT ? "statement ran too long" : std::string("statement failed: ") + sqlite3_errmsg(db_);
            freeRowList(head);
            return Result::Failed;
        }
        if (++rows > kMaxRows) {
            error = "more than " + std::to_string(kMaxRows) + " rows";
            freeRowList(head);
            return Result::Failed;
        }
        QueryRow *row = makeRow(st.stmt, mode != 2);
        if (!row) {
            error = "out of memory";
            freeRowList(head);
            return Result::Failed;
        }
        row->prev = tail;
        if (tail) tail->next = row;
        else head = row;
        tail = row;
        if (mode == 0) break; // only the first row is used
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

bool ConfigDb::pendingError(const VarLookup &vars, std::optional<std::string> &message, std::string &error) {
    message.reset();
    if (!db_) return false;
    std::vector<std::string> statements;
    {
        Statement list;
        std::string ignored;
        // No error table: never an error pending.
        if (!prepare("SELECT statement FROM zq_error ORDER BY position", list, ignored)) return false;
        int rc;
        while ((rc = sqlite3_step(list.stmt)) == SQLITE_ROW) {
            const unsigned char *text = sqlite3_column_text(list.stmt, 0);
            statements.push_back(text ? reinterpret_cast<const char *>(text) : "");
        }
        if (rc != SQLITE_DONE) {
            error = std::string("cannot read the error table: ") + sqlite3_errmsg(db_);
            return false;
        }
    }
    for (size_t i = 0; i < statements.size(); ++i) {
        Statement st;
        std::string why;
        if (!prepare(statements[i], st, why) || !bind(st, vars, why)) {
            error = "error statement " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_ROW) {
            if (sqlite3_column_type(st.stmt, 0) != SQLITE_NULL) {
                const unsigned char *text = sqlite3_column_text(st.stmt, 0);
                message = text ? reinterpret_cast<const char *>(text) : "";
            }
            return true;
        }
        if (rc != SQLITE_DONE) {
            error = "error statement " + std::to_string(i + 1) + " failed: " + sqlite3_errmsg(db_);
            return false;
        }
    }
    return false;
}

} // namespace zqhost
