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

// Where password checks take their places (crypto.h's CheckSlot): at most
// places at once; a check that finds none free within waitMs is answered
// Busy. An empty folder: no bound (a program of its own, the tests).
struct CheckPlaces {
    Text folder;
    int places = 2;
    long long waitMs = 2000;
};

// The client of a login or password change: its address and the device
// cookie its browser brought ("" for none).
struct Caller {
    Text address; // clientKey()
    Text device;
};

class AccessStore {
public:
    AccessStore(sqlite3 *db, Clock now, SessionLimits sessions = {}, LoginLimits logins = {}, CheckPlaces checks = {})
        : db_(db), now_(now), sessions_(sessions), logins_(logins), checks_(checks) {}

    using Result = Found;

    // Whether the site has any account.
    Result hasAccounts(Text &error);
    // Whether the template (its path below the template root) is public.
    Result isPublic(const Text &name, Text &error);

    // The session of a browser token (session.h's findSession).
    Result session(const Text &token, Session &out, Text &error);

    // What a login or password change did. Wait: retryAfter holds the
    // seconds to wait; the password was not checked. Busy: no place for
    // the check came free in time (retryAfter set too), or another
    // connection holds the database; nothing was counted.
    enum class Login { Ok, Refused, Wait, Busy, Failed };
    // Checks name and password from caller. The check is counted as a
    // failure before crypt runs, in the same write transaction that finds
    // the caller free to try, so that logins that arrive at once cannot
    // pass the count together; a success takes it back. A caller whose
    // device cookie is one of account name is counted by it alone.
    // Ok: token is the new session's token, device the browser's new
    // device cookie. Refused also when the stored hash is of a method the
    // C library cannot verify: unverifiable then says which.
    Login login(const Text &name, const Text &password, const Caller &caller, Text &token, Text &device,
                long long &retryAfter, Text &error, Text *unverifiable = nullptr);
    // The same with an address and no device cookie (the tests).
    Login login(const Text &name, const Text &password, const Text &address, Text &token, long long &retryAfter,
                Text &error, Text *unverifiable = nullptr) {
        Text device;
        return login(name, password, Caller{address, Text()}, token, device, retryAfter, error, unverifiable);
    }

    bool logout(const Session &s, Text &error);

    enum class Change { Ok, Wrong, Refused, Wait, Busy, Failed };
    // Replaces the session's account's password when current is right and
    // ends the account's other sessions and every device cookie. Refused:
    // problem says why (tooLong: longer than crypt takes), nothing checked.
    // A wrong current password counts against caller as a failed login
    // does, and Wait and Busy are as for login. The new hash is of method;
    // unverifiable as for login.
    Change changePassword(const Session &s, const Text &current, const Text &fresh, const Caller &caller,
                          long long &retryAfter, Text &problem, bool &tooLong, Text &error,
                          HashMethod method = HashMethod::Sha512, Text *unverifiable = nullptr);
    Change changePassword(const Session &s, const Text &current, const Text &fresh, Text &problem, Text &error,
                          HashMethod method = HashMethod::Sha512, Text *unverifiable = nullptr) {
        long long wait = 0;
        bool tooLong = false;
        return changePassword(s, current, fresh, Caller{"192.0.2.1", Text()}, wait, problem, tooLong, error, method,
                              unverifiable);
    }

    // Deletes every ended session (also done by session()).
    bool expire(Text &error);

private:
    // Whether password is that of account; unverifiable is set when the
    // stored hash cannot be checked here.
    bool passwordOf(const Text &account, const Text &password, bool &ok, Text *unverifiable, Text &error);
    enum class Gate { Go, Wait, Busy, Failed };
    // Who caller is counted as for account, and the check's place and its
    // count taken (slot holds the place).
    Gate enter(const Text &account, const Caller &caller, long long now, CheckSlot &slot, Client &client,
               long long &retryAfter, Text &error);

    sqlite3 *db_;
    Clock now_;
    SessionLimits sessions_;
    LoginLimits logins_;
    CheckPlaces checks_;
};

} // namespace zqhost

#endif
