// SPDX-License-Identifier: MIT
// The host's callbacks: template confinement, queries handed over, errors.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host.h"
#include "hosttest.h"
#include "zqtest.h"

namespace {

// Drives the callback table of a Host against a small site on disk. SetUp lays out the files
// first, then fills a configuration database through plain SQLite and opens it again through
// ConfigDb, so the tests read it as a host program would. Each test builds its own Host over that
// shared config, takes the callbacks from it and calls them directly. Hosts given the lambda put
// their messages into log, where the tests look for the reason of a failure.
class HostCallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        root = new zqtest::ScratchRoot();
        zqtest::writeFile("www/page.html", "page");
        zqtest::writeFile("etc/secret", "secret");
        zqtest::writeFile("outside.html", "outside");
        // The target counts from the link's own directory, so it names etc/secret, which exists:
        // opening it can fail only because of where it lies.
        ASSERT_EQ(symlink("../etc/secret", "www/leak.html"), 0);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open("config.db", &db), SQLITE_OK);
        // Doubled quotes are SQL escapes. The error statement gives a row only while v is '7'; an
        // unset v is NULL, the comparison is not true and no row comes.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE zq_query (name TEXT PRIMARY KEY, statement TEXT);"
                               "INSERT INTO zq_query VALUES ('echo', 'SELECT :v, ''x''');"
                               "CREATE TABLE zq_error (position INTEGER PRIMARY KEY, statement TEXT);"
                               "INSERT INTO zq_error VALUES (1, 'SELECT ''bad '' || :v WHERE :v = ''7''');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        zqhost::Text error;
        ASSERT_TRUE(config.open("config.db", error)) << error;
    }
    void TearDown() override { delete root; }

    zqtest::ScratchRoot *root = nullptr;
    zqhost::ConfigDb config;
    std::vector<std::string> log;
};

TEST_F(HostCallbacks, OpenTemplateStaysInsideTheRoot) {
    zqhost::Host host("www", &config, [this](const char *m) { log.push_back(m); });
    ZQ_Callbacks cb = host.callbacks();
    int fd = cb.openTemplate(nullptr, "www/page.html");
    ASSERT_GE(fd, 0);
    close(fd);
    // The order of these three calls fixes the log's indexes: 0 is the link, 1 the ".." path, 2
    // the missing file. The successful open before them logs nothing.
    EXPECT_EQ(cb.openTemplate(nullptr, "www/leak.html"), -1);
    EXPECT_EQ(cb.openTemplate(nullptr, "www/../outside.html"), -1);
    EXPECT_EQ(cb.openTemplate(nullptr, "www/missing.html"), -1);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("refused"), zqhost::Text::npos) << log[0];
    EXPECT_NE(log[2].find("not opened"), zqhost::Text::npos) << log[2];

    host.allowFile("outside.html"); // the main template named on a command line
    // cb was taken before allowFile, yet it must see the new permission.
    fd = cb.openTemplate(nullptr, "outside.html");
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

TEST_F(HostCallbacks, QueriesAreHandedOverAndUnknownNamesFail) {
    zqhost::Host host("www", &config, [this](const char *m) { log.push_back(m); });
    ZQ_Callbacks cb = host.callbacks();
    QueryRow *list = nullptr;
    int32_t handover = 0;
    ASSERT_EQ(cb.fQuery(nullptr, 1, "echo", &list, &handover), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_NE(handover, 0);
    EXPECT_EQ(list->fieldCount, 2);
    EXPECT_STREQ(list->fields[0], ""); // the variable is not set: NULL, the empty text
    EXPECT_STREQ(list->fields[1], "x");
    zqhost::freeRowList(list);

    // Cleared because the old list is freed; otherwise the check for null below would see the
    // stale pointer.
    list = nullptr;
    EXPECT_NE(cb.fQuery(nullptr, 1, "nope", &list, &handover), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(cb.fQuery(nullptr, 1, "<b>x</b>", &list, &handover), 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("'nope'"), zqhost::Text::npos) << log[0];
    EXPECT_EQ(log[1].find("<b>"), zqhost::Text::npos) << "odd names are not logged: " << log[1];

    zqhost::Host noDb("www", nullptr, nullptr);
    ZQ_Callbacks cb2 = noDb.callbacks();
    // "echo" exists in the database, so this failure comes from the host having none.
    EXPECT_NE(cb2.fQuery(nullptr, 0, "echo", &list, &handover), 0);
}

TEST_F(HostCallbacks, PendingErrorFromTheDatabaseOrTheOverride) {
    zqhost::Host host("www", &config, nullptr);
    ZQ_Callbacks cb = host.callbacks();
    const char *message = "unchanged";
    // Zero means no error is pending, and then message must stay untouched.
    EXPECT_EQ(cb.getError(nullptr, &message), 0);
    EXPECT_STREQ(message, "unchanged");

    ZQ_Interpreter *interp = nullptr; // SetVariable refuses it; the host still records the variable
    host.setVariable(interp, "v", "7");
    ASSERT_NE(cb.getError(nullptr, &message), 0);
    EXPECT_STREQ(message, "bad 7");

    host.setErrorOverride(true, "from the command line");
    // With v at "8" the database statement yields no row, so the text can only come from the
    // override.
    host.setVariable(interp, "v", "8");
    ASSERT_NE(cb.getError(nullptr, &message), 0);
    EXPECT_STREQ(message, "from the command line");
    host.setErrorOverride(false, nullptr);
    host.setVariable(interp, "v", "7");
    // v is "7" again, which gave "bad 7" above: an override set to false silences the database's
    // check too.
    EXPECT_EQ(cb.getError(nullptr, &message), 0);
}

} // namespace
