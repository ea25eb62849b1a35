// SPDX-License-Identifier: MIT
// zqcgi: the CGI/1.1 program a device's web server runs for its pages.
//
// The request path (PATH_INFO) names a template below the template root;
// the query string and a form-encoded POST body become request variables;
// the page goes to standard output after its header lines. Operator
// messages go to standard error, which the server keeps in its error log;
// they never quote request values. The request handling is in serve.h,
// the settings it shares with zqfcgi in settings.h; zqcgi adds its limits:
//   ZQCGI_CPU_SECONDS   processor time a request may take (default 10)
//   ZQCGI_READ_SECONDS  time for the body to arrive (default 10; then 408)
//   ZQCGI_WALL_SECONDS  time the whole request may take, whatever it waits
//                       for (default 30); then it ends, answered 503 when
//                       nothing of its answer went out yet, and nothing is
//                       saved (a save not committed by then never is)
//
// Exit status: 0 once the request is answered, whatever the answer's status;
// 64 usage error. Run by a server (GATEWAY_INTERFACE set) it ignores its
// arguments, which a server may fill with the words of a query string.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include "cli.h"
#include "io.h"
#include "serve.h"
#include "settings.h"
#include "sqlite_memory.h"

using zqhost::Text;

namespace {

// The name it was installed as (zqcgi, zqcgi-site), for its usage; its
// operator lines all begin "zqcgi:", whichever variant writes them.
const char *program = "zqcgi";
const char kLogName[] = "zqcgi";

// zqcgi's own settings, beside the shared ones of settings.h.
const zqhost::NumberSetting kCpuSeconds = {"ZQCGI_CPU_SECONDS", 10, 1, 999999, "seconds",
                                           "processor time a request may take"};
const zqhost::NumberSetting kReadSeconds = {"ZQCGI_READ_SECONDS", 10, 1, 999999, "seconds",
                                            "time the request body may take to arrive"};
const zqhost::NumberSetting kWallSeconds = {"ZQCGI_WALL_SECONDS", 30, 1, 999999, "seconds",
                                            "time the whole request may take"};

Text usage() {
    Text out = zqhost::format("usage: %1$s %2$-10s answer the CGI request in the environment\n"
                              "       %1$s %3$-10s print this help (also -h)\n"
                              "       %1$s %4$-10s print the version\n"
                              "\n"
                              "Settings (environment):\n",
                              program, "", "--help", "--version");
    out += zqhost::settingsHelp();
    for (const zqhost::NumberSetting *s : {&kCpuSeconds, &kReadSeconds, &kWallSeconds}) out += zqhost::numberHelp(*s);
    out += "Exit status: 0 the request was answered, 64 usage error.\n";
    return out;
}

// When the body must have arrived (ZQCGI_READ_SECONDS from the start).
long long bodyDeadlineMs = 0;

// A server may announce a body and never send it: the wait is bounded.
size_t readStdin(char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        long long left = bodyDeadlineMs - zqhost::monotonicMs();
        if (left <= 0) return zqhost::kBodyTimedOut;
        struct pollfd p = {0, POLLIN, 0};
        int ready = poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        if (ready < 0) break;
        ssize_t r = read(0, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

const char *environment(const char *name) { return getenv(name); }

// Sets the processor-time limit: a request that loops ends with SIGXCPU.
bool limitCpu(long long given, Text &why) {
    rlim_t seconds = static_cast<rlim_t>(given);
    struct rlimit cur;
    if (getrlimit(RLIMIT_CPU, &cur) != 0) cur.rlim_max = RLIM_INFINITY;
    struct rlimit lim;
    // The hard limit a second later ends the process even if SIGXCPU is caught.
    lim.rlim_cur = seconds;
    lim.rlim_max = cur.rlim_max == RLIM_INFINITY || cur.rlim_max > seconds + 1 ? seconds + 1 : cur.rlim_max;
    if (lim.rlim_cur > lim.rlim_max) lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_CPU, &lim) != 0) {
        why = "cannot set the processor-time limit";
        return false;
    }
    return true;
}

// The answer is made in a memory file and goes out in larger pieces: a
// page written piece by piece into the server's pipe wakes the server for
// every piece, which costs more than the page itself. What the page has so
// far goes out after every kSendEveryMs of processor time and at the end,
// so a client that left still ends a page that never ends (the write
// raises SIGPIPE), and what went out no longer takes memory. Processor
// time, not the clock: the signal never cuts short a wait for the
// database's lock.
constexpr long kSendEveryMs = 100;
int pageFd = -1;
off_t pageSent = 0;
// Set once the first byte of the answer is on its way.
volatile sig_atomic_t answerStarted = 0;
// The answer and operator line of a request past its wall-clock time, made
// before it starts: the handler only writes them.
Text lateAnswer, lateLine, lateCutLine;

// Sends what the memory file holds beyond what went out, then frees it.
// Copied rather than spliced: a spliced piece would still be the file's
// memory, which freeing clears. Only system calls, errno kept: it also runs
// in signal handlers, between the page's writes.
void sendPage() {
    int saved = errno;
    char buf[16384];
    for (;;) {
        ssize_t got = pread(pageFd, buf, sizeof buf, pageSent);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answerStarted = 1;
        ssize_t done = static_cast<ssize_t>(zqio::writeAll(1, buf, static_cast<size_t>(got)));
        pageSent += done;
        if (done < got) break;
    }
#ifdef FALLOC_FL_PUNCH_HOLE
    fallocate(pageFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, pageSent);
#endif
    errno = saved;
}

void onTimer(int) { sendPage(); }

// A request past its processor time still hands over what it made, then
// ends as the signal ends it.
void onCpuLimit(int sig) {
    sendPage();
    signal(sig, SIG_DFL);
    raise(sig);
}

void writeText(int fd, const Text &text) { zqio::writeAll(fd, text.data(), text.size()); }

// The wall-clock limit: whatever the request waits for (a client's body,
// the database's lock, a server that reads no more), it ends here. What
// the page made so far stays unsent, and a save not yet committed is
// rolled back by the database when it is next opened.
void onWallLimit(int) {
    if (!answerStarted) {
        answerStarted = 1;
        writeText(1, lateAnswer);
        writeText(2, lateLine);
    } else {
        writeText(2, lateCutLine);
    }
    _exit(0);
}

void handle(int sig, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGPROF);
    sigaddset(&sa.sa_mask, SIGXCPU);
    sigaddset(&sa.sa_mask, SIGALRM);
    sigaction(sig, &sa, nullptr);
}

} // namespace

