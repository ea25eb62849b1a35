// SPDX-License-Identifier: MIT
// Out-of-memory paths: every golden case is played once for each allocation
// it makes, with that one allocation failing. Each play runs in a child
// process, so that a crash, a hang or the scanner's documented exit is seen
// from outside, and must end with a defined result, report the failure where
// the library reports one, and release every block and descriptor.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cases.h"
#include "zqtest.h"

extern "C" {
#include "testhooks.h"
}

namespace {

using zqtest::CasePlay;
using zqtest::CaseSection;
using zqtest::openDescriptors;

// What a failed allocation in each allocation scope (ZQ_ALLOC_SCOPE, named
// after the function that opens it) must leave in the log; an empty text
// marks failures that the library deliberately keeps quiet. The innermost
// scope of the failed allocation decides.
const std::vector<std::pair<std::string, std::string>> kReports = {
    {"zqOpenLog", ""}, // the log stays closed; nothing can be reported
    // Create opens the log only after its own allocations: the first
    // interpreter's failure has no log to go to.
    {"ZQ_Interpreter_Create", ""},
    {"dataToToken", "dataToToken: NO MEMORY!"},
    {"tokenOfLength", "dataToToken: NO MEMORY!"},
    {"argText", "dataToToken: NO MEMORY!"}, // an argument text collected over refills
    {"createCmd", "createCmd: NO MEMORY!"},
    {"addArgElem", "addArgElem: NO MEMORY!"},
    {"vexlo_parse", "NO MEMORY while parsing"},
    {"pushBytes", "pushStr: NO MEMORY while allocating"},
    {"insertVar", ""},      // the set commands report nothing
    {"insertArray", ""},    // nor do their array forms
    {"createQueryRow", ""}, // error message then has no row
    {"doInclude", ""},      // a level without its name logs an empty name
    {"getRepeatUpBound", "getRepeatUpBound: NO MEMORY"},
    {"copyQueryRows", "doQuery: NO MEMORY"},
    {"planFor", ""}, // the rows go the general way, with the same page
};

// The scanner's own allocations end the process with status 2 and one of
// these messages on standard error.
const char *const kScannerFatal[] = {
    "out of dynamic memory in yy_create_buffer()",
    "fatal error - scanner input buffer overflow",
    "out of dynamic memory in yy_get_next_buffer()",
    "out of dynamic memory in yyensure_buffer_stack()",
    "out of memory expanding start-condition stack",
};

struct Clean {
    long allocations = 0;
    std::string page;
    std::string log;
    std::string results;
};

std::string resultsText(const CasePlay &play) {
    std::ostringstream out;
    out << (play.created ? "created" : "not created");
    for (const auto &c : play.calls) out << "; " << c.what << " = " << c.result;
    return out.str();
}

bool allowedResult(const zqtest::CaseCall &c) {
    if (c.what.compare(0, 4, "Run ") == 0) return c.result == 0 || c.result == -1 || c.result == -4;
    if (c.what.compare(0, 12, "SetVariable ") == 0) return c.result == 0 || c.result == -1 || c.result == -2;
    return c.result == 0 || c.result == -1;
}

// One play of the case with allocation failAt failing (0: none). Returns the
// problems found, one per line; fills clean for the play without failure.
std::string playOnce(const std::string &path, const std::vector<CaseSection> &sections, long failAt,
                     const Clean *clean, Clean *measured) {
    std::ostringstream problems;
    unlink("var/log/vexlo_interpreter.log");
    int fdsBefore = openDescriptors();
    zqAllocCount = 0;
    zqAllocFailures = 0;
    zqAllocFailScope = nullptr;
    zqAllocFailAt = failAt;
    CasePlay play = zqtest::playCase(path, sections);
    zqtest::resetProcess();
    zqAllocFailAt = 0;
    long allocations = zqAllocCount;
    std::string log = zqtest::normalizedLog();

    if (zqAllocLive != 0) problems << "leaks " << zqAllocLive << " blocks of " << zqAllocLiveBytes << " bytes\n";
    if (openDescriptors() != fdsBefore) problems << "leaks " << openDescriptors() - fdsBefore << " descriptors\n";
    for (const auto &c : play.calls)
        if (!allowedResult(c)) problems << c.what << " returned " << c.result << "\n";
    if (measured) {
        measured->allocations = allocations;
        measured->page = play.page;
        measured->log = log;
        measured->results = resultsText(play);
    }
    if (!clean || zqAllocFailures == 0) return problems.str();

    const std::string *report = nullptr;
    std::string where = zqAllocFailScope ? zqAllocFailScope : "no scope";
    for (const auto &r : kReports)
        if (where == r.first) report = &r.second;
    bool logOpen = clean->log.find("$HTML_TOOLTIPS is set to") != std::string::npos;
    if (report && !report->empty() && logOpen && log.find(*report) == std::string::npos)
        problems << "no \"" << *report << "\" in the log after a failure in " << where << "\n";
    if (!report && logOpen) {
        bool unchanged = play.page == clean->page && resultsText(play) == clean->results;
        if (!unchanged && log == clean->log) {
            problems << "a failed allocation in " << where << " changed the page or results without a message\n";
        }
    }
    return problems.str();
}

struct ChildResult {
    int status = 0;
    std::string report; // from the child's pipe
    std::string errors; // the child's standard error
};

// Runs fn in a child process with a time limit; collects what it writes.
template <class Fn> ChildResult inChild(Fn fn) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) abort();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        close(out[0]);
        close(err[0]);
        dup2(err[1], 2);
        close(err[1]);
        alarm(60);
        std::string text = fn();
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    ChildResult r;
    // Drain standard error first: the child writes it only when it fails.
    char buf[4096];
    for (int fd : {out[0], err[0]}) {
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) (fd == out[0] ? r.report : r.errors).append(buf, static_cast<size_t>(n));
        close(fd);
    }
    waitpid(pid, &r.status, 0);
    return r;
}

