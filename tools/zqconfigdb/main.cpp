// zqconfigdb: builds a configuration database from an SQL script.
//
//   zqconfigdb build SCRIPT.sql -o FILE.db
//   zqconfigdb check FILE.db
//   zqconfigdb passwd FILE.db NAME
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
// pipe), and ends the account's sessions.
//
// Exit status: 0 success, 2 the script or the database failed (the message
// is on standard error), 64 usage error.
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "access.h"
#include "configdb.h"

namespace {

constexpr int kError = 2;
constexpr int kUsageError = 64;

const char kUsage[] =
    "usage: zqconfigdb build SCRIPT.sql -o FILE.db   run the script into a new database and check it\n"
    "       zqconfigdb check FILE.db                 check the query and error tables\n"
    "       zqconfigdb passwd FILE.db NAME           set the password of account NAME from standard input\n"
    "       zqconfigdb --help                        print this help\n"
    "Exit status: 0 success, 2 the script or the database failed, 64 usage error.\n";

int usage() {
    fputs(kUsage, stderr);
    return kUsageError;
}

int check(const std::string &path) {
    zqhost::ConfigDb db;
    std::string error;
    if (!db.open(path, error) || !db.checkStatements(error)) {
        fprintf(stderr, "zqconfigdb: %s: %s\n", path.c_str(), error.c_str());
        return kError;
    }
    return 0;
}

int build(const std::string &script, const std::string &out) {
    std::ifstream in(script, std::ios::binary);
    if (!in) {
        fprintf(stderr, "zqconfigdb: cannot read %s\n", script.c_str());
        return kError;
    }
    std::ostringstream text;
    text << in.rdbuf();

    std::string tmp = out + ".tmp";
    unlink(tmp.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        fprintf(stderr, "zqconfigdb: cannot create %s: %s\n", tmp.c_str(), db ? sqlite3_errmsg(db) : "no memory");
        sqlite3_close(db);
        return kError;
    }
    char *message = nullptr;
    int rc = sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        fprintf(stderr, "zqconfigdb: %s: %s\n", script.c_str(), message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        sqlite3_close(db);
        unlink(tmp.c_str());
        return kError;
    }
    sqlite3_close(db);
    if (check(tmp) != 0) {
        unlink(tmp.c_str());
        return kError;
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

int passwd(const std::string &path, const std::string &name) {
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
    std::string error;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 5000);
        ok = zqhost::setPassword(db, name, password, error);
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
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 3 && !strcmp(argv[1], "check")) return check(argv[2]);
    if (argc == 4 && !strcmp(argv[1], "passwd")) return passwd(argv[2], argv[3]);
    if (argc == 5 && !strcmp(argv[1], "build") && !strcmp(argv[3], "-o")) return build(argv[2], argv[4]);
    return usage();
}
