// SPDX-License-Identifier: MIT
// What the command lines of the host programs share: --version, and usage
// errors that name what is wrong.
#ifndef ZQ_TOOLS_CLI_H
#define ZQ_TOOLS_CLI_H

#include <cstdio>
#include <cstring>
#include <string>

namespace zqcli {

constexpr int kUsageError = 64;

inline bool isHelp(const char *arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }
inline bool isVersion(const char *arg) { return !std::strcmp(arg, "--version"); }

// The version is the library's: every program ships with it.
inline int version(const char *program) {
    std::printf("%s (libzqinterpreter) %s\n", program, ZQ_VERSION_TEXT);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

// "PROGRAM: PROBLEM" and the usage on standard error; the usage status.
inline int usageError(const char *program, const std::string &problem, const char *usage) {
    std::fprintf(stderr, "%s: %s\n%s", program, problem.c_str(), usage);
    return kUsageError;
}

// A word that looks like an option but is none of the program's.
inline std::string unknownOption(const std::string &arg) { return "unknown option '" + arg + "'"; }
inline std::string missingArgument(const std::string &option) { return "option '" + option + "' needs an argument"; }

// The command line of a program that takes no arguments: --help, --version
// and usage errors are answered here with the exit status; -1 where there
// is nothing to answer and the program goes on.
inline int noArguments(const char *program, int argc, char **argv, const char *usage) {
    if (argc < 2) return -1;
    if (argc == 2 && isHelp(argv[1])) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && isVersion(argv[1])) return version(program);
    return usageError(program, argv[1][0] == '-' ? unknownOption(argv[1]) : "takes no arguments", usage);
}

} // namespace zqcli

#endif
