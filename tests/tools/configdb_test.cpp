// SPDX-License-Identifier: MIT
// Queries and pending errors from the SQLite configuration database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "configdb.h"
#include "hosttest.h"
#include "zqtest.h"

using zqhost::ConfigDb;

namespace {

// Builds small SQLite files and checks what ConfigDb makes of them: queries, pending errors,
// saves, field rules and statements kept compiled between requests. The schema below is the common
// config.db; tests that need other tables build files of their own. Request variables come from
// the fixture's values map, which vars() turns into a lookup for each call, and run() copies a
// query's linked rows into vectors and frees them. The last two tests add a second connection as
// the outside writer, with beginRequest and endRequest bounding what the first one sees.
const char kSchema[] = R"sql(
CREATE TABLE iface (pos INTEGER PRIMARY KEY, name TEXT, state TEXT, note TEXT);
INSERT INTO iface VALUES (1, 'eth0', 'up', 'a & b'), (2, 'eth1', 'down', NULL), (3, 'wlan0', 'up', '');
CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);
INSERT INTO zq_query VALUES
  ('all', 'SELECT name, state, note FROM iface ORDER BY pos'),
  ('one', 'SELECT name, state FROM iface WHERE name = :ifname'),
  ('prefixes', 'SELECT @a, $b, :a'),
  ('none', 'SELECT name FROM iface WHERE 0'),
  ('wide', 'SELECT 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37'),
  ('anonymous', 'SELECT name FROM iface WHERE name = ?'),
  ('numbered', 'SELECT name FROM iface WHERE name = ?1'),
  ('writes', 'DELETE FROM iface'),
  ('two', 'SELECT 1; SELECT 2'),
  ('broken', 'SELEKT 1'),
  ('many', 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) SELECT i FROM n'),
  ('endless', 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n');
)sql";

// Files are named by relative paths, and root exists from before the first build until TearDown.
// Each ConfigDb is a local of its test and so is gone before root is deleted.
class Config : public ::testing::Test {
protected:
    void SetUp() override {
        root = new zqtest::ScratchRoot();
        build("config.db", kSchema);
    }
    void TearDown() override { delete root; }

    // Opens the file if it is there and creates it otherwise, so a second call with the same path
    // adds to the database. A failed assertion leaves only this function; the test goes on with
    // the failure recorded.
    static void build(const char *path, const std::string &sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path, &db), SQLITE_OK);
        char *msg = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        sqlite3_close(db);
    }

    // Reads values anew at each call, so a test can change the map between two calls on one
    // connection. A name that is not in the map counts as unset, which differs from one set to an
    // empty text.
    zqhost::VarLookup vars() {
        zqhost::Fields fields;
        for (const auto &v : values) fields.push({v.first, v.second});
        return fields;
    }
    // The pending error, its message as an optional text.
    bool pendingError(ConfigDb &db, std::optional<std::string> &message, zqhost::Text &error) {
        // Keeps three outcomes apart: nothing pending, pending with a text, and pending without
        // one. The message is reset first so that the text of an earlier call cannot pass for this
        // one's.
        bool has = false;
        zqhost::Text text;
        bool pending = db.pendingError(vars(), has, text, error);
        message.reset();
        if (has) message = text.c_str();
        return pending;
    }

    // Runs a query and returns its rows as texts; the rows are freed.
    ConfigDb::Result run(ConfigDb &db, const std::string &name, int mode, std::vector<std::vector<std::string>> &rows,
                         std::vector<int> *counts = nullptr) {
        // An address no real row has. A query that fails without setting the pointer would leave
        // it in place, and the check for null below would catch that. It must never be followed.
        QueryRow *first = reinterpret_cast<QueryRow *>(1);
        zqhost::Text error;
        ConfigDb::Result r = db.query(name, mode, vars(), &first, error);
        rows.clear();
        if (r != ConfigDb::Result::Ok) {
            EXPECT_EQ(first, nullptr) << name << ": nothing is handed over on failure";
            EXPECT_FALSE(error.empty()) << name;
            return r;
        }
        const QueryRow *prev = nullptr;
        // Walks forward and checks each link back; the first row must have no predecessor.
        for (QueryRow *row = first; row; row = row->next) {
            EXPECT_EQ(row->prev, prev) << name << ": rows are linked both ways";
            std::vector<std::string> fields;
            for (int i = 0; i < row->fieldCount; ++i) fields.push_back(row->fields[i]);
            rows.push_back(fields);
            // Counts are appended, unlike rows, which is cleared for each query. A caller that
            // uses the same vector twice has to clear it in between.
            if (counts) counts->push_back(row->fieldCount);
            prev = row;
        }
        // After Ok the list belongs to the caller. The fields have been copied into strings by
        // now, so freeing it leaves the result intact.
        zqhost::freeRowList(first);
        return r;
    }

    zqtest::ScratchRoot *root = nullptr;
    std::map<std::string, std::string> values;
};

