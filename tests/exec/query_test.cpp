// SPDX-License-Identifier: MIT
// Queries through the test host's fQuery, and the row-list functions.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/times.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "testhooks.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

// Calls doQuery, copyQueryRows, createQueryRow and freeQueryRows directly and checks the returned
// count, the row list and the log. Most tests describe the host's answer in host->queries, while
// those for malformed rows install badQuery as the callback. Whether the host hands its rows over
// decides who frees them: the library takes handed-over rows as they are and copies the others,
// and the caller of doQuery releases the resulting list with freeQueryRows. zqAllocCount and
// zqAllocFailAt show how many allocations the library makes and let a chosen one fail.
const char kHead[] = "vexlo - $HTML_TOOLTIPS is set to 0\n";

// Runs the library's functions directly with a fresh interpreter as the
// running one.
class Query : public RunningTest {};

// Reads forward from the given row, so a pointer into the middle of a list would show up as
// missing rows. A null field becomes "<null>", which keeps it apart from an empty text and avoids
// building a string from a null pointer.
std::vector<Row> texts(const QueryRow *row) {
    std::vector<Row> out;
    for (; row; row = row->next) {
        Row r;
        for (int32_t i = 0; i < row->fieldCount; ++i) r.push_back(row->fields[i] ? row->fields[i] : "<null>");
        out.push_back(r);
    }
    return out;
}

// The links of a list must be consistent in both directions.
void expectLinked(const QueryRow *first) {
    // The assertion leaves just this helper, which spares the loop below a null row. The calling
    // test goes on.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->prev, nullptr);
    for (const QueryRow *row = first; row->next; row = row->next) EXPECT_EQ(row->next->prev, row);
}

const std::vector<Row> kThree = {{"a1", "a2"}, {"b1", "b2"}, {"c1", "c2"}};

TEST_F(Query, PassesTheModeOfEachCommand) {
    const struct {
        uint32_t id;
        int32_t mode;
    } cases[] = {
        {CommandId::QUERY, 0},      {CommandId::QUERYTEXT, 0},      {CommandId::QUERYJS, 0},
        {CommandId::MULTIQUERY, 1}, {CommandId::MULTIQUERYTEXT, 1}, {CommandId::MULTIQUERYJS, 1},
        {CommandId::MULTIQUERYCOUNT, 2},
    };
    host->queries["cfg.name"].rows = {{"x"}};
    for (const auto &c : cases) {
        host->queryCalls.clear();
        QueryRow *list = nullptr;
        EXPECT_EQ(doQuery("cfg.name", c.id, &list), 1) << std::hex << c.id;
        ASSERT_EQ(host->queryCalls.size(), 1u);
        EXPECT_EQ(host->queryCalls[0].mode, c.mode) << std::hex << c.id;
        EXPECT_EQ(host->queryCalls[0].name, "cfg.name");
        // Count mode yields a number and leaves the list null, and the call to freeQueryRows below
        // has to accept that.
        EXPECT_EQ(list == nullptr, c.mode == 2) << std::hex << c.id;
        freeQueryRows(&list);
    }
}

// Handed-over rows are used as they are (no allocation by the library) and
// reached from their first row whichever row the host returned; the
// sanitizer's leak check shows that freeQueryRows releases them.
TEST_F(Query, HandedOverRowsAreKeptFromTheFirstRow) {
    // The host answers with its first, its middle and its last row. doQuery must count three each
    // time and go back to the row whose prev is null.
    for (int returnRow : {0, 1, -1}) {
        host->queries["q"] = QueryAnswer{};
        host->queries["q"].rows = kThree;
        host->queries["q"].returnRow = returnRow;
        QueryRow *list = nullptr;
        long before = zqAllocCount;
        EXPECT_EQ(doQuery("q", CommandId::MULTIQUERY, &list), 3);
        EXPECT_EQ(zqAllocCount, before) << "handed-over rows must not be copied";
        expectLinked(list);
        EXPECT_EQ(texts(list), kThree);
        freeQueryRows(&list);
        EXPECT_EQ(list, nullptr);
    }
}

