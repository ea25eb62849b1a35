// SPDX-License-Identifier: MIT
// The command lines of the host programs: getopt_long with the answers they
// share (--help, --version, usage errors that name what is wrong). The
// device programs use only the part without the standard library
// (ZQ_CLI_NO_STD).
#ifndef ZQ_TOOLS_CLI_H
#define ZQ_TOOLS_CLI_H

#include <getopt.h>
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

// --help and --version, for a program's table of long options; "h" among
// its short ones makes -h the help too.
constexpr int kVersion = 0x100;
constexpr struct option kHelpOption = {"help", no_argument, nullptr, 'h'};
constexpr struct option kVersionOption = {"version", no_argument, nullptr, kVersion};

// What next() gives besides an option's code.
constexpr int kOperand = 1;   // value is the operand, in the order given
constexpr int kEnd = -1;      // the words are read
constexpr int kAnswered = -2; // help, version or a usage error went out: exit with status

// One reading of a command line with getopt_long. Long options may be
// abbreviated and take "--name=value" as well as "--name value"; operands
// come in their order among the options, and every word after "--" is one.
struct CommandLine {
    const char *program;
    const char *usage;                // for --help, and after a usage error
    const char *shorts;               // getopt's short options ("ho:")
    const struct option *longs;       // ends with a zero entry
    bool emptyValues = false;         // else an empty value is a missing one
    const char *value = nullptr;      // the option's value or the operand
    int status = 0;                   // the exit status after kAnswered
    bool started = false, rest = false;
};

namespace detail {

inline int answerError(CommandLine &c, const char *form, const char *name) {
    fprintf(stderr, "%s: ", c.program);
    fprintf(stderr, form, name);
    fprintf(stderr, "\n%s", c.usage);
    c.status = kUsageError;
    return kAnswered;
}

// How many long options start with the len bytes of name.
inline int prefixMatches(const struct option *longs, const char *name, size_t len) {
    int n = 0;
    for (; longs && longs->name; ++longs) n += strncmp(longs->name, name, len) == 0;
    return n;
}

} // namespace detail

// The next option's code (the val of its table entry, or its letter),
// kOperand, kEnd, or kAnswered with the exit status in c.status.
inline int next(CommandLine &c, int argc, char **argv) {
    if (!c.started) {
        c.started = true;
        optind = 0; // a fresh scan
        opterr = 0;
    }
    if (c.rest) {
        if (optind >= argc) return kEnd;
        c.value = argv[optind++];
        return kOperand;
    }
    // "-": operands in place, whatever POSIXLY_CORRECT says; ":": a missing
    // value told apart from an unknown option.
    char optstring[64];
    snprintf(optstring, sizeof optstring, "-:%s", c.shorts ? c.shorts : "");
    int at = optind < 1 ? 1 : optind, index = -1;
    optarg = nullptr; // some C libraries leave the last value there
    int opt = getopt_long(argc, argv, optstring, c.longs, &index);
    c.value = optarg;
    if (opt == -1) {
        if (optind >= argc) return kEnd;
        if (strcmp(argv[optind - 1], "--") != 0 && strcmp(argv[optind], "-") == 0) {
            // Where the C library ends the scan at a lone "-" (musl), it is
            // an operand like any other.
            c.value = argv[optind++];
            return kOperand;
        }
        c.rest = true; // past "--"
        return next(c, argc, argv);
    }
    if (opt == kOperand) return kOperand;
    // The word at hand: a long option, or a cluster of short ones whose
    // letter at fault is optopt.
    const char *word = at < argc ? argv[at] : "";
    char letter[3] = {'-', static_cast<char>(optopt), '\0'};
    char name[64];
    bool isLong = word[0] == '-' && word[1] == '-';
    if (isLong) snprintf(name, sizeof name, "%.*s", static_cast<int>(strcspn(word, "=")), word);
    if (opt == ':') return detail::answerError(c, "option '%s' needs an argument", isLong ? name : letter);
    if (opt == '?') {
        if (!isLong) return detail::answerError(c, "unknown option '%s'", letter);
        if (optopt && strchr(word, '=')) return detail::answerError(c, "option '%s' takes no argument", name);
        if (detail::prefixMatches(c.longs, name + 2, strlen(name + 2)) > 1)
            return detail::answerError(c, "option '%s' is ambiguous", name);
        return detail::answerError(c, "unknown option '%s'", name);
    }
    if (optarg && !*optarg && !c.emptyValues) {
        if (index >= 0) snprintf(name, sizeof name, "--%s", c.longs[index].name);
        else letter[1] = static_cast<char>(opt);
        return detail::answerError(c, "option '%s' needs an argument", index >= 0 ? name : letter);
    }
    if (opt == 'h') { // the help's letter in every program
        fputs(c.usage, stdout);
        c.status = 0;
        return kAnswered;
    }
    if (opt == kVersion) {
        c.status = version(c.program);
        return kAnswered;
    }
    return opt;
}

// The command line of a program that takes no arguments: --help, --version
// and usage errors are answered here with the exit status; -1 where there
// is nothing to answer and the program goes on.
inline int noArguments(const char *program, int argc, char **argv, const char *usage) {
    const struct option longs[] = {kHelpOption, kVersionOption, {}};
    CommandLine c{program, usage, "h", longs};
    switch (next(c, argc, argv)) {
    case kEnd: return -1;
    case kAnswered: return c.status;
    default: return usageError(program, "takes no arguments", usage);
    }
}

#ifndef ZQ_CLI_NO_STD
inline int usageError(const char *program, const std::string &problem, const char *usage) {
    return usageError(program, problem.c_str(), usage);
}
#endif

} // namespace zqcli

#endif
