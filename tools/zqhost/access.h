// SPDX-License-Identifier: MIT
// Who may use the site: the login, the logout and the password change, on
// the account and failure tables (store.h) and the sessions (session.h).
#ifndef ZQHOST_ACCESS_H
#define ZQHOST_ACCESS_H

#include "crypto.h"
#include "session.h"
#include "store.h"
#include "text.h"

struct sqlite3;

namespace zqhost {

// Whole seconds of the store's clock.
using Clock = Callback<long long()>;
long long wallClock();

class AccessStore {
public:
    AccessStore(sqlite3 *db, Clock now, SessionLimits sessions = {}, LoginLimits logins = {})
        : db_(db), now_(now), sessions_(sessions), logins_(logins) {}

    using Result = Found;

    // Whether the site has any account.
    Result hasAccounts(Text &error);
    // Whether the template (its path below the template root) is public.
    Result isPublic(const Text &name, Text &error);

    // The session of a browser token (session.h's findSession).
    Result session(const Text &token, Session &out, Text &error);

    enum class Login { Ok, Refused, Wait, Failed };
    // Checks name and password from address. Ok: token is the new
    // session's token. Wait: retryAfter holds the seconds to wait; the
    // password was not checked. Refused also when the stored hash is of a
    // method the C library cannot verify: unverifiable then says which.
    Login login(const Text &name, const Text &password, const Text &address, Text &token, long long &retryAfter,
                Text &error, Text *unverifiable = nullptr);

    bool logout(const Session &s, Text &error);

    enum class Change { Ok, Wrong, Refused, Failed };
    // Replaces the session's account's password when current is right and
    // ends the account's other sessions. Refused: problem says why. The
    // new hash is of method; unverifiable as for login.
    Change changePassword(const Session &s, const Text &current, const Text &fresh, Text &problem, Text &error,
                          HashMethod method = HashMethod::Sha512, Text *unverifiable = nullptr);

    // Deletes every ended session (also done by session()).
    bool expire(Text &error);

private:
    // Whether password is that of account; unverifiable is set when the
    // stored hash cannot be checked here.
    bool passwordOf(const Text &account, const Text &password, bool &ok, Text *unverifiable, Text &error);

    sqlite3 *db_;
    Clock now_;
    SessionLimits sessions_;
    LoginLimits logins_;
};

} // namespace zqhost

#endif