TEST_F(Query, HostOwnedRowsAreCopiedAndNeverChanged) {
    host->queries["q"].rows = kThree;
    host->queries["q"].handover = false;
    host->queries["q"].returnRow = -1;
    QueryRow *list = nullptr;
    EXPECT_EQ(doQuery("q", CommandId::QUERY, &list), 3);
    ASSERT_EQ(host->keptLists.size(), 1u);
    const std::vector<QueryRow *> &hostRows = host->keptLists[0];

    // Snapshot of everything the library could have touched.
    std::vector<QueryRow> before;
    // Copies each row's count, links and field pointers, but not the texts they point to. Those
    // are kept apart in hostTexts and compared at the end.
    for (QueryRow *r : hostRows) before.push_back(*r);
    std::vector<Row> hostTexts = texts(hostRows[0]);

    expectLinked(list);
    EXPECT_EQ(texts(list), kThree);
    for (const QueryRow *copy = list; copy; copy = copy->next)
        for (QueryRow *r : hostRows) {
            // Neither a row nor a text may be shared. The copy is released by freeQueryRows and
            // the host frees its own rows, so a shared block would be freed twice.
            EXPECT_NE(copy, r);
            for (int32_t i = 0; i < copy->fieldCount; ++i) EXPECT_NE(copy->fields[i], r->fields[i]);
        }
    freeQueryRows(&list);
    for (size_t i = 0; i < hostRows.size(); ++i)
        EXPECT_EQ(memcmp(&before[i], hostRows[i], sizeof(QueryRow)), 0) << "host row " << i;
    EXPECT_EQ(texts(hostRows[0]), hostTexts);
}

TEST_F(Query, CountModeKeepsNoRows) {
    const std::vector<Row> four = {{"1"}, {"2"}, {"3"}, {"4"}};
    for (bool handover : {true, false}) {
        host->queries["n"] = QueryAnswer{};
        host->queries["n"].rows = four;
        host->queries["n"].handover = handover;
        // The host returns its third row of four, so a count taken from there onwards would give 2
        // instead of 4.
        host->queries["n"].returnRow = 2;
        QueryRow *list = nullptr;
        long before = zqAllocCount;
        EXPECT_EQ(doQuery("n", CommandId::MULTIQUERYCOUNT, &list), 4);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(zqAllocCount, before) << "a count copies nothing";
    }
    // Host-owned rows stay intact for the host to free.
    ASSERT_EQ(host->keptLists.size(), 1u);
    // One list is kept, from the pass without handover. The handed-over rows of the other pass are
    // the library's to release even though the caller gets no list.
    EXPECT_EQ(texts(host->keptLists[0][0]), four);
}

