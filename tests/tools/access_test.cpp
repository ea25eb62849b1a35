// SPDX-License-Identifier: MIT
// The session store on a clock the test sets, and the checks of names
// the host takes from requests.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "hosttest.h"
#include <crypt.h>

#include "access.h"
#include "origin.h"

using zqhost::AccessStore;
using zqhost::Session;

namespace {

// Drives AccessStore over an in-memory SQLite database and a clock that moves only when a test
// changes now, then checks the plain functions for client keys, passwords, hosts, redirects and
// cookies. The Store fixture creates two accounts in SetUp; its store starts without a database,
// so each Store test first assigns one built on db. login() and valid() go through that store,
// login() leaving its outcome in last and lastWait, while rows() looks past the store at the
// tables to see what was written or deleted. The Access tests need none of this state.
class Store : public ::testing::Test {
protected:
    // The database is empty at first, so setPassword has to create what it writes to. A failed
    // assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        zqhost::Text error;
        ASSERT_TRUE(zqhost::setPassword(db, "admin", "first-secret", error)) << error;
        ASSERT_TRUE(zqhost::setPassword(db, "guest", "guest-secret", error)) << error;
    }
    void TearDown() override { sqlite3_close(db); }

    // Returns the token as a plain string, which says nothing about why a login gave none. Check
    // last before using the token, and lastWait when last is Wait.
    std::string login(const std::string &name = "admin", const std::string &password = "first-secret",
                      const std::string &address = "192.0.2.1") {
        zqhost::Text token, error;
        long long wait = 0;
        last = store.login(name, password, address, token, wait, error);
        lastWait = wait;
        return token.c_str();
    }
    // Not a passive look: a valid session may have its last use moved to now, and an ended one is
    // deleted. A database error fails the test here instead of passing for an ended session.
    bool valid(const std::string &token) {
        Session s;
        zqhost::Text error;
        AccessStore::Result r = store.session(token, s, error);
        EXPECT_NE(r, AccessStore::Result::Failed) << error;
        return r == AccessStore::Result::Yes;
    }
    // The argument is pasted in after FROM, so a caller can add a WHERE clause to the table name.
    // A statement that does not compile leaves st null, which sqlite3_step answers with an error,
    // so the result is -1 and matches no expected count.
    int rows(const char *table) {
        sqlite3_stmt *st = nullptr;
        std::string sql = std::string("SELECT count(*) FROM ") + table;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }

    sqlite3 *db = nullptr;
    long long now = 1000000;
    // Built before SetUp has opened db, hence the null handle. The lambda captures the fixture and
    // not the number, so a later change to now is seen at the store's next call.
    AccessStore store{nullptr, [this] { return now; }};
    AccessStore::Login last = AccessStore::Login::Failed;
    long long lastWait = 0;
};

TEST_F(Store, SessionsEndWhenIdleOrOldAndAreDeleted) {
    store = AccessStore(db, [this] { return now; });
    // Both sessions start at 1000000. The first is left alone until it should have ended, because
    // checking it earlier could count as a use.
    std::string idle = login(), busy = login();
    ASSERT_EQ(last, AccessStore::Login::Ok);
    ASSERT_EQ(idle.size(), 64u);
    // A use within a minute of the last one is not written down.
    now += 30;
    EXPECT_TRUE(valid(busy));
    // Both rows still hold the login time, so the use at 30 s was accepted without a write.
    EXPECT_EQ(rows("zq_session WHERE last_use = 1000000"), 2);
    // Used at 899 s, each use starting the idle time again.
    now += 869;
    EXPECT_TRUE(valid(busy));
    // Now 1000900: exactly 900 s after the first session's login, but 1 s after the other one's
    // last use. The limit itself already counts as idle.
    now += 1;
    EXPECT_FALSE(valid(idle)) << "idle for 900 s";
    EXPECT_EQ(rows("zq_session"), 1) << "the ended session is deleted";
    const long long start = 1000000;
    // Steps of 898 s keep each gap under 900 s. The first one lands on 1001798, 899 s after the
    // use at 1000899. The loop stops at 28738 s, from where the jump to 28799 s is only 61 s, so
    // nothing but the session's age can end it.
    while (now + 898 < start + 28799) {
        now += 898;
        ASSERT_TRUE(valid(busy)) << "in use after " << now - start << " s";
    }
    now = start + 28799;
    EXPECT_TRUE(valid(busy));
    now += 1;
    EXPECT_FALSE(valid(busy)) << "28800 s after its login, however busy";
    EXPECT_EQ(rows("zq_session"), 0);
}

