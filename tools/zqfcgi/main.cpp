// SPDX-License-Identifier: MIT
// zqfcgi: the FastCGI responder for a device's pages. It answers request
// after request exactly as zqcgi answers one: the same settings (see
// serve.h), fields, headers and pages. Across requests it keeps the text
// databases mapped and the configuration database open with its compiled
// statements; each request gets an interpreter of its own and renders into
// a memory file, whose contents then go out.
//
// It is a small pre-forking server: the parent holds the listening socket
// and keeps ZQFCGI_WORKERS workers, which accept from it. A worker whose
// request runs past its time is ended by the parent, after its 503 where
// that can still be sent, and a new one takes its place, so the requests
// queued behind a runaway page are answered by the others; so does a
// worker that crashed. The web server starts it with the listening socket
// as standard input (lighttpd: fastcgi.server with "bin-path"), or it opens
// a socket of its own (ZQFCGI_SOCKET). Further settings:
//   ZQFCGI_WORKERS          workers (default 2, at most 64)
//   ZQFCGI_TIMEOUT_SECONDS  time limit of one request (default 10)
//   ZQFCGI_MAX_PAGE_BYTES   largest answer (default 4 MiB): a larger page
//                           stops growing and is answered 500
//   ZQFCGI_SOCKET           a Unix socket to listen on instead
//
// Exit status: 0 when told to stop (SIGTERM) or when the socket is gone;
// 2 an error at the start; 64 usage error (also: no listening socket).
#include <errno.h>
#include <fcgiapp.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "cli.h"
#include "serve.h"