TEST_F(Config, RowsBecomeTextFieldsWithNullAsEmpty) {
    ConfigDb db;
    zqhost::Text error;
    ASSERT_TRUE(db.open("config.db", error)) << error;
    std::vector<std::vector<std::string>> rows;
    // Mode 1 asks for all rows. The NULL note of eth1 and the empty one of wlan0 come out the
    // same.
    ASSERT_EQ(run(db, "all", 1, rows), ConfigDb::Result::Ok);
    std::vector<std::vector<std::string>> expect = {{"eth0", "up", "a & b"}, {"eth1", "down", ""}, {"wlan0", "up", ""}};
    EXPECT_EQ(rows, expect);

    ASSERT_EQ(run(db, "all", 0, rows), ConfigDb::Result::Ok); // a single value: the first row only
    EXPECT_EQ(rows, std::vector<std::vector<std::string>>({{"eth0", "up", "a & b"}}));

    std::vector<int> counts;
    ASSERT_EQ(run(db, "all", 2, rows, &counts), ConfigDb::Result::Ok); // counting: rows without fields
    EXPECT_EQ(counts, std::vector<int>({0, 0, 0}));

    // No rows is a success with a null list, unlike a query that is unknown or fails.
    ASSERT_EQ(run(db, "none", 1, rows), ConfigDb::Result::Ok);
    EXPECT_TRUE(rows.empty());

    counts.clear();
    // The statement selects 37 columns and a row takes 35. The surplus is dropped without an
    // error, and the last field kept is column 35, so the cut is at the end.
    ASSERT_EQ(run(db, "wide", 0, rows, &counts), ConfigDb::Result::Ok);
    ASSERT_EQ(counts, std::vector<int>({35}));
    EXPECT_EQ(rows[0][34], "35");
}

TEST_F(Config, RequestVariablesArriveOnlyAsBoundParameters) {
    ConfigDb db;
    zqhost::Text error;
    ASSERT_TRUE(db.open("config.db", error)) << error;
    std::vector<std::vector<std::string>> rows;
    // The statement names the parameter :ifname and the map has the name without the colon.
    values["ifname"] = "eth1";
    ASSERT_EQ(run(db, "one", 1, rows), ConfigDb::Result::Ok);
    EXPECT_EQ(rows, std::vector<std::vector<std::string>>({{"eth1", "down"}}));

    values["ifname"] = "x' OR '1'='1"; // data, never SQL text
    ASSERT_EQ(run(db, "one", 1, rows), ConfigDb::Result::Ok);
    EXPECT_TRUE(rows.empty());

    values.erase("ifname"); // unset: NULL, which matches nothing
    ASSERT_EQ(run(db, "one", 1, rows), ConfigDb::Result::Ok);
    EXPECT_TRUE(rows.empty());

    // Assigning replaces the whole map. SQLite accepts :, @ and $ before a parameter's name, and
    // all three lead to the same variable: @a and :a both give A.
    values = {{"a", "A"}, {"b", "B"}};
    ASSERT_EQ(run(db, "prefixes", 0, rows), ConfigDb::Result::Ok);
    EXPECT_EQ(rows, std::vector<std::vector<std::string>>({{"A", "B", "A"}}));
}