TEST_F(Query, NoResultIsReportedExceptForCounts) {
    const struct {
        uint32_t id;
        bool logged;
    } cases[] = {{CommandId::QUERY, true}, {CommandId::MULTIQUERYJS, true}, {CommandId::MULTIQUERYCOUNT, false}};
    for (const auto &c : cases) {
        QueryRow *list = nullptr;
        // The return value 0 and the null list are the same for every command. The log alone
        // differs, because zero is a valid answer to a count.
        EXPECT_EQ(doQuery("none", c.id, &list), 0);
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_EQ(logText(), std::string(kHead) + ": No query result received for none.\n" +
                             ": No query result received for none.\n");
}

TEST_F(Query, FailureGivesMinusOneAndLeavesStoredRowsWithTheHost) {
    // The test host frees the rows of a failed call itself, handed over or
    // not: a release by the library as well would be a double free.
    host->queries["bad"].result = 3;
    for (bool handover : {true, false}) {
        QueryAnswer &stored = host->queries[handover ? "given" : "kept"];
        stored.result = -1;
        stored.storeOnFailure = true;
        stored.rows = kThree;
        stored.returnRow = 1;
        stored.handover = handover;
    }
    for (const char *name : {"bad", "given", "kept"})
        for (uint32_t id : {CommandId::QUERY, CommandId::MULTIQUERY, CommandId::MULTIQUERYCOUNT}) {
            QueryRow *list = nullptr;
            EXPECT_EQ(doQuery(name, id, &list), -1) << name;
            EXPECT_EQ(list, nullptr) << "no body may run over a failed query's rows";
        }
    EXPECT_EQ(host->keptLists.size(), 6u);
    std::string expect = kHead;
    for (int i = 0; i < 9; ++i) expect += "vexlo - ERROR in doQuery: fQuery() returned -1! ()\n";
    EXPECT_EQ(logText(), expect);
}

TEST_F(Query, SlowQueryIsLogged) {
    host->queries["slow"].rows = {{"x"}};
    // Sleeps inside the host's callback, so the time falls within what doQuery measures. The hook
    // stays set, which makes the failing call below just as slow.
    host->onQuery = [](ZQ_Interpreter *, const char *) { usleep(250 * 1000); };
    QueryRow *list = nullptr;
    EXPECT_EQ(doQuery("slow", CommandId::QUERY, &list), 1);
    freeQueryRows(&list);
    // A failed call logs no timing, however long it took.
    host->queries["slow"].result = -1;
    EXPECT_EQ(doQuery("slow", CommandId::QUERY, &list), -1);
    // Measured times differ from run to run, so the log is compared with its numbers replaced by
    // N.
    EXPECT_EQ(normalizedLog(), std::string(kHead) +
                                   ", query slow: Real Time Nms, User Time Nms, System Time Nms\n"
                                   "vexlo - ERROR in doQuery: fQuery() returned -1! ()\n");
}

// Milliseconds of this process's user or system time so far.
long cpuMs(bool system) {
    struct tms t;
    times(&t);
    return static_cast<long>(system ? t.tms_stime : t.tms_utime) * 1000 / sysconf(_SC_CLK_TCK);
}

// Spends at least ms of user time (a loop) or of system time (reads the
// kernel fills), whatever else runs on the machine.
void spend(bool system, long ms) {
    long until = cpuMs(system) + ms;
    int fd = open("/dev/zero", O_RDONLY);
    static char block[1 << 16];
    volatile unsigned sink = 0;
    while (cpuMs(system) < until) {
        if (system) {
            if (read(fd, block, sizeof block) < 0) break;
        } else {
            for (unsigned i = 0; i < 200000; ++i) sink = sink + i;
        }
    }
    close(fd);
}

struct Times {
    long real = -1, user = -1, system = -1;
};

// The times of the first log line that holds marker.
Times timesIn(const std::string &log, const std::string &marker) {
    Times t;
    size_t at = log.find(marker);
    if (at != std::string::npos)
        sscanf(log.c_str() + at + marker.size(), "Real Time %ldms, User Time %ldms, System Time %ldms", &t.real,
               &t.user, &t.system);
    return t;
}

// The run's and a slow query's times are the process's own user and system
// time, each in its place: a host that spends a known amount of each shows
// it where it belongs. A query is slow past 100 ms.
class RunTimes : public ZqTest {};

TEST_F(RunTimes, UserAndSystemTimeAreReportedApart) {
    host->queries["user"].rows = {{"u"}};
    host->queries["system"].rows = {{"s"}};
    // Twice as much user time as system time, so that one written into the
    // other's field cannot pass for it.
    host->onQuery = [](ZQ_Interpreter *, const char *name) {
        bool system = strcmp(name, "system") == 0;
        spend(system, system ? 150 : 300);
    };
    std::string page;
    ASSERT_EQ(renderText("<?query 'user'?><?query 'system'?>", &page), 0);
    EXPECT_EQ(page, "us");
    std::string log = logText();
    Times user = timesIn(log, "query user: "), system = timesIn(log, "query system: "),
          run = timesIn(log, "vexlo - main.html: ");
    // Reading spends some user time as well (under valgrind much of it):
    // the system time's query is held to its system time only.
    EXPECT_GE(user.user, 300) << log;
    EXPECT_LT(user.system, user.user) << log;
    EXPECT_GE(user.real, user.user - 20) << log;
    EXPECT_GE(system.system, 150) << log;
    EXPECT_GE(system.real, system.system - 20) << log;
    // Each figure is whole clock ticks: a sum may exceed the whole by one.
    // The rest of the run spends little beside its queries.
    EXPECT_GE(run.user + 20, user.user + system.user) << log;
    EXPECT_LE(run.user, user.user + system.user + 60) << log;
    EXPECT_GE(run.system + 20, user.system + system.system) << log;
    EXPECT_LE(run.system, user.system + system.system + 60) << log;
    EXPECT_GE(run.real, user.real + system.real - 20) << log;
}

TEST_F(Query, FailedCopyReportsNoMemoryAndLeavesHostRows) {
    host->queries["q"].rows = kThree;
    host->queries["q"].handover = false;
    QueryRow *list = nullptr;
    // A row takes one allocation and each of its texts another. The first row with two texts uses
    // 1 + 2 = 3, so the fourth allocation is the second row itself, and a finished row already
    // exists when the failure comes.
    zqAllocFailAt = zqAllocCount + 4; // the second row
    EXPECT_EQ(doQuery("q", CommandId::MULTIQUERY, &list), -1);
    zqAllocFailAt = 0;
    EXPECT_EQ(list, nullptr);
    // Exactly one failure means that the copy gives up at once and does not try the remaining
    // rows.
    EXPECT_EQ(zqAllocFailures, 1);
    EXPECT_EQ(texts(host->keptLists[0][0]), kThree);
    EXPECT_EQ(logText(), std::string(kHead) + "vexlo - ERROR in doQuery: NO MEMORY ()\n");
}

// --- rows made by the library, and the copy of a list ---

QueryRow *hostRow(std::initializer_list<const char *> fields) {
    // calloc leaves the links and unused slots null and the count at zero, so a row can be used
    // unlinked. Plain calloc and strdup also match what freeQueryRows must be able to release,
    // since tests pass it such rows directly.
    QueryRow *row = static_cast<QueryRow *>(calloc(1, sizeof(QueryRow)));
    for (const char *f : fields) row->fields[row->fieldCount++] = f ? strdup(f) : nullptr;
    return row;
}

QueryRow *link(std::vector<QueryRow *> rows) {
    // Needs at least one row, because the first is returned unconditionally. Writing i + 1 <
    // size() avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        rows[i]->next = rows[i + 1];
        rows[i + 1]->prev = rows[i];
    }
    return rows[0];
}