namespace {

constexpr int kError = 2;
constexpr int kUsageError = 64;

const char kUsage[] =
    "usage: zqfcgi           answer FastCGI requests on the listening socket\n"
    "                        that is standard input (the web server starts it)\n"
    "       zqfcgi --help    print this help (also -h)\n"
    "       zqfcgi --version print the version\n"
    "\n"
    "Settings (environment), as for zqcgi:\n"
    ZQHOST_SETTINGS_HELP
    "and its own:\n"
    "  ZQFCGI_WORKERS          worker processes (default 2)\n"
    "  ZQFCGI_TIMEOUT_SECONDS  time a request may take (default 10)\n"
    "  ZQFCGI_MAX_PAGE_BYTES   largest answer (default 4194304)\n"
    "  ZQFCGI_SOCKET           a Unix socket to listen on instead of standard input\n"
    "Exit status: 0 told to stop or the socket is gone, 2 an error at the start,\n"
    "64 usage error.\n";

// What the parent sees of a worker, in memory both share. A worker in
// kAnswerable may still be answered 503 by its own handler; in kSending
// part of its page may be out, so it can only be ended.
enum Phase { kIdle = 0, kAnswerable = 1, kSending = 2 };
// Lock-free atomics of 32 bits work between processes on every target;
// wider ones may take a lock of the process. Hence the deadline in tenths
// of a second of the monotonic clock (13 years from boot).
struct Slot {
    std::atomic<int> phase;
    std::atomic<unsigned> deadline; // tenths of a second
    std::atomic<unsigned> serial;   // counts the worker's requests
};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the workers share their slots");

// The parent's own record of a worker.
struct Worker {
    pid_t pid = 0;
    long long spawned = 0;
    unsigned warned = 0;      // serial of the request it was told to end
    long long warnedAt = 0;   // 0: not told
};

constexpr int kMaxWorkers = 64;
// Time a worker told to answer 503 has before it is killed.
constexpr long long kGraceMs = 1000;
// A page is allowed to fill its memory file this far past the limit before
// writes fail: a write cut short at the end then always shows as too long.
constexpr off_t kPageSlack = 128 * 1024;

FCGX_Request request;
Slot *slot = nullptr; // the worker's own slot
// Operator messages of the request; they go out after its page, so that the
// time limit's handler never meets the error stream half written.
std::string messages;
char timeoutLine[160];

// The 503 of a request past its time, on the parent's word (SIGALRM).
// Nothing of the request has gone out yet: its answer is still in the
// memory file. The streams' functions copy into buffers allocated at
// accept and write, so they are safe here.
void timeUp(int) {
    static const char status[] = "Status: 503 Service Unavailable\n";
    static const char answer[] = "Content-Type: text/plain; charset=utf-8\n\n"
                                 "503 Service Unavailable\n";
    FCGX_PutStr(status, sizeof status - 1, request.out);
    FCGX_PutS(zqhost::kSecurityHeaders, request.out);
    FCGX_PutStr(answer, sizeof answer - 1, request.out);
    FCGX_PutStr(timeoutLine, static_cast<int>(strlen(timeoutLine)), request.err);
    FCGX_FClose(request.err);
    FCGX_FClose(request.out);
    _exit(kError);
}

const char *param(const char *name) { return FCGX_GetParam(name, request.envp); }

size_t readBody(char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        size_t chunk = n - got > 65536 ? 65536 : n - got;
        int r = FCGX_GetStr(buf + got, static_cast<int>(chunk), request.in);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The first size bytes of the memory file to the output stream, through a
// buffer kept for the next request (cheaper than mapping and unmapping it
// each time).
bool sendPage(int fd, size_t size) {
    static std::string buffer;
    if (buffer.size() < size) buffer.resize(size);
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, &buffer[got], size - got, static_cast<off_t>(got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    for (size_t sent = 0; sent < size;) {
        int n = size - sent > (1u << 30) ? 1 << 30 : static_cast<int>(size - sent);
        if (FCGX_PutStr(buffer.data() + sent, n, request.out) != n) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A memory file that cannot grow past limit (and a little slack): a page
// that would stops growing, as its writes fail.
int pageFile(off_t limit) {
    int fd = memfd_create("zqfcgi-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (ftruncate(fd, limit + kPageSlack) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool parseNumber(const char *name, long long lo, long long hi, long long &out) {
    const char *t = getenv(name);
    if (!t || !*t) return true;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(t, &end, 10);
    if (errno || *end || v < lo || v > hi || *t == '+' || *t == ' ') return false;
    out = v;
    return true;
}

// One worker: accepts from the socket until it is gone.
[[noreturn]] void work(zqhost::Site &site, int socket, long timeout, long long maxPage) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction sa = {};
    sa.sa_handler = timeUp;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    // A client that leaves shows as a failed write, not as a signal.
    signal(SIGPIPE, SIG_IGN);
    sigset_t alarmOnly, none;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &alarmOnly, nullptr);
    if (FCGX_InitRequest(&request, socket, 0) != 0) {
        fprintf(stderr, "zqfcgi: cannot set up FastCGI\n");
        _exit(kError);
    }
    const struct timespec now = {0, 0};
    while (FCGX_Accept_r(&request) >= 0) {
        messages.clear();
        // A word of the parent meant for the request before is void.
        while (sigtimedwait(&alarmOnly, nullptr, &now) == SIGALRM) {
        }
        slot->deadline = static_cast<unsigned>((zqhost::monotonicMs() + 99) / 100 + timeout * 10);
        slot->serial.fetch_add(1);
        slot->phase = kAnswerable;
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int page = pageFile(static_cast<off_t>(maxPage));
        if (page < 0) {
            sigprocmask(SIG_SETMASK, &alarmOnly, nullptr);
            slot->phase = kSending;
            FCGX_PutS(zqhost::statusAnswer(500).c_str(), request.out);
            FCGX_FPrintF(request.err, "zqfcgi: 500 Internal Server Error: no memory file: %s\n", strerror(errno));
            slot->phase = kIdle;
            continue;
        }
        zqhost::serveRequest(site, {param, readBody, page});
        sigprocmask(SIG_SETMASK, &alarmOnly, nullptr);
        slot->phase = kSending;
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM)) timeUp(SIGALRM);
        off_t size = lseek(page, 0, SEEK_CUR);
        if (size > static_cast<off_t>(maxPage)) {
            // Only this line: the page's own messages told of a page that
            // was cut short.
            messages = "zqfcgi: 500 Internal Server Error: the page passed its size limit of " +
                       std::to_string(maxPage) + " bytes\n";
            FCGX_PutS(zqhost::statusAnswer(500).c_str(), request.out);
        } else if (size < 0 || !sendPage(page, static_cast<size_t>(size))) {
            messages += "zqfcgi: the answer could not be sent in full\n";
        }
        close(page);
        if (!messages.empty()) FCGX_PutStr(messages.data(), static_cast<int>(messages.size()), request.err);
        FCGX_Finish_r(&request);
        slot->phase = kIdle;
    }
    _exit(0);
}

} // namespace

int main(int argc, char **argv) {
    int answered = zqcli::noArguments("zqfcgi", argc, argv, kUsage);
    if (answered >= 0) return answered;
    long long timeout = 10, workers = 2, maxPage = 4 << 20;
    if (!parseNumber("ZQFCGI_TIMEOUT_SECONDS", 1, 86400, timeout)) {
        fprintf(stderr, "zqfcgi: ZQFCGI_TIMEOUT_SECONDS must be a number of seconds from 1 to 86400\n");
        return kError;
    }
    if (!parseNumber("ZQFCGI_WORKERS", 1, kMaxWorkers, workers)) {
        fprintf(stderr, "zqfcgi: ZQFCGI_WORKERS must be a number from 1 to %d\n", kMaxWorkers);
        return kError;
    }
    if (!parseNumber("ZQFCGI_MAX_PAGE_BYTES", 1024, 1LL << 30, maxPage)) {
        fprintf(stderr, "zqfcgi: ZQFCGI_MAX_PAGE_BYTES must be a number of bytes from 1024 to 1073741824\n");
        return kError;
    }
    snprintf(timeoutLine, sizeof timeoutLine,
             "zqfcgi: 503 Service Unavailable: the request ran past its time limit of %lld s\n", timeout);

    zqhost::Site site(zqhost::readSettings(getenv));
    site.settings.textRoot = ZQ_HOST_TEXT_ROOT;
    site.log = [](const std::string &message) { messages += "zqfcgi: " + message + "\n"; };
    if (chdir(site.settings.site.c_str()) != 0) {
        fprintf(stderr, "zqfcgi: cannot enter the site directory %s\n", site.settings.site.c_str());
        return kError;
    }
    if (FCGX_Init() != 0) {
        fprintf(stderr, "zqfcgi: cannot set up FastCGI\n");
        return kError;
    }
    int socket = 0;
    if (const char *path = getenv("ZQFCGI_SOCKET"); path && *path) {
        if (path[0] != '/' && path[0] != '.') {
            fprintf(stderr, "zqfcgi: ZQFCGI_SOCKET must be the path of a Unix socket\n");
            return kError;
        }
        socket = FCGX_OpenSocket(path, 64);
        if (socket < 0) {
            fprintf(stderr, "zqfcgi: cannot listen on %s: %s\n", path, strerror(errno));
            return kError;
        }
    } else if (FCGX_IsCGI()) {
        fprintf(stderr, "zqfcgi: standard input is no listening socket: the web server starts zqfcgi\n");
        fputs(kUsage, stderr);
        return kUsageError;
    }

    void *shared = mmap(nullptr, sizeof(Slot) * kMaxWorkers, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        fprintf(stderr, "zqfcgi: no shared memory for the workers\n");
        return kError;
    }
    Slot *slots = static_cast<Slot *>(shared);
    Worker pool[kMaxWorkers];
    sigset_t told;
    sigemptyset(&told);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&told, sig);
    sigprocmask(SIG_BLOCK, &told, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto spawn = [&](int i) {
        slots[i].phase = kIdle;
        slots[i].deadline = 0;
        pid_t pid = fork();
        if (pid == 0) {
            slot = &slots[i];
            work(site, socket, static_cast<long>(timeout), maxPage);
        }
        pool[i] = Worker();
        pool[i].pid = pid > 0 ? pid : 0;
        pool[i].spawned = zqhost::monotonicMs();
        if (pid < 0) fprintf(stderr, "zqfcgi: cannot start a worker: %s\n", strerror(errno));
    };
    for (int i = 0; i < workers; ++i) spawn(i);

    bool socketGone = false;
    for (;;) {
        long long now = zqhost::monotonicMs(), wait = 1000;
        for (int i = 0; i < workers; ++i) {
            Worker &w = pool[i];
            if (w.pid == 0) {
                // A worker that could not start, or ended at once, is tried
                // again a second after its start: no fork storm.
                if (now - w.spawned >= 1000) spawn(i);
                else if (1000 - (now - w.spawned) < wait) wait = 1000 - (now - w.spawned);
                continue;
            }
            int phase = slots[i].phase;
            long long deadline = static_cast<long long>(slots[i].deadline.load()) * 100;
            unsigned serial = slots[i].serial;
            if (phase == kIdle) continue;
            if (w.warnedAt != 0 && w.warned == serial) {
                if (now - w.warnedAt >= kGraceMs) {
                    kill(w.pid, SIGKILL);
                    w.warnedAt = 0;
                } else if (kGraceMs - (now - w.warnedAt) < wait) {
                    wait = kGraceMs - (now - w.warnedAt);
                }
                continue;
            }
            if (now < deadline) {
                if (deadline - now < wait) wait = deadline - now;
                continue;
            }
            if (phase == kAnswerable) {
                kill(w.pid, SIGALRM);
                w.warned = serial;
                w.warnedAt = now;
                if (kGraceMs < wait) wait = kGraceMs;
            } else {
                fprintf(stderr, "zqfcgi: a request ran past its time limit of %lld s while its answer went out; "
                                "its worker was ended\n", timeout);
                kill(w.pid, SIGKILL);
            }
        }
        if (wait < 1) wait = 1;
        struct timespec ts = {static_cast<time_t>(wait / 1000), static_cast<long>(wait % 1000) * 1000000};
        int sig = sigtimedwait(&told, nullptr, &ts);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) break;
        int status;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            for (int i = 0; i < workers; ++i) {
                if (pool[i].pid != pid) continue;
                pool[i].pid = 0;
                // The parent's own ends of a worker were logged already.
                bool told = pool[i].warnedAt != 0;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) socketGone = true;
                else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
                    fprintf(stderr, "zqfcgi: a worker ended by signal %d; a new one takes its place\n",
                            WTERMSIG(status));
                else if (WIFEXITED(status) && !told)
                    fprintf(stderr, "zqfcgi: a worker ended with status %d; a new one takes its place\n",
                            WEXITSTATUS(status));
            }
        }
        if (socketGone) break;
    }
    // Told to stop, or the socket is gone: the workers go too.
    for (int i = 0; i < workers; ++i)
        if (pool[i].pid > 0) kill(pool[i].pid, SIGTERM);
    long long until = zqhost::monotonicMs() + 2000;
    for (int left = 1; left > 0;) {
        left = 0;
        for (int i = 0; i < workers; ++i) {
            if (pool[i].pid <= 0) continue;
            if (waitpid(pool[i].pid, nullptr, WNOHANG) == pool[i].pid) pool[i].pid = 0;
            else ++left;
        }
        if (left > 0 && zqhost::monotonicMs() >= until) {
            for (int i = 0; i < workers; ++i)
                if (pool[i].pid > 0) kill(pool[i].pid, SIGKILL);
            until = zqhost::monotonicMs() + 2000;
        }
        if (left > 0) usleep(10000);
    }
    return 0;
}