// A memory file for the answer; -1 where the kernel or the C library has
// none, and the answer then goes out as it is made.
int memoryFile() {
#ifdef MFD_CLOEXEC
    return memfd_create("zqcgi-page", MFD_CLOEXEC);
#else
    errno = ENOSYS;
    return -1;
#endif
}

int main(int argc, char **argv) {
    program = zqcli::programName(argc > 0 ? argv[0] : nullptr, "zqcgi");
    if (!getenv("GATEWAY_INTERFACE")) {
        int answered = zqcli::noArguments(program, argc, argv, usage().c_str());
        if (answered >= 0) return answered;
    }
    // One thread, one request: SQLite needs no locks around its memory and
    // connections, nor statistics of its memory, nor a page cache set up
    // for more pages than the request reads (each page it reads is
    // allocated when read).
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
#ifndef ZQCGI_SANITIZED
    useProcessSqliteMemory();
#endif
    zqhost::Site site(zqhost::readSettings(environment));
    site.settings.textRoot = ZQ_HOST_TEXT_ROOT;
    site.log = [](const char *message) { fprintf(stderr, "%s: %s\n", kLogName, message); };

    // A client that leaves closes the pipe: the next write ends the process,
    // whatever the server let it inherit.
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    Text why;
    long long cpu = 0, readLimit = 0, wall = 0;
    if (!zqhost::readNumber(environment, kCpuSeconds, cpu, why) ||
        !zqhost::readNumber(environment, kReadSeconds, readLimit, why) ||
        !zqhost::readNumber(environment, kWallSeconds, wall, why) || !limitCpu(cpu, why)) {
        zqhost::answerStatus(site, 1, 500, why);
        return 0;
    }
    bodyDeadlineMs = zqhost::monotonicMs() + readLimit * 1000;
    lateAnswer = zqhost::statusAnswer(503);
    lateLine = zqhost::format("%s: %s: the request ran past its wall-clock limit of %lld s\n", kLogName,
                              zqhost::statusLine(503).c_str(), wall);
    lateCutLine = zqhost::format("%s: the request ran past its wall-clock limit of %lld s; its answer was cut short\n",
                                 kLogName, wall);
    handle(SIGALRM, onWallLimit);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    alarm(static_cast<unsigned>(wall));

    if (chdir(site.settings.site.c_str()) != 0) {
        zqhost::answerStatus(site, 1, 500, "cannot enter the site directory " + site.settings.site);
        return 0;
    }
    pageFd = memoryFile();
    if (pageFd < 0) {
        answerStarted = 1; // the answer goes out as it is made
        zqhost::serveRequest(site, {environment, readStdin, 1});
        return 0;
    }
    handle(SIGXCPU, onCpuLimit);
    handle(SIGPROF, onTimer);
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGXCPU);
    sigaddset(&ours, SIGPROF);
    sigprocmask(SIG_UNBLOCK, &ours, nullptr);
    struct itimerval every = {{0, kSendEveryMs * 1000}, {0, kSendEveryMs * 1000}};
    setitimer(ITIMER_PROF, &every, nullptr);
    zqhost::serveRequest(site, {environment, readStdin, pageFd});
    // The rest goes out with the handlers held off, which would send it too.
    sigprocmask(SIG_BLOCK, &ours, nullptr);
    sendPage();
#ifdef ZQCGI_SANITIZED
    return 0;
#else
    // The answer is out and the database closed for writing: closing the
    // connection and freeing memory would only cost time before the exit.
    _exit(0);
#endif
}