TEST_F(Config, UnsafeOrBrokenStatementsFail) {
    ConfigDb db;
    zqhost::Text error;
    ASSERT_TRUE(db.open("config.db", error)) << error;
    std::vector<std::vector<std::string>> rows;
    // A name that is not in zq_query is reported as Unknown, apart from a statement that exists
    // and cannot be run.
    EXPECT_EQ(run(db, "no.such.query", 1, rows), ConfigDb::Result::Unknown);
    // A bare ? and ?1 have no name to look a variable up by. 'many' returns 10001 rows, which is
    // over the limit. 'endless' counts without end and never delivers a row, so a limit on rows
    // alone would not stop it.
    for (const char *name : {"anonymous", "numbered", "writes", "two", "broken", "many", "endless"})
        EXPECT_EQ(run(db, name, 1, rows), ConfigDb::Result::Failed) << name;
    // The writing query was refused and nothing was deleted.
    ASSERT_EQ(run(db, "all", 2, rows), ConfigDb::Result::Ok);
    // Mode 2 delivers the rows without fields, which is enough for counting them.
    EXPECT_EQ(rows.size(), 3u);

    EXPECT_FALSE(db.checkStatements(error));
    // The check goes through the queries by name: 'all' passes and 'anonymous' is next, so
    // 'broken' is not reached.
    EXPECT_NE(error.find("'anonymous'"), zqhost::Text::npos) << error; // the first bad one, by name
}

TEST_F(Config, OpenRefusesWhatIsNoConfigurationDatabase) {
    ConfigDb db;
    zqhost::Text error;
    // By default sqlite3_open creates a file that is missing. Here that would turn a wrong path
    // into an empty configuration, so open has to fail instead.
    EXPECT_FALSE(db.open("missing.db", error));
    EXPECT_FALSE(db.isOpen());
    // SQLite does not look at the content until it first reads, so open must do a read of its own
    // to notice this file.
    zqtest::writeFile("text.db", "this is no database at all, just some text that is long enough");
    EXPECT_FALSE(db.open("text.db", error));
    // A proper database without the query table is refused too, and the error names the table.
    build("empty.db", "CREATE TABLE other (x);");
    EXPECT_FALSE(db.open("empty.db", error));
    EXPECT_NE(error.find("zq_query"), zqhost::Text::npos) << error;
    QueryRow *first = nullptr;
    // With no database open the answer is Failed, not Unknown: whether the name exists cannot be
    // told.
    EXPECT_EQ(db.query("all", 1, zqhost::Fields(), &first, error), ConfigDb::Result::Failed);
}

