// SPDX-License-Identifier: MIT
// zqconfigdb: builds a configuration database from an SQL script.
//
//   zqconfigdb build SCRIPT.sql -o FILE.db
//   zqconfigdb check FILE.db
//   zqconfigdb passwd [--method sha512|yescrypt] FILE.db NAME
//
// build runs the script into a new database and then checks it as check
// does: the query table exists, every query and error statement compiles as
// a single read-only statement and every update statement as a single
// statement that writes rows only, all with named parameters only, and the
// rows of the field table are well formed. The output is
// written next to FILE.db and renamed into place, so a failed build leaves
// no half-made database behind.
//
// passwd sets or replaces the password of account NAME, read from standard
// input (asked twice, without echo, on a terminal; the first line of a
// pipe), and ends the account's sessions. The hash is SHA-512-crypt unless
// --method yescrypt asks for the stronger one that not every device's C
// library can verify (zqconfigdb(1)).
//
// Exit status: 0 success, 2 the script or the database failed (the message
// is on standard error), 64 usage error.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "access.h"
#include "crypto.h"
#include "cli.h"
#include "configdb.h"

namespace {

constexpr int kError = 2;

const char kUsage[] =
    "usage: zqconfigdb build SCRIPT.sql -o FILE.db   run the script into a new database and check it\n"
    "                                                (-o - writes the database to standard output)\n"
    "       zqconfigdb check FILE.db                 check the query and error tables\n"
    "       zqconfigdb passwd [--method M] FILE.db NAME\n"
    "                                                set the password of account NAME from standard input,\n"
    "                                                hashed by M: sha512 (default) or yescrypt\n"
    "       zqconfigdb --help                        print this help\n"
    "       zqconfigdb --version                     print the version\n"
    "Every problem is reported, as SCRIPT:LINE: error: ... for a build.\n"
    "Exit status: 0 success, 2 the script or the database failed, 64 usage error.\n";

int usage(const std::string &problem) { return zqcli::usageError("zqconfigdb", problem, kUsage); }

int check(const std::string &path) {
    zqhost::ConfigDb db;
    zqhost::Text error;
    if (!db.open(path, error)) {
        fprintf(stderr, "zqconfigdb: %s: %s\n", path.c_str(), error.c_str());
        return kError;
    }
    zqhost::Array<zqhost::ConfigDb::Problem> problems;
    db.checkEach(problems);
    for (const auto &p : problems) fprintf(stderr, "zqconfigdb: %s: %s\n", path.c_str(), p.message.c_str());
    return problems.empty() ? 0 : kError;
}

// Which script line last wrote each row of the statement tables, so that a
// problem found in a row points at the statement that made it.
struct Lines {
    int current = 0;
    std::map<std::pair<std::string, long long>, int> rows;
};

// A problem of the script: its line (0 for none) and message.
using Report = std::vector<std::pair<int, std::string>>;

void noteRow(void *data, int, const char *, const char *table, sqlite3_int64 rowid) {
    Lines *lines = static_cast<Lines *>(data);
    lines->rows[{table, rowid}] = lines->current;
}

// The line of the first byte of sql that is neither blank nor a comment.
const char *statementStart(const char *sql, int &line) {
    for (;;) {
        while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n' || *sql == '\f') {
            if (*sql == '\n') ++line;
            ++sql;
        }
        if (sql[0] == '-' && sql[1] == '-') {
            while (*sql && *sql != '\n') ++sql;
        } else if (sql[0] == '/' && sql[1] == '*') {
            const char *end = strstr(sql + 2, "*/");
            const char *stop = end ? end + 2 : sql + strlen(sql);
            for (; sql < stop; ++sql)
                if (*sql == '\n') ++line;
        } else {
            return sql;
        }
    }
}