std::string serialize(const Clean &c) {
    std::ostringstream out;
    out << c.allocations << '\n' << c.page.size() << '\n' << c.page << c.log.size() << '\n' << c.log << c.results;
    return out.str();
}

Clean deserialize(const std::string &text) {
    Clean c;
    std::istringstream in(text);
    size_t n;
    in >> c.allocations >> n;
    in.get();
    c.page.resize(n);
    in.read(&c.page[0], static_cast<std::streamsize>(n));
    in >> n;
    in.get();
    c.log.resize(n);
    in.read(&c.log[0], static_cast<std::streamsize>(n));
    std::getline(in, c.results, '\0');
    return c;
}

bool scannerFatal(const std::string &errors) {
    for (const char *m : kScannerFatal)
        if (errors.find(m) != std::string::npos) return true;
    return false;
}

class FailingAllocation : public zqtest::ZqTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FailingAllocation, EveryFailureEndsCleanly) {
    const std::string path = GetParam();
    std::vector<CaseSection> sections = zqtest::parseCase(zqtest::readFile(path));
    ASSERT_EQ(zqtest::layoutCase(path, sections), "");

    ChildResult first = inChild([&] {
        Clean c;
        std::string problems = playOnce(path, sections, 0, nullptr, &c);
        return problems.empty() ? serialize(c) : "!" + problems;
    });
    ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0)
        << "clean play ended with status " << first.status << ": " << first.errors;
    ASSERT_NE(first.report.compare(0, 1, "!"), 0) << "clean play: " << first.report.substr(1);
    const Clean clean = deserialize(first.report);
    ASSERT_GT(clean.allocations, 0);

    int failures = 0;
    for (long n = 1; n <= clean.allocations && failures < 5; ++n) {
        ChildResult r = inChild([&] { return playOnce(path, sections, n, &clean, nullptr); });
        std::string problem;
        if (WIFSIGNALED(r.status))
            problem = std::string("killed by signal ") + strsignal(WTERMSIG(r.status));
        else if (WEXITSTATUS(r.status) == 2 && scannerFatal(r.errors))
            continue; // the scanner's documented way out
        else if (WEXITSTATUS(r.status) != 0)
            problem = "exit status " + std::to_string(WEXITSTATUS(r.status));
        else
            problem = r.report;
        if (!problem.empty()) {
            ++failures;
            ADD_FAILURE() << path << ": allocation " << n << " of " << clean.allocations << " failing:\n"
                          << problem << r.errors;
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<std::string> &info) { return zqtest::caseName(info.param); }

INSTANTIATE_TEST_SUITE_P(Golden, FailingAllocation, ::testing::ValuesIn(zqtest::listCases(ZQ_CASES_DIR)), caseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FailingAllocation);

} // namespace