TEST_F(Store, NinthLoginEndsTheOldestAndLogoutEndsOne) {
    store = AccessStore(db, [this] { return now; });
    std::vector<std::string> tokens;
    // The clock moves between logins so that the nine sessions have different ages and one is
    // clearly the oldest. Eight may stay, so the ninth login drops tokens[0].
    for (int i = 0; i < 9; ++i) {
        tokens.push_back(login());
        now += 1;
    }
    std::string other = login("guest", "guest-secret");
    EXPECT_FALSE(valid(tokens[0]));
    for (int i = 1; i < 9; ++i) EXPECT_TRUE(valid(tokens[i])) << i;
    EXPECT_TRUE(valid(other)) << "another account's sessions count apart";

    Session s;
    zqhost::Text error;
    ASSERT_EQ(store.session(tokens[1], s, error), AccessStore::Result::Yes);
    EXPECT_EQ(s.account, "admin");
    // The csrf value can be computed from the token, so it differs from session to session even
    // within one account.
    EXPECT_EQ(s.csrf, zqhost::csrfOf(tokens[1]));
    EXPECT_NE(s.csrf, zqhost::csrfOf(tokens[2]));
    // logout takes the Session that session() filled in, not the token, so s must come from a
    // successful lookup.
    ASSERT_TRUE(store.logout(s, error));
    EXPECT_FALSE(valid(tokens[1]));
    EXPECT_TRUE(valid(tokens[2]));

    // A password change keeps the changing session and ends the others.
    ASSERT_EQ(store.session(tokens[2], s, error), AccessStore::Result::Yes);
    zqhost::Text problem;
    // The order matters: the two rejected changes must leave the password and the session as they
    // were, or the third call could not succeed with the same s and the old password.
    EXPECT_EQ(store.changePassword(s, "wrong-secret", "second-secret", problem, error), AccessStore::Change::Wrong);
    EXPECT_EQ(store.changePassword(s, "first-secret", "short", problem, error), AccessStore::Change::Refused);
    EXPECT_EQ(store.changePassword(s, "first-secret", "second-secret", problem, error), AccessStore::Change::Ok);
    EXPECT_TRUE(valid(tokens[2]));
    EXPECT_FALSE(valid(tokens[3]));
    // Ending the other sessions stops at the account: the guest session lives on after the admin
    // password has changed.
    EXPECT_TRUE(valid(other));
    login("admin", "first-secret");
    EXPECT_EQ(last, AccessStore::Login::Refused);
    EXPECT_FALSE(login("admin", "second-secret").empty());

    // Nothing of a token is stored as it is.
    sqlite3_stmt *st = nullptr;
    // The session of tokens[2] is still valid here, so its row exists. A count of 0 therefore
    // means that neither column holds the value the client has, not that there was nothing to
    // find.
    sqlite3_prepare_v2(db, "SELECT count(*) FROM zq_session WHERE token = ?1 OR csrf = ?2", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, tokens[2].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, s.csrf.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
}

TEST_F(Store, FailedLoginsMakeAnAddressWaitLongerAndLonger) {
    store = AccessStore(db, [this] { return now; });
    // The fifth wrong password is itself still answered with Refused; the wait it starts meets the
    // next attempt.
    for (int i = 0; i < 5; ++i) {
        login("admin", "wrong-secret");
        ASSERT_EQ(last, AccessStore::Login::Refused) << i;
    }
    login();
    EXPECT_EQ(last, AccessStore::Login::Wait) << "even with the right password";
    EXPECT_EQ(lastWait, 60);
    // The same account gets in from a second address, so the count belongs to the address and
    // nobody can lock an account out by failing elsewhere five times.
    login("admin", "first-secret", "192.0.2.2");
    EXPECT_EQ(last, AccessStore::Login::Ok) << "another address";
    // Each further failure doubles the wait, up to an hour.
    long long waits[] = {120, 240, 480, 960, 1920, 3600, 3600};
    long long waited = 60;
    // Each round moves to the very end of the wait, fails once and then reads the new wait. The
    // step after 1920 would be 3840 and is cut to 3600. Attempts made during a wait add nothing,
    // or the doubling would skip steps. An account that does not exist is refused like a wrong
    // password.
    for (long long want : waits) {
        now += waited;
        login("nobody", "wrong-secret");
        ASSERT_EQ(last, AccessStore::Login::Refused);
        login();
        ASSERT_EQ(last, AccessStore::Login::Wait);
        EXPECT_EQ(lastWait, want);
        waited = lastWait;
    }
    // A success clears the address; fifteen quiet minutes do too.
    now += 3600;
    login();
    EXPECT_EQ(last, AccessStore::Login::Ok);
    // Four failures are one short of a wait. Were they still counted 900 s later, the next failure
    // would be the fifth and the one after it would get Wait; Refused for both shows that the
    // count began again.
    for (int i = 0; i < 4; ++i) login("admin", "wrong-secret");
    now += 900;
    login("admin", "wrong-secret");
    login("admin", "wrong-secret");
    EXPECT_EQ(last, AccessStore::Login::Refused);
}

TEST_F(Store, FiftyFailuresInAMinuteMakeEveryAddressWait) {
    store = AccessStore(db, [this] { return now; });
    // Each address fails once only, far below its own limit of five, so the wait that follows can
    // come only from the count over all addresses.
    for (int i = 0; i < 50; ++i) {
        login("admin", "wrong-secret", "198.51.100." + std::to_string(i));
        ASSERT_EQ(last, AccessStore::Login::Refused) << i;
    }
    // An address that has never failed, with the right password, has to wait as well.
    login("admin", "first-secret", "203.0.113.1");
    EXPECT_EQ(last, AccessStore::Login::Wait);
    EXPECT_EQ(lastWait, 60);
    now += 60;
    login("admin", "first-secret", "203.0.113.1");
    EXPECT_EQ(last, AccessStore::Login::Ok);
    // The addresses' counts go once they have run out.
    now += 900;
    login("admin", "wrong-secret", "203.0.113.2");
    // The row whose address is '*' belongs to no single client and is left out. Of the fifty
    // addresses that failed earlier none remains, only the one that failed just now.
    EXPECT_EQ(rows("zq_login_failure WHERE address <> '*'"), 1);
}

TEST_F(Store, ADeviceCookieGetsInWhileUnknownClientsWait) {
    store = AccessStore(db, [this] { return now; });
    zqhost::Text token, device, error;
    long long wait = 0;
    // The overload with a Caller takes the device cookie beside the address and hands back a new
    // one. An empty cookie stands for a client that has none yet.
    ASSERT_EQ(store.login("admin", "first-secret", zqhost::Caller{"192.0.2.9", ""}, token, device, wait, error),
              AccessStore::Login::Ok);
    ASSERT_EQ(device.size(), 64u);
    // Starts the hold over all addresses, as fifty failures in a minute do. The address that got
    // the cookie is held too when it comes without it.
    for (int i = 0; i < 50; ++i) login("admin", "wrong-secret", "198.51.100." + std::to_string(i));
    login("admin", "first-secret", "192.0.2.9");
    ASSERT_EQ(last, AccessStore::Login::Wait);
    EXPECT_EQ(lastWait, 60) << "the whole hold, not its end";
    // Its own account only, and a new cookie each time.
    zqhost::Text again;
    // The cookie was given for admin, so it does not lift the hold for guest, even with the right
    // password and from the same address.
    EXPECT_EQ(store.login("guest", "guest-secret", zqhost::Caller{"192.0.2.9", device}, token, again, wait, error),
              AccessStore::Login::Wait);
    // The clock has not moved, so the hold is still on and the cookie alone makes the difference.
    // This login replaces it: again holds the live cookie from here on.
    EXPECT_EQ(store.login("admin", "first-secret", zqhost::Caller{"192.0.2.9", device}, token, again, wait, error),
              AccessStore::Login::Ok);
    EXPECT_NE(again, device);
    EXPECT_EQ(store.login("admin", "first-secret", zqhost::Caller{"192.0.2.9", device}, token, device, wait, error),
              AccessStore::Login::Wait)
        << "the replaced cookie is no longer known";
    // Its own small budget: five wrong passwords, then it waits too.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(store.login("admin", "wrong-secret", zqhost::Caller{"192.0.2.9", again}, token, device, wait, error),
                  AccessStore::Login::Refused);
    // The right password does not help once the cookie's five failures are used up, just as with
    // an address.
    EXPECT_EQ(store.login("admin", "first-secret", zqhost::Caller{"192.0.2.9", again}, token, device, wait, error),
              AccessStore::Login::Wait);
    // A new password ends every device cookie.
    now += 3600;
    ASSERT_EQ(store.login("admin", "first-secret", zqhost::Caller{"192.0.2.9", again}, token, device, wait, error),
              AccessStore::Login::Ok);
    ASSERT_TRUE(zqhost::setPassword(db, "admin", "third-secret", error));
    // Only admin was ever given a cookie in this test, so the whole table must be empty.
    EXPECT_EQ(rows("zq_device"), 0);
}