// Past the statement at sql, found as the shell finds it: the first ';'
// up to which the text is a complete statement (quotes, triggers).
const char *statementEnd(const char *sql) {
    std::string upTo;
    for (const char *p = strchr(sql, ';'); p; p = strchr(p + 1, ';')) {
        upTo.assign(sql, static_cast<size_t>(p + 1 - sql));
        if (sqlite3_complete(upTo.c_str())) return p + 1;
    }
    return sql + strlen(sql);
}

void countLines(const char *from, const char *to, int &line) {
    for (; from < to; ++from)
        if (*from == '\n') ++line;
}

// Runs the script statement by statement: a failed statement is reported
// and the rest still run, so one build shows every problem.
void runScript(sqlite3 *db, const std::string &text, Lines &lines, Report &report) {
    int line = 1;
    const char *sql = text.c_str();
    sqlite3_update_hook(db, noteRow, &lines);
    for (;;) {
        sql = statementStart(sql, line);
        if (!*sql) break;
        lines.current = line;
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &st, &tail);
        if (rc == SQLITE_OK && st) {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            }
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) {
            report.push_back({line, sqlite3_errmsg(db)});
        }
        sqlite3_finalize(st);
        if (!st || !tail || tail <= sql) tail = statementEnd(sql);
        countLines(sql, tail, line);
        sql = tail;
    }
    sqlite3_update_hook(db, nullptr, nullptr);
}

bool copyOut(const std::string &path) {
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) return false;
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) ok = ok && fwrite(buf, 1, n, stdout) == n;
    ok = ok && !ferror(in);
    fclose(in);
    return fflush(stdout) == 0 && ok;
}

int build(const std::string &script, const std::string &out) {
    std::ifstream in(script, std::ios::binary);
    if (!in) {
        fprintf(stderr, "zqconfigdb: cannot read %s: %s\n", script.c_str(), strerror(errno));
        return kError;
    }
    std::ostringstream text;
    text << in.rdbuf();

    // Made beside the destination and renamed into place; standard output
    // gets a copy of a scratch file.
    bool toStdout = out == "-";
    std::string tmp;
    if (toStdout) {
        const char *dir = getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/zqconfigdb.XXXXXX";
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd < 0) {
            fprintf(stderr, "zqconfigdb: cannot create a scratch file: %s\n", strerror(errno));
            return kError;
        }
        close(fd);
        tmp = buf.data();
    } else {
        tmp = out + ".tmp";
    }
    unlink(tmp.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        fprintf(stderr, "zqconfigdb: cannot create %s: %s\n", toStdout ? "a scratch database" : out.c_str(),
                db ? sqlite3_errmsg(db) : "no memory");
        sqlite3_close(db);
        unlink(tmp.c_str());
        return kError;
    }
    Lines lines;
    Report report;
    runScript(db, text.str(), lines, report);
    sqlite3_close(db);

    zqhost::ConfigDb config;
    zqhost::Text opened;
    if (!config.open(tmp, opened)) {
        // The message names the scratch file; the user knows only the output.
        std::string error = opened.c_str();
        for (size_t at; (at = error.find(tmp)) != std::string::npos;)
            error.replace(at, tmp.size(), toStdout ? "the database" : out);
        report.push_back({0, error});
    } else {
        zqhost::Array<zqhost::ConfigDb::Problem> problems;
        config.checkEach(problems);
        config.close();
        for (const auto &p : problems) {
            auto at = lines.rows.find({p.table.c_str(), p.rowid});
            report.push_back({at != lines.rows.end() ? at->second : 0, p.message.c_str()});
        }
    }
    std::stable_sort(report.begin(), report.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &r : report) {
        if (r.first > 0) fprintf(stderr, "%s:%d: error: %s\n", script.c_str(), r.first, r.second.c_str());
        else fprintf(stderr, "%s: error: %s\n", script.c_str(), r.second.c_str());
    }
    size_t failures = report.size();
    if (failures > 0) {
        fprintf(stderr, "zqconfigdb: %zu problem%s in %s; %s not written\n", failures, failures == 1 ? "" : "s",
                script.c_str(), toStdout ? "nothing" : out.c_str());
        unlink(tmp.c_str());
        return kError;
    }
    if (toStdout) {
        bool ok = copyOut(tmp);
        unlink(tmp.c_str());
        if (!ok) fprintf(stderr, "zqconfigdb: cannot write the database to standard output\n");
        return ok ? 0 : kError;
    }
    if (rename(tmp.c_str(), out.c_str()) != 0) {
        fprintf(stderr, "zqconfigdb: cannot write %s: %s\n", out.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return kError;
    }
    return 0;
}

