// SPDX-License-Identifier: MIT
// Plays the golden cases against the shipped shared library and its own
// allocator: the case player of the test support drives it through the
// public header only. One forked process per case, so that each starts from
// a fresh process as a request does and a leak checker sees each case's
// exit. Built only where the library's fixed paths lie in the current
// directory; each case runs in a scratch root of its own. Prints each
// difference; exits 1 when any case differs.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cases.h"
#include "zqtest.h"

namespace {

std::string differences(const std::string &path) {
    zqtest::ScratchRoot root;
    zqtest::TestHost host;
    std::vector<zqtest::CaseSection> sections = zqtest::parseCase(zqtest::readFile(path));
    std::string problems = zqtest::layoutCase(path, sections);
    if (!problems.empty()) return problems;
    zqtest::CasePlay play = zqtest::playCase(path, sections);
    if (!play.created) return "Create failed\n";
    std::ostringstream out;
    out << play.problems;
    for (const zqtest::CaseCall &c : play.calls)
        if (c.result != c.expected) out << c.what << " returned " << c.result << ", expected " << c.expected << "\n";
    std::string log = zqtest::normalizedLog();
    for (const zqtest::CaseSection &s : sections) {
        if (s.kind == "page" && play.page != s.body)
            out << "page:\n" << play.page << "\n--- expected:\n" << s.body << "\n";
        if (s.kind == "log" && log != s.body) out << "log:\n" << log << "\n--- expected:\n" << s.body << "\n";
    }
    return out.str();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CASES_DIR\n", argv[0]);
        return 2;
    }
    std::vector<std::string> cases = zqtest::listCases(argv[1]);
    if (cases.empty()) {
        fprintf(stderr, "no cases in %s\n", argv[1]);
        return 2;
    }
    int failed = 0;
    for (const std::string &c : cases) {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            std::string problems = differences(c);
            if (!problems.empty()) printf("%s:\n%s", c.c_str(), problems.c_str());
            fflush(stdout);
            exit(problems.empty() ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            printf("FAILED: %s\n", c.c_str());
            ++failed;
        }
    }
    printf("%zu cases, %d failed\n", cases.size(), failed);
    return failed ? 1 : 0;
}
