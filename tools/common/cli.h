// SPDX-License-Identifier: MIT
// What the command lines of the host programs share: --version, and usage
// errors that name what is wrong. The device programs use only the part
// without the standard library (ZQ_CLI_NO_STD).
#ifndef ZQ_TOOLS_CLI_H
#define ZQ_TOOLS_CLI_H

#include <stdio.h>
#include <string.h>
#ifndef ZQ_CLI_NO_STD
#include <string>
#endif

namespace zqcli {

constexpr int kUsageError = 64;

inline bool isHelp(const char *arg) { return !strcmp(arg, "--help") || !strcmp(arg, "-h"); }
inline bool isVersion(const char *arg) { return !strcmp(arg, "--version"); }

// The name the program was started by (its installed name, zqcgi-site for
// the site variant), or fallback without one.
inline const char *programName(const char *argv0, const char *fallback) {
    if (!argv0 || !*argv0) return fallback;
    const char *slash = strrchr(argv0, '/');
    return slash && slash[1] ? slash + 1 : argv0;
}

// The version is the library's: every program ships with it.
inline int version(const char *program) {
    printf("%s (libzqinterpreter) %s\n", program, ZQ_VERSION_TEXT);
    return fflush(stdout) == 0 ? 0 : 2;
}

// "PROGRAM: PROBLEM" and the usage on standard error; the usage status.
inline int usageError(const char *program, const char *problem, const char *usage) {
    fprintf(stderr, "%s: %s\n%s", program, problem, usage);
    return kUsageError;
}

// The command line of a program that takes no arguments: --help, --version
// and usage errors are answered here with the exit status; -1 where there
// is nothing to answer and the program goes on.
inline int noArguments(const char *program, int argc, char **argv, const char *usage) {
    if (argc < 2) return -1;
    if (argc == 2 && isHelp(argv[1])) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && isVersion(argv[1])) return version(program);
    if (argv[1][0] != '-') return usageError(program, "takes no arguments", usage);
    fprintf(stderr, "%s: unknown option '%s'\n%s", program, argv[1], usage);
    return kUsageError;
}

#ifndef ZQ_CLI_NO_STD
inline int usageError(const char *program, const std::string &problem, const char *usage) {
    return usageError(program, problem.c_str(), usage);
}
// A word that looks like an option but is none of the program's.
inline std::string unknownOption(const std::string &arg) { return "unknown option '" + arg + "'"; }
inline std::string missingArgument(const std::string &option) { return "option '" + option + "' needs an argument"; }
#endif

} // namespace zqcli

#endif