TEST_F(Config, PendingErrorIsTheFirstErrorStatementWithARow) {
    // The rows go in as 2, 1, 3, so the order of evaluation has to come from position. A message
    // may use the variables as well as test them.
    build("errors.db", R"sql(
CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);
CREATE TABLE zq_error (position INTEGER PRIMARY KEY, statement TEXT NOT NULL);
INSERT INTO zq_error VALUES
  (2, 'SELECT ''channel '' || :channel || '' is out of range'' WHERE CAST(:channel AS INTEGER) > 13'),
  (1, 'SELECT ''name missing'' WHERE :ssid = '''''),
  (3, 'SELECT NULL WHERE :silent IS NOT NULL');
)sql");
    ConfigDb db;
    zqhost::Text error;
    ASSERT_TRUE(db.open("errors.db", error)) << error;
    std::optional<std::string> message;
    // With nothing set each parameter is NULL. A comparison with NULL is not true, so the first
    // two statements give no row, and the third asks for a value outright.
    EXPECT_FALSE(pendingError(db, message, error)) << error;
    EXPECT_FALSE(message);

    // 14 is over 13, so position 2 gives a row. The name is unset rather than empty, which keeps
    // position 1 silent.
    values = {{"channel", "14"}};
    EXPECT_TRUE(pendingError(db, message, error));
    EXPECT_EQ(message.value_or("(none)"), "channel 14 is out of range");

    // Now the name is set and empty, so the first statement matches as well. The channel is still
    // out of range, but only one message is handed out.
    values = {{"channel", "14"}, {"ssid", ""}}; // position 1 comes first
    EXPECT_TRUE(pendingError(db, message, error));
    EXPECT_EQ(message.value_or("(none)"), "name missing");

    // The row decides that an error is pending, not its content, so a page can be stopped without
    // a text to show.
    values = {{"silent", "1"}}; // a row with a NULL message: pending, no text
    EXPECT_TRUE(pendingError(db, message, error));
    EXPECT_FALSE(message);
    EXPECT_TRUE(db.checkStatements(error)) << error;
}

TEST_F(Config, SaveRunsEveryUpdateStatementOrNone) {
    // The CHECK gives the third statement a way to fail after two have already written. The
    // counter goes up by one per save, which shows whether the first statement's work was kept.
    // $dns(2) takes the variable dns[2], as SQLite allows parentheses in a $ parameter but no
    // brackets; coalesce keeps the old value when it is unset.
    build("save.db", R"sql(
CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);
INSERT INTO zq_query VALUES ('t', 'SELECT key, value FROM setting ORDER BY key');
CREATE TABLE setting (key TEXT PRIMARY KEY, value TEXT NOT NULL CHECK (value <> 'bad'));
INSERT INTO setting VALUES ('name', 'old'), ('dns2', 'old'), ('count', '0');
CREATE TABLE zq_update (position INTEGER PRIMARY KEY, statement TEXT);
INSERT INTO zq_update VALUES
  (3, 'UPDATE setting SET value = :name WHERE key = ''name'' AND :name IS NOT NULL'),
  (1, 'UPDATE setting SET value = value + 1 WHERE key = ''count'''),
  (2, 'UPDATE setting SET value = coalesce($dns(2), value) WHERE key = ''dns2''');
)sql");
    ConfigDb db;
    zqhost::Text error, message;
    ASSERT_TRUE(db.open("save.db", error)) << error;
    using Rows = std::vector<std::vector<std::string>>;
    // Reads back through the connection that saved, sorted by key: count, dns2, name.
    auto table = [&db, this]() {
        Rows rows;
        EXPECT_EQ(run(db, "t", 1, rows), ConfigDb::Result::Ok);
        return rows;
    };
    values = {{"name", "new"}, {"dns[2]", "192.0.2.2"}};
    // All three statements ran: the counter went from 0 to 1 and both variables arrived.
    EXPECT_EQ(db.save(vars(), error, message), ConfigDb::Save::Saved) << error;
    EXPECT_EQ(table(), (Rows{{"count", "1"}, {"dns2", "192.0.2.2"}, {"name", "new"}}));

    // The last statement fails: the first two are undone.
    values = {{"name", "bad"}, {"dns[2]", "192.0.2.3"}};
    // Position 3 runs last and breaks the CHECK. By then the counter stood at 2 and dns2 had its
    // new address, so the unchanged table further down shows a full rollback.
    EXPECT_EQ(db.save(vars(), error, message), ConfigDb::Save::Failed);
    EXPECT_NE(error.find("update statement 3: CHECK constraint failed"), zqhost::Text::npos) << error;
    // SQLite's own words go to the operator only; the page says saving failed.
    EXPECT_EQ(message, "The settings could not be saved.");
    EXPECT_EQ(table(), (Rows{{"count", "1"}, {"dns2", "192.0.2.2"}, {"name", "new"}}));

    // A later save works again: no transaction was left open.
    values = {{"name", "newer"}};
    EXPECT_EQ(db.save(vars(), error, message), ConfigDb::Save::Saved) << error;
    // Row 2 is 'name', the last of the three keys.
    EXPECT_EQ(table()[2][1], "newer");
    EXPECT_TRUE(db.checkStatements(error)) << error;

    ConfigDb plain; // no zq_update table: nothing to save
    ASSERT_TRUE(plain.open("config.db", error)) << error;
    // Nothing differs from Saved, so a caller can tell a configuration that takes no settings from
    // one that has stored them.
    EXPECT_EQ(plain.save(vars(), error, message), ConfigDb::Save::Nothing);
}