TEST_F(Query, CopyFailsAllOrNothing) {
    QueryRow *source = link({hostRow({"a", nullptr, "c"}), hostRow({}), hostRow({"x", "y"})});
    const std::vector<Row> expected = {{"a", "<null>", "c"}, {}, {"x", "y"}};
    // Fail each allocation in turn until the copy goes through: every
    // failure must leave nothing behind (the leak check sees it).
    for (long n = 1;; ++n) {
        zqAllocFailures = 0;
        // The failing allocation is counted from the present total, so n = 1 is the first one the
        // copy makes, whatever earlier rounds have used.
        zqAllocFailAt = zqAllocCount + n;
        QueryRow *copy = copyQueryRows(source);
        zqAllocFailAt = 0;
        if (zqAllocFailures == 0) {
            expectLinked(copy);
            EXPECT_EQ(texts(copy), expected);
            // The null field takes no allocation, so a full copy needs 3 + 4 = 7. With n = 8 the
            // failure point lies just beyond them and nothing fails, which ends the loop.
            EXPECT_EQ(n, 8) << "three rows and four texts";
            freeQueryRows(&copy);
            break;
        }
        EXPECT_EQ(copy, nullptr) << "failure at allocation " << n;
        // Ends the test if the copy never succeeds, as the loop has no other limit.
        ASSERT_LT(n, 100);
    }
    EXPECT_EQ(copyQueryRows(nullptr), nullptr);
    EXPECT_EQ(texts(source), expected);
    // The source stays the test's own through every failed and successful copy, so it is released
    // here.
    freeRows(source);
}

TEST_F(Query, CreateRowHoldsACopyOrNoField) {
    char text[] = "disk full";
    QueryRow *row = createQueryRow(text);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fieldCount, 1);
    EXPECT_NE(row->fields[0], text);
    EXPECT_STREQ(row->fields[0], "disk full");
    EXPECT_EQ(row->next, nullptr);
    EXPECT_EQ(row->prev, nullptr);
    freeQueryRows(&row);

    // A null text gives a row without fields, not a row with one null field, so its $1 would be
    // absent like any other missing field.
    row = createQueryRow(nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fieldCount, 0);
    EXPECT_EQ(row->fields[0], nullptr);
    freeQueryRows(&row);

    // The row is the first allocation and the text the second. Unlike the copy of a list, this
    // function keeps the row when the text fails and returns it with no field.
    zqAllocFailAt = zqAllocCount + 2; // the text
    row = createQueryRow(text);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fieldCount, 0);
    freeQueryRows(&row);

    // Without the row there is nothing to return, so the result is null and the caller has to
    // expect that.
    zqAllocFailAt = zqAllocCount + 1; // the row
    EXPECT_EQ(createQueryRow(text), nullptr);
    zqAllocFailAt = 0;
}

TEST_F(Query, FreeReleasesTheWholeListFromAnyRow) {
    QueryRow *list = link({hostRow({"a"}), hostRow({"b", "c"}), hostRow({nullptr})});
    // Freeing from the middle must also release the row before it. Afterwards list points to freed
    // memory and must not be used, while middle has been set to null, so the repeated call does
    // nothing.
    QueryRow *middle = list->next;
    freeQueryRows(&middle);
    EXPECT_EQ(middle, nullptr);
    freeQueryRows(&middle);
    freeQueryRows(nullptr);
}

// --- rows from a host that breaks the row contract ---

QueryRow *badList;
// The callback is a plain function with no data of its own, so the tests pass it its answer
// through these variables. A test that changes badResult has to set it back to 0, since the others
// rely on that value.
int32_t badHandover;
int32_t badResult;

