// SPDX-License-Identifier: MIT
#include "access.h"

// The digest itself, not libcrypto's provider machinery: its one-shot
// SHA256() loads the library's configuration and providers first, several
// times the work of a whole page for a CGI that starts once per request.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <crypt.h>
#include <ctype.h>
#include <errno.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

namespace zqhost {

namespace {

bool fillRandom(unsigned char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

std::string hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

bool isToken(const std::string &t) {
    if (t.size() != 64) return false;
    for (char c : t)
        if (!isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

// crypt_r's state is large (over 32 KiB): on the heap, cleared after use.
struct CryptState {
    struct crypt_data *data = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
    ~CryptState() {
        if (!data) return;
        explicit_bzero(data, sizeof *data);
        free(data);
    }
};

std::string salt(std::string &error) {
#ifdef CRYPT_GENSALT_OUTPUT_SIZE
    char out[CRYPT_GENSALT_OUTPUT_SIZE];
    // yescrypt where the library has it, else its own default method.
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, out, sizeof out)) return out;
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, out, sizeof out)) return out;
    error = "the C library's crypt_gensalt made no salt";
    return "";
#else
    // Without crypt_gensalt: SHA-512 crypt with a salt from getrandom.
    static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char raw[16];
    if (!fillRandom(raw, sizeof raw)) {
        error = "getrandom failed";
        return "";
    }
    std::string s = "$6$";
    for (unsigned char b : raw) s += alphabet[b & 63];
    return s + "$";
#endif
}

int step(sqlite3_stmt *st) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    return rc;
}

} // namespace

bool constantTimeEqual(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

std::string sha256Hex(const std::string &data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
#ifndef OPENSSL_NO_DEPRECATED_3_0
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data.data(), data.size());
    SHA256_Final(digest, &ctx);
    explicit_bzero(&ctx, sizeof ctx);
#else
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
#endif
    return hex(digest, sizeof digest);
}

std::string newToken() {
    unsigned char raw[32];
    if (!fillRandom(raw, sizeof raw)) return "";
    std::string t = hex(raw, sizeof raw);
    explicit_bzero(raw, sizeof raw);
    return t;
}

std::string csrfOf(const std::string &token) { return sha256Hex("zq form token\n" + token); }

std::string passwordProblem(const std::string &password) {
    if (password.empty()) return "the password is empty";
    if (password.size() < kMinPasswordLength)
        return "the password is shorter than " + std::to_string(kMinPasswordLength) + " bytes";
    if (password.size() > kMaxPasswordLength)
        return "the password is longer than " + std::to_string(kMaxPasswordLength) + " bytes";
    if (password.find('\0') != std::string::npos) return "the password holds a NUL byte";
    return "";
}

std::string hashPassword(const std::string &password, std::string &error) {
    std::string setting = salt(error);
    if (setting.empty()) return "";
    CryptState state;
    if (!state.data) {
        error = "out of memory";
        return "";
    }
    const char *h = crypt_r(password.c_str(), setting.c_str(), state.data);
    if (!h || h[0] == '*') {
        error = "the C library's crypt failed";
        return "";
    }
    return h;
}

bool verifyPassword(const std::string &password, const std::string &hash) {
    if (hash.empty() || hash[0] == '*' || password.find('\0') != std::string::npos) return false;
    CryptState state;
    if (!state.data) return false;
    const char *h = crypt_r(password.c_str(), hash.c_str(), state.data);
    return h && h[0] != '*' && constantTimeEqual(h, hash);
}