TEST_F(Config, UpdateStatementsOnlyReadAndWriteRows) {
    // Transaction statements must be refused because a COMMIT would make the first statement's
    // delete permanent. Parameters without a name, several statements in one row, an unknown
    // table, a SELECT and an empty text are refused as well. Quotes inside an entry are doubled
    // because it is pasted into an SQL string.
    const char *refused[] = {
        "CREATE TABLE x (y)", "DROP TABLE iface", "BEGIN", "COMMIT", "SAVEPOINT s", "PRAGMA journal_mode = OFF",
        "ATTACH ''other.db'' AS o", "VACUUM", "UPDATE iface SET note = ?", "UPDATE iface SET note = 1; DELETE FROM iface",
        "UPDATE nothing SET x = 1", "SELECT 1", "",
    };
    build("upd.db", "CREATE TABLE zq_query (name TEXT PRIMARY KEY, statement TEXT);"
                    "INSERT INTO zq_query VALUES ('all', 'SELECT name FROM iface');"
                    "CREATE TABLE iface (pos INTEGER PRIMARY KEY, name TEXT);"
                    "INSERT INTO iface VALUES (1, 'eth0'), (2, 'eth1'), (3, 'wlan0');");
    // Only zq_update is made anew in each round; iface stays. A delete that was not undone would
    // therefore show in the later rounds too.
    for (const char *sql : refused) {
        build("upd.db", std::string("DROP TABLE IF EXISTS zq_update;"
                                       "CREATE TABLE zq_update (position INTEGER PRIMARY KEY, statement TEXT);"
                                       "INSERT INTO zq_update VALUES (1, 'DELETE FROM iface WHERE pos = 1'), (2, '") +
                               sql + "')");
        ConfigDb db;
        zqhost::Text error, message;
        ASSERT_TRUE(db.open("upd.db", error)) << error;
        // The check has to find the bad statement without running anything, before a save is
        // tried, and has to name it by its position.
        EXPECT_FALSE(db.checkStatements(error)) << sql;
        EXPECT_NE(error.find("update statement 2"), zqhost::Text::npos) << sql << ": " << error;
        EXPECT_EQ(db.save(vars(), error, message), ConfigDb::Save::Failed) << sql;
        std::vector<std::vector<std::string>> rows;
        ASSERT_EQ(run(db, "all", 2, rows), ConfigDb::Result::Ok);
        EXPECT_EQ(rows.size(), 3u) << sql << ": the first statement was undone";
    }
}

TEST_F(Config, FieldTableDeclaresFieldsAndArrays) {
    build("fields.db", "CREATE TABLE zq_query (name TEXT PRIMARY KEY, statement TEXT);");
    ConfigDb db;
    zqhost::Text error, problems;
    ASSERT_TRUE(db.open("fields.db", error)) << error;
    zqhost::Array<zqhost::FieldRule> rules;
    // Starts as true so that the call has to clear it. Having no zq_field table is not an error:
    // the call succeeds and reports that nothing is declared.
    bool declared = true;
    EXPECT_TRUE(db.fieldRules(rules, declared, problems));
    EXPECT_FALSE(declared) << "no table: nothing declared";
    EXPECT_TRUE(rules.empty());

    // A name ending in [ declares an array with its index range; other names declare a single
    // field. The file gains the table behind the open connection, and the next call must see it
    // without a new open.
    build("fields.db", R"sql(
CREATE TABLE zq_field (name TEXT PRIMARY KEY, max_length INTEGER NOT NULL, min_index INTEGER, max_index INTEGER);
INSERT INTO zq_field VALUES ('ssid', 32, NULL, NULL), ('dns[', 15, 1, 3), ('neg[', 0, -2147483648, 2147483647);
)sql");
    ASSERT_TRUE(db.fieldRules(rules, declared, problems));
    EXPECT_TRUE(declared);
    EXPECT_EQ(problems, "");
    ASSERT_EQ(rules.size(), 3u); // in name order
    EXPECT_EQ(rules[0].name, "dns[");
    EXPECT_TRUE(rules[0].hasRange);
    EXPECT_EQ(rules[0].minIndex, 1);
    EXPECT_EQ(rules[0].maxIndex, 3);
    EXPECT_EQ(rules[0].maxLength, 15u);
    // The widest range of 32-bit indexes must come through unchanged. The LL is needed because
    // 2147483648 does not fit a 32-bit int before the minus applies.
    EXPECT_EQ(rules[1].minIndex, -2147483648LL);
    EXPECT_EQ(rules[2].name, "ssid");
    EXPECT_FALSE(rules[2].hasRange);
    EXPECT_TRUE(db.checkStatements(error)) << error;

    // Rows that break the rules declare nothing; check names each.
    build("fields.db", R"sql(
INSERT INTO zq_field VALUES ('a[', 5, NULL, 3), ('b[', 5, 4, 3), ('c', -1, NULL, NULL), ('d', 'x', NULL, NULL),
  ('e', 5, 1, 2), ('f g', 5, NULL, NULL), ('h[1]', 5, NULL, NULL), ('[', 5, 1, 2);
)sql");
    // Bad rows do not make the call fail: it still returns true, keeps the three good rules from
    // before and describes the rest in problems.
    ASSERT_TRUE(db.fieldRules(rules, declared, problems));
    EXPECT_EQ(rules.size(), 3u) << problems;
    // In turn: one bound missing, lower bound above the upper, negative length, length that is no
    // number, range on a plain field, blank in the name, an index within the name, and a bracket
    // with no name. The name with the blank is not repeated in the message.
    for (const char *name : {"'a['", "'b['", "'c'", "'d'", "'e'", "(name not shown)", "'h[1]'", "'['"})
        EXPECT_NE(problems.find(std::string("field ") + name), zqhost::Text::npos) << name << ": " << problems;
    EXPECT_FALSE(db.checkStatements(error));
    // The check hands on the very text that fieldRules gives, so the operator reads about each bad
    // row and not just the first.
    EXPECT_EQ(error, problems);
}