TEST_F(Store, AClockSteppedBackLeavesNothingLongerThanTheLimits) {
    store = AccessStore(db, [this] { return now; });
    std::string token = login();
    for (int i = 0; i < 5; ++i) login("admin", "wrong-secret", "192.0.2.7");
    // Written while the clock was a year ahead.
    const long long year = 365LL * 24 * 3600;
    // Moves the stored times and not the clock, which looks the same to the store as a clock set
    // back by a year: the login, the last use and the end of the wait all lie in the future.
    sqlite3_exec(db,
                 ("UPDATE zq_session SET created = created + " + std::to_string(year) + ", last_use = last_use + " +
                  std::to_string(year) + "; UPDATE zq_login_failure SET blocked_until = blocked_until + " +
                  std::to_string(year))
                     .c_str(),
                 nullptr, nullptr, nullptr);
    login("admin", "first-secret", "192.0.2.7");
    EXPECT_EQ(last, AccessStore::Login::Wait);
    EXPECT_LE(lastWait, 3600) << "at most the longest wait";
    // This check has to pull the last use back to the present. Otherwise the session would stay
    // valid for a year and 900 s, and the check after the next 900 s would fail.
    EXPECT_TRUE(valid(token));
    now += 900;
    EXPECT_FALSE(valid(token)) << "idle as if its last use were now";
    // 4500 s have passed since the first attempt, more than the longest wait of 3600 s. If only
    // the reported number were cut and the stored end kept, this login would still be told to
    // wait.
    now += 3600;
    login("admin", "first-secret", "192.0.2.7");
    EXPECT_EQ(last, AccessStore::Login::Ok);
}