bool ensureAccessTables(sqlite3 *db, std::string &error) {
    static const char sql[] =
        "CREATE TABLE IF NOT EXISTS zq_account (name TEXT PRIMARY KEY, hash TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS zq_session (token TEXT PRIMARY KEY, account TEXT NOT NULL,"
        " csrf TEXT NOT NULL, created INTEGER NOT NULL, last_use INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS zq_login_failure (address TEXT PRIMARY KEY, count INTEGER NOT NULL,"
        " first INTEGER NOT NULL, last INTEGER NOT NULL, blocked_until INTEGER NOT NULL);";
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = std::string("cannot create the account tables: ") + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

bool setPassword(sqlite3 *db, const std::string &name, const std::string &password, std::string &error) {
    if (name.empty() || name.size() > 64) {
        error = "an account name has 1 to 64 bytes";
        return false;
    }
    std::string problem = passwordProblem(password);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    std::string hash = hashPassword(password, error);
    if (hash.empty()) return false;
    if (!ensureAccessTables(db, error)) return false;
    AccessStore store(db, [] { return static_cast<long long>(time(nullptr)); });
    // One transaction: the new hash and the end of the old sessions.
    char *message = nullptr;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &message) != SQLITE_OK) {
        error = std::string("cannot write the database: ") + (message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        return false;
    }
    sqlite3_stmt *put = nullptr, *end = nullptr;
    bool ok = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO zq_account (name, hash) VALUES (?1, ?2)", -1, &put,
                                 nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "DELETE FROM zq_session WHERE account = ?1", -1, &end, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(put, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(end, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        ok = step(put) == SQLITE_DONE && step(end) == SQLITE_DONE;
    }
    if (!ok) error = std::string("cannot store the password: ") + sqlite3_errmsg(db);
    sqlite3_finalize(put);
    sqlite3_finalize(end);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        if (error.empty()) error = std::string("cannot store the password: ") + sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return ok;
}

bool AccessStore::exec(const std::string &sql, const std::vector<std::string> &args, std::string &error,
                       std::vector<std::vector<std::string>> *rows) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        error = std::string("access tables: ") + sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return false;
    }
    for (size_t i = 0; i < args.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()),
                          SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!rows) continue;
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const unsigned char *t = sqlite3_column_text(st, c);
            row.push_back(t ? reinterpret_cast<const char *>(t) : "");
        }
        rows->push_back(std::move(row));
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok) error = std::string("access tables: ") + sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return ok;
}

AccessStore::Result AccessStore::hasAccounts(std::string &error) {
    std::vector<std::vector<std::string>> rows;
    if (!exec("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'zq_account'", {}, error, &rows))
        return Result::Failed;
    if (rows.empty()) return Result::No;
    rows.clear();
    if (!exec("SELECT 1 FROM zq_account LIMIT 1", {}, error, &rows)) return Result::Failed;
    return rows.empty() ? Result::No : Result::Yes;
}

AccessStore::Result AccessStore::isPublic(const std::string &name, std::string &error) {
    std::vector<std::vector<std::string>> rows;
    if (!exec("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'zq_public'", {}, error, &rows))
        return Result::Failed;
    if (rows.empty()) return Result::No;
    rows.clear();
    if (!exec("SELECT 1 FROM zq_public WHERE name = ?1", {name}, error, &rows)) return Result::Failed;
    return rows.empty() ? Result::No : Result::Yes;
}

bool AccessStore::expire(std::string &error) {
    long long now = now_();
    return exec("DELETE FROM zq_session WHERE last_use <= ?1 OR created <= ?2",
                {std::to_string(now - sessions_.idle), std::to_string(now - sessions_.max)}, error);
}