TEST_F(Config, NoErrorTableMeansNoError) {
    ConfigDb db;
    zqhost::Text error;
    ASSERT_TRUE(db.open("config.db", error)) << error;
    std::optional<std::string> message;
    // config.db has no zq_error table. That counts as no error pending, and the empty error text
    // shows it is not taken for a database fault either.
    EXPECT_FALSE(pendingError(db, message, error));
    EXPECT_TRUE(error.empty()) << error;
}

} // namespace

namespace {

// Statements are compiled once per connection; a change by another
// connection shows at the next request, a replaced file as changed.
TEST_F(Config, StatementsAreCompiledOnceUntilTheDatabaseChanges) {
    ConfigDb db;
    zqhost::Text error;
    ASSERT_TRUE(db.open("config.db", error)) << error;
    std::vector<std::vector<std::string>> rows;
    db.beginRequest();
    // Opening compiles statements of its own, so the test counts from here and looks only at the
    // difference.
    int before = db.compiledStatements();
    values["ifname"] = "eth0";
    // Nine calls with two statements to compile. The unknown name costs nothing extra, since
    // looking a name up uses a statement that already exists.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(run(db, "one", 1, rows), ConfigDb::Result::Ok);
        EXPECT_EQ(run(db, "no.such.query", 1, rows), ConfigDb::Result::Unknown);
        ASSERT_EQ(run(db, "none", 1, rows), ConfigDb::Result::Ok);
    }
    EXPECT_EQ(db.compiledStatements() - before, 2) << "'one' and 'none' (the name lookup at the open)";
    db.endRequest();
    EXPECT_FALSE(db.fileChanged());