TEST_F(Store, ASessionInUseOutlivesAShortIdleTime) {
    zqhost::SessionLimits limits;
    limits.idle = 10;
    // touchEvery must stay below the idle time. Both values checked here fit half the idle time
    // with 60 as the upper limit: 10 gives 5, and 900 gives 60 rather than 450.
    limits.touchEvery = zqhost::touchInterval(limits.idle);
    EXPECT_EQ(limits.touchEvery, 5);
    EXPECT_EQ(zqhost::touchInterval(900), 60);
    store = AccessStore(db, [this] { return now; }, limits);
    std::string token = login();
    // A use after 6 s is past the 5 s interval and gets written. With an interval of 60 s it would
    // not be, and the session would end at 12 s, in the second round.
    for (int i = 0; i < 10; ++i) {
        now += 6;
        ASSERT_TRUE(valid(token)) << "used every 6 s, at " << i;
    }
}

TEST(Access, ClientKeysAndPasswordLengths) {
    // An IPv4 address written as IPv6 shares the key of its plain form. IPv6 clients are counted
    // by their /64 network, since one client can usually pick any address in it; the two 2001:db8
    // rows therefore give one key. The zone after % is dropped.
    struct {
        const char *address, *key;
    } keys[] = {{"192.0.2.1", "192.0.2.1"},
                {"::ffff:192.0.2.1", "192.0.2.1"},
                {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
                {"2001:db8:1:2::99", "2001:db8:1:2::/64"},
                {"fe80::1%eth0", "fe80:0:0:0::/64"},
                {"", "unknown"},
                {nullptr, "unknown"}};
    for (const auto &k : keys) EXPECT_EQ(zqhost::clientKey(k.address), k.key) << (k.address ? k.address : "null");

    // One rule: the C library's crypt limit, a clear word past it.
    size_t most = zqhost::maxPasswordLength();
    std::string longest(most, 'p'), over(most + 1, 'p');
    // Starts as true so that the next call has to clear it for a password that fits.
    bool tooLong = true;
    EXPECT_TRUE(zqhost::passwordProblem(longest, &tooLong).empty());
    EXPECT_FALSE(tooLong);
    zqhost::Text problem = zqhost::passwordProblem(over, &tooLong);
    EXPECT_TRUE(tooLong);
    EXPECT_EQ(problem, "the password is longer than the " + std::to_string(most) + " bytes the C library's crypt takes");
    zqhost::Text error;
    zqhost::Text hash = zqhost::hashPassword(longest, zqhost::HashMethod::Sha512, error);
    ASSERT_FALSE(hash.empty()) << error;
    EXPECT_EQ(zqhost::verifyPassword(longest, hash), zqhost::Verify::Match);
    // The two passwords differ only in one more p at the end, so a check that cut its input at the
    // limit would wrongly report a match.
    EXPECT_EQ(zqhost::verifyPassword(over, hash), zqhost::Verify::Mismatch);
}

TEST(Access, PasswordsAndTokens) {
    zqhost::Text error;
    // SHA-512-crypt by default, with its rounds stated, and the C library's
    // own crypt verifies it.
    zqhost::Text hash = zqhost::hashPassword("first-secret", zqhost::HashMethod::Sha512, error);
    ASSERT_FALSE(hash.empty()) << error;
    EXPECT_TRUE(hash.startsWith("$6$rounds=50000$")) << hash;
    // crypt_r wants its data zeroed before the first use. The result it returns points into data,
    // so data has to outlive again.
    struct crypt_data data = {};
    // The whole hash serves as the setting: crypt_r reads the method, rounds and salt from its
    // front and must arrive at the same text.
    const char *again = crypt_r("first-secret", hash.c_str(), &data);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(hash, again);
    EXPECT_NE(zqhost::hashPassword("first-secret", zqhost::HashMethod::Sha512, error), hash) << "a fresh salt each time";
    zqhost::Text yes = zqhost::hashPassword("first-secret", zqhost::HashMethod::Yescrypt, error);
    ASSERT_TRUE(yes.startsWith("$y$")) << yes << error;

    using zqhost::Verify;
    // The hash is a reference, and several rows bind it to temporaries such as "!" + hash. Brace
    // initialization of an aggregate keeps those alive as long as the array; a constructor here
    // would not.
    struct {
        const char *password;
        const zqhost::Text &hash;
        Verify result;
    } checks[] = {
        {"first-secret", hash, Verify::Match},     {"first-secreT", hash, Verify::Mismatch},
        {"first-secret", yes, Verify::Match},      {"first-secreT", yes, Verify::Mismatch},
        {"first-secret", "", Verify::Mismatch},    {"first-secret", "*", Verify::Mismatch},
        {"first-secret", "!" + hash, Verify::Mismatch}, // a locked account
        {"first-secret", "$zz$abc$def", Verify::Unsupported},
    };
    // An empty or locked hash is a plain mismatch, so no password opens such an account. A method
    // that crypt does not know is reported apart from a wrong password.
    for (const auto &c : checks) EXPECT_EQ(zqhost::verifyPassword(c.password, c.hash), c.result) << c.hash;
    EXPECT_EQ(zqhost::hashMethodOf(yes), "$y$");
    EXPECT_EQ(zqhost::hashMethodOf("plain"), "(unknown)");

    EXPECT_NE(zqhost::newToken(), zqhost::newToken());
    EXPECT_EQ(zqhost::newToken().size(), 64u);
    // The well-known SHA-256 test values for "abc" and for empty input.
    EXPECT_EQ(zqhost::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(zqhost::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(zqhost::passwordProblem("").empty());
    // Seven characters are one too few, eight are enough.
    EXPECT_FALSE(zqhost::passwordProblem("seven77").empty());
    EXPECT_TRUE(zqhost::passwordProblem("eight888").empty());
    EXPECT_TRUE(zqhost::constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(zqhost::constantTimeEqual("abc", "abd"));
    // A common beginning is not enough: different lengths compare as unequal.
    EXPECT_FALSE(zqhost::constantTimeEqual("abc", "ab"));
}

TEST(Access, HostNamesAndRedirects) {
    // Blanks around a name go and empty items are dropped, but letter case is kept; hostAllowed
    // ignores case when it compares.
    zqhost::Array<zqhost::Text> names = zqhost::splitList(" device.example , ,Other ");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "device.example");
    EXPECT_EQ(names[1], "Other");
    struct {
        const char *host;
        bool ok;
    } hosts[] = {{"device.example", true},      {"DEVICE.example:8080", true}, {"other", true},
                 {"192.0.2.1", true},           {"192.0.2.1:80", true},        {"[::1]", true},
                 {"[fe80::1]:443", true},       {"[::ffff:192.0.2.1]", true},  {"", false},
                 {"evil.example", false},       {"device.example.evil", false}, {"192.0.2.256", false},
                 {"192.0.2", false},            {"192.0.2.1.evil", false},     {"[::1]x", false},
                 {"[evil]", false},             {"device.example:x", false},   {"[1:2:3:4:5:6:7:8:9]", false},
                 // IP literals as inet_pton reads them.
                 {"[a::b::c]", false},          {"[::::]", false},             {"01.02.03.004", false},
                 {"[::1.2.3]", false},          {"[1::2]:", false},            {"0x7f.1", false}};
    for (const auto &h : hosts) EXPECT_EQ(zqhost::hostAllowed(h.host, names), h.ok) << h.host;

    for (const char *ok : {"/", "/settings.html?lang=de", "/cgi-bin/zqcgi/status.html"})
        EXPECT_TRUE(zqhost::safeRedirect(ok)) << ok;
    for (const char *bad : {"", "settings.html", "//evil.example/", "/\\evil.example", "http://evil.example/",
                            "/a\\b", "/a b", "/a\r\nSet-Cookie:x"})
        EXPECT_FALSE(zqhost::safeRedirect(bad)) << bad;
}

TEST(Access, CookiesInAndOut) {
    zqhost::Array<zqhost::Text> found =
        zqhost::sessionCookies("a=1; zqsession=one;zqsession=two; xzqsession=3; zqsession; zqsession=", false);
    // Of the six parts three count: the name must match exactly, which drops xzqsession, and an
    // equals sign must follow, which drops the bare name. An empty value still counts as found.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "one");
    EXPECT_EQ(found[1], "two");
    EXPECT_EQ(found[2], "");
    EXPECT_EQ(zqhost::sessionCookies("zqsession=one", true).size(), 0u) << "over HTTPS only the __Host- cookie";
    // Five cookies of the name are sent and four come back, which limits the lookups one request
    // can cause.
    EXPECT_EQ(zqhost::sessionCookies("z=1;zqsession=a;zqsession=b;zqsession=c;zqsession=d;zqsession=e", false).size(),
              4u);
    EXPECT_EQ(zqhost::sessionCookies(nullptr, false).size(), 0u);
}

} // namespace