namespace {
// Ends an open transaction unless committed.
struct Transaction {
    sqlite3 *db;
    bool open = false;
    explicit Transaction(sqlite3 *d) : db(d) {
        open = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    bool commit() {
        if (!open) return false;
        open = false;
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    ~Transaction() {
        if (open) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
};
} // namespace

AccessStore::Result AccessStore::session(const std::string &token, Session &out, std::string &error) {
    if (!isToken(token)) return Result::No;
    std::vector<std::vector<std::string>> rows;
    if (!exec("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'zq_session'", {}, error, &rows))
        return Result::Failed;
    if (rows.empty()) return Result::No;
    rows.clear();
    std::string hash = sha256Hex(token);
    if (!exec("SELECT s.account, s.csrf, s.created, s.last_use FROM zq_session s"
              " JOIN zq_account a ON a.name = s.account WHERE s.token = ?1",
              {hash}, error, &rows))
        return Result::Failed;
    if (rows.empty()) return Result::No;
    long long now = now_(), created = atoll(rows[0][2].c_str()), last = atoll(rows[0][3].c_str());
    bool ended = last <= now - sessions_.idle || created <= now - sessions_.max;
    std::string csrf = csrfOf(token);
    if (!ended && !constantTimeEqual(sha256Hex(csrf), rows[0][1])) return Result::No;
    // The last use is written at most every touchEvery seconds, so most
    // pages cost no write; an ended session is deleted with all others.
    if (ended || now - last >= sessions_.touchEvery) {
        Transaction tx(db_);
        bool ok = tx.open && expire(error) &&
                  (ended || exec("UPDATE zq_session SET last_use = ?1 WHERE token = ?2", {std::to_string(now), hash},
                                 error)) &&
                  tx.commit();
        if (!ok) {
            if (error.empty()) error = std::string("cannot mark the session used: ") + sqlite3_errmsg(db_);
            return Result::Failed;
        }
    }
    if (ended) return Result::No;
    out.tokenHash = hash;
    out.account = rows[0][0];
    out.csrf = csrf;
    return Result::Yes;
}

AccessStore::Result AccessStore::failureWait(const std::string &address, long long &retryAfter,
                                             std::string &error) {
    std::vector<std::vector<std::string>> rows;
    if (!exec("SELECT max(blocked_until) FROM zq_login_failure WHERE address IN (?1, '*')", {address}, error,
              &rows))
        return Result::Failed;
    long long until = rows.empty() || rows[0][0].empty() ? 0 : atoll(rows[0][0].c_str());
    long long now = now_();
    if (until <= now) return Result::No;
    retryAfter = until - now;
    return Result::Yes;
}

bool AccessStore::recordFailure(const std::string &address, std::string &error) {
    long long now = now_();
    // Addresses whose count has run out go: many addresses make no big table.
    if (!exec("DELETE FROM zq_login_failure"
              " WHERE address <> '*' AND max(last, blocked_until) <= CAST(?1 AS INTEGER)",
              {std::to_string(now - logins_.window)}, error))
        return false;
    for (const std::string &key : {address, std::string("*")}) {
        bool total = key == "*";
        std::vector<std::vector<std::string>> rows;
        if (!exec("SELECT count, first, last, blocked_until FROM zq_login_failure WHERE address = ?1", {key}, error,
                  &rows))
            return false;
        long long count = 0, first = now, until = 0;
        if (!rows.empty()) {
            count = atoll(rows[0][0].c_str());
            first = atoll(rows[0][1].c_str());
            long long last = atoll(rows[0][2].c_str());
            until = atoll(rows[0][3].c_str());
            // An address's count ends after a quiet window once its wait is over.
            bool stale = total ? now - first >= logins_.totalWindow
                               : now - (last > until ? last : until) >= logins_.window;
            if (stale) {
                count = 0;
                first = now;
            }
        }
        ++count;
        int limit = total ? logins_.total : logins_.perAddress;
        if (count >= limit) {
            long long wait = logins_.totalWait;
            if (!total) {
                wait = logins_.firstWait;
                for (long long i = limit; i < count && wait < logins_.maxWait; ++i) wait *= 2;
                if (wait > logins_.maxWait) wait = logins_.maxWait;
            }
            until = now + wait;
            if (total) {
                count = 0;
                first = now;
            }
        }
        if (!exec("INSERT OR REPLACE INTO zq_login_failure (address, count, first, last, blocked_until)"
                  " VALUES (?1, ?2, ?3, ?4, ?5)",
                  {key, std::to_string(count), std::to_string(first), std::to_string(now), std::to_string(until)},
                  error))
            return false;
    }
    return true;
}

AccessStore::Login AccessStore::login(const std::string &name, const std::string &password,
                                      const std::string &address, std::string &token, long long &retryAfter,
                                      std::string &error) {
    token.clear();
    if (!ensureAccessTables(db_, error)) return Login::Failed;
    switch (failureWait(address, retryAfter, error)) {
    case Result::Yes: return Login::Wait;
    case Result::Failed: return Login::Failed;
    case Result::No: break;
    }
    std::vector<std::vector<std::string>> rows;
    if (!exec("SELECT hash FROM zq_account WHERE name = ?1", {name}, error, &rows)) return Login::Failed;
    bool ok;
    if (rows.empty()) {
        // As long as a check against a stored hash.
        std::string ignored;
        hashPassword(password, ignored);
        ok = false;
    } else {
        ok = verifyPassword(password, rows[0][0]);
    }
    Transaction tx(db_);
    if (!tx.open) {
        error = std::string("cannot lock the session table: ") + sqlite3_errmsg(db_);
        return Login::Failed;
    }
    if (!ok) {
        if (!recordFailure(address, error) || !tx.commit()) {
            if (error.empty()) error = "cannot count the failed login";
            return Login::Failed;
        }
        return Login::Refused;
    }
    std::string fresh = newToken();
    if (fresh.empty()) {
        error = "getrandom failed";
        return Login::Failed;
    }
    std::string now = std::to_string(now_());
    bool stored = expire(error) &&
                  exec("DELETE FROM zq_login_failure WHERE address = ?1", {address}, error) &&
                  exec("INSERT INTO zq_session (token, account, csrf, created, last_use) VALUES (?1, ?2, ?3, ?4, ?4)",
                       {sha256Hex(fresh), name, sha256Hex(csrfOf(fresh)), now}, error) &&
                  exec("DELETE FROM zq_session WHERE account = ?1 AND token NOT IN (SELECT token FROM zq_session"
                       " WHERE account = ?1 ORDER BY created DESC, rowid DESC LIMIT ?2)",
                       {name, std::to_string(sessions_.perAccount)}, error) &&
                  tx.commit();
    if (!stored) {
        if (error.empty()) error = std::string("cannot store the session: ") + sqlite3_errmsg(db_);
        return Login::Failed;
    }
    token = fresh;
    return Login::Ok;
}

bool AccessStore::logout(const Session &s, std::string &error) {
    return exec("DELETE FROM zq_session WHERE token = ?1", {s.tokenHash}, error);
}

AccessStore::Change AccessStore::changePassword(const Session &s, const std::string &current,
                                                const std::string &fresh, std::string &problem,
                                                std::string &error) {
    std::vector<std::vector<std::string>> rows;
    if (!exec("SELECT hash FROM zq_account WHERE name = ?1", {s.account}, error, &rows)) return Change::Failed;
    if (rows.empty() || !verifyPassword(current, rows[0][0])) return Change::Wrong;
    problem = passwordProblem(fresh);
    if (!problem.empty()) return Change::Refused;
    std::string hash = hashPassword(fresh, error);
    if (hash.empty()) return Change::Failed;
    Transaction tx(db_);
    bool ok = tx.open && exec("UPDATE zq_account SET hash = ?1 WHERE name = ?2", {hash, s.account}, error) &&
              exec("DELETE FROM zq_session WHERE account = ?1 AND token <> ?2", {s.account, s.tokenHash}, error) &&
              tx.commit();
    if (!ok) {
        if (error.empty()) error = std::string("cannot store the password: ") + sqlite3_errmsg(db_);
        return Change::Failed;
    }
    return Change::Ok;
}

std::vector<std::string> splitList(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        size_t a = item.find_first_not_of(" \t");
        size_t b = item.find_last_not_of(" \t");
        if (a != std::string::npos) out.push_back(item.substr(a, b - a + 1));
        start = end + 1;
    }
    return out;
}

namespace {

bool allDigits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ipv4(const std::string &s) {
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!allDigits(part) || part.size() > 3 || atoi(part.c_str()) > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// The inside of "[...]": hex groups and colons, an IPv4 tail allowed.
bool ipv6(const std::string &s) {
    if (s.size() < 2 || s.size() > 45 || s.find(':') == std::string::npos) return false;
    size_t colons = 0;
    for (char c : s) {
        if (c == ':') ++colons;
        else if (!isxdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    }
    size_t lastColon = s.rfind(':');
    std::string tail = s.substr(lastColon + 1);
    if (tail.find('.') != std::string::npos && !ipv4(tail)) return false;
    if (s.substr(0, lastColon).find('.') != std::string::npos) return false;
    return colons >= 2 && colons <= 7;
}

} // namespace

bool hostAllowed(const std::string &given, const std::vector<std::string> &names) {
    std::string host;
    for (char c : given) host += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (host.empty()) return false;
    if (host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) return false;
        std::string rest = host.substr(close + 1);
        if (!rest.empty() && !(rest[0] == ':' && allDigits(rest.substr(1)))) return false;
        return ipv6(host.substr(1, close - 1));
    }
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        if (!allDigits(host.substr(colon + 1))) return false;
        host.resize(colon);
    }
    if (ipv4(host)) return true;
    for (const std::string &n : names) {
        if (n.size() != host.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size(); ++i)
            same = same && tolower(static_cast<unsigned char>(n[i])) == host[i];
        if (same) return true;
    }
    return false;
}

bool safeRedirect(const std::string &target) {
    if (target.size() < 1 || target.size() > 1024 || target[0] != '/') return false;
    if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
    for (char c : target) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x21 || u >= 0x7f || c == '\\') return false;
    }
    return true;
}

} // namespace zqhost