    // Another connection changes a query's statement between two requests.
    sqlite3 *writer = nullptr;
    // A connection of its own, as another process would have: SQLite does not tell the first one
    // directly that something changed.
    ASSERT_EQ(sqlite3_open("config.db", &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "UPDATE zq_query SET statement = 'SELECT ''new''' WHERE name = 'one'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // The new request must drop the compiled form of 'one' and read its text again; otherwise eth0
    // would come back instead of "new".
    db.beginRequest();
    ASSERT_EQ(run(db, "one", 1, rows), ConfigDb::Result::Ok);
    EXPECT_EQ(rows, std::vector<std::vector<std::string>>({{"new"}}));
    // Within a request the database stays as it was when the request began.
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA busy_timeout = 0; DELETE FROM iface", nullptr, nullptr, nullptr), SQLITE_BUSY);
    // Gives up the read lock that made the writer's delete fail with SQLITE_BUSY. The writer had
    // its timeout set to 0 so that it failed at once instead of waiting for this call, which would
    // never have come.
    db.endRequest();
    sqlite3_close(writer);

    // The file is replaced: the open connection would still read the old one.
    build("other.db", kSchema);
    // rename puts another file under the name, while the open connection stays with the old one.
    // Nothing read through that connection could show the change, so fileChanged has to look at
    // the path.
    ASSERT_EQ(rename("other.db", "config.db"), 0);
    EXPECT_TRUE(db.fileChanged());
    // Opening again on the same object replaces the old connection and makes the new file the one
    // to compare with.
    ASSERT_TRUE(db.open("config.db", error)) << error;
    EXPECT_FALSE(db.fileChanged());
}

} // namespace

namespace {

// The host's own statements go through KeptStatement: compiled once per
// connection, again after another connection changes the schema; a write
// transaction inside a request ends the request's read transaction.
TEST_F(Config, KeptStatementsOutliveUsesAndFollowTheSchema) {
    ConfigDb db;
    zqhost::Text error;
    ASSERT_TRUE(db.open("config.db", error)) << error;
    // Each call makes a KeptStatement and lets go of it at the end, but the compiled statement
    // stays with the connection. Errors come back as text, so a failed comparison shows the
    // reason. The count is copied into a string before the statement is released, as SQLite's text
    // does not last beyond that.
    auto count = [&db]() -> std::string {
        zqhost::KeptStatement st(db.handle(), "SELECT count(*) FROM iface");
        if (!st.get()) return sqlite3_errmsg(db.handle());
        if (sqlite3_step(st.get()) != SQLITE_ROW) return "step: " + std::string(sqlite3_errmsg(db.handle()));
        return reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
    };
    db.beginRequest();
    int before = db.compiledStatements();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(count(), "3");
    // Three uses and one compilation. The table lookups come after this line so that their own
    // statement is not counted.
    EXPECT_EQ(db.compiledStatements() - before, 1);
    EXPECT_TRUE(zqhost::keptTableExists(db.handle(), "iface"));
    EXPECT_FALSE(zqhost::keptTableExists(db.handle(), "no_such_table"));
    db.endRequest();

    // Another connection rebuilds the table with other rows and columns.
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open("config.db", &writer), SQLITE_OK);
    // This works only because the request has ended; its read lock would make the writer busy. The
    // new table has one column and two rows in place of four and three.
    ASSERT_EQ(sqlite3_exec(writer, "DROP TABLE iface; CREATE TABLE iface (x); INSERT INTO iface VALUES (1), (2);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    db.beginRequest();
    // The text of the statement is the same, but it was compiled for the dropped table. An answer
    // of 3 would mean that the old state is still being read.
    EXPECT_EQ(count(), "2");
    // A write of the host's own inside the request ends the request's read
    // transaction (else it could not wait for the write lock); the next
    // one sees the write.
    {
        // The block ends the transaction's life before the next request begins.
        zqhost::Transaction tx(db.handle());
        ASSERT_TRUE(tx.open()) << sqlite3_errmsg(db.handle());
        // Opening the transaction has already ended the request, so no endRequest follows and the
        // next beginRequest starts afresh.
        EXPECT_FALSE(db.inRequest());
        ASSERT_EQ(sqlite3_exec(db.handle(), "INSERT INTO iface VALUES (3)", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_TRUE(tx.commit());
    }
    db.beginRequest();
    // Two rows from the writer and one from the host's own transaction.
    EXPECT_EQ(count(), "3");
    db.endRequest();
    // Gone: the kept statement fails instead of reading what is no more.
    ASSERT_EQ(sqlite3_exec(writer, "DROP TABLE iface", nullptr, nullptr, nullptr), SQLITE_OK);
    db.beginRequest();
    // The error may come up when the statement is fetched or when it is stepped; the lambda
    // returns SQLite's message in both cases.
    EXPECT_NE(count().find("no such table"), std::string::npos);
    EXPECT_FALSE(zqhost::keptTableExists(db.handle(), "iface"));
    db.endRequest();
    sqlite3_close(writer);
    db.close(); // finalizes the kept statements: the connection closes
}

} // namespace
