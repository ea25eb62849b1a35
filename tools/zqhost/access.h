// SPDX-License-Identifier: MIT
// Who may use the site: accounts, sessions and failed logins, kept in the
// configuration database next to the site's own tables.
//
//   CREATE TABLE zq_account (name TEXT PRIMARY KEY, hash TEXT NOT NULL);
//     hash in crypt(3) form, never the password itself
//   CREATE TABLE zq_session (token TEXT PRIMARY KEY, account TEXT NOT NULL,
//                            csrf TEXT NOT NULL, created INTEGER NOT NULL,
//                            last_use INTEGER NOT NULL);
//     token and csrf are the SHA-256 (hex) of the tokens the browser holds
//   CREATE TABLE zq_login_failure (address TEXT PRIMARY KEY, count INTEGER NOT NULL,
//                                  first INTEGER NOT NULL, last INTEGER NOT NULL,
//                                  blocked_until INTEGER NOT NULL);
//     failed logins per client address; the address "*" counts them all
//   CREATE TABLE zq_public (name TEXT PRIMARY KEY);
//     the site's templates served without a session (the site makes it)
//
// Times are whole seconds of the clock the store is given.
#ifndef ZQHOST_ACCESS_H
#define ZQHOST_ACCESS_H

#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace zqhost {

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 1024;

// The crypt(3) hash of password with a fresh salt of the strongest method
// the C library has; "" with error when there is none.
std::string hashPassword(const std::string &password, std::string &error);
// Whether password matches hash; compared in constant time.
bool verifyPassword(const std::string &password, const std::string &hash);
// Whether a and b are equal, in time that depends only on their lengths.
bool constantTimeEqual(const std::string &a, const std::string &b);
// Lower-case hex of the SHA-256 of data.
std::string sha256Hex(const std::string &data);
// A new token: 32 bytes from getrandom(2) in lower-case hex; "" on failure.
std::string newToken();

// Why a password is refused ("" when it is acceptable).
std::string passwordProblem(const std::string &password);

// Creates the tables of accounts, sessions and failures where missing.
bool ensureAccessTables(sqlite3 *db, std::string &error);
// Sets or replaces an account's password and ends its sessions.
bool setPassword(sqlite3 *db, const std::string &name, const std::string &password, std::string &error);

using Clock = std::function<long long()>;

struct SessionLimits {
    long long idle = 900;     // seconds without a request
    long long max = 28800;    // seconds after the login
    int perAccount = 8;       // a further login ends the oldest
    long long touchEvery = 60; // the last use is recorded at most this often
};

struct LoginLimits {
    int perAddress = 5;        // failures within window before an address waits
    long long window = 900;
    long long firstWait = 60;  // doubles with each further failure
    long long maxWait = 3600;
    int total = 50;            // failures of all addresses within totalWindow
    long long totalWindow = 60;
    long long totalWait = 60;
};

// A session as the host sees it: the browser's token is known only for
// the request that brings it.
struct Session {
    std::string tokenHash;
    std::string account;
    std::string csrf; // the token for forms, derived from the session token
};

class AccessStore {
public:
    AccessStore(sqlite3 *db, Clock now, SessionLimits sessions = {}, LoginLimits logins = {})
        : db_(db), now_(std::move(now)), sessions_(sessions), logins_(logins) {}

    enum class Result { Yes, No, Failed };

    // Whether the site has any account.
    Result hasAccounts(std::string &error);
    // Whether the template (its path below the template root) is public.
    Result isPublic(const std::string &name, std::string &error);

    // The session of a browser token, of an account that still exists; an
    // ended one is deleted, a valid one marked as used now.
    Result session(const std::string &token, Session &out, std::string &error);

    enum class Login { Ok, Refused, Wait, Failed };
    // Checks name and password from address. Ok: token is the new
    // session's token. Wait: retryAfter holds the seconds to wait; the
    // password was not checked.
    Login login(const std::string &name, const std::string &password, const std::string &address,
                std::string &token, long long &retryAfter, std::string &error);

    bool logout(const Session &s, std::string &error);

    enum class Change { Ok, Wrong, Refused, Failed };
    // Replaces the session's account's password when current is right and
    // ends the account's other sessions. Refused: problem says why.
    Change changePassword(const Session &s, const std::string &current, const std::string &fresh,
                          std::string &problem, std::string &error);

    // Deletes every ended session (also done by session()).
    bool expire(std::string &error);

private:
    Result failureWait(const std::string &address, long long &retryAfter, std::string &error);
    bool recordFailure(const std::string &address, std::string &error);
    bool exec(const std::string &sql, const std::vector<std::string> &args, std::string &error,
              std::vector<std::vector<std::string>> *rows = nullptr);

    sqlite3 *db_;
    Clock now_;
    SessionLimits sessions_;
    LoginLimits logins_;
};

// The form token of a session token.
std::string csrfOf(const std::string &token);

// Whether host (a Host header or SERVER_NAME, with or without port) is an
// IP address literal or one of names (compared without case).
bool hostAllowed(const std::string &host, const std::vector<std::string> &names);
// Splits a comma-separated list, blanks trimmed, empty entries dropped.
std::vector<std::string> splitList(const std::string &text);

// Whether target is a path on this site to send a browser to after login:
// it begins with one "/" and holds no scheme, host, backslash or control.
bool safeRedirect(const std::string &target);

} // namespace zqhost

#endif