int32_t badQuery(ZQ_Interpreter *, int32_t, const char *, QueryRow **list, int32_t *handover) {
    *list = badList;
    *handover = badHandover;
    return badResult;
}

// fieldCount above 35 on a block of exactly 35 slots, a negative count and
// null fields: nothing may be read or released beyond the slots, and the
// fields become absent. The sanitizer sees any access outside a row.
QueryRow *makeBadList() {
    // The block has exactly the size of a row, so reading a slot beyond the last one leaves the
    // allocation and is caught.
    QueryRow *over = static_cast<QueryRow *>(malloc(sizeof(QueryRow)));
    memset(over, 0, sizeof *over);
    // All 35 slots own a text from "1" to "35", so releasing too few of them would leak.
    for (int i = 0; i < 35; ++i) over->fields[i] = strdup(std::to_string(i + 1).c_str());
    over->fieldCount = 40;
    QueryRow *negative = hostRow({});
    negative->fieldCount = -2;
    // The count of 3 is valid here and stays, and the two null fields among them are what gets
    // reported.
    QueryRow *nulls = hostRow({nullptr, "two", nullptr});
    return link({over, negative, nulls});
}

TEST_F(Query, BadHostRowsAreClampedAndLogged) {
    // Bypasses host->queries, since the ordinary answers cannot describe rows with a wrong count.
    interp->callbacks->fQuery = badQuery;
    for (int32_t handover : {1, 0}) {
        badList = makeBadList();
        badHandover = handover;
        QueryRow *list = nullptr;
        EXPECT_EQ(doQuery("bad", CommandId::MULTIQUERY, &list), 3);
        ASSERT_NE(list, nullptr);
        // 40 is cut to 35 and -2 raised to 0. The same result is expected for rows taken over,
        // which are corrected in place, and for copies.
        EXPECT_EQ(list->fieldCount, 35);
        EXPECT_STREQ(list->fields[34], "35");
        EXPECT_EQ(list->next->fieldCount, 0);
        EXPECT_EQ(texts(list->next->next), std::vector<Row>({{"<null>", "two", "<null>"}}));
        if (handover) {
            EXPECT_EQ(list, badList);
        } else {
            // The host's rows keep what the host put there.
            EXPECT_NE(list, badList);
            EXPECT_EQ(badList->fieldCount, 40);
            EXPECT_EQ(badList->next->fieldCount, -2);
            // The test put these counts there and now has to free the rows itself, so it first
            // sets them to the number of slots really filled.
            badList->fieldCount = 35;
            badList->next->fieldCount = 0;
            freeRows(badList);
        }
        freeQueryRows(&list);
    }
    std::string rows = "vexlo - ERROR in doQuery: row 0 of query bad has fieldCount 40! ()\n"
                       "vexlo - ERROR in doQuery: row 1 of query bad has fieldCount -2! ()\n"
                       "vexlo - ERROR in doQuery: row 2 of query bad has 2 null fields! ()\n";
    // Each pass reports every bad row once, with its index from the start of the list, so two
    // passes give the three lines twice.
    EXPECT_EQ(logText(), kHead + rows + rows);
}

TEST_F(Query, RowsOfAFailedQueryAreNeverRead) {
    // Bad rows, handed back by their middle row: reading them would log,
    // and clamping them would change the host's counts.
    interp->callbacks->fQuery = badQuery;
    badResult = -1;
    for (int32_t handover : {1, 0}) {
        badList = makeBadList()->next;
        badHandover = handover;
        QueryRow *list = nullptr;
        EXPECT_EQ(doQuery("bad", CommandId::MULTIQUERY, &list), -1);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(badList->prev->fieldCount, 40);
        EXPECT_EQ(badList->fieldCount, -2);
        freeRows(badList);
    }
    badResult = 0;
    EXPECT_EQ(logText(), std::string(kHead) +
                             "vexlo - ERROR in doQuery: fQuery() returned -1! ()\n"
                             "vexlo - ERROR in doQuery: fQuery() returned -1! ()\n");
}

TEST_F(Query, BadRowsCountedAndReleasedInCountMode) {
    interp->callbacks->fQuery = badQuery;
    badList = makeBadList();
    badHandover = 1;
    QueryRow *list = nullptr;
    // A malformed row still counts as a row. With the list handed over and none returned, doQuery
    // has to release all three itself, including the 35 texts of the first.
    EXPECT_EQ(doQuery("bad", CommandId::MULTIQUERYCOUNT, &list), 3);
    EXPECT_EQ(list, nullptr);
}

} // namespace