// One line of standard input without its line end; false at its end.
bool readSecret(const char *prompt, bool terminal, std::string &out) {
    struct termios saved, quiet;
    if (terminal) {
        fputs(prompt, stderr);
        tcgetattr(0, &saved);
        quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSAFLUSH, &quiet);
    }
    out.clear();
    int c;
    bool any = false;
    while ((c = getchar()) != EOF && c != '\n') {
        any = true;
        out += static_cast<char>(c);
    }
    if (terminal) {
        tcsetattr(0, TCSAFLUSH, &saved);
        fputc('\n', stderr);
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return any || c == '\n';
}

int passwd(const std::string &path, const std::string &name, zqhost::HashMethod method) {
    bool terminal = isatty(0);
    std::string password, again;
    if (!readSecret("New password: ", terminal, password)) {
        fputs("zqconfigdb: no password on standard input\n", stderr);
        return kError;
    }
    if (terminal && (!readSecret("Again: ", true, again) || again != password)) {
        fputs("zqconfigdb: the passwords differ\n", stderr);
        return kError;
    }
    if (access(path.c_str(), F_OK) != 0) {
        fprintf(stderr, "zqconfigdb: no database at %s\n", path.c_str());
        return kError;
    }
    sqlite3 *db = nullptr;
    zqhost::Text error;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 5000);
        ok = zqhost::setPassword(db, name, password, method, error);
    } else {
        error = std::string("cannot open it: ") + (db ? sqlite3_errmsg(db) : "no memory");
    }
    sqlite3_close(db);
    explicit_bzero(&password[0], password.size());
    explicit_bzero(&again[0], again.size());
    if (!ok) {
        fprintf(stderr, "zqconfigdb: %s: %s\n", path.c_str(), error.c_str());
        return kError;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage("no command given");
    if (zqcli::isHelp(argv[1])) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (zqcli::isVersion(argv[1])) return zqcli::version("zqconfigdb");
    std::string command = argv[1];
    std::vector<std::string> words;
    std::string out;
    zqhost::HashMethod method = zqhost::HashMethod::Sha512;
    static const struct option none[] = {{}};
    static const struct option passwdOptions[] = {{"method", required_argument, nullptr, 'm'}, {}};
    // The command is the scan's first word, where a program's name would be.
    zqcli::CommandLine c{"zqconfigdb", kUsage, command == "build" ? "o:" : "",
                         command == "passwd" ? passwdOptions : none};
    for (int opt; (opt = zqcli::next(c, argc - 1, argv + 1)) != zqcli::kEnd;) {
        switch (opt) {
        case zqcli::kAnswered: return c.status;
        case zqcli::kOperand: words.push_back(c.value); break;
        case 'o': out = c.value; break;
        case 'm':
            if (!zqhost::parseHashMethod(c.value, method))
                return usage(std::string("--method is sha512 or yescrypt, not '") + c.value + "'");
            break;
        }
    }
    if (command == "check") {
        if (words.size() != 1) return usage("check takes one FILE.db");
        return check(words[0]);
    }
    if (command == "passwd") {
        if (words.size() != 2) return usage("passwd takes FILE.db and NAME");
        return passwd(words[0], words[1], method);
    }
    if (command == "build") {
        if (words.size() != 1) return usage("build takes one SCRIPT.sql");
        if (out.empty()) return usage("build needs -o FILE.db");
        return build(words[0], out);
    }
    return usage((command.size() > 1 && command[0] == '-' ? "unknown option '" : "unknown command '") + command + "'");
}
